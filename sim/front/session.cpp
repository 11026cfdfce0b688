#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pictures.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_model.h"
#include "ps2sim/gs_record.h"
#include "ps2sim/gs_watch.h"
#include "ps2sim/kernel.h"
#include "ps2sys/requests.h"
#include "ps2sys/wire.h"
#include "script.h"
#include "window.h"

namespace ps2sim {

namespace {

const char kUsage[] =
    "usage: ps2sim [options] -- PROGRAM [ARGS...]\n"
    "       ps2sim replay FILE [--png PATTERN [--every K]] [--from N] [--to M] [--headless]\n"
    "       ps2sim dump FILE [--frame N | --from N --to M] [--json]\n"
    "       ps2sim --version\n"
    "Runs PROGRAM on the virtual console: its kernel calls are served here, time passes\n"
    "only while it waits, and the run ends with a report on stderr.\n"
    "  --frames N      end the run after N vertical blanks (SIGTERM, as a user's kill)\n"
    "  --script FILE   scenario: pad input, console switches, signals, keyed by frame\n"
    "  --trace FILE    every call as one JSON object a line\n"
    "  --console N     start on virtual console N (1-63); 0: from outside any console\n"
    "  --png PATTERN   write the pictures to files: out/frame%05d.png names each frame by\n"
    "                  its number, a name without a number keeps the last frame\n"
    "  --every K       with a numbered pattern, write every K-th frame only\n"
    "  --record FILE   record everything the GS is given, for ps2sim replay\n"
    "  --headless      no window, even with a display\n"
    "  --gamepad N     the host's game controller plays pad N (0 or 1; default 0)\n"
    "  --help          this text\n"
    "  --version       the release of ps2sim\n"
    "With a display (DISPLAY or WAYLAND_DISPLAY naming a server that answers) and without\n"
    "--headless, the picture shows in a window, paced to the wall clock at the mode's\n"
    "vertical rate, and the host plays\n"
    "the pads (keys act at the next vertical blank, as a script line for that frame would):\n"
    "  arrow keys          pad 0 axes 0 and 1, full deflection\n"
    "  0-9, Q W E R T Y    pad 0 buttons 0-9, 10-15\n"
    "  Escape              pad 0 button 8 (the demo's quit)\n"
    "  Alt+F1..Alt+F12     bring console 1-12 to the front\n"
    "  F12                 screenshot ps2sim-NNNNNN.png (NNNNNN: the frame) in the current\n"
    "                      directory\n"
    "  game controller     left stick and d-pad axes 0/1; A B X Y 0-3, shoulders 4 5,\n"
    "                      triggers 6 7, Back 8, Start 9, stick clicks 14 15\n"
    "  Space, Pause        pause (the program waits in its next vertical blank) and go on\n"
    "  N                   while paused: one frame more\n"
    "Closing the window hangs up on the program (SIGHUP). The title counts the warnings.\n"
    "replay renders a record file again (--record) without the program: in the window\n"
    "when a display answers and no --png is given, else to PNG files; --from/--to pick\n"
    "pictures by number (picture N is the one of vertical blank N, as in the live run).\n"
    "dump prints a record file as the GS takes it apart: per frame (the vertical blanks\n"
    "before it, as the trace's \"frame\") each packet's GIF tags, every register write by\n"
    "name with its fields, privileged register writes, mode sets, and the warnings;\n"
    "--json: one JSON object a line.\n"
    "Warnings (probable mistakes: a write to an undefined register, IMAGE data with no\n"
    "transfer, data after EOP, a packet without EOP, a primitive outside the drawing area,\n"
    "a refused console switch) are counted in the end report with the first of each kind,\n"
    "and each is an \"event\":\"warning\" line of the trace.\n"
    "Exit status: 0 when the program exited with 0 or was ended as asked and left its\n"
    "consoles in text mode with their settings restored; 1 otherwise; 2 for bad usage.\n";

int usage_error(const std::string &msg) {
    std::fprintf(stderr, "ps2sim: usage: %s (see --help)\n", msg.c_str());
    return 2;
}

bool number(const std::string &s, long lo, long hi, long &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return !*end && !errno && v >= lo && v <= hi;
}

// The model behind the graphics device, recording when asked; nullptr after a one-line
// message when the record file cannot be made.
std::unique_ptr<GsModel> make_model(const Options &o) {
    std::unique_ptr<GsModel> gs = make_gs();
    if (o.record.empty()) return gs;
    std::string err;
    std::unique_ptr<GsModel> rec = RecordingGs::create(std::move(gs), o.record, &err);
    if (!rec) std::fprintf(stderr, "ps2sim: record: %s\n", err.empty() ? o.record.c_str() : err.c_str());
    return rec;
}

// Opens the picture files of --png; false after a one-line message.
bool open_pictures(const Options &o, Pictures &pics) {
    if (o.png.empty()) return true;
    std::string err;
    if (pics.open(o.png, o.every, &err)) return true;
    std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
    return false;
}

bool close_pictures(Pictures &pics, const Frame &last) {
    std::string err;
    if (pics.finish(&last, &err)) return true;
    std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
    return false;
}

volatile sig_atomic_t g_external = 0; // a signal ps2sim itself received

void on_signal(int sig) { g_external = sig; }

// What the program does with a signal, from its status file.
struct Disposition {
    uint64_t ignored = 0, caught = 0;
};

Disposition disposition(pid_t pid) {
    Disposition d;
    char path[64], buf[4096];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return d;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return d;
    buf[n] = 0;
    if (const char *p = std::strstr(buf, "SigIgn:")) d.ignored = std::strtoull(p + 7, nullptr, 16);
    if (const char *p = std::strstr(buf, "SigCgt:")) d.caught = std::strtoull(p + 7, nullptr, 16);
    return d;
}

bool default_ignored(int sig) { return sig == SIGCHLD || sig == SIGURG || sig == SIGWINCH || sig == SIGCONT; }

const char *wait_text(const Pending &p, char *buf, size_t n) {
    switch (p.wait) {
    case Wait::signal: return "waits for a signal that nothing will send";
    case Wait::console: std::snprintf(buf, n, "waits for console %u, which nothing will bring to the front", p.arg); return buf;
    case Wait::event: std::snprintf(buf, n, "waits for event 0x%x, which nothing will raise", p.arg); return buf;
    case Wait::pad: return "waits for pad input that the scenario never gives";
    default: return "waits for nothing that can happen";
    }
}

const char *call_text(const Call &c) {
    using S = ps2sys::wire::Call;
    switch (c.no) {
    case S::pause: return "pause";
    case S::usleep: return "usleep";
    case S::read: return "read";
    case S::ioctl_val:
    case S::ioctl_ptr:
        if (const ps2sys::RequestInfo *ri = ps2sys::request_info(c.a[1])) return ri->name;
        return "ioctl";
    default: return "a call";
    }
}

class Server {
  public:
    Server(const Options &o, std::vector<ScriptEvent> script, int sock, pid_t pid, int trace_fd,
           GsModel &gs, Pictures &pics, Window *win)
        : opt_(o), script_(std::move(script)), sock_(sock), pid_(pid), mem_(pid), gs_(gs), pics_(pics), win_(win),
          kernel_(KernelConfig{pid, ::getpid(), ::getuid(), o.console}, gs_, mem_) {
        kernel_.set_trace(trace_fd);
        // Probable mistakes: counted for the report, each one in the trace and the title.
        gs_.set_watcher(&warnings_);
        warnings_.set_sink([this](const char *kind, const std::string &what) {
            kernel_.trace_event("warning", std::string("\"kind\":\"") + kind + "\",\"what\":" + json_quote(what));
            if (win_) win_->set_warnings(warnings_.total());
        });
        stack_.reserve(64);
        sent_.reserve(16);
    }

    ~Server() { gs_.set_watcher(nullptr); }
    int run();

  private:
    void handle_message();
    void step();
    void fire(const ScriptEvent &e);
    void deliver(int sig, const char *why);
    void reply(uint32_t id, const Outcome &o);
    void stuck(const Pending &p);
    int report(int status);

    const Options &opt_;
    std::vector<ScriptEvent> script_;
    size_t next_ = 0;
    int sock_;
    pid_t pid_;
    Memory mem_;
    GsModel &gs_;
    Pictures &pics_;
    Window *win_; // a live run's window, or nullptr
    Kernel kernel_;
    std::vector<Pending> stack_; // calls waiting, innermost last
    bool waiting_ = false;       // the program waits in the innermost one
    bool gone_ = false;
    bool end_sent_ = false, killed_ = false;
    int end_frame_ = 0;
    std::vector<int> sent_; // signals the scenario sent
    std::string stuck_;
    long calls_ = 0;
    unsigned steps_ = 0;
    Warnings warnings_;
};

void Server::reply(uint32_t id, const Outcome &o) {
    ps2sys::wire::Reply r{id, o.ret < 0 ? o.err : 0, o.ret};
    while (::send(sock_, &r, sizeof r, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

void Server::deliver(int sig, const char *why) {
    // Decided before the kill: the program cannot change its actions while it waits.
    Disposition d = disposition(pid_);
    uint64_t bit = uint64_t(1) << (sig - 1);
    uint64_t mask = stack_.empty() ? 0 : stack_.back().call.sigmask;
    char f[96];
    std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"%s\"", signal_name(sig), why);
    kernel_.trace_event("signal", f);
    if (std::strcmp(why, "console") != 0) sent_.push_back(sig);
    if (::kill(pid_, sig) < 0) return;
    if (sig == SIGKILL) waiting_ = false;
    else if (mask & bit) {} // pending until the program unblocks it
    else if (d.ignored & bit) {}
    else if (d.caught & bit) waiting_ = false; // its handler runs; the call's Wake follows
    else if (!default_ignored(sig)) waiting_ = false; // it dies
}

void Server::fire(const ScriptEvent &e) {
    char f[96];
    std::snprintf(f, sizeof f, "\"line\":%d", e.line);
    switch (e.kind) {
    case ScriptEvent::button: kernel_.pad_button(e.pad, e.number, e.value != 0); break;
    case ScriptEvent::axis: kernel_.pad_axis(e.pad, e.number, e.value); break;
    case ScriptEvent::console:
        if (!kernel_.user_switch(e.number)) {
            std::snprintf(f, sizeof f, "\"line\":%d,\"to\":%d", e.line, e.number);
            kernel_.trace_event("switch-refused", f);
            char what[200];
            std::snprintf(what, sizeof what,
                          "a switch to console %d was refused: it is not allocated, or console %d in front is in "
                          "graphics mode without process-controlled switching (VT_PROCESS)",
                          e.number, kernel_.front_console());
            warnings_.note(Warning::switch_refused, what);
        }
        break;
    case ScriptEvent::signal: deliver(e.number, "script"); break;
    case ScriptEvent::end:
        if (!end_sent_) {
            end_sent_ = true;
            end_frame_ = kernel_.frame();
            deliver(SIGTERM, "end");
        }
        break;
    }
}

void Server::stuck(const Pending &p) {
    char buf[128];
    char line[256];
    std::snprintf(line, sizeof line, "frame %d: %s %s", kernel_.frame(), call_text(p.call), wait_text(p, buf, sizeof buf));
    stuck_ = line;
    std::fprintf(stderr, "ps2sim: clock: %s; ending the run\n", line);
    kernel_.trace_event("stuck", "");
    ::kill(pid_, SIGKILL);
    waiting_ = false;
}

// One thing while the program waits: a due scenario event, a queued signal, the end of
// the run, the answer to its call, or the clock moving on.
void Server::step() {
    if (g_external) {
        int sig = g_external;
        g_external = 0;
        deliver(sig, "user");
        return;
    }
    while (next_ < script_.size() && script_[next_].frame <= kernel_.frame()) {
        fire(script_[next_++]);
        if (!waiting_) return;
    }
    if (win_) {
        // The host's keys and controllers: as script lines for this frame.
        ScriptEvent e;
        while (win_->next(e)) {
            fire(e);
            if (!waiting_) return;
        }
        if (win_->closed() && !end_sent_) {
            end_sent_ = true;
            end_frame_ = kernel_.frame();
            deliver(SIGHUP, "window");
            return;
        }
    }
    std::vector<int> &box = kernel_.outbox();
    while (!box.empty()) {
        int sig = box.front();
        box.erase(box.begin());
        deliver(sig, "console");
        if (!waiting_) return;
    }
    if (opt_.frames && kernel_.frame() >= opt_.frames && !end_sent_) {
        end_sent_ = true;
        end_frame_ = kernel_.frame();
        deliver(SIGTERM, "frames");
        return;
    }
    // A program that outlives its SIGTERM by ten seconds of its time is killed.
    if (end_sent_ && !killed_ && kernel_.frame() >= end_frame_ + 600) {
        killed_ = true;
        std::fprintf(stderr, "ps2sim: end: frame %d: the program is still running 600 frames after SIGTERM; killing it\n",
                     kernel_.frame());
        deliver(SIGKILL, "end");
        return;
    }
    Pending &top = stack_.back();
    Outcome o;
    if (kernel_.poll(top, o)) {
        uint32_t id = top.call.id;
        stack_.pop_back();
        waiting_ = false;
        reply(id, o);
        return;
    }
    if (top.wait == Wait::until && top.until_ps < kernel_.next_vblank_ps()) {
        kernel_.advance_to(top.until_ps);
        return;
    }
    // With a window the user can still end any wait.
    if (!win_ && !kernel_.clock_ends(top) && next_ >= script_.size() && !opt_.frames && !end_sent_) {
        stuck(top);
        return;
    }
    kernel_.vblank();
    pics_.frame(gs_.frame(), uint64_t(kernel_.frame()));
    if (win_ && !win_->closed()) {
        win_->pace(kernel_.now_ps());
        win_->present(gs_.frame(), uint64_t(kernel_.frame()));
        win_->poll();
        win_->hold([] { return g_external != 0; }); // ^C still ends a paused run
    }
}

void Server::handle_message() {
    ps2sys::wire::Request r;
    ssize_t n = ::recv(sock_, &r, sizeof r, 0);
    if (n < 0) {
        if (errno == EINTR) return;
        gone_ = true;
        return;
    }
    if (n == 0) {
        gone_ = true;
        return;
    }
    if (n != ssize_t(sizeof r) || (r.kind != ps2sys::wire::Kind::call && r.kind != ps2sys::wire::Kind::wake) ||
        (r.kind == ps2sys::wire::Kind::call && r.call >= ps2sys::wire::Call::count)) {
        std::fprintf(stderr, "ps2sim: wire: a malformed message from the program; ending the run\n");
        stuck_ = "malformed message";
        ::kill(pid_, SIGKILL);
        return;
    }
    if (r.kind == ps2sys::wire::Kind::wake) {
        // A handler ran while the call waited; a Wake for a call already answered is stale.
        if (stack_.empty() || stack_.back().call.id != r.id) return;
        Outcome o;
        if (kernel_.interrupted(stack_.back(), o)) {
            stack_.pop_back();
            waiting_ = false;
            reply(r.id, o);
        } else {
            waiting_ = true;
        }
        return;
    }
    ++calls_;
    Call c;
    c.id = r.id;
    c.no = r.call;
    for (int i = 0; i < 3; ++i) c.a[i] = r.a[i];
    c.sigmask = r.sigmask;
    Pending p;
    Outcome o;
    if (kernel_.call(c, p, o)) {
        // Signals the call caused reach the program as it returns from it.
        std::vector<int> &box = kernel_.outbox();
        for (int sig : box) {
            char f[64];
            std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"console\"", signal_name(sig));
            kernel_.trace_event("signal", f);
            ::kill(pid_, sig);
        }
        box.clear();
        reply(c.id, o);
    } else {
        stack_.push_back(p);
        waiting_ = true;
    }
}

int Server::run() {
    while (!gone_) {
        if (waiting_ && !stack_.empty()) {
            // A message while the program waits comes only from a handler of a signal
            // ps2sim did not send, or from its death: looked for now and then.
            pollfd pf{sock_, POLLIN, 0};
            // A paced run has time to look at every step.
            if (((++steps_ & 63) == 0 || win_) && ::poll(&pf, 1, 0) > 0) handle_message();
            else step();
        } else {
            handle_message();
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    kernel_.program_gone();
    kernel_.trace_event("end", WIFEXITED(status) ? "\"status\":" + std::to_string(WEXITSTATUS(status))
                                                 : std::string("\"signal\":\"") + signal_name(WTERMSIG(status)) + "\"");
    return report(status);
}

int Server::report(int status) {
    bool ok = stuck_.empty();
    int frames = kernel_.frame();
    if (!stuck_.empty()) {
        std::fprintf(stderr, "ps2sim: end: the run was stopped after %d frames\n", frames);
    } else if (WIFEXITED(status)) {
        std::fprintf(stderr, "ps2sim: end: program exited with status %d after %d frames\n", WEXITSTATUS(status), frames);
        ok = WEXITSTATUS(status) == 0;
    } else if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        bool asked = false;
        for (int s : sent_) asked |= s == sig;
        if (killed_) asked = false;
        std::fprintf(stderr, "ps2sim: end: program ended by %s%s after %d frames\n", signal_name(sig),
                     asked ? " as asked" : ", which the scenario did not send", frames);
        ok = asked;
    }
    std::fprintf(stderr, "ps2sim: end: %ld calls served\n", calls_);
    if (long n = warnings_.total())
        std::fprintf(stderr, "ps2sim: end: %ld warning%s\n%s", n, n == 1 ? "" : "s", warnings_.report().c_str());
    bool screen = kernel_.screen_restored();
    for (const ConsoleState &c : kernel_.touched_consoles()) {
        std::string what = c.text ? "text mode" : "left in graphics mode";
        if (c.mode_restored) {
            what += ", switching mode restored";
        } else {
            char b[96];
            std::snprintf(b, sizeof b, ", switching mode %s (relsig %d, acqsig %d) not restored",
                          c.mode.mode == VT_PROCESS ? "VT_PROCESS" : "VT_AUTO", c.mode.relsig, c.mode.acqsig);
            what += b;
        }
        what += screen ? ", screen settings restored" : ", screen settings not restored";
        std::fprintf(stderr, "ps2sim: console %d: %s\n", c.number, what.c_str());
        ok = ok && c.text && c.mode_restored && screen;
    }
    std::fprintf(stderr, "ps2sim: console %d in front (console %d at the start)\n", kernel_.front_console(),
                 kernel_.start_console());
    return ok ? 0 : 1;
}

} // namespace

int parse_options(int argc, char **argv, Options &o) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.rfind("--", 0) != 0) break; // the program
        std::string val;
        bool has_val = false;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            val = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_val = true;
        }
        auto need = [&](std::string &out) {
            if (has_val) {
                out = val;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        long v;
        std::string s;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--headless" && !has_val) {
            o.headless = true;
        } else if (a == "--gamepad") {
            if (!need(s)) return usage_error("--gamepad needs a pad number");
            if (!number(s, 0, 1, v)) return usage_error("--gamepad '" + s + "' is not pad 0 or 1");
            o.gamepad = int(v);
        } else if (a == "--frames") {
            if (!need(s)) return usage_error("--frames needs a number");
            if (!number(s, 1, 0x7fffffff, v)) return usage_error("--frames '" + s + "' is not a number of frames");
            o.frames = v;
        } else if (a == "--console") {
            if (!need(s)) return usage_error("--console needs a number");
            if (!number(s, 0, 63, v)) return usage_error("--console '" + s + "' is not a console 0-63");
            o.console = int(v);
        } else if (a == "--script") {
            if (!need(o.script) || o.script.empty()) return usage_error("--script needs a file");
        } else if (a == "--trace") {
            if (!need(o.trace) || o.trace.empty()) return usage_error("--trace needs a file");
        } else if (a == "--png") {
            if (!need(o.png) || o.png.empty()) return usage_error("--png needs a file pattern");
        } else if (a == "--every") {
            if (!need(s)) return usage_error("--every needs a number");
            if (!number(s, 1, 0x7fffffff, v)) return usage_error("--every '" + s + "' is not a number of frames");
            o.every = unsigned(v);
        } else if (a == "--record") {
            if (!need(o.record) || o.record.empty()) return usage_error("--record needs a file");
        } else {
            return usage_error("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    for (; i < argc; ++i) o.program.push_back(argv[i]);
    if (o.program.empty()) return usage_error("no program given");
    return -1;
}

int run_session(const Options &o) {
    std::vector<ScriptEvent> script;
    if (!o.script.empty()) {
        std::ifstream in(o.script);
        if (!in) {
            std::fprintf(stderr, "ps2sim: script: %s: %s\n", o.script.c_str(), std::strerror(errno));
            return 2;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string err;
        if (!parse_script(o.script, ss.str(), script, err)) {
            std::fprintf(stderr, "ps2sim: script: %s\n", err.c_str());
            return 2;
        }
    }
    int trace_fd = -1;
    if (!o.trace.empty()) {
        trace_fd = ::open(o.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (trace_fd < 0) {
            std::fprintf(stderr, "ps2sim: trace: %s: %s\n", o.trace.c_str(), std::strerror(errno));
            return 2;
        }
    }
    std::unique_ptr<GsModel> gs = make_model(o);
    Pictures pics;
    if (!gs || !open_pictures(o, pics)) return 2;
    int sv[2], ep[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0 || ::pipe2(ep, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "ps2sim: launcher: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    // A trace piped into a reader that stops early must not end the run.
    ::signal(SIGPIPE, SIG_IGN);
    // The program and its kernel run in turn, never together: on one processor a call
    // is a plain switch from one to the other, while across two every call pays for
    // waking the other processor.
    int cpu = ::sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    std::fflush(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "ps2sim: launcher: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        // Its own process group: the terminal's ^C reaches ps2sim, which passes it on at
        // a moment the clock knows. It dies with ps2sim.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
        int fd = ::dup(sv[1]); // without close-on-exec
        char num[16];
        std::snprintf(num, sizeof num, "%d", fd);
        ::setenv(ps2sys::wire::kEnv, num, 1);
        std::vector<char *> args;
        for (const std::string &s : o.program) args.push_back(const_cast<char *>(s.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        int e = errno;
        if (::write(ep[1], &e, sizeof e) < 0) {}
        ::_exit(127);
    }
    ::close(sv[1]);
    ::close(ep[1]);
    int e = 0;
    ssize_t n;
    while ((n = ::read(ep[0], &e, sizeof e)) < 0 && errno == EINTR) {}
    ::close(ep[0]);
    if (n == ssize_t(sizeof e)) {
        ::waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "ps2sim: launcher: cannot run '%s': %s\n", o.program[0].c_str(), std::strerror(e));
        return 1;
    }
    std::unique_ptr<Window> win;
    if (!o.headless && Window::display_named()) {
        std::string err;
        win = Window::open(o.program[0], o.gamepad, &err);
        if (!win) std::fprintf(stderr, "ps2sim: window: %s; running headless\n", err.c_str());
    }
    Server s(o, std::move(script), sv[0], pid, trace_fd, *gs, pics, win.get());
    int st = s.run();
    if (trace_fd >= 0) ::close(trace_fd);
    if (!close_pictures(pics, gs->frame())) st = st ? st : 1;
    return st;
}

} // namespace ps2sim
