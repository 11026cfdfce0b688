#include "process.h"

#include "stop_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ps2sys/abi.h"

namespace ps2sim {

namespace {

int64_t mono_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int64_t kPpollWaitNs = 2000000000;

} // namespace

bool read_proc(long pid, const char *name, char *buf, size_t cap) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, cap - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    return true;
}

char proc_state(long pid, int *ppid) {
    char buf[512];
    if (!read_proc(pid, "stat", buf, sizeof buf)) return 0;
    const char *p = std::strrchr(buf, ')'); // the name may hold anything
    char state = 0;
    int pp = 0;
    if (!p || std::sscanf(p + 1, " %c %d", &state, &pp) != 2) return 0;
    if (ppid) *ppid = pp;
    return state;
}

Disposition disposition(pid_t pid) {
    Disposition d;
    char buf[4096];
    if (!read_proc(pid, "status", buf, sizeof buf)) return d;
    if (const char *p = std::strstr(buf, "SigIgn:")) d.ignored = std::strtoull(p + 7, nullptr, 16);
    if (const char *p = std::strstr(buf, "SigCgt:")) d.caught = std::strtoull(p + 7, nullptr, 16);
    return d;
}

bool default_ignored(int sig) {
    return sig == SIGCHLD || sig == SIGURG || sig == SIGWINCH || sig == SIGCONT;
}

bool ends_wait(int sig, uint64_t blocked, const Disposition &d) {
    uint64_t bit = uint64_t(1) << (sig - 1);
    if (sig == SIGKILL) return true;
    if (blocked & bit) return false; // pending until the program unblocks it
    if (d.ignored & bit) return false;
    if (d.caught & bit) return true; // its handler runs; the call's Wake follows
    return !default_ignored(sig);    // it dies
}

bool stopped(pid_t pid) {
    char state = proc_state(pid);
    return state == 'T' || state == 't';
}

bool sits_in_ppoll(pid_t pid, int64_t limit_ns) {
    int64_t until = mono_ns() + limit_ns;
    for (;;) {
        char buf[256];
        if (!read_proc(pid, "syscall", buf, sizeof buf)) return false; // gone
        char *end = nullptr;
        long no = std::strtol(buf, &end, 10);
        if (end != buf && no == SYS_ppoll) return true;
        if (mono_ns() >= until) return false;
        ::usleep(200);
    }
}

int kill_descendants(pid_t pgid) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    } // those already gone do not count
    int found = ::kill(-pgid, SIGKILL) == 0 ? 1 : 0;
    pid_t self = ::getpid();
    for (int round = 0; round < 50; ++round) {
        int more = 0;
        if (DIR *d = ::opendir("/proc")) {
            while (dirent *e = ::readdir(d)) {
                char *end;
                long pid = std::strtol(e->d_name, &end, 10);
                if (*end || pid <= 0) continue;
                int ppid = 0;
                char state = proc_state(pid, &ppid);
                if (!state || ppid != self || state == 'Z' || pid == stop_guard_pid()) continue;
                ::kill(pid_t(pid), SIGKILL);
                ++more;
            }
            ::closedir(d);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        found += more;
        if (!more) break;
        ::usleep(20000);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return found;
}

// The emulator never blocks SIGSEGV and SIGBUS on the host: one that arrives while the
// program blocks it (between sending a call and its wait) is kept in the emulator's own
// tables, and its wait then never sees it. So an emulated program is sent those only once
// it sits in its wait, where it takes them at once (it waits whenever ps2sim sends a
// signal, except signals a call itself causes; the wait for it is bounded). Every signal
// goes to the thread that runs the program: the emulator's helper threads cannot pass one
// on; and the emulator's renumbering of real-time signals is undone first.
int Program::signal(int sig) {
    if (!emulated_) return ::kill(served_, sig);
    if (sig == SIGSEGV || sig == SIGBUS) sits_in_ppoll(served_, kPpollWaitNs);
    int host = ps2sys::abi::emulated_signal_out(sig);
    if (!host) {
        std::fprintf(stderr,
                     "ps2sim: signal: signal %d cannot reach a program run by the emulator (it "
                     "keeps real-time signals 32, 33, 63 and 64 of the program for itself)\n",
                     sig);
        return -1;
    }
    return int(::syscall(SYS_tgkill, served_, served_, host));
}

void Program::resume() const {
    if (stopped()) ::kill(served_, SIGCONT);
}

Disposition Program::disposition() const {
    return emulated_ ? disp_ : ps2sim::disposition(served_);
}

bool Program::reap(bool block) {
    if (reaped_) return true;
    pid_t w = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    // No such child any more: nothing left to wait for.
    if (w == pid_ || (w < 0 && errno != EINTR)) reaped_ = true;
    return reaped_;
}

void Program::kill() {
    if (killed_) return;
    killed_ = true;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

} // namespace ps2sim
