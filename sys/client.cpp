// The seam of every program, host or console build: forwards every call to ps2sim when it
// started the program (its connection is in the environment), else makes the real calls. The
// forwarding path may run in a signal handler while another call waits, so it uses only
// async-signal-safe means: no allocation, no locks, no stdio. The protocol is in wire.h.
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ps2sys/requests.h"
#include "ps2sys/sys.h"
#include "ps2sys/wire.h"
#include "real.h"

// Under valgrind, memory ps2sim writes from outside is unknown to it: marked as defined
// (the client requests cost a few instructions elsewhere). Built in when valgrind's
// header is there (Debian: valgrind).
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define PS2SYS_FILLED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define PS2SYS_FILLED(p, n) ((void)(p), (void)(n))
#endif

namespace ps2sys {

namespace {

using wire::CallCode;

// -2: environment not read yet; -1: not under ps2sim; else the socket.
std::atomic<int> g_fd{-2};
// The thread ps2sim started, the only one it serves, and its process.
std::atomic<pid_t> g_owner{0};
pid_t g_owner_pid = 0;
// The owner's thread ID again, on a page that a fork, however made, leaves zeroed in the
// child; with each thread's own ID kept, the caller is told without a system call.
// nullptr where that cannot be had (under an emulator the advice may be taken as a mere
// hint): the ID is asked for at every call.
pid_t *g_owner_mark = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local pid_t t_tid = 0;
// The mailbox, or nullptr: calls then go by the socket alone.
wire::Mailbox *g_box = nullptr;
// ps2sim has answered a call by the socket: it knows the process it serves, and the
// mailbox may be used.
bool g_known = false;
std::atomic<uint32_t> g_next_id{0};

// Calls in progress, innermost last; a reply for an outer call read by an inner one
// waits here for its owner.
constexpr int kMaxDepth = 64;
struct Slot {
    uint32_t id;
    uintptr_t frame; // forward's frame, to tell a call a handler left by siglongjmp
    std::atomic<bool> ready;
    wire::Reply reply;
};
Slot g_slots[kMaxDepth];
std::atomic<int> g_depth{0};
bool g_too_deep_told = false;
// A call of this thread has the mailbox (its request may be there): a handler that
// interrupts it goes by the socket.
volatile bool g_box_taken = false;

// A descriptor named by the environment variable, which is removed; -1 when none.
int inherited(const char *env) {
    const char *s = std::getenv(env);
    if (!s) return -1;
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    unsetenv(env);
    if (end == s || *end != 0 || v < 0 || v > 0x7fffffff || real::fcntl(int(v), F_GETFD, 0) < 0)
        return -1;
    return int(v);
}

// The mailbox's page, mapped for this process only: a process forked from it has none,
// and its descriptor is closed (programs this one starts never see it).
wire::Mailbox *map_mailbox() {
    int fd = inherited(wire::kMailboxEnv);
    if (fd < 0) return nullptr;
    void *p = ::mmap(nullptr, wire::kMailboxBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, wire::kMailboxBytes, MADV_DONTFORK);
    return static_cast<wire::Mailbox *>(p);
}

void mark_owner() {
#if !defined(__mips__)
    void *p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    if (::madvise(p, 4096, MADV_WIPEONFORK) != 0) {
        ::munmap(p, 4096);
        return;
    }
    g_owner_mark = static_cast<pid_t *>(p);
    *g_owner_mark = t_tid = g_owner.load();
#endif
}

// Whether the caller is the thread ps2sim serves; tid: the caller's ID when it is not.
bool owner_calls(pid_t &tid) {
    if (g_owner_mark) {
        if (t_tid == 0) t_tid = ::gettid(); // once for each thread
        if (t_tid == *g_owner_mark) return true;
        tid = ::gettid(); // a forked child keeps its parent's t_tid
        return false;
    }
    tid = ::gettid();
    return tid == g_owner.load(std::memory_order_relaxed);
}

int connection() {
    int fd = g_fd.load(std::memory_order_relaxed);
    if (fd != -2) return fd;
    fd = inherited(wire::kEnv);
    if (fd >= 0) {
        g_owner.store(::gettid());
        g_owner_pid = ::getpid();
        mark_owner();
        // Programs this one starts run on their own.
        real::fcntl(fd, F_SETFD, FD_CLOEXEC);
        g_box = map_mailbox();
    } else if (int box = inherited(wire::kMailboxEnv); box >= 0) {
        ::close(box);
    }
    g_fd.store(fd);
    return fd;
}

// Reads the connection as early as possible, before anything can change the environment.
[[maybe_unused]] const int g_init = connection();

// The shared words are written by one side at a time; the bell by this process alone.
uint32_t load(const uint32_t &w) {
    return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}
void store(uint32_t &w, uint32_t v) {
    __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}

// Shared futexes (no FUTEX_PRIVATE_FLAG): the other side is another process. The timeout
// is the kernel's own timespec of this ABI, whatever the C library's time_t is.
struct FutexTime {
    long tv_sec, tv_nsec;
};
void futex_wake(uint32_t *w) {
    ::syscall(SYS_futex, w, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}
void futex_wait(uint32_t *w, uint32_t v, const FutexTime &t) {
    ::syscall(SYS_futex, w, FUTEX_WAIT, v, &t, nullptr, 0);
}

// Tells ps2sim that something came: a request in the mailbox, or a message on the socket.
// Only the process that mapped the mailbox has it (a forked child does not).
void ring(uint32_t what) {
    if (!g_box) return;
    __atomic_fetch_add(&g_box->bell, what, __ATOMIC_SEQ_CST);
    // ps2sim says it sleeps before it looks at the bell a last time: either it sees this
    // ring or this sees it asleep.
    if (__atomic_load_n(&g_box->server_sleeps, __ATOMIC_SEQ_CST)) futex_wake(&g_box->bell);
}

// ring_bell: false in a process forked from the program, which has no mailbox.
bool send_all(int fd, const wire::Request &r, bool ring_bell = true) {
    for (;;) {
        ssize_t n = ::send(fd, &r, sizeof r, MSG_NOSIGNAL);
        if (n == ssize_t(sizeof r)) {
            if (ring_bell) ring(wire::kBellSocket);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Waits for ps2sim to take the request in the mailbox (signals as they are); the state it
// leaves there, or idle when ps2sim is gone.
uint32_t await_box(int fd, wire::Mailbox *box) {
    // No spinning first: ps2sim runs on this processor, and only once this one sleeps.
    constexpr uint32_t kRequest = uint32_t(wire::Box::request);
    uint32_t s = load(box->state);
    while (s == kRequest) {
        __atomic_store_n(&box->client_sleeps, 1u, __ATOMIC_SEQ_CST);
        futex_wait(&box->state, kRequest, FutexTime{1, 0});
        __atomic_store_n(&box->client_sleeps, 0u, __ATOMIC_RELAXED);
        // ps2sim's end closes the socket; a wait longer than that looks at it.
        if ((s = load(box->state)) != kRequest) break;
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return uint32_t(wire::Box::idle);
    }
    return s;
}

// A call through the mailbox, which the caller has taken (g_box_taken). Returns the state
// ps2sim answered with, the answer in rep: reply, socket (the call goes on by the socket:
// ps2sim has it and answers there), retry (not served: to be sent again with the mask),
// or idle when ps2sim is gone.
uint32_t mailbox_call(int fd, const wire::Request &req, wire::Reply &rep) {
    wire::Mailbox *box = g_box;
    // Free whenever the caller found it so, but for a call that ps2sim, gone, left there
    // (a handler's, come between the look and the taking).
    if (load(box->state) != uint32_t(wire::Box::idle)) return uint32_t(wire::Box::idle);
    box->request = req;
    store(box->state, uint32_t(wire::Box::request));
    ring(wire::kBellMailbox);
    const uint32_t s = await_box(fd, box);
    if (s == uint32_t(wire::Box::idle)) return s;
    rep = box->reply;
    store(box->state, uint32_t(wire::Box::idle));
    if (s == uint32_t(wire::Box::reply) && rep.id != req.id) return uint32_t(wire::Box::idle);
    return s;
}

// A call from another thread, or from a process forked from the program: its replies
// would meet the program's on the shared socket, so it is refused, and ps2sim told.
long refuse(int fd, CallCode call, pid_t tid) {
    wire::Request req{};
    req.kind = wire::Kind::stray;
    req.abi = abi::native();
    req.call = call;
    req.a[0] = uint64_t(tid);
    send_all(fd, req, ::getpid() == g_owner_pid);
    errno = EPERM;
    return -1;
}

// The program's own signal actions, which ps2sim cannot read from outside when an emulator
// runs it (a console build on a PC): sent when it asks. The real-time ones count too: a
// program may switch consoles with them.
bool tell_dispositions(int fd, uint32_t id) {
    wire::Request req{};
    req.kind = wire::Kind::dispositions;
    req.id = id;
    req.abi = abi::native();
    for (int s = 1; s <= 64; ++s) {
        struct sigaction sa;
        if (sigaction(s, nullptr, &sa) < 0) continue;
        uint64_t bit = uint64_t(1) << (s - 1);
        if (sa.sa_handler == SIG_IGN)
            req.ignored |= bit;
        else if (sa.sa_handler != SIG_DFL)
            req.caught |= bit;
    }
    return send_all(fd, req);
}

// A handler may leave a call by siglongjmp (legal on Linux), and never come back to lower
// the depth: the calls left are found when the next one starts. A call this one is nested
// in (from a handler that interrupted its wait) has its frame above this one on the same
// stack, or on the main stack while this handler runs on the alternate one; a frame at or
// below this one, or on the alternate stack while this call is not, was left. ps2sim is
// told as for a handler that returned (a Wake: a sleep ends, a device wait goes on until
// it is answered; the late replies are dropped). Returns the depth of the live calls.
int unwind_left_calls(int fd, int d, uintptr_t here) {
    stack_t ss{};
    const bool alt = sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE);
    const uintptr_t lo = reinterpret_cast<uintptr_t>(ss.ss_sp), hi = lo + ss.ss_size;
    auto on_alt = [&](uintptr_t a) { return alt && a >= lo && a < hi; };
    const bool here_alt = on_alt(here);
    while (d > 0) {
        const uintptr_t f = g_slots[d - 1].frame;
        const bool left = on_alt(f) == here_alt ? f <= here : !here_alt;
        if (!left) break;
        --d;
        wire::Request wake{};
        wake.kind = wire::Kind::wake;
        wake.abi = abi::native();
        wake.id = g_slots[d].id;
        send_all(fd, wake);
    }
    return d;
}

// Calls that usually wait are sent with signals blocked from the start; the rest first
// without, and ps2sim sends back (retry) one that would wait after all.
bool masked_first(CallCode call, uint64_t a1) {
    if (call == CallCode::pause || call == CallCode::usleep) return true;
    if (call != CallCode::ioctl_ptr && call != CallCode::ioctl_val) return false;
    const RequestInfo *ri = request_info(a1);
    return ri && ri->waits;
}

enum class Fast { done, retry, waits };

// A call that cannot wait, with the program's signal mask as it is: two system calls
// fewer. A handler that runs meanwhile finds the mailbox taken and its calls go by the
// socket after this one is answered (forward waits for that); one that leaves by
// siglongjmp leaves the slot and the mailbox as any call left does. Anything but a
// reply ends with every signal blocked (old: the program's mask): retry, the call to be
// sent again with the mask; waits, its answer comes by the socket, the call in slot 0.
Fast fast_call(int fd, wire::Request &req, wire::Reply &rep, sigset_t &old, uintptr_t here) {
    // The order counts, a handler may run between any two steps: slot 0 marked live (a
    // frame above every handler's) before the depth counts it, whole before the request
    // can be answered, the mailbox taken last and given back first.
    g_slots[0].frame = UINTPTR_MAX;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_depth.store(1);
    g_slots[0].id = req.id;
    g_slots[0].ready.store(false);
    g_slots[0].frame = here;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_box_taken = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    req.sigmask = wire::kUnmasked;
    const uint32_t s = mailbox_call(fd, req, rep);
    if (s == uint32_t(wire::Box::reply)) {
        g_box_taken = false;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_depth.store(0);
        return Fast::done;
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    g_box_taken = false;
    if (s == uint32_t(wire::Box::socket)) return Fast::waits;
    g_depth.store(0);
    if (s == uint32_t(wire::Box::retry)) return Fast::retry;
    rep = {req.id, EIO, -1}; // ps2sim is gone
    return Fast::done;
}

long forward(CallCode call, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0) {
    int fd = connection();
    if (pid_t tid = 0; !owner_calls(tid)) return refuse(fd, call, tid);

    wire::Request req{};
    req.kind = wire::Kind::call;
    req.id = g_next_id.fetch_add(1) + 1;
    req.call = call;
    req.abi = abi::native();
    req.a[0] = a0;
    req.a[1] = a1;
    req.a[2] = a2;
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    sigset_t all, old;
    sigfillset(&all);
    wire::Reply rep{};
    bool answered = false, ok = true;
    int d = 0;
    // Calls go by the socket until one is answered there: ps2sim learns from it which
    // process it serves (calls from a handler meanwhile go by the socket too).
    const bool fast = g_box && g_known && !g_box_taken && g_depth.load() == 0 &&
                      load(g_box->state) == uint32_t(wire::Box::idle) && !masked_first(call, a1);
    Fast f = fast ? fast_call(fd, req, rep, old, here) : Fast::retry;
    if (f == Fast::done) {
        if (rep.ret < 0) errno = rep.err;
        return long(rep.ret);
    }
    if (!fast) sigprocmask(SIG_SETMASK, &all, &old);
    // The kernel's layout: bit n-1 for signal n.
    static_assert(sizeof old >= sizeof req.sigmask);
    std::memcpy(&req.sigmask, &old, sizeof req.sigmask);

    if (f == Fast::retry) {
        d = g_depth.load();
        // A call past the limit is refused, never stacked: the slots below d are live calls.
        assert(d >= 0 && d <= kMaxDepth);
        if (d > 0) d = unwind_left_calls(fd, d, here);
        if (d == 0 && g_box_taken && g_box) {
            // A call without the mask was left by siglongjmp: its answer is dropped.
            if (load(g_box->state) != uint32_t(wire::Box::request) ||
                await_box(fd, g_box) != uint32_t(wire::Box::idle))
                store(g_box->state, uint32_t(wire::Box::idle));
            g_box_taken = false;
        }
        g_depth.store(d + 1);
        ok = d < kMaxDepth;
        if (!ok && !g_too_deep_told) {
            g_too_deep_told = true;
            static constexpr char kMsg[] = "ps2sys: calls nested 64 deep in signal handlers: EIO\n";
            if (::write(2, kMsg, sizeof kMsg - 1) < 0) {
            }
        }
        if (ok) {
            g_slots[d].id = req.id;
            g_slots[d].frame = here;
            g_slots[d].ready.store(false);
            // A call this one interrupted may have its request in the mailbox: answered
            // first, as a kernel delivers a signal once the call it came in returns.
            if (g_box && g_box_taken && load(g_box->state) == uint32_t(wire::Box::request) &&
                await_box(fd, g_box) == uint32_t(wire::Box::idle))
                ok = false;
            else if (g_box && g_known && !g_box_taken &&
                     load(g_box->state) == uint32_t(wire::Box::idle)) {
                g_box_taken = true;
                const uint32_t s = mailbox_call(fd, req, rep);
                g_box_taken = false;
                answered = s == uint32_t(wire::Box::reply);
                ok = answered || s == uint32_t(wire::Box::socket);
            } else {
                ok = send_all(fd, req);
            }
        }
    }
    while (ok && !answered) {
        if (g_slots[d].ready.load()) {
            rep = g_slots[d].reply;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Signals reach the program only here, so a handler always ends a wait.
        if (::ppoll(&p, 1, nullptr, &old) < 0) {
            if (errno != EINTR) {
                ok = false;
                break;
            }
            // Signals the handler left pending (a fatal one raised again, say) take
            // effect now, as they would on its return, before ps2sim hears of it.
            sigprocmask(SIG_SETMASK, &old, nullptr);
            sigprocmask(SIG_SETMASK, &all, nullptr);
            wire::Request wake{};
            wake.kind = wire::Kind::wake;
            wake.abi = abi::native();
            wake.id = req.id;
            if (!send_all(fd, wake)) ok = false;
            continue;
        }
        ssize_t n = ::recv(fd, &rep, sizeof rep, MSG_DONTWAIT);
        if (n == ssize_t(sizeof rep)) {
            if (rep.id == wire::kQuery) {
                if (!tell_dispositions(fd, req.id)) ok = false;
                continue;
            }
            if (rep.id == req.id) {
                g_known = true;
                break;
            }
            for (int k = d - 1; k >= 0; --k)
                if (g_slots[k].id == rep.id) {
                    g_slots[k].reply = rep;
                    g_slots[k].ready.store(true);
                    break;
                }
            continue;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ok = false; // ps2sim is gone
            break;
        }
    }
    g_depth.store(d);
    if (!ok && !answered) rep = {req.id, EIO, -1};
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (rep.ret < 0) errno = rep.err;
    return long(rep.ret);
}

uint64_t addr(const void *p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// ps2sim fills the fixed record; this build's struct stat is made from it here. Whether
// the program's record can be written is asked of the real kernel, by a call that writes
// a caller's buffer directly or fails with EFAULT (fstat may go through a C library's own
// record first); when it cannot, ps2sim is given no record either, and answers as the
// kernel would.
int forward_stat(CallCode call, uint64_t a0, struct stat *st) {
    wire::Stat w{};
    bool writable = ::getrandom(st, sizeof *st, GRND_NONBLOCK) == ssize_t(sizeof *st);
    int r = int(forward(call, a0, writable ? addr(&w) : 0));
    if (r < 0) return r;
    PS2SYS_FILLED(&w, sizeof w);
    *st = {};
    st->st_mode = w.mode;
    st->st_nlink = w.nlink;
    st->st_uid = w.uid;
    st->st_gid = w.gid;
    st->st_dev = makedev(w.dev_major, w.dev_minor);
    st->st_rdev = makedev(w.rdev_major, w.rdev_minor);
    st->st_ino = w.ino;
    st->st_size = w.size;
    st->st_blksize = w.blksize;
    st->st_blocks = w.blocks;
    return r;
}

} // namespace

int open(const char *path, int flags, mode_t mode) {
    if (connection() < 0) return real::open(path, flags, mode);
    return int(forward(CallCode::open, addr(path), uint64_t(flags), mode));
}
int close(int fd) {
    if (connection() < 0) return real::close(fd);
    return int(forward(CallCode::close, uint64_t(fd)));
}
ssize_t read(int fd, void *buf, size_t n) {
    if (connection() < 0) return real::read(fd, buf, n);
    ssize_t r = forward(CallCode::read, uint64_t(fd), addr(buf), n);
    if (r > 0) PS2SYS_FILLED(buf, size_t(r));
    return r;
}
ssize_t write(int fd, const void *buf, size_t n) {
    if (connection() < 0) return real::write(fd, buf, n);
    return forward(CallCode::write, uint64_t(fd), addr(buf), n);
}
int ioctl(int fd, unsigned long req, void *arg) {
    if (connection() < 0) return real::ioctl(fd, req, arg);
    int r = int(forward(CallCode::ioctl_ptr, uint64_t(fd), req, addr(arg)));
    const RequestInfo *ri = request_info(req);
    if (r >= 0 && ri && (ri->kind == ArgKind::out || ri->kind == ArgKind::inout))
        PS2SYS_FILLED(arg, ri->size);
    return r;
}
int ioctl(int fd, unsigned long req, int value) {
    if (connection() < 0) return real::ioctl(fd, req, value);
    return int(forward(CallCode::ioctl_val, uint64_t(fd), req, uint64_t(int64_t(value))));
}
int fstat(int fd, struct stat *st) {
    if (connection() < 0) return real::fstat(fd, st);
    return forward_stat(CallCode::fstat, uint64_t(fd), st);
}
int stat(const char *path, struct stat *st) {
    if (connection() < 0) return real::stat(path, st);
    return forward_stat(CallCode::stat, addr(path), st);
}
int fcntl(int fd, int cmd, int arg) {
    if (connection() < 0) return real::fcntl(fd, cmd, arg);
    return int(forward(CallCode::fcntl, uint64_t(fd), uint64_t(cmd), uint64_t(int64_t(arg))));
}
int dup(int fd) {
    if (connection() < 0) return real::dup(fd);
    return int(forward(CallCode::dup, uint64_t(fd)));
}
pid_t setsid() {
    if (connection() < 0) return real::setsid();
    return pid_t(forward(CallCode::setsid));
}
int setpgid(pid_t pid, pid_t pgid) {
    if (connection() < 0) return real::setpgid(pid, pgid);
    return int(forward(CallCode::setpgid, uint64_t(int64_t(pid)), uint64_t(int64_t(pgid))));
}
pid_t getpid() {
    if (connection() < 0) return real::getpid();
    return pid_t(forward(CallCode::getpid));
}
pid_t getppid() {
    if (connection() < 0) return real::getppid();
    return pid_t(forward(CallCode::getppid));
}
uid_t getuid() {
    if (connection() < 0) return real::getuid();
    return uid_t(forward(CallCode::getuid));
}
int usleep(unsigned usec) {
    if (connection() < 0) return real::usleep(usec);
    return int(forward(CallCode::usleep, usec));
}
int pause() {
    if (connection() < 0) return real::pause();
    return int(forward(CallCode::pause));
}

} // namespace ps2sys
