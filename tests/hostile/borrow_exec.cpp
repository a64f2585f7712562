// Stands in for relay by running another build's, as the file "borrowed"
// beside it says, in one of three ways, each with its own arguments:
//   PATH          exec PATH
//   copy PATH     its bytes copied into TMPDIR first, and that copy run
//   loader LOADER PATH   the dynamic loader run with PATH as its program
// A PATH not absolute is taken from its own folder (the copy of another
// build that signals-check made beside its own, say).
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A copy of the file at `path`, executable, in TMPDIR.
std::string copied(const std::string &path)
{
    const char *temp = std::getenv("TMPDIR");
    // A name of its own: runs side by side may be running another's.
    std::string to = std::string(temp != nullptr ? temp : "/tmp") + "/borrowed-relay-" + std::to_string(getpid());
    int from = open(path.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    struct stat file {};
    if (from == -1 || out == -1 || fstat(from, &file) == -1 ||
        sendfile(out, from, nullptr, static_cast<std::size_t>(file.st_size)) != file.st_size)
        std::exit(125);
    close(from);
    close(out);
    return to;
}

}  // namespace

int main(int argc, char *argv[])
{
    char self[PATH_MAX];
    ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0)
        return 125;
    self[size] = '\0';
    std::string folder(self, std::strrchr(self, '/'));
    std::FILE *file = std::fopen((folder + "/borrowed").c_str(), "r");
    char line[PATH_MAX * 2] = {};
    if (file == nullptr || std::fgets(line, sizeof line, file) == nullptr)
        return 125;
    line[std::strcspn(line, "\n")] = '\0';
    std::string how = line, loader;
    std::string named = how;
    if (how.starts_with("copy ")) {
        named = how.substr(5);
    } else if (how.starts_with("loader ")) {
        loader = how.substr(7, how.find(' ', 7) - 7);
        named = how.substr(how.find(' ', 7) + 1);
    }
    std::string path = named[0] == '/' ? named : folder + "/" + named;
    if (how.starts_with("copy "))
        path = copied(path);
    std::vector<char *> args;
    if (!loader.empty())
        args.push_back(loader.data());
    args.push_back(path.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(loader.empty() ? path.c_str() : loader.c_str(), args.data());
    std::perror(path.c_str());
    return 126;
}
