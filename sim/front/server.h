// The state of one run, shared by its rooms: calls.cpp (the ABI check, the waits and where
// each answer goes), scheduler.cpp (one step while the program waits, and the limits) and
// session.cpp (the serving loop and its end).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "end_report.h"
#include "run_limits.h"
#include "options.h"
#include "pictures.h"
#include "process.h"
#include "ps2sim/gs_model.h"
#include "ps2sim/gs_watch.h"
#include "ps2sim/kernel.h"
#include "script.h"
#include "transport.h"
#include "window.h"

namespace ps2sim {

// Who sent a signal to the program, as the trace names it.
enum class SignalOrigin { script, console, user, frames, timeout, window, end };
const char *origin_name(SignalOrigin by);

// A signal ps2sim itself received, taken once (0: none); set by its handlers.
int take_external_signal();
bool external_signal_pending();

// A call by name: the request's for ioctl.
const char *call_label(const Call &c);

struct Launched; // launcher.h

class Server final : TransportHost {
  public:
    Server(const Options &o, std::vector<ScriptEvent> script, const Launched &l, int trace_fd,
           int console_fd, GsModel &gs, Pictures &pics, Window *win);
    ~Server() override;
    int run();

  private:
    // TransportHost
    void output(int fd, const char *data, size_t n) override;
    bool quiet() override;

    // calls.cpp
    void take(const Message &m);
    void serve(const ps2sys::wire::Request &r, bool boxed);
    void wake(const ps2sys::wire::Request &r);
    bool accept_abi(ps2sys::abi::Abi a);
    void reply(uint32_t id, const Outcome &o);
    void stray(pid_t pid, pid_t tid, ps2sys::wire::Call call);
    void signals_of_call();

    // scheduler.cpp
    void step();
    bool vblank_due(Pending &top);
    void picture();
    void fire(const ScriptEvent &e);
    void refused_switch(const ScriptEvent &e);
    void deliver(int sig, SignalOrigin by);
    void send_signal(int sig, const Disposition &d);
    void release_held();
    void end_run(int sig, SignalOrigin by);
    void watch();
    void stall();
    void stuck(const Pending &p);

    // session.cpp
    void stop(EndReason why);
    void finish();

    const Options &opt_;
    std::vector<ScriptEvent> script_;
    size_t next_ = 0;
    Program prog_;
    Memory mem_;
    GsModel &gs_;
    Pictures &pics_;
    Window *win_; // a live run's window, or nullptr
    Kernel kernel_;
    Transport wire_;
    Limits limits_;
    RunEnd end_;
    std::vector<Pending> stack_; // calls waiting, innermost last
    bool waiting_ = false;       // the program waits in the innermost one
    bool gone_ = false;
    bool end_sent_ = false;
    bool stopped_ = false; // ps2sim ended the run: end_.reason says why
    int end_frame_ = 0;
    unsigned messages_ = 0, steps_ = 0;
    bool abi_known_ = false; // its first call named its ABI
    int held_sig_ = 0;       // a signal for an emulated program, until it tells its actions
    int64_t held_ns_ = 0;
    Warnings warnings_;
};

} // namespace ps2sim
