// The wire between a program's ps2sys_client and ps2sim: a SOCK_SEQPACKET socket whose
// descriptor ps2sim puts in the program's environment (PS2SIM_FD), and beside it a mailbox,
// a page of shared memory (PS2SIM_MAILBOX, below) that carries the common call.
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
// The mailbox: once a call has been answered by the socket (ps2sim then knows the process
// it serves), a call goes there when the mailbox is free. The client writes the request,
// sets the state to request, rings the bell and waits on the state. ps2sim answers a call
// it can answer at once there (state reply). A call that waits (pause, a vertical blank,
// a device...) or whose answer comes with signals gets the state socket instead: the call
// stays ps2sim's, the client frees the mailbox and waits for the answer on the socket in
// ppoll as above. Calls from handlers then use the free mailbox again. Everything else
// (the first calls, Wake, Dispositions, Stray, a call made while the mailbox is taken)
// goes by the socket; the client rings the bell for each of those too, after sending, so
// that ps2sim, which waits on the bell, looks at the socket first and takes messages in
// the order sent. Each side says it sleeps on its futex word before its last look at
// the word, and the other wakes it only then.
//
// Signals in the mailbox: a call that usually waits (pause, usleep, WAITEVENT) is sent
// with every signal blocked, as above. Any other, made while no other call is in
// progress, is sent without blocking them (its sigmask kUnmasked), two system calls
// fewer: ps2sim serves it only when it cannot wait, so that a signal can never come
// between the call and its wait, and else sends it back unserved (state retry), and the
// client sends it again with signals blocked. A handler that runs meanwhile finds the
// mailbox taken: its calls go by the socket once the call it interrupted has been
// answered, as a kernel runs a handler on the return from a call. When such a call gets
// the state socket (its answer comes with signals), the client blocks signals before it
// waits; a signal ps2sim sent may have reached the program just before.
//
// The mailbox is a memfd of ps2sim's, sealed at its size, that only the program maps (its
// fork children do not: a call from them is refused before it could touch it); ps2sim
// copies each request out once and checks it as one from the socket.
//
// Only the thread ps2sim started is served: the socket and its replies are shared by
// every thread and every process forked from the program, so a call from any other is
// refused by the client at once (EPERM) and reported to ps2sim with a Stray notice
// (a0: the caller's thread ID), which gets no reply. ps2sim also checks the sender's
// credentials and ignores calls from any other process; the process served is the one
// whose first call came by the socket, and the mailbox is served only after that call
// (a request there before it ends the run).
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
inline constexpr const char *kMailboxEnv = "PS2SIM_MAILBOX";

// Which seam call a request carries.
enum class CallCode : uint32_t {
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
    CallCode call;
    abi::Abi abi;
    uint64_t a[3];
    uint64_t sigmask; // the caller's blocked signals, bit n-1 for signal n
    // Dispositions only: what the program does with signals 1-64, as the mask: handled,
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

// The mailbox's states: who holds it and what it holds.
enum class Box : uint32_t {
    idle = 0,    // free for the client
    request = 1, // a request for ps2sim
    reply = 2,   // ps2sim's answer, for the client
    socket = 3,  // the call waits: its answer comes by the socket
    retry = 4,   // a call without the mask that would wait: not served, to be sent again
};

// A request's sigmask when the client sent it without blocking signals (no real mask
// holds SIGKILL). ps2sim serves such a call only when it cannot wait.
inline constexpr uint64_t kUnmasked = ~uint64_t(0);

// The bell counts what the client sent: a request to the mailbox adds kBellMailbox, a
// message to the socket kBellSocket (so ps2sim knows when to look there).
inline constexpr uint32_t kBellMailbox = 1;
inline constexpr uint32_t kBellSocket = 0x10000;
inline constexpr size_t kMailboxBytes = 4096;

struct Mailbox {
    uint32_t state; // a Box; the futex word the client waits on
    uint32_t bell;  // the futex word ps2sim waits on
    Request request;
    Reply reply;
    // Set while that side sleeps on its word (each says so before its last look at the
    // word): the other wakes it only then, one system call fewer when it has not slept yet.
    uint32_t client_sleeps, server_sleeps;
};

// The same bytes on every ABI: a host ps2sim serves o32 programs.
static_assert(sizeof(Request) == 64 && offsetof(Request, a) == 16 &&
              offsetof(Request, sigmask) == 40);
static_assert(sizeof(Reply) == 16 && offsetof(Reply, ret) == 8);
static_assert(sizeof(Mailbox) == 96 && offsetof(Mailbox, request) == 8 &&
              offsetof(Mailbox, client_sleeps) == 88 && sizeof(Mailbox) <= kMailboxBytes);
static_assert(sizeof(Stat) == 64 && offsetof(Stat, ino) == 32);

} // namespace ps2sys::wire
