// Whether a display named in the environment has a server that answers. SDL asked about
// a stale DISPLAY, or one whose socket leads to something that is no X server, tries every
// driver it has and prints lines of its own for each, so the window is not even tried
// without one: an X display must answer the protocol's connection setup.
#include "display.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ps2sim {

namespace {

// A connected stream socket to a Unix socket path, or -1.
int connect_unix(const std::string &path, bool abstract) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t len =
        socklen_t(offsetof(sockaddr_un, sun_path) + off + path.size() + (abstract ? 0 : 1));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), len) == 0) return fd;
    ::close(fd);
    return -1;
}

int connect_tcp(const std::string &host, int port) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
    int ok = -1;
    for (addrinfo *p = res; p && ok < 0; p = p->ai_next) {
        int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, p->ai_addr, p->ai_addrlen) == 0)
            ok = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(res);
    return ok;
}

// Whether an X server is at the other end of fd (closed here): the connection setup of
// protocol 11, without authorisation, gets an answer of the protocol's form (accepted,
// refused or asking to authenticate, each naming version 11) within 2 seconds.
bool x_server_on(int fd) {
    if (fd < 0) return false;
    // Byte order 'l' (little-endian), protocol 11.0, no authorisation.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool ok = ::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == ssize_t(sizeof setup);
    unsigned char reply[8];
    size_t got = 0;
    // A signal to ps2sim (a child's end) must not make a live server look dead.
    timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += 2;
    while (ok && got < sizeof reply) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left_ms =
            (end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
        pollfd p{fd, POLLIN, 0};
        const int r = left_ms > 0 ? ::poll(&p, 1, int(left_ms)) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        got += n > 0 ? size_t(n) : 0;
    }
    ::close(fd);
    if (!ok) return false;
    if (reply[0] == 2) return true; // Authenticate: the rest is the server's
    return (reply[0] == 0 || reply[0] == 1) && reply[2] == 11 && reply[3] == 0;
}

// DISPLAY is [host]:N[.screen]; no host (or "unix") is the local socket of server N.
bool x_answers(const char *display) {
    std::string d = display;
    size_t colon = d.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = d.substr(0, colon);
    char *end = nullptr;
    long n = std::strtol(d.c_str() + colon + 1, &end, 10);
    if (end == d.c_str() + colon + 1 || n < 0 || n > 65535 - 6000) return false;
    if (host.empty() || host == "unix") {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        int fd = connect_unix(path, true);
        return x_server_on(fd >= 0 ? fd : connect_unix(path, false));
    }
    return x_server_on(connect_tcp(host, 6000 + int(n)));
}

bool wayland_answers(const char *name) {
    std::string path = name;
    if (path[0] != '/') {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + path;
    }
    const int fd = connect_unix(path, false);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

} // namespace

bool display_answers() {
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    return (w && *w && wayland_answers(w)) || (x && *x && x_answers(x));
}

} // namespace ps2sim
