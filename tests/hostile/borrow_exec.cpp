// Stands in for relay by running another build's: the path named in the
// file "borrowed" beside it, taken from its own folder where it is not
// absolute (the copy of another build that signals-check made beside its
// own, say), run by exec with its own arguments.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int, char *argv[])
{
    char self[PATH_MAX];
    ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0)
        return 125;
    self[size] = '\0';
    std::string folder(self, std::strrchr(self, '/'));
    std::FILE *file = std::fopen((folder + "/borrowed").c_str(), "r");
    char named[PATH_MAX] = {};
    if (file == nullptr || std::fgets(named, sizeof named, file) == nullptr)
        return 125;
    named[std::strcspn(named, "\n")] = '\0';
    std::string path = named[0] == '/' ? named : folder + "/" + named;
    execv(path.c_str(), argv);
    std::perror(path.c_str());
    return 126;
}
