# shellcheck shell=sh
# Sourced by the tests that run signals-check: finds a line of a report that
# is not in the programs' words, whatever its kind (PASS, FAIL, NOTE, SKIP,
# and the lines under them): the checks' own C++ as GoogleTest words it,
# places in the checks' source, and numbers that only the checks' code
# knows (a string's "no position", a signal mask as a number).
#   report_line_in_cxx REPORT   prints the first such line; status 0 if one
report_line_in_cxx() {
  printf '%s\n' "$1" | grep -m 1 -E \
    -e 'Value of: |Which is: |Expected equality of these values|  Actual: |Expected: \(|evaluates to ' \
    -e 'Google Test|GetParam\(\)|gtest|\(nullopt\)|std::|[A-Za-z_]+\.(cpp|h):[0-9]+' \
    -e '18446744073709551615|4294967295|got [0-9]{5,}, expected [0-9]{5,}'
}

# Ends the test, with the report, if a line of it is not in the programs'
# words:
#   require_programs_words REPORT WHICH   (WHICH: "run 2 of 5", said first)
require_programs_words() {
  if line=$(report_line_in_cxx "$1"); then
    printf '%s: the report shows the checks'"'"' source: %s\n' "$2" "$line"
    printf '%s\n' "$1"
    exit 1
  fi
}
