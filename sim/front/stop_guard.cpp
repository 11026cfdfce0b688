#include "stop_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ps2sim {

namespace {

// Shared by ps2sim and the guard.
struct Shared {
    unsigned held;   // ps2sim stopped itself for the terminal: leave it stopped
    unsigned undone; // stops the guard undid
};

Shared *g_shared = nullptr;
volatile pid_t g_guard = -1;

// The terminal's stop keys come from the kernel; the same signals from a process do not.
void on_stop_signal(int, siginfo_t *si, void *) {
    if (si->si_code != SI_KERNEL) return;
    int e = errno;
    if (g_shared) __atomic_store_n(&g_shared->held, 1u, __ATOMIC_SEQ_CST);
    ::kill(::getpid(), SIGSTOP);
    if (g_shared) __atomic_store_n(&g_shared->held, 0u, __ATOMIC_SEQ_CST);
    errno = e;
}

// The state letter of /proc/PID/stat read through fd, 0 when it cannot be read.
char state_of(int fd) {
    char buf[512];
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char *paren = std::strrchr(buf, ')');
    return paren && paren[1] == ' ' ? paren[2] : 0;
}

[[noreturn]] void guard(pid_t parent) {
    // Out of the terminal's process group: its keys are for ps2sim. Dies with ps2sim.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCONT) ::signal(sig, SIG_IGN);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(parent));
    const int stat = 3;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || (fd != stat && ::dup2(fd, stat) < 0)) ::_exit(1);
    // Nothing else of ps2sim's stays open here: a reader of its output sees the end with it.
    if (::close_range(stat + 1, ~0U, 0) < 0)
        for (fd = stat + 1; fd < 1024; ++fd)
            ::close(fd);
    for (;;) {
        timespec tick{0, 20000000};
        ::nanosleep(&tick, nullptr);
        char s = state_of(stat);
        if (!s) ::_exit(0); // ps2sim is gone
        if (s == 'T' && !__atomic_load_n(&g_shared->held, __ATOMIC_SEQ_CST)) {
            ::kill(parent, SIGCONT);
            __atomic_fetch_add(&g_shared->undone, 1u, __ATOMIC_SEQ_CST);
        }
    }
}

} // namespace

void start_stop_guard() {
    void *p =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    g_shared = static_cast<Shared *>(p);
    struct sigaction sa {};
    sa.sa_sigaction = on_stop_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(sig, &sa, nullptr);
    std::fflush(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) guard(parent);
    g_guard = pid;
}

pid_t stop_guard_pid() {
    return g_guard;
}

unsigned stops_undone() {
    return g_shared ? __atomic_load_n(&g_shared->undone, __ATOMIC_SEQ_CST) : 0;
}

void stop_guard_child_stopped(pid_t pid) {
    if (pid > 0 && pid == g_guard) ::kill(pid, SIGCONT);
}

} // namespace ps2sim
