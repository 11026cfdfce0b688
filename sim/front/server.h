// The state of one run, shared by two rooms: calls.cpp (the ABI check, the waits and where
// each answer and signal goes) and session.cpp (the serving loop, its limits and its end).
// The transport (transport.h) and the scheduler (scheduler.h) act through it.
#pragma once

#include <atomic>
#include <cassert>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "end_report.h"
#include "options.h"
#include "pictures.h"
#include "process.h"
#include "ps2sim/gs_model.h"
#include "ps2sim/gs_watch.h"
#include "ps2sim/kernel.h"
#include "run_limits.h"
#include "scheduler.h"
#include "script.h"
#include "transport.h"
#include "window.h"

namespace ps2sim {

// A signal ps2sim itself received, taken once (0: none); set by its handlers.
int take_external_signal();
bool external_signal_pending();

// A call by name: the request's for ioctl.
const char *call_label(const Syscall &c);

struct Launched; // launcher.h

// Calls waiting one inside another that a program may have: far more than the client
// library nests (64), with room for calls a handler left by siglongjmp until they are closed.
inline constexpr size_t kMaxNested = 4096;

// How long a wait that only a signal from outside the virtual console can end waits for
// one, in wall time.
inline constexpr int kOutsideWaitS = 10;

class Server final : TransportHost, SchedulerHost {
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
    void stray(pid_t pid, pid_t tid, ps2sys::wire::CallCode call);
    void signals_of_call();

    // SchedulerHost (calls.cpp)
    bool waiting() const override { return waiting_; }
    Pending &top() override {
        assert(!stack_.empty());
        return stack_.back();
    }
    void answer(const Outcome &o) override;
    void deliver(int sig, SignalOrigin by) override;
    void second_signal(int sig) override;
    void stuck(const Pending &p) override;
    void late() override;
    bool killed() const override { return prog_.killed(); }
    void send_signal(int sig, const Disposition &d);
    void release_held();

    // session.cpp
    static bool must_act(void *self);
    void watch();
    void stall();
    void stop(EndReason why);
    void finish();
    void warned(const char *kind, const std::string &what);
    void take_reports();

    const Options &opt_;
    Program prog_;
    Memory mem_;
    GsModel &gs_;
    Pictures &pics_;
    Window *win_; // a live run's window, or nullptr
    Warnings warnings_;
    Kernel kernel_;
    Transport wire_;
    Limits limits_;
    Scheduler sched_;
    RunEnd end_;
    std::vector<Pending> stack_; // calls waiting, innermost last
    bool waiting_ = false;       // the program waits in the innermost one
    bool gone_ = false;
    bool stopped_ = false; // ps2sim ended the run: end_.reason says why
    unsigned messages_ = 0, steps_ = 0;
    bool abi_known_ = false; // its first call named its ABI
    int held_sig_ = 0;       // a signal for an emulated program, until it tells its actions
    int64_t held_ns_ = 0;
    unsigned asks_ = 0;         // must_act(): times asked
    bool acting_ = false;       // must_act(): a limit was due at the last look
    unsigned stops_seen_ = 0;   // stops of ps2sim the guard undid, as last told
    int64_t outside_since_ = 0; // the wait waits for a signal from outside since then
    // Warnings the GS's thread told (kind, what), for the trace; its count for the title
    // (-1: none new).
    const bool kernel_trace_;
    std::mutex reports_m_;
    std::vector<std::pair<std::string, std::string>> reports_;
    std::atomic<long> gs_warnings_{-1};
};

} // namespace ps2sim
