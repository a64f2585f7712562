// What the parts of the sandbox share: sandbox.cpp sets it up in its
// namespaces and processes, sandbox_view.cpp makes what its programs see of
// the file system, and sandbox_report.cpp says what is in force.
#pragma once

#include <string>

#include "sandbox.h"

namespace sandbox::detail {

// "WHAT: the reason errno gives"
std::string failed(const char *what);

// What the programs see of the file system, set up in a mount namespace
// of this process's own (if `files`), with a /proc of its PID namespace if
// `newProc`: a new root, a small tmpfs, in which only what a program needs
// is shown (the system's programs and libraries, a few files of /etc, the
// folders of the programs and of the checks, read-only) and the check's
// folder is a tmpfs of `layout.folderMiB`. Nothing else of the machine is
// there: no /run, /var, /home, /srv, /mnt, no socket of the machine's.
// Says in `status` why Files or Pid failed if they did.
void mountFiles(const Layout &layout, bool files, bool newProc, Status &status);

// The check's folder full, or nearly: what signals-check cannot see once
// the namespace, and its tmpfs, have gone. Left as a note in the host's
// folder of the check (protocol::capsNote).
void noteFullFolder(const Layout &layout);

// The host's folder of the check, kept open by mountFiles for
// noteFullFolder, closed before the checks start.
void closeHostFolder();

// What Landlock lets the programs reach where the new root is missing: the
// same as that root shows (the system's folders and files of /etc, the
// programs' folders, /proc, /dev), their own folder to write; one
// contain::fallbackVariable line each.
std::string landlockPaths(const Layout &layout);

}  // namespace sandbox::detail
