// Programs that misbehave towards ps2sim, for end-to-end runs; argv[1] picks how. Each
// prints what it saw on stdout; ps2sim must stay in control whatever they do.
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "ps2dma.h"
#include "ps2gs_ioctl.h"
#include "ps2sys/sys.h"
#include "ps2sys/wire.h"

namespace {

void say(const char *fmt, auto... args) {
    std::printf(fmt, args...);
    std::fflush(stdout);
}

const char *err_name(long r) {
    return r < 0 ? strerrorname_np(errno) : "ok";
}

int g_ev = -1;
void vsync() {
    if (g_ev < 0) {
        g_ev = ps2sys::open("/dev/ps2event", O_RDWR);
        ps2sys::ioctl(g_ev, ENABLEEVENT, PS2_GSEVENT_VBSTART);
    }
    ps2sys::ioctl(g_ev, CLEAREVENT, PS2_GSEVENT_VBSTART);
    ps2sys::ioctl(g_ev, WAITEVENT, PS2_GSEVENT_VBSTART);
}

// The connection to ps2sim, found the way any code in the program could find it.
int wire_fd() {
    for (int fd = 3; fd < 64; ++fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return fd;
    }
    return -1;
}

// The mailbox, found the way any code in the program could find it: the shared page
// named after it in the program's map.
ps2sys::wire::Mailbox *mailbox() {
    FILE *f = std::fopen("/proc/self/maps", "r");
    if (!f) return nullptr;
    char line[512];
    unsigned long lo = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "ps2sim-mailbox") && std::sscanf(line, "%lx-", &lo) == 1) break;
    std::fclose(f);
    return reinterpret_cast<ps2sys::wire::Mailbox *>(lo);
}

// Leaves a request in the mailbox and rings, as the library would, without waiting.
void post(ps2sys::wire::Mailbox *box, const ps2sys::wire::Request &q) {
    box->request = q;
    __atomic_store_n(&box->state, uint32_t(ps2sys::wire::Box::request), __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&box->bell, 1u, __ATOMIC_SEQ_CST);
    ::syscall(SYS_futex, &box->bell, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

ps2sys::wire::Request call_of(ps2sys::wire::CallCode c, uint32_t id) {
    ps2sys::wire::Request q{};
    q.kind = ps2sys::wire::Kind::call;
    q.id = id;
    q.call = c;
    q.abi = ps2sys::abi::native();
    return q;
}

volatile sig_atomic_t g_handled = 0, g_handler_wrong = 0;
void on_signal(int) {
    // A call from the handler, made wherever the signal finds the program.
    int e = errno;
    if (ps2sys::getuid() != ::getuid()) g_handler_wrong = g_handler_wrong + 1;
    g_handled = g_handled + 1;
    errno = e;
}

// Leaves the call the signal interrupted by siglongjmp, after a call of its own.
sigjmp_buf g_jump;
volatile sig_atomic_t g_handler_calls_wrong = 0;
void jump_out(int) {
    if (ps2sys::getuid() != ::getuid()) g_handler_calls_wrong = g_handler_calls_wrong + 1;
    siglongjmp(g_jump, 1);
}

volatile unsigned long g_spins;
[[noreturn]] void spin() {
    for (;;)
        g_spins = g_spins + 1;
}

alignas(16) unsigned char g_big[(1 << 20) + 64];

// A packet list that keeps the GS busy for many seconds: one packet of full-screen,
// bilinear, alpha-blended textured sprites, written as A+D quadwords.
void heavy_gs() {
    constexpr int kSprites = 5000;
    static uint64_t q[2 * (1 + 8 + 5 * kSprites)] __attribute__((aligned(16)));
    size_t n = 0;
    auto ad = [&](int reg, uint64_t v) { q[n++] = v, q[n++] = uint64_t(reg); };
    const uint64_t qwords = 8 + 5 * kSprites;
    q[n++] = qwords | 1ull << 15 | 0ull << 58 | 1ull << 60;  // NLOOP, EOP, packed, one register
    q[n++] = 0xE;                                            // A+D
    ad(0x4C, 10ull << 16);                                   // FRAME_1: 640 wide, PSMCT32
    ad(0x40, 639ull << 16 | 479ull << 48);                   // SCISSOR_1
    ad(0x18, 0);                                             // XYOFFSET_1
    ad(0x06, 200ull | 4ull << 14 | 8ull << 26 | 8ull << 30); // TEX0_1 256x256, vertex alpha
    ad(0x14, 1ull << 5 | 1ull << 6);                         // TEX1_1: bilinear
    ad(0x42, 0ull | 1ull << 2 | 0ull << 4 | 1ull << 6);      // ALPHA_1: (Cs-Cd)*As+Cd
    ad(0x1A, 1);                                             // PRMODECONT: attributes from PRIM
    ad(0x01, 0x80808080ull | 0x3f800000ull << 32);           // RGBAQ, half transparent
    for (int i = 0; i < kSprites; ++i) {
        ad(0x00, 6 | 1 << 4 | 1 << 6 | 1 << 8); // PRIM: sprite, TME, ABE, UV
        ad(0x03, 0);
        ad(0x05, 0);
        ad(0x03, uint64_t(256 << 4) | uint64_t(256 << 4) << 16);
        ad(0x05, uint64_t(640 << 4) | uint64_t(480 << 4) << 16);
    }
    int gs = ps2sys::open("/dev/ps2gs", O_RDWR);
    ps2_packet pk{q, unsigned(n * 8)};
    ps2_plist pl{1, &pk};
    for (;;)
        ps2sys::ioctl(gs, PS2IOC_SPLIST, &pl);
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spin") spin(); // no call, ever
    if (mode == "deaf") {
        // Ignores the signals that end a run, and spins.
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        vsync();
        spin();
    }
    if (mode == "stop") {
        vsync();
        ::raise(SIGSTOP);
        say("continued\n");
        spin();
    }
    if (mode == "hello") {
        say("hello from the program\n");
        return 0;
    }
    if (mode == "flood") {
        // Writes lines to its standard output without end.
        static const char line[] = "a line of the flood, one of many\n";
        for (;;)
            if (::write(1, line, sizeof line - 1) < 0) return 1;
    }
    if (mode == "heavygs") heavy_gs();
    if (mode == "heavygs-deaf") {
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        heavy_gs();
    }
    if (mode == "busy") {
        // Calls without end, never waiting for a vertical blank.
        vsync();
        for (;;)
            ps2sys::getuid();
    }
    if (mode == "fork") {
        // The parent draws two frames and exits; its child calls on. The parent goes on
        // only once its child's first call was refused, so that ps2sim has heard of it.
        // "fork raw": forked by the system call itself, which the C library does not see.
        vsync();
        int done[2];
        if (::pipe(done) < 0) return 4;
        const bool raw = argc > 2 && std::string(argv[2]) == "raw";
        pid_t child = raw ? pid_t(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)) : ::fork();
        if (child == 0) {
            long r = ps2sys::getpid();
            say("child: getpid=%ld %s\n", r, err_name(r));
            char c = 1;
            if (::write(done[1], &c, 1) != 1) return 5;
            for (;;)
                ps2sys::getuid();
        }
        char c;
        if (child < 0 || ::read(done[0], &c, 1) != 1) return 4;
        vsync();
        say("parent: exits\n");
        return 0;
    }
    if (mode == "thread") {
        vsync();
        long r = 0;
        int e = 0;
        std::thread t([&] {
            r = ps2sys::getpid();
            e = errno;
        });
        t.join();
        errno = e;
        say("thread: getpid=%ld %s\n", r, err_name(r));
        vsync();
        long m = ps2sys::getpid();
        say("main: getpid %s\n", m > 0 ? "ok" : "failed");
        return 0;
    }
    if (mode == "plist") {
        // Lengths that a careless caller gets: a count of -1 quadwords, then packets just
        // above and at the largest one transfer carries.
        int gs = ps2sys::open("/dev/ps2gs", O_RDWR);
        long r = ps2_dma_start_n(gs, g_big, -1);
        say("qwc -1: %s\n", err_name(r));
        ps2_packet pk[2] = {{g_big, 0x10000 * 16}, {g_big, 16}};
        ps2_plist pl{1, pk};
        r = ps2sys::ioctl(gs, PS2IOC_SPLIST, &pl);
        say("65536 qw: %s\n", err_name(r));
        pk[0].len = 0xffff * 16;
        pl.num = 2;
        r = ps2sys::ioctl(gs, PS2IOC_SPLIST, &pl);
        say("65535 qw: %s\n", err_name(r));
        return 0;
    }
    if (mode == "deafwire") {
        // Sends calls without reading a reply.
        int fd = wire_fd();
        ps2sys::wire::Request q{};
        q.kind = ps2sys::wire::Kind::call;
        q.call = ps2sys::wire::CallCode::getuid;
        q.abi = ps2sys::abi::native();
        int sent = 0;
        for (int i = 0; i < 100000; ++i) {
            q.id = uint32_t(i + 1);
            if (::send(fd, &q, sizeof q, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
                if (errno != EAGAIN) break;
                ::usleep(1000);
                continue;
            }
            ++sent;
        }
        say("sent %d\n", sent);
        for (;;)
            ::pause();
    }
    if (mode == "nested") {
        // A client of its own: pause calls, each sent before the last is answered.
        int fd = wire_fd();
        ps2sys::wire::Request q = call_of(ps2sys::wire::CallCode::pause, 0);
        for (uint32_t i = 1; i <= 100000; ++i) {
            q.id = i;
            if (::send(fd, &q, sizeof q, MSG_NOSIGNAL) < 0) break;
        }
        for (;;)
            ::pause();
    }
    if (mode == "hangup") {
        // Closes its connection and lives on.
        vsync();
        ::close(wire_fd());
        long r = ps2sys::getuid();
        say("after close: getuid %s\n", err_name(r));
        spin();
    }
    if (mode.rfind("box-", 0) == 0) {
        // Writes the mailbox itself: a request before the first call, requests that are
        // not calls or name none, garbage in every byte, a request left by a program
        // that dies at once.
        ps2sys::wire::Mailbox *box = mailbox();
        if (!box) {
            say("no mailbox\n");
            return 3;
        }
        using ps2sys::wire::CallCode;
        if (mode == "box-first") {
            post(box, call_of(CallCode::getuid, 1));
            for (;;)
                ::pause();
        }
        vsync();
        if (mode == "box-kind" || mode == "box-call") {
            ps2sys::wire::Request q = call_of(CallCode::getuid, 99);
            if (mode == "box-kind")
                q.kind = ps2sys::wire::Kind::wake;
            else
                q.call = CallCode(999);
            post(box, q);
            for (;;)
                ::pause();
        }
        if (mode == "box-garbage") {
            std::memset(box, 0xa5, ps2sys::wire::kMailboxBytes);
            __atomic_fetch_add(&box->bell, 1u, __ATOMIC_SEQ_CST);
            ::syscall(SYS_futex, &box->bell, FUTEX_WAKE, 1, nullptr, nullptr, 0);
            // The library finds the mailbox taken and goes by the socket.
            vsync();
            long r = ps2sys::getuid();
            say("after garbage: getuid %s\n", err_name(r));
            return 0;
        }
        if (mode == "box-dies") {
            ps2sys::wire::Request q = call_of(CallCode::write, 99);
            static const char text[] = "from a program that has died\n";
            q.a[0] = 1;
            q.a[1] = uint64_t(reinterpret_cast<uintptr_t>(text));
            q.a[2] = sizeof text - 1;
            post(box, q);
            ::_exit(3);
        }
        if (mode == "box-unmasked") {
            // Calls sent without the signal mask, as the library sends those that do not
            // wait: one that would wait comes back unserved, one that does not is answered.
            auto answer = [box](const ps2sys::wire::Request &q) {
                post(box, q);
                for (int i = 0; i < 5000 && __atomic_load_n(&box->state, __ATOMIC_ACQUIRE) ==
                                                uint32_t(ps2sys::wire::Box::request);
                     ++i)
                    ::usleep(1000);
                uint32_t s = __atomic_load_n(&box->state, __ATOMIC_ACQUIRE);
                __atomic_store_n(&box->state, uint32_t(ps2sys::wire::Box::idle), __ATOMIC_RELEASE);
                return s;
            };
            ps2sys::wire::Request q = call_of(CallCode::pause, 1000);
            q.sigmask = ps2sys::wire::kUnmasked;
            uint32_t s = answer(q);
            say("pause: state %u\n", s);
            q = call_of(CallCode::getuid, 1001);
            q.sigmask = ps2sys::wire::kUnmasked;
            s = answer(q);
            say("getuid: state %u, %s\n", s,
                box->reply.id == 1001 && box->reply.ret == long(::getuid()) ? "right" : "wrong");
            return 0;
        }
    }
    if (mode == "longjmp") {
        // Each of the scenario's signals finds the program waiting for a vertical blank;
        // its handler jumps out of the call. The calls after it must work as before.
        // "longjmp alt": the handler runs on an alternate stack.
        static char alt[64 * 1024];
        struct sigaction sa {};
        sa.sa_handler = jump_out;
        sigemptyset(&sa.sa_mask);
        if (argc > 2 && std::string(argv[2]) == "alt") {
            stack_t ss{};
            ss.ss_sp = alt;
            ss.ss_size = sizeof alt;
            ::sigaltstack(&ss, nullptr);
            sa.sa_flags = SA_ONSTACK;
        }
        ::sigaction(SIGUSR1, &sa, nullptr);
        volatile int jumps = 0;
        if (sigsetjmp(g_jump, 1) != 0) jumps = jumps + 1;
        while (jumps < 80)
            vsync();
        const uid_t uid = ps2sys::getuid();
        say("%d jumps; then getuid %s, handlers' calls %d wrong\n", int(jumps),
            uid == ::getuid() ? "ok" : err_name(-1), int(g_handler_calls_wrong));
        return 0;
    }
    if (mode == "signals") {
        // Fast calls while a timer's signal comes at any moment, and the scenario's between
        // frames; each handler makes a call of its own.
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        ::sigaction(SIGUSR1, &sa, nullptr);
        itimerval every{{0, 300}, {0, 300}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        long wrong = 0, calls = 0;
        for (int frame = 0; frame < 12; ++frame) {
            for (int i = 0; i < 300; ++i, ++calls)
                if (ps2sys::getuid() != ::getuid()) ++wrong;
            vsync();
        }
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        say("main: %ld calls, %ld wrong\n", calls, wrong);
        say("handlers: %s, %d wrong\n", g_handled > 3 ? "ran" : "did not run",
            int(g_handler_wrong));
        return 0;
    }
    if (mode == "bigout") {
        // 256 KiB of numbered lines to its standard output a frame, for argv[2] frames.
        const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
        static char lines[256 * 1024];
        constexpr int kLine = 64, kLines = sizeof lines / kLine;
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < kLines; ++i) {
                char *l = lines + i * kLine;
                std::snprintf(l, kLine, "%-62d", f * kLines + i);
                l[kLine - 1] = '\n';
            }
            for (size_t done = 0; done < sizeof lines;) {
                ssize_t n = ::write(1, lines + done, sizeof lines - done);
                if (n < 0) return 1;
                done += size_t(n);
            }
            vsync();
        }
        return 0;
    }
    if (mode == "rawcalls") {
        // A client of its own on the socket alone, as a program that cleaned its environment
        // or was handed the socket across exec would be: nothing rings the mailbox's bell.
        const int calls = argc > 2 ? std::atoi(argv[2]) : 100;
        int fd = wire_fd();
        int wrong = 0;
        for (int i = 1; i <= calls; ++i) {
            ps2sys::wire::Request q = call_of(ps2sys::wire::CallCode::getuid, uint32_t(i));
            ps2sys::wire::Reply r{};
            if (::send(fd, &q, sizeof q, MSG_NOSIGNAL) != sizeof q ||
                ::recv(fd, &r, sizeof r, 0) != sizeof r)
                return 3;
            if (r.id != uint32_t(i) || r.ret != long(::getuid())) ++wrong;
        }
        say("%d calls on the socket alone, %d wrong\n", calls, wrong);
        return 0;
    }
    if (mode == "alarm" || mode == "child" || mode == "thread-signal") {
        // pause, which only a signal from outside the virtual console ends, a second later:
        // the program's own timer, a child it started, or a second thread of its own.
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        ::sigaction(SIGUSR1, &sa, nullptr);
        vsync();
        std::thread t;
        if (mode == "alarm") ::alarm(1);
        if (mode == "child" && ::fork() == 0) {
            ::sleep(1);
            ::kill(::getppid(), SIGUSR1);
            ::_exit(0);
        }
        if (mode == "thread-signal") {
            pthread_t main_thread = ::pthread_self();
            t = std::thread([main_thread] {
                ::sleep(1);
                ::pthread_kill(main_thread, SIGUSR1);
            });
        }
        long r = ps2sys::pause();
        say("pause: %s, handler %s\n", err_name(r), g_handled ? "ran" : "did not run");
        if (t.joinable()) t.join();
        vsync();
        return 0;
    }
    if (mode == "stopsim") {
        // Stops ps2sim, its parent, as any process may; then SIGTSTP, as a terminal would.
        vsync();
        ::kill(::getppid(), SIGSTOP);
        ::kill(::getppid(), SIGTSTP);
        vsync();
        vsync();
        say("served on\n");
        return 0;
    }
    if (mode == "stopsim-storm") {
        // Stops ps2sim again and again, every millisecond.
        vsync();
        for (;;) {
            ::kill(::getppid(), SIGSTOP);
            ::usleep(1000);
        }
    }
    if (mode == "hugewrite") {
        // Writes of as much as its address space holds (untouched pages, read as zeros) to
        // its standard output through ps2sim, until one ends short; says on stderr how.
        static volatile sig_atomic_t term = 0;
        std::signal(SIGTERM, [](int) { term = 1; });
        size_t size = sizeof(void *) == 8 ? size_t(64) << 30 : size_t(3) << 29;
        void *p = MAP_FAILED;
        for (; size >= (size_t(64) << 20); size /= 2)
            if ((p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                            -1, 0)) != MAP_FAILED)
                break;
        if (p == MAP_FAILED) return 3;
        vsync();
        for (;;) {
            long r = ps2sys::write(1, p, size);
            if (r != long(size) || term) {
                std::fprintf(stderr, "write: %s, %s\n",
                             r == long(size) ? "whole"
                             : r < 0         ? err_name(r)
                                             : "cut short",
                             r > 0 && r % (1 << 20) == 0 ? "a whole number of MiB" : "no MiB");
                return 0;
            }
        }
    }
    if (mode == "fasttimer") {
        // A 10 us interval timer whose handler makes a call: faster than a call is served.
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        itimerval every{{0, 10}, {0, 10}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        for (;;)
            vsync();
    }
    std::fprintf(stderr, "hostile: unknown mode '%s'\n", mode.c_str());
    return 2;
}
