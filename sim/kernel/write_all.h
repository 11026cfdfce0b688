// Writing all of a buffer to a descriptor of ps2sim's own.
#pragma once

#include <cstddef>

#include "ps2sim/host_out.h"

namespace ps2sim {

// 0, or the errno of the write that failed (EIO for one that wrote nothing). What a
// reader does not take now waits in ps2sim's queue for it (ps2sim/host_out.h).
inline int write_all(int fd, const char *p, size_t n) {
    return host_write(fd, p, n);
}

} // namespace ps2sim
