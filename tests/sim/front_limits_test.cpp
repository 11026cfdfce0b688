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
