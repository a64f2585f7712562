# A Debian package of signals-check alone (the checker preset):
#   cmake --preset checker && cmake --build --preset checker
#   cd build-checker && cpack -G DEB
# gives signals-check_VERSION_ARCH.deb, installed under /usr, whose
# dependencies dpkg-shlibdeps reads from what the binaries link
# (libc6, libgcc-s1, libseccomp2, libstdc++6).
set(CPACK_PACKAGE_NAME signals-check)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "checks anyone's implementation of five small programs that teach POSIX signals")
set(CPACK_PACKAGE_DESCRIPTION
    "signals-check runs its checks against a build of unstoppable, relay, snooze, launcher and fibonacci, \
each check in a sandbox of its own, and reports each as PASS, FAIL, NOTE or SKIP, on the terminal, \
in JUnit, JSON, a spreadsheet or a page; --summary merges a class's results.")
set(CPACK_PACKAGE_CONTACT "signals-check maintainers <signals-check@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
