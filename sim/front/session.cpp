#include "session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "emulator.h"
#include "launcher.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_record.h"
#include "ps2sim/host_out.h"
#include "server.h"
#include "stop_guard.h"
#include "threaded_gs.h"

namespace ps2sim {

Server::Server(const Options &o, std::vector<ScriptEvent> script, const Launched &l, int trace_fd,
               int console_fd, GsModel &gs, Pictures &pics, Window *win)
    : opt_(o), prog_(l.pid, l.emulated), mem_(l.pid), gs_(gs), pics_(pics), win_(win),
      kernel_(KernelConfig{l.pid, ::getpid(), ::getuid(), o.console, o.trace == "-" ? 2 : 1,
                           console_fd},
              gs_, mem_),
      wire_(l.sock, l.box, l.out, l.pid, l.emulated, *this), limits_(o.timeout, o.stall),
      sched_(kernel_, gs, pics, win, warnings_, limits_, std::move(script), o.frames, *this),
      kernel_trace_(trace_fd >= 0) {
    sched_.set_interrupt(external_signal_pending);
    // Long work on a call (a packet list, a huge write) stops short when the loop must act.
    kernel_.set_interrupt(must_act, this);
    warnings_.set_abandon(must_act, this);
    if (l.emulated) mem_.set_guest_base(kGuestBase);
    kernel_.set_trace(trace_fd);
    // Probable mistakes: counted for the report, each one in the trace and the title.
    // The GS on a thread of its own tells them there: they wait for this loop, and with a
    // trace the GS is waited for after each call it may tell of, so that they stand where
    // the GS on this thread puts them.
    gs_.set_watcher(&warnings_);
    const std::thread::id serving = std::this_thread::get_id();
    warnings_.set_sink([this, serving](const char *kind, const std::string &what) {
        if (std::this_thread::get_id() == serving) return warned(kind, what);
        std::lock_guard lk(reports_m_);
        if (kernel_trace_) reports_.push_back({kind, what});
        gs_warnings_ = warnings_.total();
    });
    if (auto *t = dynamic_cast<ThreadedGs *>(&gs_); t && trace_fd >= 0)
        t->set_in_order([this] { take_reports(); });
    stack_.reserve(64);
    end_.sent.reserve(16);
}

Server::~Server() {
    gs_.set_watcher(nullptr);
    if (auto *t = dynamic_cast<ThreadedGs *>(&gs_)) t->set_in_order(nullptr);
}

void Server::warned(const char *kind, const std::string &what) {
    kernel_.trace_event("warning",
                        std::string("\"kind\":\"") + kind + "\",\"what\":" + json_quote(what));
    if (win_) win_->set_warnings(warnings_.total());
}

// What the GS's thread told: to the trace, and the count to the title.
void Server::take_reports() {
    std::vector<std::pair<std::string, std::string>> r;
    long n;
    {
        std::lock_guard lk(reports_m_);
        r.swap(reports_);
        n = gs_warnings_.exchange(-1);
    }
    for (const auto &[kind, what] : r)
        kernel_.trace_event("warning",
                            std::string("\"kind\":\"") + kind + "\",\"what\":" + json_quote(what));
    if (n >= 0 && win_) win_->set_warnings(n);
}

void Server::output(int fd, const char *data, size_t n) {
    kernel_.output(fd, data, n);
}

// Asked between pieces of long work: a signal to ps2sim or a limit is due, or the program
// is gone. The clock is
// read every 4th time: a piece is a primitive or a MiB, a few ms at most.
bool Server::must_act(void *self) {
    auto *s = static_cast<Server *>(self);
    if (external_signal_pending()) return true;
    if ((++s->asks_ & 3) != 0 && !s->acting_) return false;
    s->stall(); // the watchdog's word comes in time, though ps2sim is the one busy
    // A program that died of the ending signal while its call was served waits for nothing.
    s->acting_ = s->limits_.due() || (s->limits_.ending_sent() && s->prog_.reap(false));
    return s->acting_;
}

// Quiet for a while: the program's output may wait in a full pipe, and the program may
// have ended while a process it started holds the socket open.
bool Server::quiet() {
    wire_.drain(1 << 20);
    if (prog_.reap(false)) gone_ = true;
    return gone_;
}

// The limits in wall time: a signal to ps2sim, --timeout, the grace after the ending
// signal, and the watchdog for a program that stops drawing.
void Server::watch() {
    host_flush();
    if (gs_warnings_.load(std::memory_order_relaxed) >= 0) take_reports();
    if (unsigned n = stops_undone(); n != stops_seen_) {
        if (!stops_seen_)
            std::fprintf(stderr,
                         "ps2sim: frame %d: ps2sim was stopped, not by the terminal (a SIGSTOP "
                         "from the program, most likely), and continued: only the terminal's "
                         "suspend key stops a run\n",
                         kernel_.frame());
        stops_seen_ = n;
        kernel_.trace_event("continued", "");
    }
    if (held_sig_ && limits_.grace_since(held_ns_)) release_held();
    if (int sig = take_external_signal()) sched_.end_run(sig, SignalOrigin::user);
    if (limits_.timed_out()) {
        end_.timed_out = true;
        std::fprintf(stderr,
                     "ps2sim: timeout: frame %d: the run reached its limit of %g s; ending it\n",
                     kernel_.frame(), limits_.timeout_s());
        kernel_.trace_event("timeout", "");
        sched_.end_run(SIGTERM, SignalOrigin::timeout);
    }
    if (limits_.grace_over() && !prog_.killed()) {
        end_.sig = sched_.end_sig();
        stop(EndReason::grace);
        return;
    }
    stall();
}

void Server::stall() {
    Limits::Stall s = limits_.stalled();
    if (s == Limits::Stall::none) return;
    std::string calls = limits_.last_calls();
    if (outside_since_ && !stack_.empty())
        std::fprintf(stderr,
                     "ps2sim: watchdog: frame %d: the program has waited in %s for %g s of wall "
                     "time for a signal from outside the virtual console (a timer of its own, a "
                     "child, another thread); without one the run ends after %d s\n",
                     kernel_.frame(), call_label(stack_.back().call), limits_.stall_s(),
                     kOutsideWaitS);
    else if (s == Limits::Stall::busy)
        std::fprintf(stderr,
                     "ps2sim: watchdog: frame %d: no vertical blank for %g s of wall time, %.1f s "
                     "of it ps2sim's own work on the program's calls (the program waited for "
                     "it); its last calls: %s\n",
                     kernel_.frame(), limits_.stall_s(), limits_.busy_s(), calls.c_str());
    else if (s == Limits::Stall::no_call)
        std::fprintf(stderr,
                     "ps2sim: watchdog: frame %d: no call for %g s of wall time (the program %s); "
                     "its last calls: %s\n",
                     kernel_.frame(), limits_.stall_s(),
                     prog_.stopped() ? "is stopped" : "runs without calling", calls.c_str());
    else
        std::fprintf(stderr,
                     "ps2sim: watchdog: frame %d: no vertical blank for %g s of wall time: the "
                     "program makes calls but never waits for a vertical blank (ps2_gs_sync_v); "
                     "its last calls: %s\n",
                     kernel_.frame(), limits_.stall_s(), calls.c_str());
    kernel_.trace_event("stall", "");
}

// The one end of a run that ps2sim decides: the program and everything it started are
// killed, and the run ends without waiting for the socket to close (a process that
// escaped may still hold it).
void Server::stop(EndReason why) {
    if (!stopped_) {
        stopped_ = true;
        end_.reason = why;
    }
    prog_.kill();
    waiting_ = false;
    gone_ = true;
}

int Server::run() {
    limits_.start();
    while (!gone_) {
        watch();
        if (gone_) break;
        if (waiting_ && !stack_.empty() && outside_since_) {
            // Only a signal from outside can end the wait: the loop sleeps on the bell.
            Message m = wire_.next();
            if (m.kind == Message::none)
                sched_.step();
            else
                take(m);
        } else if (waiting_ && !stack_.empty()) {
            // A paced run has time to look at the socket at every step.
            Message m = wire_.next_while_waiting((++steps_ & 63) == 0 || win_);
            if (m.kind == Message::none)
                sched_.step();
            else
                take(m);
        } else {
            take(wire_.next());
        }
    }
    finish();
    // The report counts what the GS told of all it was given.
    gs_.settle();
    take_reports();
    kernel_.trace_event("end", end_fields(end_));
    return report(end_, kernel_, warnings_, opt_);
}

// The program's end: reaped, what it started killed, its last output passed on.
void Server::finish() {
    // The socket closes as the program exits, a moment before it can be reaped; one that
    // closes it and goes on has its grace, and the limits still hold meanwhile.
    int64_t closed = limits_.now();
    while (!prog_.reap(prog_.killed())) {
        watch();
        if (!prog_.killed() && limits_.grace_since(closed)) stop(EndReason::closed);
        if (!prog_.killed()) ::usleep(2000);
    }
    end_.status = prog_.status();
    // What the program started and left behind ends with it.
    end_.others = kill_descendants(prog_.pid());
    kernel_.program_gone();
    wire_.drain(size_t(64) << 20);
    kernel_.finish_text();
}

namespace {

// The model behind the graphics device, recording when asked; nullptr after a one-line
// message when the record file cannot be made.
std::unique_ptr<GsModel> make_model(const Options &o) {
    std::unique_ptr<GsModel> gs = make_gs();
    if (!o.record.empty()) {
        std::string err;
        gs = RecordingGs::create(std::move(gs), o.record, &err);
        if (!gs) {
            std::fprintf(stderr, "ps2sim: record: %s\n",
                         err.empty() ? o.record.c_str() : err.c_str());
            return nullptr;
        }
    }
    if (gs_thread_wanted(o)) gs = std::make_unique<ThreadedGs>(std::move(gs));
    return gs;
}

RecordingGs *recorder_of(GsModel &gs) {
    if (auto *t = dynamic_cast<ThreadedGs *>(&gs)) return dynamic_cast<RecordingGs *>(&t->inner());
    return dynamic_cast<RecordingGs *>(&gs);
}

// Opens the picture files of --png; false after a one-line message. A directory that
// is not there is told now, not when the first picture is due.
bool open_pictures(const Options &o, Pictures &pics) {
    if (o.png.empty()) return true;
    std::string err;
    size_t slash = o.png.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.png.substr(0, slash);
    struct stat st;
    if (dir.find('%') == std::string::npos) {
        if (::stat(dir.c_str(), &st) < 0)
            err = dir + ": " + std::strerror(errno);
        else if (!S_ISDIR(st.st_mode))
            err = dir + ": not a directory";
    }
    if (err.empty() && pics.open(o.png, o.every, &err)) return true;
    std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
    return false;
}

// A file the run writes: -1 when not asked for, -2 after a one-line message.
int open_output(const std::string &path, const char *what) {
    if (path.empty()) return -1;
    // The trace on standard output owns it; the program's goes to standard error.
    int fd = path == "-" ? ::fcntl(1, F_DUPFD_CLOEXEC, 3)
                         : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    std::fprintf(stderr, "ps2sim: %s: %s: %s\n", what, path.c_str(), std::strerror(errno));
    return -2;
}

// The files a run writes, closed at its end.
struct Files {
    int trace = -1, console = -1;
    ~Files() {
        for (int fd : {trace, console})
            if (fd >= 0) ::close(fd);
    }
};

// Writes the record and the last picture; st, or 1 when they fail.
int close_outputs(const Options &o, GsModel &gs, Pictures &pics, int st) {
    gs.settle();
    if (auto *rec = recorder_of(gs); rec && !rec->flush()) {
        std::fprintf(stderr, "ps2sim: record: %s: %s\n", o.record.c_str(),
                     std::strerror(rec->error()));
        st = st ? st : 1;
    }
    std::string err;
    if (!pics.finish(&gs.frame(), &err)) {
        std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
        st = st ? st : 1;
    }
    return st;
}

} // namespace

int run_session(const Options &o) {
    guard_host_output();
    std::vector<ScriptEvent> script;
    std::string err;
    if (!o.script.empty() && !load_script(o.script, script, err)) {
        std::fprintf(stderr, "ps2sim: script: %s\n", err.c_str());
        return 2;
    }
    Files files;
    if ((files.trace = open_output(o.trace, "trace")) == -2) return 2;
    if ((files.console = open_output(o.console_log, "console-log")) == -2) return 2;
    std::unique_ptr<GsModel> gs = make_model(o);
    Pictures pics;
    if (!gs || !open_pictures(o, pics)) return 2;
    Mailbox box;
    Launched l;
    if (int st = launch(o, box, l); st != 0) return st;
    std::unique_ptr<Window> win;
    if (!o.headless && Window::display_named()) {
        win = Window::open(o.program[0], o.gamepad, &err);
        if (!win) std::fprintf(stderr, "ps2sim: window: %s; running headless\n", err.c_str());
    }
    const bool script_end = std::any_of(script.begin(), script.end(), [](const ScriptEvent &e) {
        return e.kind == ScriptEvent::end;
    });
    if (const char *how = Limits::unbounded(win != nullptr, o.frames, o.timeout, script_end))
        std::fputs(how, stderr);
    int st;
    {
        Server s(o, std::move(script), l, files.trace, files.console, *gs, pics, win.get());
        st = s.run();
    }
    drop_bell();
    st = close_outputs(o, *gs, pics, st);
    host_flush_for(500);
    return st;
}

} // namespace ps2sim
