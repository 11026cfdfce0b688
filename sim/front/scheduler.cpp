// One step while the program waits: script events, host input, the kernel's signals, the
// frame limit, the vertical blank and the pictures; and the limits in wall time.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "server.h"

namespace ps2sim {

namespace {

const char *wait_text(const Pending &p, char *buf, size_t n) {
    switch (p.wait) {
    case Wait::signal:
        return "waits for a signal that nothing will send";
    case Wait::console:
        std::snprintf(buf, n, "waits for console %u, which nothing will bring to the front", p.arg);
        return buf;
    case Wait::event:
        std::snprintf(buf, n, "waits for event 0x%x, which nothing will raise", p.arg);
        return buf;
    case Wait::pad:
        return "waits for pad input that the scenario never gives";
    default:
        return "waits for nothing that can happen";
    }
}

} // namespace

const char *origin_name(SignalOrigin by) {
    static const char *const names[] = {"script",  "console", "user", "frames",
                                        "timeout", "window",  "end"};
    return names[int(by)];
}

void Server::deliver(int sig, SignalOrigin by) {
    char f[96];
    std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"%s\"", signal_name(sig), origin_name(by));
    kernel_.trace_event("signal", f);
    if (by != SignalOrigin::console) end_.sent.push_back(sig);
    if (sig == SIGKILL || !prog_.emulated() || stack_.empty()) {
        // Decided before the kill: the program cannot change its actions while it waits.
        send_signal(sig, prog_.disposition());
        return;
    }
    // An emulated program's actions are the emulator's from outside: the waiting client
    // is asked for the program's own, and the signal goes out with its answer.
    prog_.resume();
    if (!wire_.query()) {
        send_signal(sig, prog_.disposition());
        return;
    }
    held_sig_ = sig;
    held_ns_ = limits_.now();
    waiting_ = false;
}

void Server::send_signal(int sig, const Disposition &d) {
    uint64_t mask = stack_.empty() ? 0 : stack_.back().call.sigmask;
    if (prog_.signal(sig) < 0) return;
    if (sig != SIGKILL) prog_.resume();
    if (ends_wait(sig, mask, d)) waiting_ = false;
}

// The client's answer to a query, or none in time: the held signal goes out.
void Server::release_held() {
    int sig = held_sig_;
    held_sig_ = 0;
    waiting_ = true;
    send_signal(sig, prog_.disposition());
}

void Server::fire(const ScriptEvent &e) {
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
        deliver(e.number, SignalOrigin::script);
        break;
    case ScriptEvent::end:
        end_run(SIGTERM, SignalOrigin::end);
        break;
    }
}

void Server::refused_switch(const ScriptEvent &e) {
    char f[96];
    std::snprintf(f, sizeof f, "\"line\":%d,\"to\":%d", e.line, e.number);
    kernel_.trace_event("switch-refused", f);
    char what[200];
    std::snprintf(what, sizeof what,
                  "a switch to console %d was refused: it is not allocated, or console %d in "
                  "front is in graphics mode without process-controlled switching (VT_PROCESS)",
                  e.number, kernel_.front_console());
    warnings_.note(Warning::switch_refused, what);
}

// Sends the signal that ends the run, once; the program then has its grace period of
// wall time. A second signal from the user does not wait for it.
void Server::end_run(int sig, SignalOrigin by) {
    if (end_sent_) {
        if (by == SignalOrigin::user && limits_.ending_sent()) {
            end_.sig = sig;
            stop(EndReason::second_signal);
        }
        return;
    }
    end_sent_ = true;
    end_frame_ = kernel_.frame();
    limits_.ending();
    end_.sig = sig;
    deliver(sig, by);
}

// The limits in wall time: a signal to ps2sim, --timeout, the grace after the ending
// signal, and the watchdog for a program that stops drawing.
void Server::watch() {
    if (held_sig_ && limits_.grace_since(held_ns_)) release_held();
    if (int sig = take_external_signal()) end_run(sig, SignalOrigin::user);
    if (limits_.timed_out()) {
        end_.timed_out = true;
        std::fprintf(stderr,
                     "ps2sim: timeout: frame %d: the run reached its limit of %g s; ending it\n",
                     kernel_.frame(), limits_.timeout_s());
        kernel_.trace_event("timeout", "");
        end_run(SIGTERM, SignalOrigin::timeout);
    }
    if (limits_.grace_over() && !prog_.killed()) {
        stop(EndReason::grace);
        return;
    }
    stall();
}

void Server::stall() {
    Limits::Stall s = limits_.stalled();
    if (s == Limits::Stall::none) return;
    std::string calls = limits_.last_calls();
    if (s == Limits::Stall::no_call)
        std::fprintf(stderr,
                     "ps2sim: watchdog: frame %d: no call for %g s of wall time (the program %s); "
                     "its last calls: %s\n",
                     kernel_.frame(), limits_.stall_s(),
                     prog_.stopped() ? "is stopped" : "runs without calling", calls.c_str());
    else
        std::fprintf(stderr,
                     "ps2sim: watchdog: frame %d: no vertical blank for %g s of wall time; the "
                     "last calls: %s\n",
                     kernel_.frame(), limits_.stall_s(), calls.c_str());
    kernel_.trace_event("stall", "");
}

void Server::stuck(const Pending &p) {
    char buf[128];
    char line[256];
    std::snprintf(line, sizeof line, "frame %d: %s %s", kernel_.frame(), call_label(p.call),
                  wait_text(p, buf, sizeof buf));
    std::fprintf(stderr, "ps2sim: clock: %s; ending the run\n", line);
    kernel_.trace_event("stuck", "");
    stop(EndReason::stuck);
}

// One thing while the program waits: a due scenario event, a queued signal, the end of
// the run, the answer to its call, or the clock moving on.
void Server::step() {
    while (next_ < script_.size() && script_[next_].frame <= kernel_.frame()) {
        fire(script_[next_++]);
        if (!waiting_) return;
    }
    if (win_) {
        // The host's keys and controllers: as script lines for this frame.
        for (ScriptEvent e; win_->next(e);) {
            fire(e);
            if (!waiting_) return;
        }
        if (win_->closed() && !end_sent_) return end_run(SIGHUP, SignalOrigin::window);
    }
    std::vector<int> &box = kernel_.outbox();
    while (!box.empty()) {
        int sig = box.front();
        box.erase(box.begin());
        deliver(sig, SignalOrigin::console);
        if (!waiting_) return;
    }
    if (opt_.frames && kernel_.frame() >= opt_.frames && !end_sent_)
        return end_run(SIGTERM, SignalOrigin::frames);
    // A program that outlives its SIGTERM by ten seconds of its time is killed.
    if (end_sent_ && !prog_.killed() && kernel_.frame() >= end_frame_ + 600) {
        std::fprintf(stderr,
                     "ps2sim: end: frame %d: the program is still running 600 frames after "
                     "SIGTERM; killing it\n",
                     kernel_.frame());
        deliver(SIGKILL, SignalOrigin::end);
        return stop(EndReason::late);
    }
    Pending &top = stack_.back();
    Outcome o;
    if (kernel_.poll(top, o)) {
        uint32_t id = top.call.id;
        stack_.pop_back();
        waiting_ = false;
        return reply(id, o);
    }
    if (vblank_due(top)) picture();
}

// False when the clock moved to the call's time instead, or the wait can never end.
bool Server::vblank_due(Pending &top) {
    if (top.wait == Wait::until && top.until_ps < kernel_.next_vblank_ps()) {
        kernel_.advance_to(top.until_ps);
        return false;
    }
    // With a window the user can still end any wait.
    if (!win_ && !kernel_.clock_ends(top) && next_ >= script_.size() && !opt_.frames &&
        !end_sent_) {
        stuck(top);
        return false;
    }
    return true;
}

// The vertical blank: the picture to the files asked for and the window.
void Server::picture() {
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
        win_->hold(external_signal_pending); // ^C still ends a paused run
    }
}

} // namespace ps2sim
