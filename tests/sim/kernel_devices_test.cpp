// The virtual kernel's devices, process calls and clock, with the test process standing
// in for the program.
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <string>
#include <sys/sysmacros.h>

#include "kernel_fixture.h"

using ps2sim::Outcome;
using ps2sim::Wait;

// As started here, /dev/tty1 belongs to uid 1000 and every other listed device to uid 0. The
// numbers follow Linux: consoles are major 4 with the console number as minor, /dev/console is
// 5:1, /dev/null is 1:3 and joysticks are major 13.
TEST_F(KernelTest, DevicesAnswerStatWithNumberAndOwner) {
    start(0, 1000);
    struct Case {
        const char *path;
        unsigned major_no, minor_no;
        uid_t uid;
    } cases[] = {{"/dev/tty1", 4, 1, 1000},
                 {"/dev/tty7", 4, 7, 0},
                 {"/dev/console", 5, 1, 0},
                 {"/dev/null", 1, 3, 0},
                 {"/dev/js1", 13, 1, 0}};
    for (const Case &c : cases) {
        ps2sys::wire::Stat st{};
        ASSERT_EQ(call(Sys::stat, A(c.path), A(&st)), ok()) << c.path;
        EXPECT_TRUE(S_ISCHR(st.mode)) << c.path;
        EXPECT_EQ(st.rdev_major, c.major_no) << c.path;
        EXPECT_EQ(st.rdev_minor, c.minor_no) << c.path;
        EXPECT_EQ(st.uid, c.uid) << c.path;
    }
    ps2sys::wire::Stat st;
    // /dev/tty64 lies past the consoles this kernel offers, so it is not found. A result pointer
    // the kernel cannot write (kBad) gives EFAULT even for a device that exists.
    EXPECT_EQ(call(Sys::stat, A("/dev/tty64"), A(&st)), err(ENOENT));
    EXPECT_EQ(call(Sys::stat, A("/dev/tty7"), A(kBad)), err(EFAULT));
}

TEST_F(KernelTest, StdioIsTheConsoleTheProgramStartsOn) {
    // With start(3, 1000), descriptor 2 is console 3 (4:3) owned by uid 1000, so VT requests on
    // descriptor 0 are answered.
    start(3, 1000);
    ps2sys::wire::Stat st{};
    ASSERT_EQ(call(Sys::fstat, 2, A(&st)), ok());
    EXPECT_EQ(st.rdev_major, 4u);
    EXPECT_EQ(st.rdev_minor, 3u);
    EXPECT_EQ(st.uid, 1000u);
    vt_mode m;
    EXPECT_EQ(ioctl(0, VT_GETMODE, &m), ok());
}

TEST_F(KernelTest, HostStdioIsNoConsole) {
    // Without a start call, descriptor 0 is the host's own and not a virtual console, so
    // VT_GETMODE on it answers ENOTTY.
    ps2sys::wire::Stat st{};
    ASSERT_EQ(call(Sys::fstat, 0, A(&st)), ok());
    EXPECT_FALSE(S_ISCHR(st.mode) && st.rdev_major == 4);
    vt_mode m;
    EXPECT_EQ(ioctl(0, VT_GETMODE, &m), err(ENOTTY));
}

TEST_F(KernelTest, ProcessCallsAsAShellsChildSeesThem) {
    // The order matters. setsid first fails because the process leads its group. Joining the
    // parent's group with setpgid(0, getppid()) ends that, so setsid then succeeds and returns the
    // pid as the session id. Once it is a session leader, the process may not change group again.
    // setpgid to the unknown group 12345 gives EPERM, and to another pid (getpid() + 1) gives
    // ESRCH.
    EXPECT_EQ(call(Sys::getpid), ok(::getpid()));
    EXPECT_EQ(call(Sys::getppid), ok(::getppid()));
    EXPECT_EQ(call(Sys::setsid), err(EPERM)); // a group leader
    EXPECT_EQ(call(Sys::setpgid, 0, 12345), err(EPERM));
    EXPECT_EQ(call(Sys::setpgid, uint64_t(::getpid() + 1), 0), err(ESRCH));
    EXPECT_EQ(call(Sys::setpgid, 0, uint64_t(::getppid())), ok());
    EXPECT_EQ(call(Sys::setsid), ok(::getpid()));
    EXPECT_EQ(call(Sys::setpgid, 0, uint64_t(::getppid())), err(EPERM)); // a session leader
}

// ---- clock ----

TEST_F(KernelTest, SleepsEndAtTheirDeadlineAndPauseOnlyBySignal) {
    // usleep(0) is served at once, and a length usleep cannot hold is refused before any wait
    // begins.
    EXPECT_EQ(call(Sys::usleep, 0), ok());
    EXPECT_EQ(call(Sys::usleep, uint64_t(INT64_MAX)), err(EINVAL))
        << "more than usleep's argument holds";
    ps2sim::Pending longest = waits(Sys::usleep, UINT32_MAX);
    // The deadline is in picoseconds: 4294967295 µs × 1000000 ps/µs, a product that needs 64 bits.
    EXPECT_EQ(longest.until_ps, int64_t(UINT32_MAX) * 1000000);
    ps2sim::Pending s = waits(Sys::usleep, 1000);
    // A sleep ends by the clock. poll reports it unfinished until advance_to reaches until_ps, and
    // then gives ok.
    EXPECT_TRUE(k->clock_ends(s));
    Outcome o;
    EXPECT_FALSE(k->poll(s, o));
    k->advance_to(s.until_ps);
    EXPECT_TRUE(k->poll(s, o));
    EXPECT_EQ(o, ok());

    ps2sim::Pending p = waits(Sys::pause);
    // pause has no deadline, and a vblank does not end it; only interrupted ends it, with EINTR.
    EXPECT_FALSE(k->clock_ends(p));
    k->vblank();
    EXPECT_FALSE(k->poll(p, o));
    EXPECT_TRUE(k->interrupted(p, o));
    EXPECT_EQ(o, err(EINTR));
}

TEST_F(KernelTest, TheVgaModeRunsAt5994Hz) {
    int gs = open("/dev/ps2gs");
    ps2_crtmode m{0, 0x100};
    // Mode {0, 0x100}, which the test names VGA, gives frames of 1001/60 ms = 16683333333 ps, that
    // is 60000/1001 ≈ 59.94 Hz. The interval is measured between two vblanks that both follow the
    // switch, and frame() has counted both.
    ASSERT_EQ(ioctl(gs, PS2IOC_SCRTMODE, &m), ok());
    k->vblank();
    int64_t t = k->now_ps();
    k->vblank();
    EXPECT_EQ(k->now_ps() - t, 16683333333);
    EXPECT_EQ(k->frame(), 2);
    ps2_crtmode pal{3, 1};
    // Mode {3, 1} gives frames of 20 ms, 50 Hz, measured the same way after a settling vblank.
    ASSERT_EQ(ioctl(gs, PS2IOC_SCRTMODE, &pal), ok());
    k->vblank();
    t = k->now_ps();
    k->vblank();
    EXPECT_EQ(k->now_ps() - t, 20000000000);
}

// ---- event device ----

TEST_F(KernelTest, VblankIsRecordedOnlyWhileEnabled) {
    int ev = open("/dev/ps2event");
    // A WAITEVENT on VBSTART pends even before the event is enabled. While it is disabled,
    // clock_ends is false and a vblank is not recorded. Enabling it makes the next vblank end the
    // wait.
    ps2sim::Pending p = waits(Sys::ioctl_val, uint64_t(ev), WAITEVENT, PS2_GSEVENT_VBSTART);
    EXPECT_FALSE(k->clock_ends(p));
    k->vblank();
    Outcome o;
    EXPECT_FALSE(k->poll(p, o));
    EXPECT_EQ(ioctl_v(ev, ENABLEEVENT, PS2_GSEVENT_VBSTART), ok());
    EXPECT_TRUE(k->clock_ends(p));
    k->vblank();
    EXPECT_TRUE(k->poll(p, o));
    // Recorded until cleared.
    EXPECT_EQ(ioctl_v(ev, WAITEVENT, PS2_GSEVENT_VBSTART), ok());
    EXPECT_EQ(ioctl_v(ev, CLEAREVENT, PS2_GSEVENT_VBSTART), ok());
    // After CLEAREVENT a new wait pends again.
    ps2sim::Pending q = waits(Sys::ioctl_val, uint64_t(ev), WAITEVENT, PS2_GSEVENT_VBSTART);
    EXPECT_FALSE(k->interrupted(q, o)); // a handler does not end a device wait
}

TEST_F(KernelTest, FinishInAPacketIsRecordedWhenEnabled) {
    int g = open("/dev/ps2gs"), ev = open("/dev/ps2event");
    // Packets must be 16-byte aligned and a whole number of quadwords long; 32 bytes are two.
    // Being static, the buffer keeps its address for the whole test.
    alignas(16) static unsigned char data[32];
    ps2_packet pk{data, 32};
    ps2_plist pl{1, &pk};
    // The fake GS reports FINISH for this list, but the event is not enabled yet. The wait that
    // follows still pends, showing that nothing was recorded.
    gs.events = ps2sim::kEventFinish;
    ASSERT_EQ(ioctl(g, PS2IOC_SPLIST, &pl), ok());
    waits(Sys::ioctl_val, uint64_t(ev), WAITEVENT, PS2_GSEVENT_FINISH);
    EXPECT_EQ(ioctl_v(ev, ENABLEEVENT, 0x201), ok());
    // Set again so that the second list reports FINISH too. Now it is enabled, so it is recorded
    // and WAITEVENT returns at once.
    gs.events = ps2sim::kEventFinish;
    ASSERT_EQ(ioctl(g, PS2IOC_SPLIST, &pl), ok());
    EXPECT_EQ(ioctl_v(ev, WAITEVENT, PS2_GSEVENT_FINISH), ok());
}

TEST_F(KernelTest, EachDeviceAnswersOnlyItsOwnRequests) {
    int gs = open("/dev/ps2gs"), ev = open("/dev/ps2event"), js = open("/dev/js0"),
        nul = open("/dev/null");
    // Each request goes to the device behind its descriptor, and a request served only by another
    // device gives ENOTTY. The GS device accepts ENABLEEVENT but has no WAITEVENT.
    ps2_pmode pm;
    EXPECT_EQ(ioctl_v(gs, ENABLEEVENT, 0x201), ok()) << "accepted, as the demo's last open needs";
    EXPECT_EQ(ioctl_v(gs, WAITEVENT, 0x200), err(ENOTTY)) << "but nothing to wait for";
    EXPECT_EQ(ioctl(ev, PS2IOC_GPMODE, &pm), err(ENOTTY));
    EXPECT_EQ(ioctl_v(gs, VT_ACTIVATE, 1), err(ENOTTY));
    EXPECT_EQ(ioctl_v(js, KDSETMODE, 1), err(ENOTTY));
    EXPECT_EQ(ioctl_v(nul, VT_RELDISP, 1), err(ENOTTY));
}

// ---- graphics device ----

class SplistTest : public KernelTest {
  public:
    // a is 64 bytes (4 quadwords) and b is 32 bytes (2), both 16-byte aligned. Their first bytes
    // differ, so memcmp can tell them apart.
    alignas(16) unsigned char a[64] = {1, 2, 3};
    alignas(16) unsigned char b[32] = {9, 8, 7};
    // There are 33 entries, one more than the 32 a list may carry. Setting num to 33 therefore
    // names only real entries, and the refusal comes from the count alone.
    ps2_packet pk[33];
    ps2_plist pl{};
    int dev = -1;
    // Every entry points at a and entry 1 at b, and the list names the first two. Calling SetUp
    // again restores exactly this.
    void SetUp() override {
        KernelTest::SetUp();
        dev = open("/dev/ps2gs");
        for (ps2_packet &p : pk)
            p = {a, 64};
        pk[1] = {b, 32};
        pl = {2, pk};
    }
};

TEST_F(SplistTest, BadListsAreRefusedAndNothingIsDrawn) {
    // Each case bends one thing: a count outside 0..32, a packet off a 16-byte boundary (b + 8), a
    // length that is not a multiple of 16 (24), a length too large for one transfer, or an address
    // the kernel cannot read. 0xfffffff0 is a multiple of 16, so its size alone refuses it.
    struct Case {
        const char *what;
        void (*bend)(SplistTest &);
        const void *plist; // nullptr: the fixture's
        int err;
    } cases[] = {
        {"negative count", [](SplistTest &t) { t.pl.num = -1; }, nullptr, EINVAL},
        {"33 packets", [](SplistTest &t) { t.pl.num = 33; }, nullptr, EINVAL},
        {"unaligned packet", [](SplistTest &t) { t.pk[1].ptr = t.b + 8; }, nullptr, EINVAL},
        {"length not in quadwords", [](SplistTest &t) { t.pk[0].len = 24; }, nullptr, EINVAL},
        // More than one transfer carries, as ps2_dma_start_n(fd, p, -1) asks: refused
        // before anything is read.
        {"65536 quadwords", [](SplistTest &t) { t.pk[1].len = 0x10000 * 16; }, nullptr, EINVAL},
        {"0xfffffff0 bytes", [](SplistTest &t) { t.pk[0].len = 0xfffffff0; }, nullptr, EINVAL},
        {"unreadable list", [](SplistTest &) {}, kBad, EFAULT},
        {"unreadable packet table",
         [](SplistTest &t) { t.pl.packet = static_cast<ps2_packet *>(const_cast<void *>(kBad)); },
         nullptr, EFAULT},
        {"unreadable second packet",
         [](SplistTest &t) { t.pk[1].ptr = reinterpret_cast<void *>(uintptr_t(0x1000)); }, nullptr,
         EFAULT},
    };
    for (const Case &c : cases) {
        // SetUp runs again for each case, so each case bends a fresh list rather than the one the
        // previous case left behind.
        SetUp();
        c.bend(*this);
        EXPECT_EQ(ioctl(dev, PS2IOC_SPLIST, c.plist ? c.plist : &pl), err(c.err)) << c.what;
        // Even when only the second packet is bad, nothing reaches the GS, so the whole list is
        // checked before any packet is passed on.
        EXPECT_TRUE(gs.packets.empty()) << c.what;
    }
}

TEST_F(SplistTest, PacketsReachTheGsWholeInListOrder) {
    // The two packets arrive as two, each whole and in list order: 64 bytes of a, then the 32
    // bytes of b.
    ASSERT_EQ(ioctl(dev, PS2IOC_SPLIST, &pl), ok());
    ASSERT_EQ(gs.packets.size(), 2u);
    EXPECT_EQ(std::memcmp(gs.packets[0].data(), a, 64), 0);
    EXPECT_EQ(gs.packets[0].size(), 64u);
    EXPECT_EQ(std::memcmp(gs.packets[1].data(), b, 32), 0);
    // With num at 32 the list is pk[0..31]: b at entry 1 and a everywhere else. These add to the
    // first two, giving 2 + 32 = 34. A num of 0 is accepted and sends nothing.
    pl.num = 32;
    ASSERT_EQ(ioctl(dev, PS2IOC_SPLIST, &pl), ok());
    EXPECT_EQ(gs.packets.size(), 34u);
    pl.num = 0;
    EXPECT_EQ(ioctl(dev, PS2IOC_SPLIST, &pl), ok());
    EXPECT_EQ(gs.packets.size(), 34u);
}

TEST_F(KernelTest, DriverRequestsBecomeRegisterWrites) {
    int gs = open("/dev/ps2gs");
    ps2_pmode pm{2, 1, 0, 0, 0x80};
    ASSERT_EQ(ioctl(gs, PS2IOC_SPMODE, &pm), ok());
    // The fields land in PMODE as the comment names them: 0x80 << 8 (ALP) | 0x20 (MMOD) | 1 << 2
    // (CRTMD) | 0x02 (EN2) = 0x8026. GPMODE then returns the very record that was set.
    EXPECT_EQ(this->gs.priv[PS2_GSSREG_PMODE], 0x8026u); // EN2, CRTMD 1, MMOD, ALP 0x80
    ps2_pmode back{};
    ASSERT_EQ(ioctl(gs, PS2IOC_GPMODE, &back), ok());
    EXPECT_EQ(std::memcmp(&back, &pm, sizeof pm), 0);

    // Each case sets a CRT mode and checks SMODE2, then sets a display and checks the DISPLAY
    // register it names. DISPLAY packs DX from bit 0, DY from bit 12, MAGH from bit 23, DW from
    // bit 32 and DH from bit 44. DW is width × (MAGH + 1) − 1, so 640 × 2 − 1 = 1279 and 640 × 4 −
    // 1 = 2559. DH is height − 1, so 480 gives 479 and 448 gives 447. The display's first field
    // picks the register: 0 means DISPLAY1 and 1 means DISPLAY2.
    struct Case {
        ps2_crtmode crt;
        ps2_display disp;
        uint64_t smode2, display;
        int reg;
    } cases[] = {
        // DX 272 (GS revision 0x1B), DY 34, MAGH 1, DW 1279, DH 479
        {{0, 0x100},
         {1, 640, 480, 0, 0},
         0,
         272 | (34u << 12) | (1u << 23) | (1279ull << 32) | (479ull << 44),
         PS2_GSSREG_DISPLAY2},
        // NTSC interlaced: DX 632, DY 50, MAGH 3, DW 2559, DH 479
        {{2, 1},
         {1, 640, 480, 0, 0},
         1,
         632 | (50u << 12) | (3u << 23) | (2559ull << 32) | (479ull << 44),
         PS2_GSSREG_DISPLAY2},
        // frame mode, displayed at twice the drawing height, on circuit 1
        {{2, 0x10001},
         {0, 640, 448, 0, 0},
         3,
         632 | (50u << 12) | (3u << 23) | (2559ull << 32) | (447ull << 44),
         PS2_GSSREG_DISPLAY1},
        {{3, 1},
         {1, 640, 576, 0, 0},
         1,
         652 | (72u << 12) | (3u << 23) | (2559ull << 32) | (575ull << 44),
         PS2_GSSREG_DISPLAY2},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ioctl(gs, PS2IOC_SCRTMODE, &c.crt), ok());
        EXPECT_EQ(this->gs.priv[PS2_GSSREG_SMODE2], c.smode2) << c.crt.mode;
        ASSERT_EQ(ioctl(gs, PS2IOC_SDISPLAY, &c.disp), ok());
        EXPECT_EQ(this->gs.priv[c.reg], c.display) << c.crt.mode;
    }
    // These CRT modes are refused, and so is a display whose first field is 2.
    for (ps2_crtmode bad :
         {ps2_crtmode{4, 0}, ps2_crtmode{0, 0x300}, ps2_crtmode{0, 0x104}, ps2_crtmode{2, 2}})
        EXPECT_EQ(ioctl(gs, PS2IOC_SCRTMODE, &bad), err(EINVAL)) << bad.mode << " " << bad.res;
    ps2_display bad{2, 640, 480, 0, 0};
    EXPECT_EQ(ioctl(gs, PS2IOC_SDISPLAY, &bad), err(EINVAL));
    // Offsets far out: the register's fields take their low bits, without overflow.
    ps2_crtmode ntsc{2, 1};
    ASSERT_EQ(ioctl(gs, PS2IOC_SCRTMODE, &ntsc), ok());
    // The offsets are scaled like the width, so DX is 632 + INT_MAX × 4 (MAGH 3 + 1) and DY is 50
    // + INT_MAX. Each keeps only its field's 12 or 11 low bits. The expectations compute in 64
    // bits, so they avoid signed overflow.
    ps2_display far{0, 640, 480, INT_MAX, INT_MAX};
    ASSERT_EQ(ioctl(gs, PS2IOC_SDISPLAY, &far), ok());
    uint64_t v = this->gs.priv[PS2_GSSREG_DISPLAY1];
    EXPECT_EQ(v & 0xfff, (uint64_t(632) + uint64_t(INT_MAX) * 4) & 0xfff);
    EXPECT_EQ(v >> 12 & 0x7ff, (uint64_t(50) + uint64_t(INT_MAX)) & 0x7ff);
    EXPECT_EQ(ioctl(gs, PS2IOC_SDISPLAY, kBad), err(EFAULT));
}

// The trace shows a privileged register as the GS model describes it, read and written.
TEST_F(KernelTest, TheTraceDescribesPrivilegedRegistersThroughTheGs) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The kernel writes its trace to the pipe's write end, and drain_pipe reads it back as text.
    k->set_trace(pipe_fds[1]);
    int gs = open("/dev/ps2gs");
    ps2_gssreg w{0x1400, PS2_GSSREG_DISPFB2, 0};
    ASSERT_EQ(ioctl(gs, PS2IOC_SGSSREG, &w), ok());
    ps2_gssreg r{0, PS2_GSSREG_CSR, 0};
    ASSERT_EQ(ioctl(gs, PS2IOC_GGSSREG, &r), ok());
    // The CSR value is not fixed here, so the expected line is built from r.val. A nonzero value
    // shows that a real read happened.
    ASSERT_NE(r.val, 0u);
    const std::string trace = drain_pipe(pipe_fds);
    // 5120 is 0x1400, the value written to DISPFB2, which the trace names register 9. CSR appears
    // as register 64.
    EXPECT_NE(trace.find("\"decoded\":\"register 9 holds 5120\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"decoded\":\"register 64 holds " + std::to_string(r.val) + "\""),
              std::string::npos)
        << trace;
}

TEST_F(KernelTest, PrivilegedRegistersThroughTheDriver) {
    int gs = open("/dev/ps2gs");
    ps2_gssreg w{0x1400, PS2_GSSREG_DISPFB2, 0};
    ASSERT_EQ(ioctl(gs, PS2IOC_SGSSREG, &w), ok());
    EXPECT_EQ(this->gs.priv[PS2_GSSREG_DISPFB2], 0x1400u);
    ps2_gssreg r{0, PS2_GSSREG_DISPFB2, 0};
    ASSERT_EQ(ioctl(gs, PS2IOC_GGSSREG, &r), ok());
    EXPECT_EQ(r.val, 0x1400u);
    ps2_gssreg csr{0x3ff, PS2_GSSREG_CSR, 0};
    ASSERT_EQ(ioctl(gs, PS2IOC_SGSSREG, &csr), ok());
    EXPECT_EQ(this->gs.priv[PS2_GSSREG_CSR], 0x100u); // only FLUSH passes
    ASSERT_EQ(ioctl(gs, PS2IOC_GGSSREG, &csr), ok());
    // Bits 16–23 of CSR read back revision 0x1B, the revision the DX 272 case above depends on.
    EXPECT_EQ(csr.val >> 16 & 0xff, 0x1Bu);
    ps2_gssreg bad{0, 0x30, 0};
    // Register number 0x30 is refused for both set and get.
    EXPECT_EQ(ioctl(gs, PS2IOC_SGSSREG, &bad), err(EINVAL));
    EXPECT_EQ(ioctl(gs, PS2IOC_GGSSREG, &bad), err(EINVAL));
    EXPECT_EQ(ioctl(gs, PS2IOC_GGSSREG, kBad), err(EFAULT));
    // A reset kind of 3 is refused. A full reset adds one to the fake GS's count.
    EXPECT_EQ(ioctl_v(gs, PS2IOC_RESETGS, 3), err(EINVAL));
    int before = this->gs.resets;
    EXPECT_EQ(ioctl_v(gs, PS2IOC_RESETGS, PS2_GSRESET_FULL), ok());
    EXPECT_EQ(this->gs.resets, before + 1);
}

TEST_F(KernelTest, ScreenSettingsComeBackWithTheSavedRecord) {
    int gs = open("/dev/ps2gs");
    ps2_screeninfo saved{};
    // screen_restored is true while the settings match the record read here. Changing the mode
    // breaks the match, and writing the saved record back restores it.
    ASSERT_EQ(ioctl(gs, PS2IOC_GSCREENINFO, &saved), ok());
    EXPECT_TRUE(k->screen_restored());
    ps2_crtmode m{0, 0x100};
    ASSERT_EQ(ioctl(gs, PS2IOC_SCRTMODE, &m), ok());
    EXPECT_FALSE(k->screen_restored());
    ASSERT_EQ(ioctl(gs, PS2IOC_SSCREENINFO, &saved), ok());
    EXPECT_TRUE(k->screen_restored());
    EXPECT_EQ(ioctl(gs, PS2IOC_GSCREENINFO, kBad), err(EFAULT));
}

// ---- pads ----

class PadTest : public KernelTest {
  protected:
    // This is the Linux joystick event, 8 bytes long. Type 0x01 is a button and 0x02 an axis, and
    // 0x80 is added to mark initial-state events.
    struct Ev {
        uint32_t time;
        int16_t value;
        uint8_t type, number;
    };
    int js = -1;
    void SetUp() override {
        KernelTest::SetUp();
        // The descriptor is non-blocking, so a read of an empty queue returns at once instead of
        // pending.
        js = open("/dev/js0", O_RDONLY | O_NONBLOCK);
    }
    std::vector<Ev> read_all() {
        std::vector<Ev> out;
        Ev e[100];
        // One read takes up to 100 events, and ret / 8 of them were copied.
        Outcome o = call(Sys::read, uint64_t(js), A(e), sizeof e);
        for (long i = 0; i < o.ret / 8; ++i)
            out.push_back(e[i]);
        return out;
    }
};

TEST_F(PadTest, OpeningGivesTheStateAsInitialEvents) {
    // The state set after the open still shows in the initial events and not as separate events.
    // That gives 32 buttons with only button 3 pressed, then 2 axes with axis 1 at −20000: 34 in
    // all.
    k->pad_button(0, 3, true);
    k->pad_axis(0, 1, -20000);
    std::vector<Ev> ev = read_all();
    ASSERT_EQ(ev.size(), 34u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ev[size_t(i)].type, 0x81);
        EXPECT_EQ(ev[size_t(i)].number, i);
        EXPECT_EQ(ev[size_t(i)].value, i == 3);
    }
    EXPECT_EQ(ev[32].type, 0x82);
    EXPECT_EQ(ev[33].number, 1);
    EXPECT_EQ(ev[33].value, -20000);
    Ev one;
    // Once read, the initial events are gone and the queue is empty.
    EXPECT_EQ(call(Sys::read, uint64_t(js), A(&one), 8), err(EAGAIN));
}

TEST_F(PadTest, EventsComeInOrderEightBytesEach) {
    read_all();
    k->pad_button(0, 8, true);
    k->pad_axis(0, 0, -32767);
    // Pad 1's change goes to another device, so js0 queues only the first two events.
    k->pad_button(1, 2, true); // the other pad
    Ev e[2];
    // A buffer smaller than one event is refused. Neither failure consumes anything, since the
    // next read still gets the button event.
    EXPECT_EQ(call(Sys::read, uint64_t(js), A(e), 7), err(EINVAL));
    EXPECT_EQ(call(Sys::read, uint64_t(js), A(kBad), 8), err(EFAULT));
    ASSERT_EQ(call(Sys::read, uint64_t(js), A(e), 8), ok(8));
    EXPECT_EQ(e[0].type, 0x01);
    EXPECT_EQ(e[0].number, 8);
    EXPECT_EQ(e[0].value, 1);
    // A 16-byte read gets only 8 bytes, because only the axis event remains.
    ASSERT_EQ(call(Sys::read, uint64_t(js), A(e), 16), ok(8));
    EXPECT_EQ(e[0].type, 0x02);
    EXPECT_EQ(e[0].value, -32767);
}

TEST_F(PadTest, AFullQueueSendsTheStateAfresh) {
    read_all();
    // 64 changes overflow a queue that holds 63; the second loop's 63 all arrive. The overflow
    // drops what was queued and sends the whole state again as 34 initial events. Button 5 reads 0
    // there because i = 63 released it.
    for (int i = 0; i < 64; ++i)
        k->pad_button(0, 5, i % 2 == 0);
    std::vector<Ev> ev = read_all();
    ASSERT_EQ(ev.size(), 34u);
    EXPECT_EQ(ev[0].type, 0x81);
    EXPECT_EQ(ev[5].value, 0); // the last event released it
    for (int i = 0; i < 63; ++i)
        k->pad_button(0, 5, i % 2 == 0);
    EXPECT_EQ(read_all().size(), 63u); // 63 fit
}

TEST_F(PadTest, ABlockingReadWaitsForInput) {
    int b = open("/dev/js1", O_RDONLY);
    Ev e[40];
    // This read takes the initial events (34 × 8 = 272 bytes fit in 320). The next read then meets
    // an empty queue and, because /dev/js1 is blocking, pends until pad 1 changes.
    call(Sys::read, uint64_t(b), A(e), sizeof e);
    ps2sim::Pending p = waits(Sys::read, uint64_t(b), A(e), 8);
    Outcome o;
    EXPECT_FALSE(k->poll(p, o));
    k->pad_button(1, 0, true);
    ASSERT_TRUE(k->poll(p, o));
    EXPECT_EQ(o, ok(8));
    EXPECT_EQ(e[0].number, 0);
}

// Whether a call may wait is asked before it is served (a call sent without the signal
// mask is served only when it cannot): every wait foreseen, and the program's common calls
// that never wait not sent back.
TEST_F(KernelTest, TheCallsThatMayWaitAreForeseen) {
    int tty = open("/dev/tty7");
    int ev = open("/dev/ps2event");
    int gs = open("/dev/ps2gs");
    int js = open("/dev/js0", O_RDONLY | O_NONBLOCK);
    int jsb = open("/dev/js1", O_RDONLY);
    // These steps give each case the state it describes: VBSTART enabled but not yet seen, and
    // both pad queues drained of their initial events.
    ASSERT_EQ(call(Sys::ioctl_val, uint64_t(ev), ENABLEEVENT, PS2_GSEVENT_VBSTART), ok());
    char buf[512];
    ASSERT_GT(call(Sys::read, uint64_t(js), A(buf), sizeof buf).ret, 0); // the initial events
    ASSERT_GT(call(Sys::read, uint64_t(jsb), A(buf), sizeof buf).ret, 0);
    ps2_gssreg reg{PS2_GSSREG_BGCOLOR, 0};
    struct Case {
        const char *what;
        Sys no;
        uint64_t a0, a1, a2;
        bool waits;
    } cases[] = {
        {"pause", Sys::pause, 0, 0, 0, true},
        {"usleep", Sys::usleep, 1000, 0, 0, true},
        {"usleep(0)", Sys::usleep, 0, 0, 0, false},
        {"WAITEVENT", Sys::ioctl_val, uint64_t(ev), WAITEVENT, PS2_GSEVENT_VBSTART, true},
        {"CLEAREVENT", Sys::ioctl_val, uint64_t(ev), CLEAREVENT, PS2_GSEVENT_VBSTART, false},
        {"VT_WAITACTIVE, another console", Sys::ioctl_val, uint64_t(tty), VT_WAITACTIVE, 7, true},
        {"VT_WAITACTIVE, the front one", Sys::ioctl_val, uint64_t(tty), VT_WAITACTIVE, 1, false},
        {"a console's read", Sys::read, uint64_t(tty), A(buf), 1, true},
        {"a blocking pad read", Sys::read, uint64_t(jsb), A(buf), 8, true},
        {"a pad read without input", Sys::read, uint64_t(js), A(buf), 8, false},
        {"PS2IOC_SGSSREG", Sys::ioctl_ptr, uint64_t(gs), PS2IOC_SGSSREG, A(&reg), false},
        {"getpid", Sys::getpid, 0, 0, 0, false},
        {"a closed descriptor", Sys::read, 99, A(buf), 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ps2sim::Syscall s = make(c.no, c.a0, c.a1, c.a2);
        // may_wait must agree with call, which returns false exactly when it leaves the call
        // pending in p. The console read pends because tty7 was opened blocking. VT_WAITACTIVE
        // pends unless it asks for console 1, the front one. The closed descriptor 99 fails at
        // once.
        EXPECT_EQ(k->may_wait(s), c.waits);
        ps2sim::Pending p;
        Outcome o;
        EXPECT_EQ(!k->call(s, p, o), c.waits);
    }
}

// ---- the null GS ----

namespace {
// A GIF tag: NLOOP, EOP, FLG, NREG and the first register descriptors.
std::array<uint64_t, 2> tag(uint64_t nloop, bool eop, uint64_t flg, uint64_t nreg, uint64_t regs) {
    // NLOOP takes bits 0–14, EOP bit 15, FLG bits 58–59 and NREG bits 60–63. The second element is
    // the REGS word; the cases write that word out themselves and use only [0].
    return {nloop | (uint64_t(eop) << 15) | (flg << 58) | (nreg << 60), regs};
}
std::span<const std::byte> bytes(const std::vector<uint64_t> &v) {
    // Views the words as bytes, 8 per word, without copying, so the vector must outlive the span.
    return {reinterpret_cast<const std::byte *>(v.data()), v.size() * 8};
}
} // namespace

TEST(NullGs, ReportsFinishWritesAndChecksLengths) {
    auto gs = ps2sim::make_null_gs();
    struct Case {
        const char *what;
        std::vector<uint64_t> qw;
        bool ok;
        unsigned events;
    } cases[] = {
        {"A+D FINISH", {tag(1, true, 0, 1, 0xE)[0], 0xE, 0, 0x61}, true, ps2sim::kEventFinish},
        {"A+D to another register", {tag(1, true, 0, 1, 0xE)[0], 0xE, 0, 0x60}, true, 0},
        {"FINISH as the second of two pairs",
         {tag(1, true, 0, 2, 0xEE)[0], 0xEE, 0, 0x4c, 0, 0x61},
         true,
         ps2sim::kEventFinish},
        {"a packed RGBAQ whose high half says 0x61",
         {tag(1, true, 0, 1, 0x1)[0], 0x1, 0, 0x61},
         true,
         0},
        {"REGLIST words are no A+D", {tag(2, true, 1, 1, 0xE)[0], 0xE, 0x61, 0x61}, true, 0},
        {"data shorter than the tag says",
         {tag(2, true, 0, 1, 0xE)[0], 0xE, 0, 0x61},
         false,
         ps2sim::kEventFinish},
        {"two tags, FINISH in the second",
         {tag(1, false, 2, 1, 0)[0], 0, 1, 2, tag(1, true, 0, 1, 0xE)[0], 0xE, 0, 0x61},
         true,
         ps2sim::kEventFinish},
    };
    // In an A+D quadword (descriptor 0xE, PACKED mode) the low word is the data and the high word
    // the register, so {0, 0x61} writes FINISH. A PACKED RGBAQ or REGLIST words holding 0x61 do
    // not count. A packet shorter than its tag says is refused, but a FINISH already met is still
    // reported. A first tag with EOP clear lets a second tag follow its one image quadword.
    for (const Case &c : cases) {
        EXPECT_EQ(gs->packet(bytes(c.qw)), c.ok) << c.what;
        // take_events hands over the recorded events and clears them, so each case starts with
        // none, and the check after the loop finds 0.
        EXPECT_EQ(gs->take_events(), c.events) << c.what;
    }
    EXPECT_EQ(gs->take_events(), 0u);
    // Register 0x40 is the one the trace names 64, CSR, and it carries ID 0x55 and revision 0x1B
    // in bits 16–31.
    EXPECT_EQ(gs->read_priv(0x40) >> 16 & 0xffff, 0x551Bu); // ID, REV
    // The null GS keeps no picture.
    EXPECT_TRUE(gs->frame().rgb.empty());
}
