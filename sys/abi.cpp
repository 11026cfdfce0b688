/*
 * Converts between the host's Linux ABI and MIPS o32 as a program sees it. Open flags, fcntl
 * commands, signal numbers and masks, and errno values go through tables of native/o32 pairs, and
 * packet records are decoded by their size. Every conversion is the identity unless is_o32 holds.
 * A value without a partner gets a fallback that each function chooses.
 */
#include "ps2sys/abi.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>

namespace ps2sys::abi {

namespace {

// arch/mips/include/uapi/asm/fcntl.h; the access mode (low two bits) is the same.
constexpr Pair kOpenFlags[] = {
    {O_APPEND, 0x0008},   {O_DSYNC, 0x0010},    {O_NONBLOCK, 0x0080},   {O_CREAT, 0x0100},
    {O_TRUNC, 0x0200},    {O_EXCL, 0x0400},     {O_NOCTTY, 0x0800},     {FASYNC, 0x1000},
    {O_SYNC, 0x4010},     {O_DIRECT, 0x8000},   {O_DIRECTORY, 0x10000}, {O_NOFOLLOW, 0x20000},
    {O_NOATIME, 0x40000}, {O_CLOEXEC, 0x80000}, {O_PATH, 0x200000},
};
// O_LARGEFILE: a 32-bit program's glibc may add it; it means nothing to the model.
constexpr uint32_t kO32LargeFile = 0x2000;

constexpr Pair kFcntl[] = {
    {F_DUPFD, 0}, {F_GETFD, 1},   {F_SETFD, 2},   {F_GETFL, 3},
    {F_SETFL, 4}, {F_SETOWN, 24}, {F_GETOWN, 23}, {F_DUPFD_CLOEXEC, 1030},
};

// arch/mips/include/uapi/asm/signal.h. SIGEMT (o32 7) and SIGSTKFLT have no partner.
constexpr Pair kSignals[] = {
    {SIGHUP, 1},    {SIGINT, 2},   {SIGQUIT, 3},    {SIGILL, 4},   {SIGTRAP, 5},  {SIGABRT, 6},
    {SIGFPE, 8},    {SIGKILL, 9},  {SIGBUS, 10},    {SIGSEGV, 11}, {SIGSYS, 12},  {SIGPIPE, 13},
    {SIGALRM, 14},  {SIGTERM, 15}, {SIGUSR1, 16},   {SIGUSR2, 17}, {SIGCHLD, 18}, {SIGPWR, 19},
    {SIGWINCH, 20}, {SIGURG, 21},  {SIGIO, 22},     {SIGSTOP, 23}, {SIGTSTP, 24}, {SIGCONT, 25},
    {SIGTTIN, 26},  {SIGTTOU, 27}, {SIGVTALRM, 28}, {SIGPROF, 29}, {SIGXCPU, 30}, {SIGXFSZ, 31},
};
// Real-time signals are numbered alike from 32 on both. (An emulator may renumber them on
// the way in: qemu 7.2 hands host signal n >= 36 to the program as n - 2; ps2sim's launcher
// sends accordingly.)
constexpr int kFirstRealtime = 32;

// arch/mips/include/uapi/asm/errno.h: 1 to 34 are common to every Linux; these differ.
constexpr Pair kErrno[] = {
    {ENOMSG, 35},       {EIDRM, 36},         {EDEADLK, 45},       {ENOLCK, 46},
    {ENODATA, 61},      {ETIME, 62},         {EPROTO, 71},        {EBADMSG, 77},
    {ENAMETOOLONG, 78}, {EOVERFLOW, 79},     {EBADFD, 81},        {EILSEQ, 88},
    {ENOSYS, 89},       {ELOOP, 90},         {ENOTEMPTY, 93},     {ENOTSOCK, 95},
    {EMSGSIZE, 97},     {EOPNOTSUPP, 122},   {EAFNOSUPPORT, 124}, {EADDRINUSE, 125},
    {ECONNRESET, 131},  {ENOBUFS, 132},      {EISCONN, 133},      {ENOTCONN, 134},
    {ETIMEDOUT, 145},   {ECONNREFUSED, 146}, {EALREADY, 149},     {EINPROGRESS, 150},
    {ESTALE, 151},      {ECANCELED, 158},    {EDQUOT, 1133},
};
constexpr int kLastCommonErrno = 34;

// False on a MIPS o32 host itself, where the numbers already agree, so every table lookup is
// skipped there.
bool is_o32(Abi a) {
    return a == Abi::mips_o32 && native() != Abi::mips_o32;
}

// Linear search where the first match wins; none is returned for a value without a partner.
template <size_t N> int to_native(const Pair (&t)[N], int v, int none) {
    for (const Pair &p : t)
        if (p.o32 == v) return p.native;
    return none;
}
template <size_t N> int to_o32(const Pair (&t)[N], int v, int none) {
    for (const Pair &p : t)
        if (p.native == v) return p.o32;
    return none;
}

// memcpy reads a field at any byte offset with no alignment requirement, in host byte order.
uint32_t load32(const void *p, size_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<const char *>(p) + at, sizeof v);
    return v;
}
uint64_t load64(const void *p, size_t at) {
    uint64_t v;
    std::memcpy(&v, static_cast<const char *>(p) + at, sizeof v);
    return v;
}

// The LP64 hosts' records: a pointer of 8 bytes, then the 4-byte field padded to 8.
constexpr bool kLp64 = sizeof(void *) == 8;

} // namespace

bool served(Abi a) {
    return a != Abi::unknown && (a == native() || a == Abi::mips_o32);
}

const char *name(Abi a) {
    switch (a) {
    case Abi::x86_64:
        return "x86-64";
    case Abi::aarch64:
        return "AArch64";
    case Abi::mips_o32:
        return "MIPS o32";
    case Abi::unknown:
        break;
    }
    return "unknown";
}

// Eight bytes when the pointer is 4 bytes wide (an o32 program or a 32-bit host), else 16.
size_t packet_size(Abi a) {
    return a == Abi::mips_o32 || !kLp64 ? 8 : 16;
}
size_t plist_size(Abi a) {
    return a == Abi::mips_o32 || !kLp64 ? 8 : 16;
}

Packet decode_packet(Abi a, const void *r) {
    if (packet_size(a) == 8) return {load32(r, 0), load32(r, 4)};
    return {load64(r, 0), load32(r, 8)};
}

// Here the 32-bit count comes first, and the pointer follows at offset 4 or, padded, at 8.
PacketList decode_plist(Abi a, const void *r) {
    if (plist_size(a) == 8) return {int32_t(load32(r, 0)), load32(r, 4)};
    return {int32_t(load32(r, 0)), load64(r, 8)};
}

// Returns the native flags and the o32 bits that matched no entry. The access mode and O_LARGEFILE
// count as seen, so they never show among the leftovers. An entry applies only when all its bits
// are set; O_SYNC's 0x4010 contains O_DSYNC's 0x0010, so it yields both. Example: o32 0x0102 gives
// O_RDWR|O_CREAT with no leftover.
Flags open_flags_in(Abi a, uint32_t f) {
    if (!is_o32(a)) return {int(f), 0};
    uint32_t seen = O_ACCMODE | kO32LargeFile;
    int v = int(f & O_ACCMODE);
    for (const Pair &p : kOpenFlags)
        if ((f & uint32_t(p.o32)) == uint32_t(p.o32)) {
            v |= p.native;
            seen |= uint32_t(p.o32);
        }
    return {v, f & ~seen};
}

// Native bits without an o32 partner are dropped without notice.
uint32_t open_flags_out(Abi a, int f) {
    if (!is_o32(a)) return uint32_t(f);
    uint32_t v = uint32_t(f & O_ACCMODE);
    for (const Pair &p : kOpenFlags)
        if ((f & p.native) == p.native) v |= uint32_t(p.o32);
    return v;
}

// An o32 command without a partner becomes -1.
int fcntl_cmd_in(Abi a, int cmd) {
    return is_o32(a) ? to_native(kFcntl, cmd, -1) : cmd;
}

int signal_in(Abi a, int s) {
    // Real-time numbers agree on both sides. A classic signal without a partner becomes 0, as o32
    // 7 does.
    if (!is_o32(a) || s >= kFirstRealtime) return s;
    return to_native(kSignals, s, 0);
}

int signal_out(Abi a, int s) {
    if (!is_o32(a) || s >= kFirstRealtime) return s;
    return to_o32(kSignals, s, 0);
}

int emulated_signal_out(int sig) {
    // Numbers below 32 pass unchanged, and 32 and 33 give 0. The rest are raised by 2, so 40
    // becomes 42, while 63 would be 65, past 64, and gives 0.
    if (sig < 32) return sig;
    int host = sig + 2;
    return sig < 34 || host > 64 ? 0 : host;
}

namespace {
// Bit s-1 stands for signal s. Each set bit moves to its partner's bit, and a signal that maps to
// 0 or outside 1..64 is dropped.
uint64_t map_mask(uint64_t m, int (*f)(Abi, int), Abi a) {
    uint64_t out = 0;
    for (int s = 1; s <= 64; s++)
        if (m & (uint64_t(1) << (s - 1)))
            if (int t = f(a, s); t >= 1 && t <= 64) out |= uint64_t(1) << (t - 1);
    return out;
}
} // namespace

uint64_t sigmask_in(Abi a, uint64_t m) {
    return is_o32(a) ? map_mask(m, signal_in, a) : m;
}
uint64_t sigmask_out(Abi a, uint64_t m) {
    return is_o32(a) ? map_mask(m, signal_out, a) : m;
}

// An errno the table lacks would be a number meaning something else to the program.
int errno_out(Abi a, int e) {
    // Values up to 34 pass through. Any other errno without an o32 partner becomes EIO.
    if (!is_o32(a) || e <= kLastCommonErrno) return e;
    return to_o32(kErrno, e, EIO);
}

const Tables &tables() {
    // Built once, on first use, as a function-local static.
    static const Tables t{kOpenFlags, kFcntl, kSignals, kErrno};
    return t;
}

} // namespace ps2sys::abi
