// A build as its checks see it: its programs and the other files of its
// folder, copied as the run begins. Every check runs the copy, so what the
// folder holds later (a program replaced by a link into another build's
// folder while the run goes on, say) is never what is checked. Each
// program is opened once, and everything said of it is said of the file
// opened: whether it is a regular file, whether it lies within the
// build's folder, and whether it is the same file as a program of another
// build of the run, which is refused, the other named: in both builds
// where it is a hard link, in the one that made the link where it is a
// link out of its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "contain.h"
#include "results.h"

namespace frontend {

// One build, taken.
struct Taken {
    std::filesystem::path folder;                 // the copy its checks run
    std::map<std::string, std::string> refused;   // its programs that cannot be checked, with why
    std::string note;                             // what of its folder was left out of the copy, if any
    std::vector<contain::ProgramFile> files;      // its programs' files, in its folder and copied
};

// The files of every build's programs but build `b`'s, as its checks are
// told of them (contain::otherProgramsVariable).
std::string otherBuildsPrograms(const std::vector<Taken> &taken, std::size_t b);

class Snapshots {
public:
    // Makes the private folder the copies are kept in, in the temporary
    // folder; empty() if it could not be made.
    Snapshots();
    Snapshots(const Snapshots &) = delete;
    Snapshots &operator=(const Snapshots &) = delete;
    ~Snapshots();
    bool empty() const { return root_.empty(); }

    // Each build's folder (as given) taken, with its programs of those
    // asked for. False, with why, if the copies could not be written.
    bool take(const std::vector<std::string> &folders, const std::vector<std::string> &programs,
              std::vector<Taken> &taken, std::string &error);
    // Removes a build's copy once its checks have ended.
    void drop(std::size_t build);

private:
    std::filesystem::path root_;
};

// A check's record as the build's folder would have it: each mention of
// the copy's folder (a program's path in its own output, say) names the
// folder it was copied from.
void nameTheFolder(results::CheckRecord &record, const std::string &copy, const std::string &folder);

// The most of a build's folder beside its programs that is copied: what a
// build needs beside them is a script or two, not an archive.
inline constexpr std::uintmax_t copiedAtMost = 256u << 20;
inline constexpr std::size_t filesAtMost = 4096;

}  // namespace frontend
