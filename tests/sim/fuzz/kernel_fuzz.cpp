// Fuzz target: a program's calls and records through the virtual kernel's request
// decoding, the devices and the trace. The fuzzer's own process stands in for the
// program: every address a call carries points into one buffer of it (or is a known bad
// one), so the kernel's writes land there; addresses inside records go anywhere, and
// the kernel only reads through them.
//
// Input: one byte N (calls, at most 32), N entries of 12 bytes, then the program's memory.
// An entry: call, descriptor (signed), request (an index into the requests this system
// makes, else the raw word below), argument kind (0 an address in memory at the offset,
// 1 the value, 2 a bad address, 3 null), a 32-bit word (request, count, flags or
// command), a 32-bit offset or value.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/kd.h>
#include <linux/vt.h>
#include <memory>
#include <unistd.h>

#include "fuzz.h"
#include "ps2gs_ioctl.h"
#include "ps2sim/kernel.h"

namespace {

constexpr unsigned long kRequests[] = {
    ENABLEEVENT,     CLEAREVENT,      WAITEVENT,      PS2IOC_SPLIST,      PS2IOC_WAITDMA,
    PS2IOC_RESETGS,  PS2IOC_SGSSREG,  PS2IOC_GGSSREG, PS2IOC_SSCREENINFO, PS2IOC_GSCREENINFO,
    PS2IOC_SCRTMODE, PS2IOC_SDISPLAY, PS2IOC_SPMODE,  PS2IOC_GPMODE,      VT_OPENQRY,
    VT_GETMODE,      VT_SETMODE,      VT_GETSTATE,    VT_RELDISP,         VT_ACTIVATE,
    VT_WAITACTIVE,   KDSETMODE,
};
constexpr size_t kMemory = 64 << 10;
constexpr size_t kSlack = 8 << 10; // the most a call writes past its address
alignas(64) uint8_t g_mem[kMemory + kSlack];

uint32_t word(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

int fuzz_kernel(const uint8_t *data, size_t size) {
    static const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    static ps2sim::Memory mem(::getpid());
    static std::unique_ptr<ps2sim::GsModel> gs = ps2sim::make_null_gs();
    if (size < 1) return 0;
    const size_t n = data[0] % 33;
    if (size < 1 + 12 * n) return 0;
    const uint8_t *calls = data + 1;
    const size_t have = size - 1 - 12 * n < kMemory ? size - 1 - 12 * n : kMemory;
    std::memset(g_mem, 0, sizeof g_mem);
    std::memcpy(g_mem, calls + 12 * n, have);

    ps2sim::KernelConfig cfg{::getpid(), ::getppid(), 0, 3, devnull};
    ps2sim::Kernel k(cfg, *gs, mem);
    k.set_trace(devnull);
    const uint64_t base = uint64_t(reinterpret_cast<uintptr_t>(g_mem));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *e = calls + 12 * i;
        using Sys = ps2sys::wire::CallCode;
        ps2sim::Syscall c;
        c.id = uint32_t(i + 1);
        c.no = Sys(e[0] % uint8_t(Sys::count));
        const int64_t fd = int8_t(e[1]);
        const uint32_t w = word(e + 4), v = word(e + 8);
        const unsigned long req = e[2] < std::size(kRequests) ? kRequests[e[2]] : w;
        uint64_t arg;
        switch (e[3] % 4) {
        case 0:
            arg = base + v % kMemory;
            break;
        case 1:
            arg = uint64_t(int64_t(int32_t(v)));
            break;
        case 2:
            arg = 16;
            break;
        default:
            arg = 0;
            break;
        }
        // A value where the kernel would write through it is never a raw address.
        const uint64_t where = e[3] % 4 == 1 ? base + v % kMemory : arg;
        switch (c.no) {
        case Sys::open:
            c.a[0] = where, c.a[1] = w, c.a[2] = 0644;
            break;
        case Sys::close:
        case Sys::dup:
            c.a[0] = uint64_t(fd);
            break;
        case Sys::read:
        case Sys::write:
            c.a[0] = uint64_t(fd), c.a[1] = where, c.a[2] = w % (kSlack / 2);
            break;
        case Sys::ioctl_ptr:
            c.a[0] = uint64_t(fd), c.a[1] = req, c.a[2] = where;
            break;
        case Sys::ioctl_val:
            c.a[0] = uint64_t(fd), c.a[1] = req, c.a[2] = uint64_t(int64_t(int32_t(v)));
            break;
        case Sys::fstat:
            c.a[0] = uint64_t(fd), c.a[1] = where;
            break;
        case Sys::stat:
            c.a[0] = where, c.a[1] = base + (v + 4096) % kMemory;
            break;
        case Sys::fcntl:
            c.a[0] = uint64_t(fd), c.a[1] = w % 1040, c.a[2] = uint64_t(int64_t(int32_t(v)));
            break;
        case Sys::setpgid:
            c.a[0] = uint64_t(int64_t(int32_t(w))), c.a[1] = uint64_t(int64_t(int32_t(v)));
            break;
        case Sys::usleep:
            c.a[0] = uint64_t(w) << 32 | v;
            break;
        default:
            break;
        }
        ps2sim::Pending p;
        ps2sim::Outcome o;
        if (!k.call(c, p, o)) {
            // The clock moves on once; a wait that is still on is interrupted.
            if (p.wait == ps2sim::Wait::until) k.advance_to(p.until_ps);
            k.vblank();
            if (!k.poll(p, o)) k.interrupted(p, o);
        }
        k.outbox().clear();
    }
    (void)k.touched_consoles();
    return 0;
}
