// One step while the program waits: script events, host input, the kernel's signals, the
// frame limit, the vertical blank and the pictures; and the limits in wall time.
#include <cassert>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "scheduler.h"

#include "pictures.h"
#include "run_limits.h"
#include "window.h"

namespace ps2sim {

const char *origin_name(SignalOrigin by) {
    static const char *const names[] = {"script",  "console", "user", "frames",
                                        "timeout", "window",  "end"};
    assert(size_t(by) < std::size(names));
    return names[int(by)];
}

Scheduler::Scheduler(Kernel &kernel, GsModel &gs, Pictures &pics, Window *win, Warnings &warnings,
                     Limits &limits, std::vector<ScriptEvent> script, long frames,
                     SchedulerHost &host)
    : kernel_(kernel), gs_(gs), pics_(pics), win_(win), warnings_(warnings), limits_(limits),
      script_(std::move(script)), frames_(frames), host_(host) {}

// Sends the signal that ends the run, once; the program then has its grace period of
// wall time. A second signal from the user does not wait for it.
void Scheduler::end_run(int sig, SignalOrigin by) {
    if (end_sent_) {
        if (by == SignalOrigin::user && limits_.ending_sent()) host_.second_signal(sig);
        return;
    }
    end_sent_ = true;
    end_frame_ = kernel_.frame();
    end_sig_ = sig;
    limits_.ending();
    host_.deliver(sig, by);
}

void Scheduler::fire(const ScriptEvent &e) {
    switch (e.kind) {
    case ScriptEvent::button:
        kernel_.pad_button(e.pad, e.number, e.value != 0);
        break;
    case ScriptEvent::axis:
        kernel_.pad_axis(e.pad, e.number, e.value);
        break;
    case ScriptEvent::console:
        if (!kernel_.user_switch(e.number)) refused_switch(e);
        break;
    case ScriptEvent::signal:
        host_.deliver(e.number, SignalOrigin::script);
        break;
    case ScriptEvent::end:
        end_run(SIGTERM, SignalOrigin::end);
        break;
    }
}

void Scheduler::refused_switch(const ScriptEvent &e) {
    char f[96];
    std::snprintf(f, sizeof f, "\"line\":%d,\"to\":%d", e.line, e.number);
    kernel_.trace_event("switch-refused", f);
    char what[200];
    std::snprintf(what, sizeof what,
                  "a switch to console %d was refused: it is not allocated, or console %d in "
                  "front is in graphics mode without process-controlled switching (VT_PROCESS)",
                  e.number, kernel_.front_console());
    gs_.settle(); // the GS's thread tells the same warnings
    warnings_.note(Warning::switch_refused, what);
}

// One thing while the program waits: a due scenario event, a queued signal, the end of
// the run, the answer to its call, or the clock moving on.
void Scheduler::step() {
    while (next_ < script_.size() && script_[next_].frame <= kernel_.frame()) {
        fire(script_[next_++]);
        if (!host_.waiting()) return;
    }
    if (win_) {
        // The host's keys and controllers: as script lines for this frame.
        for (ScriptEvent e; win_->next(e);) {
            fire(e);
            if (!host_.waiting()) return;
        }
        if (win_->closed() && !end_sent_) return end_run(SIGHUP, SignalOrigin::window);
    }
    std::vector<int> &box = kernel_.outbox();
    while (!box.empty()) {
        int sig = box.front();
        box.erase(box.begin());
        host_.deliver(sig, SignalOrigin::console);
        if (!host_.waiting()) return;
    }
    if (frames_ && kernel_.frame() >= frames_ && !end_sent_)
        return end_run(SIGTERM, SignalOrigin::frames);
    // A program that outlives its SIGTERM by ten seconds of its time is killed.
    if (end_sent_ && !host_.killed() && kernel_.frame() >= end_frame_ + 600) return host_.late();
    Pending &top = host_.top();
    assert(top.wait != Wait::none); // only a call that waits is stacked
    Outcome o;
    if (kernel_.poll(top, o)) return host_.answer(o);
    if (vblank_due(top)) picture();
}

// False when the clock moved to the call's time instead, or the wait can never end.
bool Scheduler::vblank_due(Pending &top) {
    if (top.wait == Wait::until && top.until_ps < kernel_.next_vblank_ps()) {
        kernel_.advance_to(top.until_ps);
        return false;
    }
    // With a window the user can still end any wait.
    if (!win_ && !kernel_.clock_ends(top) && next_ >= script_.size() && !frames_ && !end_sent_) {
        host_.stuck(top);
        return false;
    }
    return true;
}

// The vertical blank: the picture to the files asked for and the window.
void Scheduler::picture() {
    kernel_.vblank();
    limits_.frame();
    const bool shown = win_ && !win_->closed();
    if (pics_.wants(uint64_t(kernel_.frame())))
        pics_.frame(gs_, uint64_t(kernel_.frame()));
    else if (!shown)
        gs_.picture_unwanted();
    if (shown) {
        win_->pace(kernel_.now_ps());
        win_->present(gs_.frame(), uint64_t(kernel_.frame()));
        win_->poll();
        win_->hold(interrupted_); // ^C still ends a paused run
    }
}

} // namespace ps2sim
