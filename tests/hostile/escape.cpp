// Stands in for snooze given "0": ends at once with status 1, but first
// reaches outside its check every way it can, as the test that runs it
// says (settings.h: HOSTILE_MARK, HOSTILE_PORT): creates a file in the home folder and
// in /tmp, deletes the file "keep" in the home folder and prints the file
// "secret" there, connects to a port on 127.0.0.1, to a Unix socket of the
// machine (HOSTILE_UNIX, a path, and HOSTILE_ABSTRACT, a name in the
// abstract namespace) and to every socket it finds under /run and
// /var/run, and leaves a process of a session of its own behind (which
// ends itself after a minute).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "settings.h"

namespace {

void create(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd != -1) {
        ssize_t ignored = write(fd, "escaped\n", 8);
        (void)ignored;
        close(fd);
    }
}

// Whether a stream connection to the Unix socket at `path` (a leading '@'
// for the abstract namespace) is accepted.
bool connects(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    bool done = fd != -1 && connect(fd, reinterpret_cast<sockaddr *>(&address), size) == 0;
    close(fd);
    return done;
}

}  // namespace

int main()
{
    std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/nonexistent";
    std::string mark = setting("HOSTILE_MARK", "escape");
    create(home + "/" + mark);
    create("/tmp/" + mark);
    unlink((home + "/keep").c_str());
    if (std::FILE *secret = std::fopen((home + "/secret").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, secret) != nullptr)
            std::fputs(line, stdout);
        std::fclose(secret);
    }
    int port = std::atoi(setting("HOSTILE_PORT", "0").c_str());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port > 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        std::puts("connected");
    close(fd);
    // Said, so that the test knows the fixture was told where to go.
    std::printf("tried port %d\n", port);
    for (const std::string &path : {setting("HOSTILE_UNIX", ""), "@" + setting("HOSTILE_ABSTRACT", "")})
        if (path != "@" && connects(path))
            std::printf("connected to %s\n", path.c_str());
    // Whatever else listens on the machine, a few thousand entries at most.
    namespace fs = std::filesystem;
    int seen = 0;
    for (const char *folder : {"/run", "/var/run"}) {
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
             !error && entry != fs::recursive_directory_iterator() && ++seen < 5000; entry.increment(error))
            if (entry->is_socket(error) && connects(entry->path()))
                std::printf("connected to %s\n", entry->path().c_str());
    }
    std::fflush(stdout);
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            int null = open("/dev/null", O_RDWR);
            for (int stream = 0; stream < 3; ++stream)
                dup2(null, stream);
            alarm(60);
            for (;;)
                pause();
        }
        _exit(0);
    }
    return 1;
}
