// What a program's records, flags, signal numbers and errno values look like, per ABI.
//
// ps2sim serves programs of two kinds: host builds (its own ABI, nothing to translate)
// and console builds (32-bit little-endian MIPS, o32) run through qemu-user. The kernel
// model works in its own host's terms; this is the one place that knows how an o32
// program spells the same things:
//
//   ps2_packet   o32: { u32 ptr; u32 len }             8 bytes  (host LP64: 16)
//   ps2_plist    o32: { s32 num; u32 packet }          8 bytes  (host LP64: 16)
//   open flags   O_APPEND 0x8, O_NONBLOCK 0x80, O_CREAT 0x100, O_NOCTTY 0x800, ...
//   signals      SIGBUS 10, SIGUSR1 16, SIGUSR2 17, SIGCHLD 18, SIGSTOP 23, ...
//   errno        ENAMETOOLONG 78, ENOSYS 89, ELOOP 90, ...
//
// struct stat is not here: the client converts its own layout to wire::Stat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ps2sys::abi {

// Announced by the client in every request.
enum class Abi : uint32_t { unknown = 0, x86_64 = 1, aarch64 = 2, mips_o32 = 3 };

// The ABI this code was compiled for.
constexpr Abi native() {
#if defined(__x86_64__)
    return Abi::x86_64;
#elif defined(__aarch64__)
    return Abi::aarch64;
#elif defined(__mips__) && defined(_ABIO32) && defined(__MIPSEL__)
    return Abi::mips_o32;
#else
    return Abi::unknown;
#endif
}

// The ABIs a program may have: this host's own, and o32 (both when they are the same).
bool served(Abi a);
const char *name(Abi a);

struct Packet {
    uint64_t ptr;
    uint32_t len;
};
struct PacketList {
    int32_t num;
    uint64_t packets;
};

// Sizes of the program's records; decoding reads exactly that many bytes.
size_t packet_size(Abi a);
size_t plist_size(Abi a);
Packet decode_packet(Abi a, const void *record);
PacketList decode_plist(Abi a, const void *record);

// Flags of open and F_GETFL/F_SETFL; bits this side does not know are kept apart so
// that an unknown flag can be refused rather than silently mistaken for another.
struct Flags {
    int value;
    uint32_t unknown;
};
Flags open_flags_in(Abi a, uint32_t program_flags);
uint32_t open_flags_out(Abi a, int flags);

// fcntl commands: -1 for one this side does not know.
int fcntl_cmd_in(Abi a, int program_cmd);

// Signal numbers both ways (0 for none), and blocked-signal masks (bit n-1 for signal n).
int signal_in(Abi a, int program_sig);
int signal_out(Abi a, int sig);
uint64_t sigmask_in(Abi a, uint64_t program_mask);
uint64_t sigmask_out(Abi a, uint64_t mask);

// The host signal to send so that a program run by the emulator (qemu-user 7.2) receives
// sig: it renumbers real-time signals on the way in (host signal n >= 36 reaches the
// program as n - 2; 34 and 35 are its own). 0 for the program's 32, 33, 63 and 64, which
// cannot arrive.
int emulated_signal_out(int sig);

// errno values sent back to the program (EIO for one the table lacks).
int errno_out(Abi a, int err);

// The translation tables: this host's value, from its own headers, and an o32 program's.
struct Pair {
    int native;
    int o32;
};
struct Tables {
    std::span<const Pair> open_flags, fcntl_cmds, signals, errnos;
};
const Tables &tables();

} // namespace ps2sys::abi
