// Virtual consoles with the Linux kernel's rules, VT_PROCESS included.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include "kernel_fixture.h"

using ps2sim::Outcome;

TEST_F(KernelTest, QueriesSeeLoginsOnOneToSix) {
    int con = open("/dev/console");
    int q = 0;
    // VT_OPENQRY answers the lowest unused console; 1 to 6 count as taken from the start, so a
    // fresh kernel answers 7 and opening /dev/tty7 moves the answer to 8.
    ASSERT_EQ(ioctl(con, VT_OPENQRY, &q), ok());
    EXPECT_EQ(q, 7);
    open("/dev/tty7");
    ASSERT_EQ(ioctl(con, VT_OPENQRY, &q), ok());
    EXPECT_EQ(q, 8);
    // v_signal is preset to a marker so the check below can tell that VT_GETSTATE leaves it alone.
    vt_stat st{0, 0xBEEF, 0};
    ASSERT_EQ(ioctl(con, VT_GETSTATE, &st), ok());
    EXPECT_EQ(st.v_active, 1);
    EXPECT_EQ(st.v_state, 0xff);    // bit 0 and consoles 1-7
    EXPECT_EQ(st.v_signal, 0xBEEF); // not written, as Linux
    EXPECT_EQ(ioctl(con, VT_GETSTATE, kBad), err(EFAULT));
}

// The console the program was started on stays in use after it closes its descriptors.
TEST_F(KernelTest, StartingConsoleOutlivesTheProgramsDescriptors) {
    // Replaces the kernel made in SetUp with one whose program was started on console 7.
    start(7);
    for (int fd = 0; fd < 3; ++fd)
        ASSERT_EQ(call(Sys::close, uint64_t(fd)), ok());
    int con = open("/dev/console");
    vt_stat st{};
    ASSERT_EQ(ioctl(con, VT_GETSTATE, &st), ok());
    EXPECT_EQ(st.v_state, 0xff); // bit 0 and consoles 1-7
    int q = 0;
    // Had console 7 been freed with the descriptors, bit 7 would be clear above and this query
    // would answer 7.
    ASSERT_EQ(ioctl(con, VT_OPENQRY, &q), ok());
    EXPECT_EQ(q, 8);
}

TEST_F(KernelTest, BadConsoleRequests) {
    int tty = open("/dev/tty7");
    struct Case {
        unsigned long req;
        long arg;
        int err;
    } cases[] = {{VT_ACTIVATE, 0, ENXIO},   {VT_ACTIVATE, 64, ENXIO},   {VT_ACTIVATE, -1, ENXIO},
                 {VT_WAITACTIVE, 0, ENXIO}, {VT_WAITACTIVE, 64, ENXIO}, {KDSETMODE, 5, EINVAL},
                 {VT_RELDISP, 1, EINVAL},   {0x4B3B, 0, ENOTTY}};
    // Each value-taking request with a bad argument fails with its own errno: consoles 0, 64 and
    // -1 are out of range for VT_ACTIVATE and VT_WAITACTIVE, KDSETMODE 5 is no mode, VT_RELDISP
    // with no release asked is EINVAL, and a request the console does not handle gets ENOTTY.
    for (const Case &c : cases)
        EXPECT_EQ(ioctl_v(tty, c.req, c.arg), err(c.err)) << std::hex << c.req << " " << c.arg;
    // Mode 2 is neither VT_AUTO nor VT_PROCESS.
    vt_mode m{2, 0, 0, 0, 0};
    EXPECT_EQ(ioctl(tty, VT_SETMODE, &m), err(EINVAL));
    EXPECT_EQ(ioctl(tty, VT_SETMODE, kBad), err(EFAULT));
    // Signals beyond the 64 a process can be sent, as Linux has it.
    for (vt_mode bad : {vt_mode{VT_PROCESS, 0, 99, 0, 0}, vt_mode{VT_PROCESS, 0, 10, 65, 0},
                        vt_mode{VT_PROCESS, 0, -1, 10, 0}})
        EXPECT_EQ(ioctl(tty, VT_SETMODE, &bad), err(EINVAL)) << bad.relsig << " " << bad.acqsig;
    // 64, the highest signal number, is accepted for both the release and the acquisition signal.
    m = {VT_PROCESS, 0, 64, 64, 0};
    EXPECT_EQ(ioctl(tty, VT_SETMODE, &m), ok());
    m = {VT_AUTO, 0, 0, 0, 9};
    ASSERT_EQ(ioctl(tty, VT_SETMODE, &m), ok());
    vt_mode back;
    ASSERT_EQ(ioctl(tty, VT_GETMODE, &back), ok());
    EXPECT_EQ(back.frsig, 0); // ignored
}

TEST_F(KernelTest, GraphicsModeWithAutoSwitchingRefusesSwitches) {
    int tty = open("/dev/tty7");
    ASSERT_EQ(ioctl_v(tty, VT_ACTIVATE, 7), ok());
    EXPECT_EQ(k->front_console(), 7);
    ASSERT_EQ(ioctl_v(tty, KDSETMODE, KD_GRAPHICS), ok());
    // While the front console is in KD_GRAPHICS under VT_AUTO, a user switch is refused and
    // VT_ACTIVATE succeeds without moving the front; back in text mode the same switch goes
    // through.
    EXPECT_FALSE(k->user_switch(2));
    EXPECT_EQ(ioctl_v(tty, VT_ACTIVATE, 2), ok()); // accepted, not done
    EXPECT_EQ(k->front_console(), 7);
    ASSERT_EQ(ioctl_v(tty, KDSETMODE, KD_TEXT0), ok());
    EXPECT_TRUE(k->user_switch(2));
    EXPECT_EQ(k->front_console(), 2);
    EXPECT_FALSE(k->user_switch(40)); // never allocated
}

TEST_F(KernelTest, WaitActiveEndsWhenTheConsoleComesToTheFront) {
    int tty = open("/dev/tty7");
    // Console 1 is at the front, so waiting for it returns at once; waiting for 7 must block.
    EXPECT_EQ(ioctl_v(tty, VT_WAITACTIVE, 1), ok());
    ps2sim::Pending p = waits(Sys::ioctl_val, uint64_t(tty), VT_WAITACTIVE, 7);
    // No timeout ends this wait, and a vertical blank alone does not complete it; only the switch
    // to 7 does.
    EXPECT_FALSE(k->clock_ends(p));
    Outcome o;
    k->vblank();
    EXPECT_FALSE(k->poll(p, o));
    EXPECT_TRUE(k->user_switch(7));
    EXPECT_TRUE(k->poll(p, o));
    ps2sim::Pending q = waits(Sys::ioctl_val, uint64_t(tty), VT_WAITACTIVE, 3);
    // An interrupted wait ends with EINTR instead of a result.
    EXPECT_TRUE(k->interrupted(q, o));
    EXPECT_EQ(o, err(EINTR));
}

// Each test here starts on console 3, with descriptor 0 put in VT_PROCESS mode, SIGUSR1 asking for
// release and SIGUSR2 announcing acquisition.
class VtProcessTest : public KernelTest {
  protected:
    void SetUp() override {
        start(3);
        vt_mode m{VT_PROCESS, 0, SIGUSR1, SIGUSR2, 0};
        ASSERT_EQ(ioctl(0, VT_SETMODE, &m), ok());
    }
    // Returns the signals sent since the last call and empties the outbox, so each check sees only
    // what its own step caused.
    std::vector<int> signals() {
        std::vector<int> s = k->outbox();
        k->outbox().clear();
        return s;
    }
};

TEST_F(VtProcessTest, ReleaseWaitsForTheAnswerAndAcquisitionIsSignalled) {
    // Leaving a VT_PROCESS console sends the release signal and holds the switch until VT_RELDISP
    // 1 grants it; coming back is immediate and only announced, then acknowledged with VT_ACKACQ.
    EXPECT_TRUE(k->user_switch(2));
    EXPECT_EQ(signals(), std::vector<int>{SIGUSR1});
    EXPECT_EQ(k->front_console(), 3); // until the program answers
    ASSERT_EQ(ioctl_v(0, VT_RELDISP, 1), ok());
    EXPECT_EQ(k->front_console(), 2);
    EXPECT_TRUE(signals().empty());
    EXPECT_TRUE(k->user_switch(3));
    EXPECT_EQ(k->front_console(), 3);
    EXPECT_EQ(signals(), std::vector<int>{SIGUSR2});
    EXPECT_EQ(ioctl_v(0, VT_RELDISP, VT_ACKACQ), ok());
}

TEST_F(VtProcessTest, ARefusedReleaseKeepsTheConsole) {
    EXPECT_TRUE(k->user_switch(2));
    // VT_RELDISP 0 refuses: console 3 stays in front and the request is cleared, so a later grant
    // has nothing to answer.
    ASSERT_EQ(ioctl_v(0, VT_RELDISP, 0), ok());
    EXPECT_EQ(k->front_console(), 3);
    EXPECT_EQ(ioctl_v(0, VT_RELDISP, 1), err(EINVAL)); // nothing asked any more
}

TEST_F(VtProcessTest, AGoneOwnerNoLongerHoldsTheConsole) {
    // With the owner gone, console 3 no longer asks for release: the switch is immediate, sends
    // nothing, and the console is reported back in VT_AUTO.
    k->program_gone();
    EXPECT_TRUE(k->user_switch(2));
    EXPECT_TRUE(signals().empty());
    EXPECT_EQ(k->front_console(), 2);
    auto s = k->touched_consoles();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].mode.mode, VT_AUTO);
}

TEST_F(VtProcessTest, TheReportTellsWhatWasLeft) {
    ASSERT_EQ(ioctl_v(0, KDSETMODE, KD_GRAPHICS), ok());
    // The report lists each console the program changed, with whether it was left in text mode and
    // whether its switching mode went back to VT_AUTO; both flags turn true once the program
    // restores them.
    auto s = k->touched_consoles();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].number, 3);
    EXPECT_FALSE(s[0].text);
    EXPECT_FALSE(s[0].mode_restored);
    vt_mode a{VT_AUTO, 0, 0, 0, 0};
    ASSERT_EQ(ioctl(0, VT_SETMODE, &a), ok());
    ASSERT_EQ(ioctl_v(0, KDSETMODE, KD_TEXT), ok());
    s = k->touched_consoles();
    EXPECT_TRUE(s[0].text);
    EXPECT_TRUE(s[0].mode_restored);
}

TEST_F(KernelTest, OnlyTheOwnerOrRootMaySwitch) {
    // Restarted as uid 1000, neither root nor the owner of tty7, so both requests on it fail with
    // EPERM.
    start(0, 1000);
    int tty7 = open("/dev/tty7");
    EXPECT_EQ(ioctl_v(tty7, KDSETMODE, KD_GRAPHICS), err(EPERM));
    EXPECT_EQ(ioctl_v(tty7, VT_ACTIVATE, 7), err(EPERM));
    // A new session takes the console it opens as its terminal.
    ASSERT_EQ(call(Sys::setpgid, 0, uint64_t(::getppid())), ok());
    ASSERT_EQ(call(Sys::setsid), ok(::getpid()));
    int tty8 = open("/dev/tty8");
    // tty8, opened by the new session leader, becomes its terminal and may be put in graphics
    // mode; tty7 still may not.
    EXPECT_EQ(ioctl_v(tty8, KDSETMODE, KD_GRAPHICS), ok());
    EXPECT_EQ(ioctl_v(tty7, KDSETMODE, KD_GRAPHICS), err(EPERM));
}
