// The program's memory, reached the way a kernel reaches a user process: through the
// parent's right to read and write its child, so a bad address is a failure, not a crash.
#include <cerrno>
#include <sys/uio.h>

#include "ps2sim/kernel.h"

namespace ps2sim {

// An emulated program's address to the emulator's, when it lies wholly below 4 GiB.
bool Memory::reach(uint64_t &addr, size_t n) const {
    if (!guest_) return true;
    constexpr uint64_t kTop = uint64_t(1) << 32;
    if (addr >= kTop || n > kTop - addr) return false;
    addr += base_;
    return true;
}

bool Memory::read(uint64_t addr, void *dst, size_t n) const {
    if (n == 0) return true;
    if (!reach(addr, n)) return false;
    iovec local{dst, n};
    iovec remote{reinterpret_cast<void *>(uintptr_t(addr)), n};
    return ::process_vm_readv(pid_, &local, 1, &remote, 1, 0) == ssize_t(n);
}

bool Memory::write(uint64_t addr, const void *src, size_t n) const {
    if (n == 0) return true;
    if (!reach(addr, n)) return false;
    iovec local{const_cast<void *>(src), n};
    iovec remote{reinterpret_cast<void *>(uintptr_t(addr)), n};
    return ::process_vm_writev(pid_, &local, 1, &remote, 1, 0) == ssize_t(n);
}

int Memory::read_string(uint64_t addr, char *dst, size_t cap) const {
    // Page by page: the string may end just before an unmapped page.
    constexpr uint64_t kPage = 4096;
    size_t got = 0;
    while (got < cap) {
        uint64_t a = addr + got;
        size_t chunk = size_t(kPage - (a % kPage));
        if (chunk > cap - got) chunk = cap - got;
        if (!read(a, dst + got, chunk)) return EFAULT;
        for (size_t i = 0; i < chunk; ++i)
            if (dst[got + i] == 0) return 0;
        got += chunk;
    }
    dst[cap - 1] = 0;
    return ENAMETOOLONG;
}

} // namespace ps2sim
