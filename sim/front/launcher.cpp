#include "launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "emulator.h"
#include "server.h"
#include "stop_guard.h"

namespace ps2sim {

namespace {

volatile sig_atomic_t g_external = 0; // a signal ps2sim itself received
// The mailbox's bell: a signal to ps2sim rings it, so that a wait on it ends at once.
uint32_t *volatile g_bell = nullptr;

void ring_bell() {
    if (uint32_t *b = g_bell) {
        __atomic_fetch_add(b, ps2sys::wire::kBellSocket, __ATOMIC_RELEASE);
        ::syscall(SYS_futex, b, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
}

void on_signal(int sig) {
    g_external = sig;
    ring_bell();
}

// A process ended (the program, mostly): its socket has closed, to be looked at now. Or
// one stopped: the stop guard is continued at once.
void on_child(int, siginfo_t *si, void *) {
    int e = errno;
    if (si->si_code == CLD_STOPPED) stop_guard_child_stopped(si->si_pid);
    ring_bell();
    errno = e;
}

struct Pipes {
    int out[2], err[2], sock[2], error[2];
};

bool make_pipes(Pipes &p) {
    // The program's standard output and error come to ps2sim, which shows them where its
    // descriptors lead (the host's output or a console's text); it reads nothing.
    if (::pipe2(p.out, O_CLOEXEC) < 0 || ::pipe2(p.err, O_CLOEXEC) < 0) return false;
    for (int fd : {p.out[0], p.err[0]}) {
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); // room for what a frame may print
    }
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p.sock) < 0 ||
        ::pipe2(p.error, O_CLOEXEC) < 0)
        return false;
    // Each call names its sender; a quiet socket still lets the wall-clock limits act.
    int on = 1;
    timeval tick{0, 100000};
    ::setsockopt(p.sock[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(p.sock[0], SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    return true;
}

// The program and its kernel run in turn, never together: on one processor a call is a
// plain switch from one to the other, while across two every call pays for waking the
// other processor.
void pin() {
    int cpu = ::sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// In the child: a session of its own, without the terminal: the terminal's ^C reaches
// ps2sim, which passes it on; the process group is what ps2sim kills at the end. It dies
// with ps2sim.
[[noreturn]] void child(const Pipes &p, pid_t parent, const Mailbox &box, bool emulated,
                        const std::vector<std::string> &command) {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        ::sigaction(sig, &dfl, nullptr);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(p.out[1], 1) < 0 || ::dup2(p.err[1], 2) < 0)
        ::_exit(127);
    // The program gets its standard descriptors and the wire, nothing else of ps2sim's.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0)
        for (int d = 3; d < 1024; ++d)
            ::fcntl(d, F_SETFD, FD_CLOEXEC);
    char num[32];
    std::snprintf(num, sizeof num, "%d", ::dup(p.sock[1])); // without close-on-exec
    ::setenv(ps2sys::wire::kEnv, num, 1);
    if (box.fd() >= 0) {
        std::snprintf(num, sizeof num, "%d", ::dup(box.fd()));
        ::setenv(ps2sys::wire::kMailboxEnv, num, 1);
    }
    if (emulated) {
        // A console build runs through the emulator with a fixed guest base.
        std::snprintf(num, sizeof num, "0x%llx", static_cast<unsigned long long>(kGuestBase));
        ::setenv("QEMU_GUEST_BASE", num, 1);
        // The emulator's core files of the program would land in the current directory.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    std::vector<char *> args;
    for (const std::string &s : command)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    int e = errno;
    if (::write(p.error[1], &e, sizeof e) < 0) {
    }
    ::_exit(127);
}

} // namespace

int take_external_signal() {
    int sig = g_external;
    if (sig) g_external = 0;
    return sig;
}

bool external_signal_pending() {
    return g_external != 0;
}

void take_signals(uint32_t *bell) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    g_bell = bell;
    struct sigaction ch {};
    ch.sa_sigaction = on_child;
    ch.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&ch.sa_mask);
    ::sigaction(SIGCHLD, &ch, nullptr);
    // A trace piped into a reader that stops early must not end the run.
    ::signal(SIGPIPE, SIG_IGN);
}

void drop_bell() {
    g_bell = nullptr;
}

int launch(const Options &o, Mailbox &box, Launched &l) {
    start_stop_guard(); // while ps2sim has one thread, and before the program's descriptors
    Pipes p;
    if (!make_pipes(p)) {
        std::fprintf(stderr, "ps2sim: launcher: %s\n", std::strerror(errno));
        return 1;
    }
    // Processes the program starts and leaves behind come to ps2sim, which ends them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Common calls come through the mailbox; without one (no memfd here) the socket serves.
    take_signals(box.create() ? box.bell_word() : nullptr);
    pin();
    std::vector<std::string> command = o.program;
    std::string file = find_program(o.program[0]);
    l.emulated = !file.empty() && is_mips_elf(file);
    if (l.emulated) {
        std::string err;
        command = emulated_command(o.program, o.sysroot, err);
        if (command.empty()) {
            std::fprintf(stderr, "ps2sim: launcher: cannot run '%s': %s\n", o.program[0].c_str(),
                         err.c_str());
            return 1; // the emulator or its library root is missing: the host's matter
        }
    }
    std::fflush(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "ps2sim: launcher: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) child(p, parent, box, l.emulated, command);
    for (int fd : {p.sock[1], p.error[1], p.out[1], p.err[1]})
        ::close(fd);
    box.close_fd();
    int e = 0;
    ssize_t n;
    while ((n = ::read(p.error[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(p.error[0]);
    if (n == ssize_t(sizeof e)) {
        ::waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "ps2sim: launcher: cannot run '%s': %s\n", o.program[0].c_str(),
                     std::strerror(e));
        // Not found or not executable is a bad input; the rest (memory, limits) the host's.
        const bool bad_input = e == ENOENT || e == ENOTDIR || e == EACCES || e == EPERM ||
                               e == ENOEXEC || e == ELOOP || e == ENAMETOOLONG || e == EISDIR;
        return bad_input ? 2 : 1;
    }
    l.pid = pid;
    l.sock = p.sock[0];
    l.out[0] = p.out[0];
    l.out[1] = p.err[0];
    l.box = box.bell_word() ? &box : nullptr;
    return 0;
}

} // namespace ps2sim
