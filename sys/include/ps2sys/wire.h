// The wire between a program's ps2sys_client and ps2sim, over the SOCK_SEQPACKET socket
// whose descriptor ps2sim puts in the program's environment (PS2SIM_FD).
//
// A call travels as its numbers and addresses only: ps2sim reads and writes the records,
// paths and packets in the program's memory itself. Every call has an id. Calls nest the
// way signal handlers do: a handler that runs while a call waits makes calls of its own,
// which ps2sim answers first; the waiting call is answered after them.
//
// While a call is in progress the client has every signal blocked except inside ppoll
// (with the program's own mask), so a handler can only run there; ppoll then returns
// EINTR, signals the handler left pending take effect, and the client sends a Wake with
// the id of its call: the handler is done. ps2sim answers an interrupted pause, usleep or
// VT_WAITACTIVE with EINTR then, as a kernel would, and lets a device wait go on. Each
// request carries the program's signal mask, so that ps2sim knows before a kill whether a
// handler will run (then a Wake or the program's death follows), or the signal stays
// pending, is ignored, or kills. A Wake for a call already answered is stale and ignored.
// A reply read by an inner call but meant for an outer one is kept in the outer call's
// slot and used by it; an inner call never returns another call's answer.
//
// Only the thread ps2sim started is served: the socket and its replies are shared by
// every thread and every process forked from the program, so a call from any other is
// refused by the client at once (EPERM) and reported to ps2sim with a Stray notice
// (a0: the caller's thread ID), which gets no reply. ps2sim also checks the sender's
// credentials and ignores calls from any other process.
//
// Every request names the program's ABI (ps2sys/abi.h); numbers in it (flags, commands,
// signals, the mask) and the errno of the reply are that ABI's, and records in its memory
// have that ABI's layout, except struct stat: the client converts its own from Stat.
// ps2sim refuses an ABI it does not serve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ps2sys/abi.h"

namespace ps2sys::wire {

inline constexpr const char *kEnv = "PS2SIM_FD";

enum class Call : uint32_t {
    open,      // a0 path address, a1 flags, a2 mode
    close,     // a0 fd
    read,      // a0 fd, a1 buffer address, a2 bytes
    write,     // a0 fd, a1 buffer address, a2 bytes
    ioctl_ptr, // a0 fd, a1 request, a2 record address
    ioctl_val, // a0 fd, a1 request, a2 value
    fstat,     // a0 fd, a1 Stat address
    stat,      // a0 path address, a1 Stat address
    fcntl,     // a0 fd, a1 command, a2 argument
    dup,       // a0 fd
    setsid,
    setpgid, // a0 pid, a1 pgid
    getpid,
    getppid,
    getuid,
    usleep, // a0 microseconds
    pause,
    count
};

// dispositions: the client's answer to a query (below), with the id of its waiting call.
enum class Kind : uint32_t { call = 1, wake = 2, stray = 3, dispositions = 4 };

// A Reply with this id is a query: the client answers with a Dispositions request and goes
// on waiting. ps2sim asks before it sends a signal to a program run by an emulator, whose
// signal actions, seen from outside, are the emulator's.
inline constexpr uint32_t kQuery = 0;

struct Request {
    Kind kind;
    uint32_t id;
    Call call;
    abi::Abi abi;
    uint64_t a[3];
    uint64_t sigmask; // the caller's blocked signals, bit n-1 for signal n
    // Dispositions only: what the program does with signals 1-31, as the mask: handled,
    // ignored.
    uint64_t caught, ignored;
};

// What fstat and stat give, the same for every ABI.
struct Stat {
    uint32_t mode, nlink, uid, gid;
    uint32_t dev_major, dev_minor, rdev_major, rdev_minor;
    uint64_t ino;
    int64_t size, blksize, blocks;
};

struct Reply {
    uint32_t id;
    int32_t err; // errno when ret < 0
    int64_t ret;
};

// The same bytes on every ABI: a host ps2sim serves o32 programs.
static_assert(sizeof(Request) == 64 && offsetof(Request, a) == 16 && offsetof(Request, sigmask) == 40);
static_assert(sizeof(Reply) == 16 && offsetof(Reply, ret) == 8);
static_assert(sizeof(Stat) == 64 && offsetof(Stat, ino) == 32);

} // namespace ps2sys::wire
