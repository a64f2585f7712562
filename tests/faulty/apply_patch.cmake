# Applies one faulty variant's patch to a fresh copy of the real source:
#   cmake -DPATCH=... -DSOURCE=... -DPATCH_FILE=... -DOUTPUT=... -P apply_patch.cmake
# The copy is patched beside OUTPUT and renamed to it only once every hunk
# has applied exactly (no fuzz), so a patch that no longer fits its source
# stops the build every time until the patch is brought up to date.
file(COPY_FILE "${SOURCE}" "${OUTPUT}.new")
execute_process(
  COMMAND "${PATCH}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- --quiet
          "--input=${PATCH_FILE}" "${OUTPUT}.new"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "${PATCH_FILE} no longer applies to ${SOURCE}:\n${output}"
                      "Bring the patch up to date with the source, so that the variant keeps its one fault.")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
