// The scripted kernel itself: defaults, rules, records and raised signals.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "ps2gs_ioctl.h"
#include "ps2sys/fake.h"
#include "ps2sys/sys.h"

namespace {

// Each test starts from ps2fake::reset, which drops scripted rules and records and also forgets
// any watcher.
class Fake : public ::testing::Test {
  protected:
    void SetUp() override { ps2fake::reset(); }
};

// Descriptors are handed out lowest free first, starting at 3, so closing 3 lets the next open
// reuse it. Closing an unknown descriptor fails with EBADF. After set_closed(1), dup takes 1, and
// the dup's record carries the path of the descriptor it copied.
TEST_F(Fake, DescriptorsAreHandedOutLowestFirst) {
    EXPECT_EQ(ps2sys::open("/dev/a", O_RDWR), 3);
    EXPECT_EQ(ps2sys::open("/dev/b", O_RDWR), 4);
    EXPECT_EQ(ps2sys::close(3), 0);
    EXPECT_EQ(ps2sys::open("/dev/c", O_RDONLY), 3);
    EXPECT_EQ(ps2sys::close(9), -1);
    EXPECT_EQ(errno, EBADF);
    ps2fake::set_closed(1);
    EXPECT_EQ(ps2sys::fcntl(1, F_GETFD), -1);
    EXPECT_EQ(ps2sys::dup(4), 1);
    EXPECT_EQ(ps2fake::calls("dup")[0].path, "/dev/b");
}

// A once() rule answers one matching call and is then dropped, so the second open succeeds with
// descriptor 3. A rule without once keeps answering. Records keep the return value, errno, the
// path behind the descriptor and whether the argument was passed by value.
TEST_F(Fake, RulesAnswerInOrderAndRunOut) {
    ps2fake::on("open").path("/dev/ps2gs").once().fails(ENOENT);
    ps2fake::on("ioctl").req(PS2IOC_WAITDMA).returns(7);
    EXPECT_EQ(ps2sys::open("/dev/ps2gs", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ps2sys::open("/dev/ps2gs", O_RDWR), 3);
    EXPECT_EQ(ps2sys::ioctl(3, PS2IOC_WAITDMA, 1), 7);
    auto c = ps2fake::calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].ret, -1);
    EXPECT_EQ(c[0].err, ENOENT);
    EXPECT_EQ(c[2].path, "/dev/ps2gs");
    EXPECT_TRUE(c[2].by_value);
    EXPECT_EQ(c[2].value, 1);
}

// writes copies a reply into the caller's argument, yet the record shows the argument as it was
// passed: reg 0x40, while r.val now reads 0xABCD. Once the read rule is used up, a further read
// fails with EAGAIN.
TEST_F(Fake, RecordsTheArgumentAsPassedAndWritesReplies) {
    ps2_gssreg out{.val = 0xABCD, .reg = 0, .pad = 0};
    ps2fake::on("ioctl").req(PS2IOC_GGSSREG).writes(out);
    ps2_gssreg r{.val = 0, .reg = 0x40, .pad = 0};
    ASSERT_EQ(ps2sys::ioctl(3, PS2IOC_GGSSREG, &r), 0);
    EXPECT_EQ(r.val, 0xABCDu);
    EXPECT_EQ(ps2fake::calls("ioctl")[0].rec<ps2_gssreg>().reg, 0x40) << "record as passed";

    const unsigned char ev[8] = {1, 2, 3, 4, 1, 0, 1, 8};
    ps2fake::on("read").fd(5).once().writes(ev, sizeof ev);
    unsigned char buf[8] = {};
    EXPECT_EQ(ps2sys::read(5, buf, 8), 8);
    EXPECT_EQ(buf[7], 8);
    EXPECT_EQ(ps2sys::read(5, buf, 8), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// Set by on_usr1: 1 when its nested CLEAREVENT ioctl returned 0, -1 otherwise, and 0 until the
// handler runs.
volatile sig_atomic_t g_seen;
void on_usr1(int) {
    // A handler may use the seam while the call that raised it is finishing.
    g_seen = ps2sys::ioctl(3, CLEAREVENT, 1) == 0 ? 1 : -1;
}

// raises sends the signal once the WAITEVENT call has its answer. The handler's own ioctl is
// recorded after it, so requests() lists WAITEVENT and then CLEAREVENT.
TEST_F(Fake, RaisesASignalAfterAnsweringTheCall) {
    g_seen = 0;
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, &old);
    ps2fake::on("ioctl").req(WAITEVENT).raises(SIGUSR1).returns(0);
    EXPECT_EQ(ps2sys::ioctl(3, WAITEVENT, 1), 0);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(g_seen, 1);
    EXPECT_EQ(ps2fake::requests(), (std::vector<unsigned long>{WAITEVENT, CLEAREVENT}));
}

// The watcher sees each finished call before that call's signal, so the WAITEVENT record (return
// 4) comes before the handler's CLEAREVENT (return 0).
TEST_F(Fake, WatcherSeesEachCallBeforeItsSignal) {
    std::vector<std::string> seen;
    ps2fake::watch([&](const ps2fake::RecordedCall &c) {
        seen.push_back(c.fn + " " + std::to_string(c.ret));
    });
    g_seen = 0;
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, &old);
    ps2fake::on("ioctl").req(WAITEVENT).once().raises(SIGUSR1).returns(4);
    EXPECT_EQ(ps2sys::ioctl(3, WAITEVENT, 1), 4);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"ioctl 4", "ioctl 0"}));
    ps2fake::reset();
    ps2sys::getuid();
    EXPECT_EQ(seen.size(), 2u) << "reset forgets the watcher";
}

} // namespace
