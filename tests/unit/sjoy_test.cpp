// Pad reader against the scripted kernel, fed genuine 8-byte joystick records.
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <linux/joystick.h>

#include "sjoy.h"
#include "testing.h"

// Both are defined in the C99 source. One calls the reader through a function pointer; the other
// returns the C spelling of the pad-word names.
extern "C" int sjoy_header_c99_ps2_button(int joy);
extern "C" int sjoy_header_c99_names(void);

namespace {

// This is the stderr text expected after "can't open <device>" when either pad fails to open.
const char kHelp[] = "You don't have permission, or should load module for joysticks.\n"
                     "How to load joystick module:\n"
                     "    # modprobe ps2pad\n";

// The fake hands out the lowest free descriptors: pad 0 gets 3, pad 1 gets 4.
constexpr int kFd0 = 3, kFd1 = 4;

// The value is narrowed to 16 bits and the number to 8, as in the kernel's record, so button 255
// fits but 256 would wrap to 0.
js_event button(int number, int value) {
    return {
        .time = 1000, .value = int16_t(value), .type = JS_EVENT_BUTTON, .number = uint8_t(number)};
}
js_event axis(int number, int value) {
    return {
        .time = 1000, .value = int16_t(value), .type = JS_EVENT_AXIS, .number = uint8_t(number)};
}

// Queues events on a descriptor; each is one answered read, then reads find nothing.
void queue(int fd, std::initializer_list<js_event> evs) {
    // Each rule writes a whole 8-byte record, which the reader takes as one event.
    for (const js_event &e : evs)
        ps2fake::on("read").fd(fd).once().writes(&e, sizeof e);
}

// These are the descriptors of every recorded read in call order, so tests can count each pad's
// reads and see their order.
std::vector<int> read_fds() {
    std::vector<int> fds;
    for (const auto &c : ps2fake::calls("read"))
        fds.push_back(c.fd);
    return fds;
}

// The reader's state lives for the whole process: each test starts with both pads at
// rest, opened on 3 and 4, and a clean record of calls.
class Sjoy : public FakeKernelTest {
  protected:
    // Buttons still down from an earlier test get a release event, and both kept axes are centred.
    // One poll consumes it all. The second reset clears the record of these set-up calls, and
    // set_open puts 3 and 4 back as the two device paths.
    void SetUp() override {
        ps2fake::reset();
        ASSERT_EQ(sjoy_open(), 0);
        for (int joy = 0; joy < 2; ++joy) {
            const int fd = joy ? kFd1 : kFd0;
            for (int n = 0; n < 32; ++n)
                if (sjoy_get_button(joy) >> n & 1) queue(fd, {button(n, 0)});
            queue(fd, {axis(0, 0), axis(1, 0)});
        }
        sjoy_poll();
        ps2fake::reset();
        ps2fake::set_open(kFd0, "/dev/js0");
        ps2fake::set_open(kFd1, "/dev/js1");
    }
    void TearDown() override { sjoy_close(); }
};

// The flags must be exactly O_RDONLY | O_NONBLOCK, so a poll never waits on an idle pad.
TEST_F(Sjoy, OpensBothPadsReadOnlyWithoutBlocking) {
    ASSERT_EQ(sjoy_close(), 0);
    ps2fake::reset();
    EXPECT_EQ(sjoy_open(), 0);
    auto opens = ps2fake::calls("open");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].path, "/dev/js0");
    EXPECT_EQ(opens[1].path, "/dev/js1");
    for (const auto &o : opens)
        EXPECT_EQ(o.flags, O_RDONLY | O_NONBLOCK);
#if defined(__mips__)
    // On MIPS, O_RDONLY is 0 and O_NONBLOCK is 0x80, so the whole flag word is 0x80.
    EXPECT_EQ(opens[0].flags, 0x80) << "the console's O_NONBLOCK";
#endif
}

// A second open first closes 3 and then 4; the fake then hands the same lowest descriptors back.
// Exactly four calls means no read happens in between.
TEST_F(Sjoy, OpenTwiceClosesTheFirstDescriptors) {
    EXPECT_EQ(sjoy_open(), 0);
    auto c = ps2fake::calls();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].fn, "close");
    EXPECT_EQ(c[0].fd, kFd0);
    EXPECT_EQ(c[1].fn, "close");
    EXPECT_EQ(c[1].fd, kFd1);
    EXPECT_EQ(c[2].path, "/dev/js0");
    EXPECT_EQ(c[2].ret, kFd0);
    EXPECT_EQ(c[3].path, "/dev/js1");
    EXPECT_EQ(c[3].ret, kFd1);
}

struct OpenFailure {
    const char *device;
    int err;
    size_t opens;            // devices tried
    std::vector<int> polled; // descriptors a poll reads
};

void PrintTo(const OpenFailure &p, std::ostream *os) {
    *os << p.device << " fails";
}

class SjoyOpenFailure : public Sjoy, public ::testing::WithParamInterface<OpenFailure> {};

// If /dev/js0 fails, js1 is never tried and a poll reads nothing. If /dev/js1 fails, js0 stays
// open, and a poll reads fd 3 twice: the press of button 3 (0x8) and an empty read that ends the
// drain. The message does not depend on the errno.
TEST_P(SjoyOpenFailure, ReportsAndKeepsThePadsOpenedBefore) {
    const OpenFailure &p = GetParam();
    ASSERT_EQ(sjoy_close(), 0);
    ps2fake::reset();
    ps2fake::on("open").path(p.device).fails(p.err);
    int r = 0;
    std::string err = stderr_of([&] { r = sjoy_open(); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, std::string("can't open ") + p.device + "\n" + kHelp);
    EXPECT_EQ(ps2fake::calls("open").size(), p.opens);

    queue(kFd0, {button(3, 1)});
    sjoy_poll();
    EXPECT_EQ(read_fds(), p.polled);
    EXPECT_EQ(sjoy_get_button(0), p.polled.empty() ? 0 : 0x8);
    EXPECT_EQ(sjoy_get_button(1), 0);
}

// The name skips "/dev/", giving js0 and js1.
INSTANTIATE_TEST_SUITE_P(Pads, SjoyOpenFailure,
                         ::testing::Values(OpenFailure{"/dev/js0", ENOENT, 1, {}},
                                           OpenFailure{"/dev/js1", EACCES, 2, {kFd0, kFd0}}),
                         [](const auto &info) { return std::string(info.param.device + 5); });

// A failed close of fd 3 still goes on to close fd 4 and makes the result -1. Both descriptors are
// forgotten, so the next close and poll make no calls at all.
TEST_F(Sjoy, CloseReportsAFailedCloseAndForgetsEveryDescriptor) {
    ps2fake::on("close").fd(kFd0).fails(EIO);
    EXPECT_EQ(sjoy_close(), -1);
    auto closes = ps2fake::calls("close");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].fd, kFd1);
    ps2fake::reset();
    EXPECT_EQ(sjoy_close(), 0);
    sjoy_poll();
    EXPECT_TRUE(ps2fake::calls().empty()) << "no descriptor may be left to close or poll";
}

// Pad 0 is drained before pad 1, and each drain ends on one empty read: 4 + 1 reads on fd 3 and 2
// + 1 on fd 4. Buttons 0 and 5 give 0x21, and axis 0 at 20000 passes the threshold, adding RIGHT
// 0x2000.
TEST_F(Sjoy, OnePollDrainsEveryQueuedEventOfBothPads) {
    queue(kFd0, {button(0, 1), axis(0, -20000), axis(0, 20000), button(5, 1)});
    queue(kFd1, {axis(1, 300), button(31, 1)});
    sjoy_poll();
    EXPECT_EQ(read_fds(), (std::vector<int>{kFd0, kFd0, kFd0, kFd0, kFd0, kFd1, kFd1, kFd1}));
    EXPECT_EQ(sjoy_get_button(0), 0x21);
    EXPECT_EQ(sjoy_get_axis(0, 0), 20000) << "the latest position counts";
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x21 | 0x2000);
    EXPECT_EQ(sjoy_get_button(1), int(0x80000000u));
    EXPECT_EQ(sjoy_get_axis(1, 1), 300);
}

// The test expects the once-rules to be used in the order they were added. A 4-byte read or a
// failed read ends that pad's poll with no state change. The record queued behind it is read on
// the next poll: button 2 gives 4, and button 3 then adds 0x8.
TEST_F(Sjoy, ReadThatIsNotOneWholeRecordEndsThePadsPoll) {
    const js_event press = button(2, 1);
    ps2fake::on("read").fd(kFd0).once().writes(&press, sizeof press).returns(4);
    ps2fake::on("read").fd(kFd1).once().returns(0);
    queue(kFd0, {button(2, 1)});
    sjoy_poll();
    EXPECT_EQ(read_fds(), (std::vector<int>{kFd0, kFd1}));
    EXPECT_EQ(sjoy_get_button(0), 0) << "a short read is no event";
    sjoy_poll();
    EXPECT_EQ(sjoy_get_button(0), 4) << "the event behind it waits for the next poll";

    ps2fake::on("read").fd(kFd0).once().fails(EIO);
    queue(kFd0, {button(3, 1)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_button(0), 4) << "a failed read leaves the state";
    sjoy_poll();
    EXPECT_EQ(sjoy_get_button(0), 0xC);
    EXPECT_EQ(sjoy_get_button(1), 0);
}

// Only the latest value of a button is kept, so a press released within the same poll leaves
// nothing. A poll with no events keeps a held button down.
TEST_F(Sjoy, ButtonIsDownFromItsPressUntilItsRelease) {
    queue(kFd0, {button(8, 1), button(8, 0)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0) << "press and release in one poll";
    queue(kFd0, {button(8, 1)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x100);
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x100) << "held";
    queue(kFd0, {button(8, 0)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0);
}

// JS_EVENT_INIT is OR'd into the type, and the reader must still treat these as a button press and
// an axis move.
TEST_F(Sjoy, InitialStateEventsCountLikeOthers) {
    js_event b = button(1, 1), a = axis(1, -30000);
    b.type |= JS_EVENT_INIT;
    a.type |= JS_EVENT_INIT;
    queue(kFd0, {b, a});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_button(0), 2);
    EXPECT_EQ(sjoy_get_axis(0, 1), -30000);
}

struct Threshold {
    int axis, value, word;
};

void PrintTo(const Threshold &t, std::ostream *os) {
    *os << "axis " << t.axis << " at " << t.value;
}

class SjoyThreshold : public Sjoy, public ::testing::WithParamInterface<Threshold> {};

// Pad 1 is used so the check on pad 0 shows that the pads do not share state.
TEST_P(SjoyThreshold, DirectionBitsOnlyBeyondTheThreshold) {
    const Threshold &t = GetParam();
    queue(kFd1, {axis(t.axis, t.value)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(1), t.word);
    EXPECT_EQ(sjoy_get_button(1), 0) << "direction bits are not buttons";
    EXPECT_EQ(sjoy_get_ps2_button(0), 0);
}

// A bit is set only strictly beyond ±16384. Axis 0 negative gives LEFT 0x400 and positive gives
// RIGHT 0x2000. Axis 1 negative gives UP 0x1000 and positive gives DOWN 0x0800.
INSTANTIATE_TEST_SUITE_P(Axes, SjoyThreshold,
                         ::testing::Values(Threshold{0, -16384, 0}, Threshold{0, -16385, 0x0400},
                                           Threshold{0, 16384, 0}, Threshold{0, 16385, 0x2000},
                                           Threshold{1, -16384, 0}, Threshold{1, -16385, 0x1000},
                                           Threshold{1, 16384, 0}, Threshold{1, 16385, 0x0800},
                                           Threshold{1, 32767, 0x0800},
                                           Threshold{0, -32767, 0x0400}),
                         [](const auto &info) {
                             // The sign is spelled out because a test name cannot contain '-'.
                             const Threshold &t = info.param;
                             return "axis" + std::to_string(t.axis) +
                                    (t.value < 0 ? "_minus" : "_plus") +
                                    std::to_string(t.value < 0 ? -t.value : t.value);
                         });

TEST(SjoyNames, NameTheBitsOfThePadWord) {
    // SJOY_BUTTON(8) must equal 0x100, which is bit 8 as in the pad word.
    EXPECT_EQ(sjoy_header_c99_names(), 0x0100 | 0x0400 | 0x0800 | 0x1000 | 0x2000);
    EXPECT_EQ(SJOY_LEFT, 0x0400);
    EXPECT_EQ(SJOY_DOWN, 0x0800);
    EXPECT_EQ(SJOY_UP, 0x1000);
    EXPECT_EQ(SJOY_RIGHT, 0x2000);
}

// Button 10 is bit 10, which is also LEFT 0x0400. The bit stays set while either source holds it,
// so after releasing button 10 the left-tilted axis still keeps it.
TEST_F(Sjoy, Button10AndAxis0ShareTheLeftBit) {
    queue(kFd0, {button(10, 1)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x0400);
    EXPECT_EQ(sjoy_header_c99_ps2_button(0), 0x0400) << "called from C";
    queue(kFd0, {axis(0, -32767)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x0400);
    queue(kFd0, {button(10, 0)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x0400);
}

// Values come back signed: -1 must not read as 65535.
TEST_F(Sjoy, AxisValuesAreSignExtended) {
    queue(kFd0, {axis(0, -32767), axis(1, -1)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_axis(0, 0), -32767);
    EXPECT_EQ(sjoy_get_axis(0, 1), -1);
}

// Buttons 32 and above and axes 2 and above are dropped without touching the kept state. The later
// button 4 still adds 0x10 to 0x1, giving 0x11.
TEST_F(Sjoy, EventsForControlsBeyondTheKeptOnesAreIgnored) {
    queue(kFd0, {button(0, 1), axis(0, 100), axis(1, 200)});
    queue(kFd1, {button(1, 1), axis(0, 300), axis(1, 400)});
    sjoy_poll();
    queue(kFd0, {button(32, 1), button(40, 1), button(255, 1), axis(2, 5000), axis(3, 6000),
                 axis(255, -7000), button(4, 1)});
    sjoy_poll();
    EXPECT_EQ(sjoy_get_button(0), 0x11) << "the event after the ignored ones still counts";
    EXPECT_EQ(sjoy_get_axis(0, 0), 100);
    EXPECT_EQ(sjoy_get_axis(0, 1), 200);
    EXPECT_EQ(sjoy_get_button(1), 2);
    EXPECT_EQ(sjoy_get_axis(1, 0), 300);
    EXPECT_EQ(sjoy_get_axis(1, 1), 400);
}

// Close and open leave the process-wide state alone: button 6 (0x40) and axis 1 at 17000 (DOWN
// 0x0800) survive both.
TEST_F(Sjoy, StateOutlivesCloseAndOpen) {
    queue(kFd0, {button(6, 1), axis(1, 17000)});
    sjoy_poll();
    ASSERT_EQ(sjoy_close(), 0);
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x40 | 0x0800);
    ASSERT_EQ(sjoy_open(), 0);
    EXPECT_EQ(sjoy_get_ps2_button(0), 0x40 | 0x0800);
}

using SjoyDeathTest = Sjoy;

// Type 0x04 is neither button nor axis, even with INIT masked off, and the reader's assertion ends
// the process. The death test runs the poll in a child.
TEST_F(SjoyDeathTest, UnknownEventTypeAborts) {
    js_event odd = button(0, 1);
    odd.type = 0x04;
    queue(kFd0, {odd});
    EXPECT_DEATH(sjoy_poll(), "sjoy_poll.*Assertion `0' failed");
}

} // namespace
