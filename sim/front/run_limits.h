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
// A call served this long after the ending signal is cut short.
inline constexpr int64_t kLongCallNs = 250000000;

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
    // ps2sim serves a call from now until served(): its own work, which the watchdog does
    // not count as the program's silence.
    void serving() { serving_ns_ = now(); }
    void served();
    // True when the loop has a limit to act on now: --timeout reached and not yet acted
    // on, the grace run out, or a call served for kLongCallNs after the ending signal.
    bool due() const;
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

    // How a run with no window ends when nothing bounds it (no --frames, no --timeout, no
    // scenario end): the line said once at its start, or nullptr when something does.
    static const char *unbounded(bool window, long frames, double timeout_s, bool script_end);

    // busy: most of the time went to ps2sim's own work on the program's calls.
    enum class Stall { none, no_frame, no_call, busy };
    // Once per stall: no vertical blank for the stall time, and whether calls stopped too.
    Stall stalled();
    // The last three calls, "none" without one.
    std::string last_calls() const;
    double stall_s() const { return stall_s_; }
    double busy_s() const {
        return double(busy_ns_ + (serving_ns_ ? now() - serving_ns_ : 0)) / 1e9;
    }
    double timeout_s() const { return timeout_s_; }

  private:
    double timeout_s_, stall_s_;
    Clock clock_;
    int64_t start_ns_ = 0, last_frame_ns_ = 0, last_call_ns_ = 0, end_ns_ = 0;
    int64_t busy_ns_ = 0;    // ps2sim's work on calls since the last vertical blank
    int64_t serving_ns_ = 0; // the start of the call being served, 0 for none
    bool timed_out_ = false, stall_warned_ = false;
    const char *last_calls_[3] = {};
};

} // namespace ps2sim
