// The harness's one way to write a file and to read one whole (the hold
// folder's files, the record of starts and ends), and the folders of a
// check's own.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Appends `text` in a single write, so that lines appended by several
// processes at once never mix; `create` makes the file if it is missing.
// False if the file could not be opened or written.
bool appendToFile(const std::string &path, std::string_view text, bool create = false);

// The whole of a file; empty if it cannot be read.
std::string readFile(const std::string &path);

// A folder of the test's own, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace harness
