// Whether a display named in the environment has a server that answers. SDL asked about
// a stale DISPLAY tries every driver it has and prints lines of its own for each, so the
// window is not even tried without one.
#include "display.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ps2sim {

namespace {

bool connect_unix(const std::string &path, bool abstract) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t len =
        socklen_t(offsetof(sockaddr_un, sun_path) + off + path.size() + (abstract ? 0 : 1));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), len) == 0;
    ::close(fd);
    return ok;
}

bool connect_tcp(const std::string &host, int port) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
    bool ok = false;
    for (addrinfo *p = res; p && !ok; p = p->ai_next) {
        int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (fd < 0) continue;
        ok = ::connect(fd, p->ai_addr, p->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return ok;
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
        return connect_unix(path, true) || connect_unix(path, false);
    }
    return connect_tcp(host, 6000 + int(n));
}

bool wayland_answers(const char *name) {
    std::string path = name;
    if (path[0] != '/') {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + path;
    }
    return connect_unix(path, false);
}

} // namespace

bool display_answers() {
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    return (w && *w && wayland_answers(w)) || (x && *x && x_answers(x));
}

} // namespace ps2sim
