// One step at a time, with a host that stands for the session and its transport, the
// real kernel model (this process plays the program) and the null GS.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <unistd.h>

#include "pictures.h"
#include "run_limits.h"
#include "scheduler.h"

namespace {

using ps2sim::ScriptEvent;
using ps2sim::SignalOrigin;
using Sys = ps2sys::wire::CallCode;

struct Host : ps2sim::SchedulerHost {
    std::vector<ps2sim::Pending> stack;
    bool wait = true;
    std::vector<std::pair<int, SignalOrigin>> delivered;
    std::vector<int64_t> answers;
    std::vector<int> seconds;
    int stuck_calls = 0, late_calls = 0;
    std::set<int> ends_wait; // signals that end the program's wait

    bool waiting() const override { return wait; }
    ps2sim::Pending &top() override { return stack.back(); }
    void answer(const ps2sim::Outcome &o) override {
        answers.push_back(o.ret);
        stack.pop_back();
        wait = false;
    }
    void deliver(int sig, SignalOrigin by) override {
        delivered.emplace_back(sig, by);
        if (ends_wait.count(sig)) wait = false;
    }
    void second_signal(int sig) override { seconds.push_back(sig); }
    void stuck(const ps2sim::Pending &) override {
        ++stuck_calls;
        wait = false;
    }
    void late() override {
        ++late_calls;
        wait = false;
    }
    bool killed() const override { return late_calls > 0; }
};

ScriptEvent event(int frame, ScriptEvent::Kind kind, int number, int line) {
    ScriptEvent e;
    e.frame = frame;
    e.kind = kind;
    e.number = number;
    e.line = line;
    return e;
}

class SchedulerTest : public ::testing::Test {
  protected:
    std::unique_ptr<ps2sim::GsModel> gs = ps2sim::make_null_gs();
    ps2sim::Memory mem{::getpid()};
    ps2sim::Kernel kernel{ps2sim::KernelConfig{::getpid(), ::getppid(), 0, 0}, *gs, mem};
    ps2sim::Pictures pics;
    ps2sim::Warnings warnings;
    ps2sim::Limits limits{0, 0};
    Host host;
    uint32_t ids = 0;

    std::unique_ptr<ps2sim::Scheduler> make(std::vector<ScriptEvent> script, long frames = 0) {
        return std::make_unique<ps2sim::Scheduler>(kernel, *gs, pics, nullptr, warnings, limits,
                                                   std::move(script), frames, host);
    }
    // The program waits in this call.
    void waits(Sys no, uint64_t a0 = 0) {
        ps2sim::Syscall c;
        c.id = ++ids;
        c.no = no;
        c.a[0] = a0;
        ps2sim::Pending p;
        ps2sim::Outcome o;
        ASSERT_FALSE(kernel.call(c, p, o));
        host.stack.push_back(p);
        host.wait = true;
    }
    // Steps until the host's wait ends, at most n times; the steps taken.
    int run(ps2sim::Scheduler &s, int n) {
        int i = 0;
        for (; i < n && host.wait; ++i)
            s.step();
        return i;
    }
};

} // namespace

// Scenario events fire at their frame in the file's order; a signal that ends the wait
// stops the step, and the rest of that frame waits for the next step.
TEST_F(SchedulerTest, ScriptEventsFireAtTheirFrameInOrder) {
    host.ends_wait = {SIGUSR2, SIGTERM};
    auto s =
        make({event(1, ScriptEvent::signal, SIGUSR1, 1), event(1, ScriptEvent::signal, SIGUSR2, 2),
              event(1, ScriptEvent::console, 63, 3), event(3, ScriptEvent::end, 0, 4)});
    waits(Sys::pause);
    run(*s, 10);
    EXPECT_EQ(kernel.frame(), 1);
    EXPECT_EQ(host.delivered,
              (std::vector<std::pair<int, SignalOrigin>>{{SIGUSR1, SignalOrigin::script},
                                                         {SIGUSR2, SignalOrigin::script}}));
    EXPECT_EQ(warnings.total(), 0) << "line 3 waits for the next step";
    host.wait = true;
    s->step();
    EXPECT_EQ(warnings.total(), 1) << "console 63 is not allocated: the switch is refused";
    run(*s, 10);
    EXPECT_EQ(kernel.frame(), 3);
    ASSERT_EQ(host.delivered.size(), 3u);
    EXPECT_EQ(host.delivered[2], std::make_pair(int(SIGTERM), SignalOrigin::end));
    EXPECT_TRUE(s->end_sent());
    EXPECT_EQ(host.stuck_calls, 0);
}

// --frames ends the run once at its frame; a program still there 600 frames later is
// killed; a second signal from the user goes to the host at once.
TEST_F(SchedulerTest, FrameLimitEndsOnceThenTheLateAreKilled) {
    host.ends_wait = {SIGTERM};
    auto s = make({}, 3);
    waits(Sys::pause);
    run(*s, 10);
    EXPECT_EQ(kernel.frame(), 3);
    ASSERT_EQ(host.delivered.size(), 1u);
    EXPECT_EQ(host.delivered[0], std::make_pair(int(SIGTERM), SignalOrigin::frames));
    EXPECT_EQ(s->end_sig(), SIGTERM);
    EXPECT_TRUE(limits.ending_sent());
    s->end_run(SIGTERM, SignalOrigin::timeout);
    EXPECT_EQ(host.delivered.size(), 1u) << "the run ends once";
    EXPECT_TRUE(host.seconds.empty());
    s->end_run(SIGINT, SignalOrigin::user);
    EXPECT_EQ(host.seconds, std::vector<int>{SIGINT});
    host.wait = true; // it ignores SIGTERM and waits on
    int steps = run(*s, 700);
    EXPECT_EQ(host.late_calls, 1);
    EXPECT_EQ(kernel.frame(), 603);
    EXPECT_EQ(steps, 601);
}

// A wait that nothing can end is stuck at once, with no frame passing.
TEST_F(SchedulerTest, AWaitNothingCanEndIsStuck) {
    auto s = make({});
    waits(Sys::pause);
    s->step();
    EXPECT_EQ(host.stuck_calls, 1);
    EXPECT_EQ(kernel.frame(), 0);
}

// A sleep shorter than a frame moves the clock to its end and is answered, with no
// vertical blank; a longer one lets vertical blanks pass.
TEST_F(SchedulerTest, SleepsMoveTheClockAndAreAnswered) {
    auto s = make({});
    waits(Sys::usleep, 5000);
    EXPECT_EQ(run(*s, 10), 2);
    EXPECT_EQ(host.answers, std::vector<int64_t>{0});
    EXPECT_EQ(kernel.frame(), 0);
    EXPECT_GE(kernel.now_ps(), int64_t(5000) * 1000000);
    waits(Sys::usleep, 50000);
    run(*s, 20);
    EXPECT_EQ(host.answers.size(), 2u);
    EXPECT_EQ(kernel.frame(), 3) << "50 ms at 60 Hz";
    EXPECT_EQ(host.stuck_calls, 0);
}
