// The limits of a run in wall time, on a clock the test sets.
#include <gtest/gtest.h>

#include "run_limits.h"

namespace {

int64_t g_now = 0;
int64_t fake_clock() {
    return g_now;
}
constexpr int64_t kS = 1000000000;

} // namespace

TEST(Limits, TimeoutIsReachedOnceAtItsTime) {
    g_now = 100 * kS;
    ps2sim::Limits l(1.5, 0, fake_clock);
    l.start();
    g_now += kS * 3 / 2 - 1;
    EXPECT_FALSE(l.timed_out());
    g_now += 1;
    EXPECT_TRUE(l.timed_out());
    EXPECT_TRUE(l.timeout_reached());
    g_now += kS;
    EXPECT_FALSE(l.timed_out()) << "told once";

    ps2sim::Limits none(0, 0, fake_clock);
    none.start();
    g_now += 1000 * kS;
    EXPECT_FALSE(none.timed_out());
    EXPECT_EQ(none.stalled(), ps2sim::Limits::Stall::none);
}

TEST(Limits, GraceRunsFromTheEndingSignal) {
    g_now = 5 * kS;
    ps2sim::Limits l(0, 0, fake_clock);
    l.start();
    EXPECT_FALSE(l.ending_sent());
    g_now += 10 * kS;
    EXPECT_FALSE(l.grace_over()) << "no ending signal yet";
    l.ending();
    EXPECT_TRUE(l.ending_sent());
    g_now += ps2sim::kGraceNs - 1;
    EXPECT_FALSE(l.grace_over());
    g_now += 1;
    EXPECT_TRUE(l.grace_over());
    EXPECT_TRUE(l.grace_since(g_now - ps2sim::kGraceNs));
    EXPECT_FALSE(l.grace_since(g_now - ps2sim::kGraceNs + 1));
}

// The watchdog: no vertical blank for the stall time, told once until one comes; whether
// the calls stopped too; the last three calls.
TEST(Limits, WatchdogTellsEachStallOnceWithTheLastCalls) {
    g_now = 0;
    ps2sim::Limits l(0, 5, fake_clock);
    l.start();
    EXPECT_EQ(l.last_calls(), "none");
    g_now = 5 * kS - 1;
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::none);
    g_now = 5 * kS;
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::no_call);
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::none) << "told once";

    l.frame(); // at 5 s
    for (const char *c : {"open", "ioctl", "write", "PS2IOC_SPLIST"})
        l.call(c);
    EXPECT_EQ(l.last_calls(), "ioctl, write, PS2IOC_SPLIST");
    g_now = 8 * kS;
    l.message();
    g_now = 10 * kS;
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::no_frame) << "calls still come";
    l.frame();
    g_now = 14 * kS;
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::none);
    g_now = 15 * kS;
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::no_call);
}

// ps2sim's own work on a call is not the program's silence, and the limits that the
// long work must stop for are due while it goes on.
TEST(Limits, WorkOnACallIsPs2simsAndTheLimitsAreDueDuringIt) {
    g_now = 7 * kS;
    ps2sim::Limits l(3, 1, fake_clock);
    l.start();
    l.message();
    l.serving();
    g_now += kS * 6 / 10;
    EXPECT_FALSE(l.due());
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::none);
    g_now += kS * 4 / 10;
    EXPECT_EQ(l.stalled(), ps2sim::Limits::Stall::busy) << "still serving the call";
    EXPECT_NEAR(l.busy_s(), 1.0, 1e-9);
    g_now += 2 * kS - 1;
    EXPECT_FALSE(l.due());
    g_now += 1;
    EXPECT_TRUE(l.due()) << "the timeout";
    EXPECT_TRUE(l.timed_out());
    EXPECT_FALSE(l.due()) << "acted on";
    l.ending();
    g_now += ps2sim::kLongCallNs;
    EXPECT_TRUE(l.due()) << "a call served past kLongCallNs after the ending signal";
    l.served();
    EXPECT_FALSE(l.due()) << "no call served any more";
    g_now += ps2sim::kGraceNs;
    EXPECT_TRUE(l.due()) << "the grace";

    // A program that calls but never draws is told apart from ps2sim's own work.
    ps2sim::Limits quiet(0, 1, fake_clock);
    quiet.start();
    for (int i = 0; i < 10; ++i) {
        g_now += kS / 10;
        quiet.message();
        quiet.serving();
        quiet.served();
    }
    EXPECT_EQ(quiet.stalled(), ps2sim::Limits::Stall::no_frame);
    quiet.frame();
    g_now += kS;
    EXPECT_EQ(quiet.stalled(), ps2sim::Limits::Stall::no_call);
}

// A run with no window says how it ends when nothing else ends it.
TEST(Limits, AnUnboundedRunWithoutAWindowIsToldHowItEnds) {
    using ps2sim::Limits;
    ASSERT_NE(Limits::unbounded(false, 0, 0, false), nullptr);
    EXPECT_STREQ(Limits::unbounded(false, 0, 0, false),
                 "ps2sim: the run has no window, --frames, --timeout or scenario end: it runs "
                 "until the program ends; Ctrl-C stops it\n");
    EXPECT_EQ(Limits::unbounded(true, 0, 0, false), nullptr) << "the window closes it";
    EXPECT_EQ(Limits::unbounded(false, 10, 0, false), nullptr);
    EXPECT_EQ(Limits::unbounded(false, 0, 1.5, false), nullptr);
    EXPECT_EQ(Limits::unbounded(false, 0, 0, true), nullptr);
}
