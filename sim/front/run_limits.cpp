/*
 * Keeps wall-time marks on a clock that can be replaced. start sets them all, frame resets the
 * watchdog, and serving and served bracket ps2sim's own work on a call so that it adds to busy_ns_
 * instead of counting as the program's silence. due, timed_out and stalled compare those marks
 * with now().
 */
#include "run_limits.h"

#include <time.h>

namespace ps2sim {

int64_t mono_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Limits::Limits(double timeout_s, double stall_s, Clock clock)
    : timeout_s_(timeout_s), stall_s_(stall_s), clock_(clock) {}

void Limits::start() {
    start_ns_ = last_frame_ns_ = last_call_ns_ = now();
}

void Limits::frame() {
    last_frame_ns_ = now();
    busy_ns_ = 0;
    stall_warned_ = false;
}

void Limits::call(const char *name) {
    // Keeps the last three names, oldest first, dropping the oldest.
    last_calls_[0] = last_calls_[1];
    last_calls_[1] = last_calls_[2];
    last_calls_[2] = name;
}

void Limits::served() {
    last_call_ns_ = now();
    busy_ns_ += last_call_ns_ - serving_ns_;
    serving_ns_ = 0;
}

bool Limits::due() const {
    const int64_t t = now();
    if (end_ns_ && t - end_ns_ >= kGraceNs) return true;
    // The program takes the ending signal only once its call returns: a long one is cut.
    if (end_ns_ && serving_ns_ && t - serving_ns_ >= kLongCallNs) return true;
    // Once timed_out has returned true, timed_out_ stops due from reporting the timeout again.
    return timeout_s_ > 0 && !timed_out_ && t - start_ns_ >= int64_t(timeout_s_ * 1e9);
}

bool Limits::timed_out() {
    if (timeout_s_ <= 0 || timed_out_ || now() - start_ns_ < int64_t(timeout_s_ * 1e9))
        return false;
    timed_out_ = true;
    return true;
}

const char *Limits::unbounded(bool window, long frames, double timeout_s, bool script_end) {
    if (window || frames > 0 || timeout_s > 0 || script_end) return nullptr;
    return "ps2sim: the run has no window, --frames, --timeout or scenario end: it runs until "
           "the program ends; Ctrl-C stops it\n";
}

Limits::Stall Limits::stalled() {
    int64_t t = now(), limit = int64_t(stall_s_ * 1e9);
    if (stall_s_ <= 0 || stall_warned_ || t - last_frame_ns_ < limit) return Stall::none;
    stall_warned_ = true;
    // A stall is busy when ps2sim's own work, including a call still being served, fills at least
    // half the stall time: with stall_s 10, 5 s of such work gives busy.
    if ((busy_ns_ + (serving_ns_ ? t - serving_ns_ : 0)) * 2 >= limit) return Stall::busy;
    return t - last_call_ns_ >= limit ? Stall::no_call : Stall::no_frame;
}

std::string Limits::last_calls() const {
    std::string calls;
    for (const char *c : last_calls_)
        if (c) calls += std::string(calls.empty() ? "" : ", ") + c;
    return calls.empty() ? "none" : calls;
}

} // namespace ps2sim
