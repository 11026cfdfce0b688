// The limits of a run in wall time, which the program's own clock does not measure:
// --timeout, the grace a program has to end after the signal that ends its run, and the
// watchdog for a program that stops drawing. The clock can be set by tests.
#pragma once

#include <cstdint>
#include <string>

namespace ps2sim {

// Nanoseconds of CLOCK_MONOTONIC.
int64_t mono_ns();

// How long a program has to end after the signal that ends the run, in wall time.
inline constexpr int64_t kGraceNs = 2000000000;
inline constexpr int kGraceS = 2;

class Limits {
  public:
    using Clock = int64_t (*)();
    // timeout_s, stall_s: 0 for none.
    Limits(double timeout_s, double stall_s, Clock clock = mono_ns);

    int64_t now() const { return clock_(); }
    void start();
    // A vertical blank came: the watchdog starts afresh.
    void frame();
    // A message came from the program; a call, named so.
    void message() { last_call_ns_ = now(); }
    void call(const char *name);
    // The signal that ends the run went out now.
    void ending() { end_ns_ = now(); }
    bool ending_sent() const { return end_ns_ != 0; }

    // True once, when --timeout is reached.
    bool timed_out();
    bool timeout_reached() const { return timed_out_; }
    // True when the grace after the ending signal ran out.
    bool grace_over() const { return end_ns_ && now() - end_ns_ >= kGraceNs; }
    // True when since (a time of now()) is a grace ago.
    bool grace_since(int64_t since) const { return now() - since >= kGraceNs; }

    enum class Stall { none, no_frame, no_call };
    // Once per stall: no vertical blank for the stall time, and whether calls stopped too.
    Stall stalled();
    // The last three calls, "none" without one.
    std::string last_calls() const;
    double stall_s() const { return stall_s_; }
    double timeout_s() const { return timeout_s_; }

  private:
    double timeout_s_, stall_s_;
    Clock clock_;
    int64_t start_ns_ = 0, last_frame_ns_ = 0, last_call_ns_ = 0, end_ns_ = 0;
    bool timed_out_ = false, stall_warned_ = false;
    const char *last_calls_[3] = {};
};

} // namespace ps2sim
