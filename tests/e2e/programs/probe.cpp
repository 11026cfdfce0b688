// A small program for end-to-end runs under ps2sim; argv[1] picks what it does. It
// reaches the kernel through the seam only, and prints what it sees on stdout.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <string>
#include <sys/sysmacros.h>

#include "ps2gs_ioctl.h"
#include "ps2sys/sys.h"

namespace {

int g_ev = -1;
int g_tty = 0;
volatile sig_atomic_t g_term = 0;

void say(const char *fmt, auto... args) {
    std::printf(fmt, args...);
    std::fflush(stdout);
}

const char *err_name(int r) {
    return r < 0 ? strerrorname_np(errno) : "ok";
}

void open_events() {
    g_ev = ps2sys::open("/dev/ps2event", O_RDWR);
    ps2sys::ioctl(g_ev, ENABLEEVENT, PS2_GSEVENT_VBSTART);
}

void vsync() {
    ps2sys::ioctl(g_ev, CLEAREVENT, PS2_GSEVENT_VBSTART);
    ps2sys::ioctl(g_ev, WAITEVENT, PS2_GSEVENT_VBSTART);
}

// Process-controlled switching by hand: release on SIGUSR1, acquisition on SIGUSR2.
void on_release(int) {
    say("release pid=%d\n", int(ps2sys::getpid()));
    ps2sys::ioctl(g_tty, VT_RELDISP, 1);
}
void on_acquire(int) {
    say("acquire\n");
    ps2sys::ioctl(g_tty, VT_RELDISP, VT_ACKACQ);
}
void on_term(int) {
    g_term = 1;
}
void on_usr1_calls(int) {
    // Calls from a handler while the main flow waits in a call.
    int fd = ps2sys::open("/dev/null", O_RDONLY);
    say("handler: open=%d getppid_ok=%d\n", fd, ps2sys::getppid() > 0);
    ps2sys::close(fd);
}

void handle(int sig, void (*fn)(int), int flags = SA_RESTART) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "vblank") {
        open_events();
        for (int i = 0; i < 3; ++i)
            vsync();
        say("vblank done\n");
        return 0;
    }
    if (mode == "pad") {
        // Prints every joystick event until button 8 is down.
        open_events();
        int js = ps2sys::open("/dev/js0", O_RDONLY | O_NONBLOCK);
        for (;;) {
            unsigned char e[8];
            ssize_t n;
            while ((n = ps2sys::read(js, e, 8)) == 8) {
                short value;
                std::memcpy(&value, e + 4, 2);
                say("js type=0x%02x number=%d value=%d\n", e[6], e[7], value);
                if ((e[6] & 0x7f) == 1 && e[7] == 8 && value == 1) return 0;
            }
            if (n < 0 && errno != EAGAIN) return 3;
            vsync();
        }
    }
    if (mode == "vtproc") {
        // Started on a console: VT_PROCESS until SIGTERM, then back to VT_AUTO. "rt":
        // real-time signals instead of SIGUSR1 and SIGUSR2.
        bool rt = argc > 2 && std::strcmp(argv[2], "rt") == 0;
        int rel = rt ? SIGRTMIN + 4 : SIGUSR1, acq = rt ? SIGRTMIN + 5 : SIGUSR2;
        handle(rel, on_release);
        handle(acq, on_acquire);
        handle(SIGTERM, on_term, 0);
        vt_mode m{};
        m.mode = VT_PROCESS;
        m.relsig = short(rel);
        m.acqsig = short(acq);
        say("setmode=%s\n", err_name(ps2sys::ioctl(g_tty, VT_SETMODE, &m)));
        while (!g_term)
            ps2sys::pause();
        vt_mode a{};
        a.mode = VT_AUTO;
        ps2sys::ioctl(g_tty, VT_SETMODE, &a);
        say("done\n");
        return 0;
    }
    if (mode == "selfswitch") {
        // Switches away from its own VT_PROCESS console: the release signal comes as the
        // request returns, and its handler's calls meet the request's answer on the wire.
        handle(SIGUSR1, on_release);
        vt_mode m{};
        m.mode = VT_PROCESS;
        m.relsig = SIGUSR1;
        ps2sys::ioctl(g_tty, VT_SETMODE, &m);
        int r = ps2sys::ioctl(g_tty, VT_ACTIVATE, 2);
        say("activate=%s\n", err_name(r));
        vt_stat st{};
        ps2sys::ioctl(g_tty, VT_GETSTATE, &st);
        say("active=%d\n", st.v_active);
        vt_mode a{};
        a.mode = VT_AUTO;
        ps2sys::ioctl(g_tty, VT_SETMODE, &a);
        return 0;
    }
    if (mode == "nested") {
        handle(SIGUSR1, on_usr1_calls);
        int r = ps2sys::pause();
        say("pause=%d %s\n", r, err_name(r));
        open_events();
        vsync();
        say("vsync after handler\n");
        return 0;
    }
    if (mode == "faults") {
        int gs = ps2sys::open("/dev/ps2gs", O_RDWR);
        int r = ps2sys::open(reinterpret_cast<const char *>(8), O_RDONLY);
        say("open(bad)=%s\n", err_name(r));
        r = ps2sys::ioctl(gs, PS2IOC_SPLIST, reinterpret_cast<void *>(8));
        say("splist(bad)=%s\n", err_name(r));
        alignas(16) static unsigned char data[64];
        ps2_packet pk{data + 4, 16};
        ps2_plist pl{1, &pk};
        r = ps2sys::ioctl(gs, PS2IOC_SPLIST, &pl);
        say("splist(misaligned)=%s\n", err_name(r));
        struct stat st;
        r = ps2sys::fstat(gs, reinterpret_cast<struct stat *>(16));
        say("fstat(bad)=%s\n", err_name(r));
        r = ps2sys::stat("/dev/tty7", &st);
        say("stat tty7=%s major=%u minor=%u\n", err_name(r), major(st.st_rdev), minor(st.st_rdev));
        return 0;
    }
    if (mode == "gsreports" || mode == "flood") {
        // Lists that the GS warns of, FINISH waited for, CSR read back; or, flooding,
        // screen-sized sprites sent without end and never a wait.
        int gs = ps2sys::open("/dev/ps2gs", O_RDWR);
        open_events();
        ps2sys::ioctl(g_ev, ENABLEEVENT, PS2_GSEVENT_FINISH);
        alignas(16) static uint64_t q[64];
        auto ad = [](uint64_t *p, int n, std::initializer_list<std::pair<int, uint64_t>> w) {
            p[0] = uint64_t(n) | 1u << 15 | uint64_t(1) << 60; // PACKED, EOP, one A+D
            p[1] = 0xE;
            int i = 2;
            for (auto [a, v] : w)
                p[i++] = v, p[i++] = uint64_t(a);
            return size_t(i) * 8;
        };
        auto send = [&](size_t bytes) {
            ps2_packet pk{q, unsigned(bytes)};
            ps2_plist pl{1, &pk};
            return ps2sys::ioctl(gs, PS2IOC_SPLIST, &pl);
        };
        // A screen-sized flat sprite: FRAME, ZBUF off, SCISSOR, PRIM sprite, RGBAQ, XYZ2 x2.
        auto sprite = [&](uint32_t rgba) {
            return send(ad(q, 7,
                           {{0x4c, 0x0a0000},
                            {0x4e, 1ull << 32},
                            {0x40, 479ull << 48 | 639ull << 16},
                            {0x00, 6},
                            {0x01, rgba},
                            {0x05, 0},
                            {0x05, 480ull << 36 | 640ull << 20}}));
        };
        if (mode == "flood")
            for (uint32_t i = 0;; ++i)
                sprite(i * 0x010203);
        for (int f = 0; f < 3; ++f) {
            sprite(0x80102030u + unsigned(f));
            send(ad(q, 2, {{0x7f, 1}, {0x61, 0}})); // an undefined register, then FINISH
            int r = ps2sys::ioctl(g_ev, WAITEVENT, PS2_GSEVENT_FINISH);
            ps2_gssreg csr{};
            csr.reg = PS2_GSSREG_CSR;
            ps2sys::ioctl(gs, PS2IOC_GGSSREG, &csr);
            say("frame %d: finish %s, csr finish %d\n", f, err_name(r), int(csr.val >> 1 & 1));
            ps2sys::ioctl(g_ev, CLEAREVENT, PS2_GSEVENT_FINISH);
            csr.val = 2; // FINISH cleared by writing 1
            ps2sys::ioctl(gs, PS2IOC_SGSSREG, &csr);
            size_t n = ad(q, 3, {{0x7f, 2}}); // its tag runs past the packet
            say("short packet: %s\n", err_name(send(n)));
            vsync();
        }
        return 0;
    }
    if (mode == "calls") {
        // Round trips, for timing from outside.
        long n = argc > 2 ? std::atol(argv[2]) : 1000;
        for (long i = 0; i < n; ++i)
            ps2sys::getuid();
        return 0;
    }
    if (mode == "pause") {
        ps2sys::pause();
        return 0;
    }
    if (mode == "spin") {
        // Waits for vertical blanks until a signal ends it.
        open_events();
        for (;;)
            vsync();
    }
    std::fprintf(stderr, "probe: unknown mode '%s'\n", mode.c_str());
    return 2;
}
