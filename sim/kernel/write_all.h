// Writing all of a buffer to a descriptor of ps2sim's own.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace ps2sim {

// 0, or the errno of the write that failed (EIO for one that wrote nothing).
inline int write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        p += w, n -= size_t(w);
    }
    return 0;
}

} // namespace ps2sim
