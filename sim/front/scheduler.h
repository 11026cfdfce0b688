// One step while the program waits in a call: the scenario's events due, the host's
// input, the signals the kernel raised, the frame limit and the end of the run, the
// answer to the call, and the clock: to the call's time or the vertical blank, with its
// picture. What reaches the program goes through the host (the session).
#pragma once

#include <vector>

#include "ps2sim/gs_model.h"
#include "ps2sim/gs_watch.h"
#include "ps2sim/kernel.h"
#include "script.h"

namespace ps2sim {

class Pictures;
class Window;
class Limits;

// Who sent a signal to the program, as the trace names it.
enum class SignalOrigin { script, console, user, frames, timeout, window, end };
const char *origin_name(SignalOrigin by);

class SchedulerHost {
  public:
    virtual ~SchedulerHost() = default;
    // Whether the program still waits in its innermost call.
    virtual bool waiting() const = 0;
    virtual Pending &top() = 0;
    // The innermost call is answered with o.
    virtual void answer(const Outcome &o) = 0;
    // A signal for the program.
    virtual void deliver(int sig, SignalOrigin by) = 0;
    // A second signal from the user after the run's ending one.
    virtual void second_signal(int sig) = 0;
    // The call waits for what can never happen.
    virtual void stuck(const Pending &p) = 0;
    // The program outlived its ending signal by 600 frames.
    virtual void late() = 0;
    virtual bool killed() const = 0;
};

class Scheduler {
  public:
    // frames: --frames, 0 for none; win: the window or nullptr.
    Scheduler(Kernel &kernel, GsModel &gs, Pictures &pics, Window *win, Warnings &warnings,
              Limits &limits, std::vector<ScriptEvent> script, long frames, SchedulerHost &host);

    void step();
    // Sends the signal that ends the run, once; a second from the user goes to the host.
    void end_run(int sig, SignalOrigin by);
    bool end_sent() const { return end_sent_; }
    int end_sig() const { return end_sig_; }
    // What ends a paused window's wait besides the user's keys (^C to ps2sim).
    void set_interrupt(bool (*interrupted)()) { interrupted_ = interrupted; }

  private:
    void fire(const ScriptEvent &e);
    void refused_switch(const ScriptEvent &e);
    bool vblank_due(Pending &top);
    void picture();

    Kernel &kernel_;
    GsModel &gs_;
    Pictures &pics_;
    Window *win_;
    Warnings &warnings_;
    Limits &limits_;
    std::vector<ScriptEvent> script_;
    size_t next_ = 0;
    long frames_;
    SchedulerHost &host_;
    bool end_sent_ = false;
    int end_frame_ = 0, end_sig_ = 0;
    bool (*interrupted_)() = nullptr;
};

} // namespace ps2sim
