#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "emulator.h"
#include "mailbox.h"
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
    "  --trace FILE    every call as one JSON object a line; -: on standard output (the\n"
    "                  program's standard output then goes to standard error)\n"
    "  --console-log FILE  the text the program writes to consoles, as \"[ttyN] \" lines,\n"
    "                  goes to FILE instead of standard output\n"
    "  --console N     start on virtual console N (1-63); 0: from outside any console\n"
    "  --png PATTERN   write the pictures to files: out/frame%05d.png names each frame by\n"
    "                  its number, a name without a number keeps the last frame\n"
    "  --every K       with a numbered pattern, write every K-th frame only\n"
    "  --record FILE   record everything the GS is given, for ps2sim replay\n"
    "  --headless      no window, even with a display\n"
    "  --gamepad N     the host's game controller plays pad N (0 or 1; default 0)\n"
    "  --timeout S     end the run after S seconds of wall time, as SIGTERM would (exit 124)\n"
    "  --stall S       warn when no vertical blank came for S seconds of wall time\n"
    "                  (default 5; 0: never), naming the program's last calls\n"
    "  --sysroot DIR   libraries of a 32-bit little-endian MIPS program, which runs\n"
    "                  through qemu-mipsel (default /usr/mipsel-linux-gnu)\n"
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
    "SIGINT, SIGTERM or SIGHUP to ps2sim is passed on to the program at once; a program that\n"
    "has not ended 2 s after the signal that ends its run (this one, --frames, --timeout,\n"
    "the scenario's end) is killed with everything it started, and so it is at a second\n"
    "signal. Only the program's first thread is served: calls from its other threads or\n"
    "from processes it forks are refused (EPERM).\n"
    "The program's standard input is /dev/null; what it writes to a console shows as\n"
    "\"[ttyN] \" lines without control sequences. Limits: a packet list of 32 packets of at\n"
    "most 65535 quadwords each (one DMA transfer), else EINVAL; a script of at most 16 MiB\n"
    "in lines of at most 1024 characters; a record file's initial state of 16 MiB.\n"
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
    "consoles in text mode with their settings restored; 1 otherwise; 2 for bad usage or\n"
    "a bad input file;\n"
    "124 when --timeout ended the run.\n";

int usage_error(const std::string &msg) {
    std::fprintf(stderr, "ps2sim: usage: %s (see --help)\n", msg.c_str());
    return 2;
}

// Seconds, as a decimal number from 0 to a year.
bool seconds(const std::string &s, double &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !*end && v >= 0 && v <= 31536000;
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
    if (!rec)
        std::fprintf(stderr, "ps2sim: record: %s\n", err.empty() ? o.record.c_str() : err.c_str());
    return rec;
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

bool close_pictures(Pictures &pics, const Frame &last) {
    std::string err;
    if (pics.finish(&last, &err)) return true;
    std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
    return false;
}

volatile sig_atomic_t g_external = 0; // a signal ps2sim itself received
// The mailbox's bell: a signal to ps2sim rings it, so that a wait on it ends at once.
uint32_t *volatile g_bell = nullptr;

void ring_bell() {
    if (uint32_t *b = g_bell) {
        __atomic_fetch_add(b, ps2sys::wire::kBellSocket, __ATOMIC_RELEASE);
        ::syscall(SYS_futex, b, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
}

void on_signal(int sig) {
    g_external = sig;
    ring_bell();
}

// A process ended (the program, mostly): its socket has closed, to be looked at now.
void on_child(int) {
    int e = errno;
    ring_bell();
    errno = e;
}

// What the program does with signals.
struct Disposition {
    uint64_t ignored = 0, caught = 0;
};

// The start of /proc/PID/NAME, NUL-terminated; false when it cannot be read.
bool read_proc(long pid, const char *name, char *buf, size_t cap) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, cap - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    return true;
}

// A process's state letter and parent, from /proc/PID/stat; 0 when it is gone.
char proc_state(long pid, int *ppid = nullptr) {
    char buf[512];
    if (!read_proc(pid, "stat", buf, sizeof buf)) return 0;
    const char *p = std::strrchr(buf, ')'); // the name may hold anything
    char state = 0;
    int pp = 0;
    if (!p || std::sscanf(p + 1, " %c %d", &state, &pp) != 2) return 0;
    if (ppid) *ppid = pp;
    return state;
}

// A host program's, from its status file (an emulated program's come with its calls).
Disposition disposition(pid_t pid) {
    Disposition d;
    char buf[4096];
    if (!read_proc(pid, "status", buf, sizeof buf)) return d;
    if (const char *p = std::strstr(buf, "SigIgn:")) d.ignored = std::strtoull(p + 7, nullptr, 16);
    if (const char *p = std::strstr(buf, "SigCgt:")) d.caught = std::strtoull(p + 7, nullptr, 16);
    return d;
}

bool default_ignored(int sig) {
    return sig == SIGCHLD || sig == SIGURG || sig == SIGWINCH || sig == SIGCONT;
}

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

const char *call_text(const Call &c) {
    using S = ps2sys::wire::Call;
    if (c.no == S::ioctl_val || c.no == S::ioctl_ptr)
        if (const ps2sys::RequestInfo *ri = ps2sys::request_info(c.a[1])) return ri->name;
    return call_name(c.no);
}

class Server {
  public:
    Server(const Options &o, std::vector<ScriptEvent> script, int sock, Mailbox *box,
           const int (&out)[2], pid_t pid, int trace_fd, int console_fd, GsModel &gs,
           Pictures &pics, Window *win, bool emulated)
        : opt_(o), script_(std::move(script)), sock_(sock), box_(box), out_{out[0], out[1]},
          pid_(pid), served_(pid), mem_(pid), gs_(gs), pics_(pics), win_(win),
          kernel_(KernelConfig{pid, ::getpid(), ::getuid(), o.console, o.trace == "-" ? 2 : 1,
                               console_fd},
                  gs_, mem_),
          emulated_(emulated) {
        if (emulated) mem_.set_guest_base(kGuestBase);
        kernel_.set_trace(trace_fd);
        // Probable mistakes: counted for the report, each one in the trace and the title.
        gs_.set_watcher(&warnings_);
        warnings_.set_sink([this](const char *kind, const std::string &what) {
            kernel_.trace_event("warning", std::string("\"kind\":\"") + kind +
                                               "\",\"what\":" + json_quote(what));
            if (win_) win_->set_warnings(warnings_.total());
        });
        stack_.reserve(64);
        sent_.reserve(16);
    }

    ~Server() { gs_.set_watcher(nullptr); }
    int run();

  private:
    void handle_message();
    void handle_box();
    void serve(const ps2sys::wire::Request &r, bool boxed);
    void malformed(const char *what);
    void wait_any();
    bool socket_news();
    void quiet();
    int wait_input(int timeout_ms);
    void drain(size_t budget);
    void step();
    void watch();
    void fire(const ScriptEvent &e);
    void deliver(int sig, const char *why);
    void send_signal(int sig, const Disposition &d);
    void release_held();
    void end_run(int sig, const char *why);
    void kill_all();
    void stray(pid_t pid, pid_t tid, ps2sys::wire::Call call);
    void reply(uint32_t id, const Outcome &o);
    bool accept_abi(ps2sys::abi::Abi a);
    int signal_program(int sig);
    void stuck(const Pending &p);
    int report(int status);

    const Options &opt_;
    std::vector<ScriptEvent> script_;
    size_t next_ = 0;
    int sock_;
    Mailbox *box_;           // the mailbox, or nullptr: the socket alone
    uint32_t sock_seen_ = 0; // the socket's count on the bell when last looked at
    bool look_ = true;       // look at the socket before waiting on the bell
    bool quiet_ = false;     // the last wait on the bell ran out: nothing came for a while
    unsigned box_calls_ = 0;
    int out_[2]; // the program's standard output and error, read here; -1 at their end
    unsigned messages_ = 0;
    char outbuf_[65536];
    pid_t pid_;
    // The process served: the one that makes the first call, which is pid_ unless a
    // wrapper (a debugger, valgrind) started the program.
    pid_t served_;
    bool served_known_ = false;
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
    // Wall time, which the program's own clock does not measure: the limits on the run.
    int64_t start_ns_ = 0, last_frame_ns_ = 0, last_call_ns_ = 0;
    int64_t end_ns_ = 0; // when the signal that ends the run went out; 0: none yet
    int end_sig_ = 0;
    bool timed_out_ = false, stall_warned_ = false;
    std::string killed_how_; // "killed after SIGTERM: ..." when the grace ran out
    const char *last_calls_[3] = {};
    long strays_ = 0; // calls from other processes or threads, refused
    int status_ = 0;  // the program's wait status, once reaped
    bool reaped_ = false;
    int others_ = 0;         // processes it started, still there at its end
    bool emulated_;          // run by qemu-user: a MIPS program
    bool abi_known_ = false; // its first call named its ABI
    Disposition disp_;       // an emulated program's signal actions, as it last told them
    int held_sig_ = 0;       // a signal for it, until it tells them
    int64_t held_ns_ = 0;
    Warnings warnings_;
};

int64_t mono_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long a program has to end after the signal that ends the run, in wall time.
constexpr int64_t kGraceNs = 2000000000;
constexpr int kGraceS = 2;

// True when the process is stopped (SIGSTOP, SIGTSTP, a tracer).
bool stopped(pid_t pid) {
    char state = proc_state(pid);
    return state == 'T' || state == 't';
}

// Kills what is left of what the program started: its process group, and any process
// that left the group and was handed to ps2sim (the subreaper) when its parent died.
// Returns how many processes were still there.
int kill_descendants(pid_t pgid) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    } // those already gone do not count
    int found = ::kill(-pgid, SIGKILL) == 0 ? 1 : 0;
    pid_t self = ::getpid();
    for (int round = 0; round < 50; ++round) {
        int more = 0;
        if (DIR *d = ::opendir("/proc")) {
            while (dirent *e = ::readdir(d)) {
                char *end;
                long pid = std::strtol(e->d_name, &end, 10);
                if (*end || pid <= 0) continue;
                int ppid = 0;
                char state = proc_state(pid, &ppid);
                if (!state || ppid != self || state == 'Z') continue;
                ::kill(pid_t(pid), SIGKILL);
                ++more;
            }
            ::closedir(d);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        found += more;
        if (!more) break;
        ::usleep(20000);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return found;
}

ps2sys::wire::Reply reply_record(ps2sys::abi::Abi abi, uint32_t id, const Outcome &o) {
    return {id, o.ret < 0 ? ps2sys::abi::errno_out(abi, o.err) : 0, o.ret};
}

void Server::reply(uint32_t id, const Outcome &o) {
    ps2sys::wire::Reply r = reply_record(kernel_.abi(), id, o);
    // The client reads each reply before its next call; a program whose replies pile up
    // does not read its socket, and is not waited for longer than its grace.
    int64_t since = 0;
    for (;;) {
        if (::send(sock_, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return; // the program is gone
        int64_t now = mono_ns();
        if (!since) since = now;
        if (now - since >= kGraceNs) break;
        pollfd pf{sock_, POLLOUT, 0};
        ::poll(&pf, 1, 100);
    }
    std::fprintf(
        stderr,
        "ps2sim: wire: frame %d: the program does not read its replies (none read for %d s); "
        "ending the run\n",
        kernel_.frame(), kGraceS);
    stuck_ = "replies not read";
    kernel_.trace_event("stuck", "");
    kill_all();
}

// True once the process sits in ppoll (its wait for a reply), waiting at most limit_ns of
// wall time.
bool sits_in_ppoll(pid_t pid, int64_t limit_ns) {
    int64_t until = mono_ns() + limit_ns;
    for (;;) {
        char buf[256];
        if (!read_proc(pid, "syscall", buf, sizeof buf)) return false; // gone
        char *end = nullptr;
        long no = std::strtol(buf, &end, 10);
        if (end != buf && no == SYS_ppoll) return true;
        if (mono_ns() >= until) return false;
        ::usleep(200);
    }
}

// A signal to the program. The emulator never blocks SIGSEGV and SIGBUS on the host: one
// that arrives while the program blocks it (between sending a call and its wait) is
// kept in the emulator's own tables, and its wait then never sees it. So an emulated
// program is sent those only once it sits in its wait, where it takes them at once (it
// waits whenever ps2sim sends a signal, except signals a call itself causes; the wait
// for it is bounded). Every signal goes to the thread that runs the program: the
// emulator's helper threads cannot pass one on.
// The emulator also renumbers real-time signals on the way in (qemu 7.2: host signal n >= 36
// reaches the program as n - 2; 34 and 35 are its own), so such a signal is sent as the
// number that arrives as the program's; the program's 32, 33, 63 and 64 cannot arrive.
int Server::signal_program(int sig) {
    if (!emulated_) return ::kill(served_, sig);
    if (sig == SIGSEGV || sig == SIGBUS) sits_in_ppoll(served_, kGraceNs);
    int host = sig;
    if (sig >= 32) {
        host = sig + 2;
        if (sig < 34 || host > 64) {
            std::fprintf(
                stderr,
                "ps2sim: signal: signal %d cannot reach a program run by the emulator (it keeps "
                "real-time signals 32, 33, 63 and 64 of the program for itself)\n",
                sig);
            return -1;
        }
    }
    return int(::syscall(SYS_tgkill, served_, served_, host));
}

void Server::deliver(int sig, const char *why) {
    char f[96];
    std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"%s\"", signal_name(sig), why);
    kernel_.trace_event("signal", f);
    if (std::strcmp(why, "console") != 0) sent_.push_back(sig);
    if (sig == SIGKILL || !emulated_ || stack_.empty()) {
        // Decided before the kill: the program cannot change its actions while it waits.
        send_signal(sig, emulated_ ? disp_ : disposition(served_));
        return;
    }
    // An emulated program's actions are the emulator's from outside: the waiting client
    // is asked for the program's own, and the signal goes out with its answer.
    if (stopped(served_)) ::kill(served_, SIGCONT);
    ps2sys::wire::Reply q{ps2sys::wire::kQuery, 0, 0};
    if (::send(sock_, &q, sizeof q, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        send_signal(sig, disp_);
        return;
    }
    held_sig_ = sig;
    held_ns_ = mono_ns();
    waiting_ = false;
}

void Server::send_signal(int sig, const Disposition &d) {
    uint64_t bit = uint64_t(1) << (sig - 1);
    uint64_t mask = stack_.empty() ? 0 : stack_.back().call.sigmask;
    if (signal_program(sig) < 0) return;
    if (sig != SIGKILL && stopped(served_)) ::kill(served_, SIGCONT);
    if (sig == SIGKILL)
        waiting_ = false;
    else if (mask & bit) {
    } // pending until the program unblocks it
    else if (d.ignored & bit) {
    } else if (d.caught & bit)
        waiting_ = false; // its handler runs; the call's Wake follows
    else if (!default_ignored(sig))
        waiting_ = false; // it dies
}

// The client's answer to a query, or none in time: the held signal goes out.
void Server::release_held() {
    int sig = held_sig_;
    held_sig_ = 0;
    waiting_ = true;
    send_signal(sig, disp_);
}

void Server::fire(const ScriptEvent &e) {
    char f[96];
    std::snprintf(f, sizeof f, "\"line\":%d", e.line);
    switch (e.kind) {
    case ScriptEvent::button:
        kernel_.pad_button(e.pad, e.number, e.value != 0);
        break;
    case ScriptEvent::axis:
        kernel_.pad_axis(e.pad, e.number, e.value);
        break;
    case ScriptEvent::console:
        if (!kernel_.user_switch(e.number)) {
            std::snprintf(f, sizeof f, "\"line\":%d,\"to\":%d", e.line, e.number);
            kernel_.trace_event("switch-refused", f);
            char what[200];
            std::snprintf(what, sizeof what,
                          "a switch to console %d was refused: it is not allocated, or console %d "
                          "in front is in "
                          "graphics mode without process-controlled switching (VT_PROCESS)",
                          e.number, kernel_.front_console());
            warnings_.note(Warning::switch_refused, what);
        }
        break;
    case ScriptEvent::signal:
        deliver(e.number, "script");
        break;
    case ScriptEvent::end:
        end_run(SIGTERM, "end");
        break;
    }
}

// Sends the signal that ends the run, once; the program then has its grace period of
// wall time. A second signal from the user does not wait for it.
void Server::end_run(int sig, const char *why) {
    if (end_sent_) {
        if (std::strcmp(why, "user") == 0 && end_ns_) {
            killed_how_ = std::string("killed after a second signal (") + signal_name(sig) + ")";
            kill_all();
        }
        return;
    }
    end_sent_ = true;
    end_frame_ = kernel_.frame();
    end_ns_ = mono_ns();
    end_sig_ = sig;
    deliver(sig, why);
}

// Kills the program and everything it started; the run ends without waiting for the
// socket to close (a process that escaped may still hold it).
void Server::kill_all() {
    if (!killed_) {
        killed_ = true;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    waiting_ = false;
    gone_ = true;
}

void Server::stray(pid_t pid, pid_t tid, ps2sys::wire::Call call) {
    // A process the program started may call on after the program has ended.
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = gone_ = true;
    if (strays_++) return; // told once; the end report counts them
    char f[96];
    std::snprintf(f, sizeof f, "\"pid\":%d,\"tid\":%d", int(pid), int(tid));
    kernel_.trace_event("refused", f);
    Call c;
    c.no = call;
    if (pid != served_)
        std::fprintf(stderr,
                     "ps2sim: wire: frame %d: process %d, started by the program, made a call "
                     "(%s): refused; "
                     "only the program itself (process %d) is served\n",
                     kernel_.frame(), int(pid), call_text(c), int(served_));
    else
        std::fprintf(
            stderr,
            "ps2sim: wire: frame %d: thread %d of the program made a call (%s): refused; only the "
            "thread ps2sim started is served\n",
            kernel_.frame(), int(tid), call_text(c));
}

// The limits in wall time: a signal to ps2sim, --timeout, the grace after the ending
// signal, and the watchdog for a program that stops drawing.
void Server::watch() {
    int64_t now = mono_ns();
    if (held_sig_ && now - held_ns_ >= kGraceNs) release_held();
    if (g_external) {
        int sig = g_external;
        g_external = 0;
        end_run(sig, "user");
    }
    if (opt_.timeout > 0 && !timed_out_ && now - start_ns_ >= int64_t(opt_.timeout * 1e9)) {
        timed_out_ = true;
        std::fprintf(stderr,
                     "ps2sim: timeout: frame %d: the run reached its limit of %g s; ending it\n",
                     kernel_.frame(), opt_.timeout);
        kernel_.trace_event("timeout", "");
        end_run(SIGTERM, "timeout");
    }
    if (end_ns_ && !killed_ && now - end_ns_ >= kGraceNs) {
        char how[128];
        std::snprintf(how, sizeof how, "killed after %s: the program did not end within %d s",
                      signal_name(end_sig_), kGraceS);
        killed_how_ = how;
        kill_all();
        return;
    }
    if (opt_.stall > 0 && !stall_warned_ && now - last_frame_ns_ >= int64_t(opt_.stall * 1e9)) {
        stall_warned_ = true;
        std::string calls;
        for (const char *c : last_calls_)
            if (c) calls += std::string(calls.empty() ? "" : ", ") + c;
        if (calls.empty()) calls = "none";
        if (now - last_call_ns_ >= int64_t(opt_.stall * 1e9))
            std::fprintf(stderr,
                         "ps2sim: watchdog: frame %d: no call for %g s of wall time (the program "
                         "%s); its last "
                         "calls: %s\n",
                         kernel_.frame(), opt_.stall,
                         stopped(served_) ? "is stopped" : "runs without calling", calls.c_str());
        else
            std::fprintf(stderr,
                         "ps2sim: watchdog: frame %d: no vertical blank for %g s of wall time; the "
                         "last calls: "
                         "%s\n",
                         kernel_.frame(), opt_.stall, calls.c_str());
        kernel_.trace_event("stall", "");
    }
}

void Server::stuck(const Pending &p) {
    char buf[128];
    char line[256];
    std::snprintf(line, sizeof line, "frame %d: %s %s", kernel_.frame(), call_text(p.call),
                  wait_text(p, buf, sizeof buf));
    stuck_ = line;
    std::fprintf(stderr, "ps2sim: clock: %s; ending the run\n", line);
    kernel_.trace_event("stuck", "");
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    waiting_ = false;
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
        ScriptEvent e;
        while (win_->next(e)) {
            fire(e);
            if (!waiting_) return;
        }
        if (win_->closed() && !end_sent_) {
            end_run(SIGHUP, "window");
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
        end_run(SIGTERM, "frames");
        return;
    }
    // A program that outlives its SIGTERM by ten seconds of its time is killed.
    if (end_sent_ && !killed_ && kernel_.frame() >= end_frame_ + 600) {
        killed_ = true;
        std::fprintf(stderr,
                     "ps2sim: end: frame %d: the program is still running 600 frames after "
                     "SIGTERM; killing it\n",
                     kernel_.frame());
        deliver(SIGKILL, "end");
        ::kill(-pid_, SIGKILL);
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
    if (!win_ && !kernel_.clock_ends(top) && next_ >= script_.size() && !opt_.frames &&
        !end_sent_) {
        stuck(top);
        return;
    }
    kernel_.vblank();
    last_frame_ns_ = mono_ns();
    stall_warned_ = false;
    const bool shown = win_ && !win_->closed();
    if (pics_.wants(uint64_t(kernel_.frame())))
        pics_.frame(gs_, uint64_t(kernel_.frame()));
    else if (!shown)
        gs_.picture_unwanted();
    if (shown) {
        win_->pace(kernel_.now_ps());
        win_->present(gs_.frame(), uint64_t(kernel_.frame()));
        win_->poll();
        win_->hold([] { return g_external != 0; }); // ^C still ends a paused run
    }
}

void Server::handle_message() {
    ps2sys::wire::Request r;
    iovec iov{&r, sizeof r};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    ssize_t n = ::recvmsg(sock_, &m, MSG_CMSG_CLOEXEC);
    if (n < 0) {
        if (errno == EINTR) return;
        if (errno == EAGAIN) {
            quiet();
            return;
        }
        gone_ = true;
        return;
    }
    if (n == 0) {
        gone_ = true;
        return;
    }
    pid_t sender = pid_;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cr;
            std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
            sender = cr.pid;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors are not part of the wire: closed unread.
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    if (n == ssize_t(sizeof r) && !(m.msg_flags & MSG_TRUNC) &&
        r.kind == ps2sys::wire::Kind::stray) {
        stray(sender, pid_t(int64_t(r.a[0])),
              r.call < ps2sys::wire::Call::count ? r.call : ps2sys::wire::Call::count);
        return;
    }
    if (!served_known_ && r.kind == ps2sys::wire::Kind::call) {
        served_known_ = true;
        if (sender != pid_) {
            served_ = sender;
            mem_.set_pid(sender);
            kernel_.set_pid(sender);
        }
    }
    if (sender != served_) {
        // Another process writing to the program's socket: never answered, so its replies
        // cannot meet the program's.
        stray(sender, sender,
              r.call < ps2sys::wire::Call::count ? r.call : ps2sys::wire::Call::count);
        return;
    }
    if (n != ssize_t(sizeof r) || (m.msg_flags & MSG_TRUNC) ||
        (r.kind != ps2sys::wire::Kind::call && r.kind != ps2sys::wire::Kind::wake &&
         r.kind != ps2sys::wire::Kind::dispositions) ||
        (r.kind == ps2sys::wire::Kind::call && r.call >= ps2sys::wire::Call::count)) {
        char what[96];
        std::snprintf(what, sizeof what,
                      "a malformed message from the program (%zd bytes, kind %u)",
                      (m.msg_flags & MSG_TRUNC) ? ssize_t(-1) : n, unsigned(r.kind));
        malformed(what);
        return;
    }
    serve(r, false);
}

// Quiet for a while: the program's output may wait in a full pipe, and the program may
// have ended while a process it started holds the socket open.
void Server::quiet() {
    drain(1 << 20);
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = gone_ = true;
}

void Server::malformed(const char *what) {
    std::fprintf(stderr, "ps2sim: wire: %s; ending the run\n", what);
    stuck_ = "malformed message";
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

// A request from the mailbox: only calls come there, and only from the process served,
// known once its first call came by the socket.
void Server::handle_box() {
    ps2sys::wire::Request r = box_->take();
    const char *problem = nullptr;
    if (!served_known_)
        problem = "before the program's first call";
    else if (r.kind != ps2sys::wire::Kind::call)
        problem = "that is not a call";
    else if (r.call >= ps2sys::wire::Call::count)
        problem = "for no known call";
    if (problem) {
        box_->to_socket(); // freed: it is not looked at again
        char what[128];
        std::snprintf(what, sizeof what, "a malformed request in the mailbox %s (kind %u, call %u)",
                      problem, unsigned(r.kind), unsigned(r.call));
        malformed(what);
        return;
    }
    serve(r, true);
}

// True when the socket may hold something new: the bell counted a message since the last
// look, or a look is due.
bool Server::socket_news() {
    uint32_t sock = box_->bell() / ps2sys::wire::kBellSocket;
    if (sock == sock_seen_ && !look_) return false;
    sock_seen_ = sock;
    look_ = false;
    return true;
}

// Waits for the program's next message on the socket or in the mailbox, in the order sent
// (the socket's first: the bell rings after a message is in it). A signal to ps2sim or
// the end of a process rings the bell too, and the wait is bounded so that the
// wall-clock limits act.
void Server::wait_any() {
    uint32_t bell = box_->bell();
    bool quiet = quiet_;
    quiet_ = false;
    if (socket_news()) {
        if (wait_input(0) > 0) {
            look_ = true; // there may be more
            handle_message();
            return;
        }
        if (quiet) {
            // As long as the socket's timeout: a process the program started may still
            // have something to say.
            this->quiet();
            if (gone_) return;
        }
    }
    if (box_->pending()) {
        // Strays from the program's threads are counted now and then, even in a busy run.
        if ((++box_calls_ & 63) == 0) look_ = true;
        handle_box();
        return;
    }
    if (!box_->wait(bell, 100)) look_ = quiet_ = true;
}

void Server::serve(const ps2sys::wire::Request &r, bool boxed) {
    if (!accept_abi(r.abi)) {
        if (boxed) box_->to_socket();
        return;
    }
    last_call_ns_ = mono_ns();
    // Output written before a call that may change where descriptors 1 and 2 lead goes
    // where they led when it was written; the rest now and then, so pipes never fill.
    if (r.kind == ps2sys::wire::Kind::call &&
        (r.call == ps2sys::wire::Call::open || r.call == ps2sys::wire::Call::close ||
         r.call == ps2sys::wire::Call::dup || r.call == ps2sys::wire::Call::fcntl ||
         (++messages_ & 255) == 0))
        drain(1 << 20);
    if (r.kind == ps2sys::wire::Kind::dispositions) {
        disp_.caught = ps2sys::abi::sigmask_in(r.abi, r.caught);
        disp_.ignored = ps2sys::abi::sigmask_in(r.abi, r.ignored);
        if (held_sig_) release_held();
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
    for (int i = 0; i < 3; ++i)
        c.a[i] = r.a[i];
    c.sigmask = ps2sys::abi::sigmask_in(r.abi, r.sigmask);
    last_calls_[0] = last_calls_[1];
    last_calls_[1] = last_calls_[2];
    last_calls_[2] = call_text(c);
    Pending p;
    Outcome o;
    if (kernel_.call(c, p, o)) {
        // Signals the call caused reach the program as it returns from it, sent while it
        // waits on the socket (a mailbox call is told to go there first).
        std::vector<int> &box = kernel_.outbox();
        if (boxed && box.empty()) {
            box_->answer(reply_record(kernel_.abi(), c.id, o));
            return;
        }
        if (boxed) box_->to_socket();
        for (int sig : box) {
            char f[64];
            std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"console\"", signal_name(sig));
            kernel_.trace_event("signal", f);
            signal_program(sig);
        }
        box.clear();
        reply(c.id, o);
    } else {
        stack_.push_back(p);
        waiting_ = true;
        if (boxed) box_->to_socket();
    }
}

// The program's first message names its ABI, which every later one repeats. ps2sim serves
// its own, and MIPS o32 when it started the program through the emulator (only then does
// it know where the program's memory is).
bool Server::accept_abi(ps2sys::abi::Abi a) {
    using ps2sys::abi::Abi;
    const char *problem = nullptr;
    if (abi_known_ && a != kernel_.abi())
        problem = "changes its ABI";
    else if (!ps2sys::abi::served(a))
        problem = "names an ABI ps2sim does not serve";
    else if (emulated_ != (a == Abi::mips_o32 && ps2sys::abi::native() != Abi::mips_o32))
        problem = emulated_
                      ? "runs under the emulator but is not a MIPS o32 build"
                      : "is a MIPS o32 build that ps2sim did not start through qemu-mipsel itself";
    if (problem) {
        std::fprintf(stderr, "ps2sim: wire: the program %s (%s, %u); ending the run\n", problem,
                     ps2sys::abi::name(a), unsigned(a));
        stuck_ = "wrong ABI";
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        gone_ = true;
        return false;
    }
    abi_known_ = true;
    kernel_.set_abi(a);
    return true;
}

// Reads what the program wrote to its standard output and error, up to budget bytes, and
// passes it to where its descriptors lead.
void Server::drain(size_t budget) {
    for (int i = 0; i < 2; ++i) {
        for (size_t got = 0; out_[i] >= 0 && got < budget;) {
            ssize_t n = ::read(out_[i], outbuf_, sizeof outbuf_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break; // nothing more for now
            if (n == 0) {
                ::close(out_[i]);
                out_[i] = -1;
                break;
            }
            size_t k = size_t(n);
            if (emulated_ && i == 1) k = strip_emulator_lines(outbuf_, k);
            kernel_.output(i + 1, outbuf_, k);
            got += size_t(n);
        }
    }
}

// Looks whether the program has something for ps2sim, waiting at most timeout_ms; its
// output is passed on first (it was written before the message that follows it). 1: a
// message to read; 0: output only; -1: nothing.
int Server::wait_input(int timeout_ms) {
    pollfd pf[3] = {{sock_, POLLIN, 0}, {out_[0], POLLIN, 0}, {out_[1], POLLIN, 0}};
    if (::poll(pf, 3, timeout_ms) <= 0) return -1;
    if (pf[1].revents || pf[2].revents) drain(1 << 20);
    return pf[0].revents ? 1 : 0;
}

int Server::run() {
    start_ns_ = last_frame_ns_ = last_call_ns_ = mono_ns();
    while (!gone_) {
        watch();
        if (gone_) break;
        if (waiting_ && !stack_.empty()) {
            // A message while the program waits comes only from a handler of a signal
            // ps2sim did not send, or from its death: looked for now and then, and when
            // the bell says so (the mailbox, a word in memory, at every step). A paced
            // run has time to look at every step.
            bool look = (++steps_ & 63) == 0 || win_;
            if (box_ && socket_news()) look = true;
            if (look && wait_input(0) > 0) {
                look_ = true;
                handle_message();
            } else if (box_ && box_->pending()) {
                handle_box();
            } else {
                step();
            }
        } else if (box_) {
            wait_any();
        } else {
            handle_message();
        }
    }
    int status = status_;
    // The socket closes as the program exits, a moment before it can be reaped; one that
    // closes it and goes on has its grace, and the limits still hold meanwhile.
    int64_t closed = mono_ns();
    while (!reaped_) {
        pid_t w = ::waitpid(pid_, &status, killed_ ? 0 : WNOHANG);
        if (w == pid_ || (w < 0 && errno != EINTR)) break;
        watch();
        if (!killed_ && mono_ns() - closed >= kGraceNs) {
            char how[128];
            std::snprintf(how, sizeof how,
                          "killed: the program closed its connection and did not end within %d s",
                          kGraceS);
            killed_how_ = how;
            kill_all();
        }
        if (!killed_) ::usleep(2000);
    }
    // What the program started and left behind ends with it.
    others_ = kill_descendants(pid_);
    kernel_.program_gone();
    drain(size_t(64) << 20);
    kernel_.finish_text();
    std::string f = WIFEXITED(status)
                        ? "\"status\":" + std::to_string(WEXITSTATUS(status))
                        : std::string("\"signal\":\"") + signal_name(WTERMSIG(status)) + "\"";
    if (!killed_how_.empty()) f += ",\"how\":\"" + killed_how_ + "\"";
    if (timed_out_) f += ",\"timeout\":true";
    kernel_.trace_event("end", f);
    return report(status);
}

int Server::report(int status) {
    bool ok = stuck_.empty();
    int frames = kernel_.frame();
    if (!killed_how_.empty()) {
        std::fprintf(stderr, "ps2sim: end: %s, after %d frames\n", killed_how_.c_str(), frames);
        ok = false;
    } else if (!stuck_.empty()) {
        std::fprintf(stderr, "ps2sim: end: the run was stopped after %d frames\n", frames);
    } else if (WIFEXITED(status)) {
        std::fprintf(stderr, "ps2sim: end: program exited with status %d after %d frames\n",
                     WEXITSTATUS(status), frames);
        ok = WEXITSTATUS(status) == 0;
    } else if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        bool asked = false;
        for (int s : sent_)
            asked |= s == sig;
        if (killed_) asked = false;
        std::fprintf(stderr, "ps2sim: end: program ended by %s%s after %d frames\n",
                     signal_name(sig), asked ? " as asked" : ", which the scenario did not send",
                     frames);
        ok = asked;
    }
    std::fprintf(stderr, "ps2sim: end: %ld calls served\n", calls_);
    if (strays_)
        std::fprintf(stderr, "ps2sim: end: %ld calls from other processes or threads refused\n",
                     strays_);
    if (others_)
        std::fprintf(stderr, "ps2sim: end: processes the program started were still running after "
                             "it ended; killed\n");
    if (long n = warnings_.total())
        std::fprintf(stderr, "ps2sim: end: %ld warning%s\n%s", n, n == 1 ? "" : "s",
                     warnings_.report().c_str());
    bool screen = kernel_.screen_restored();
    for (const ConsoleState &c : kernel_.touched_consoles()) {
        std::string what = c.text ? "text mode" : "left in graphics mode";
        if (c.mode_restored) {
            what += ", switching mode restored";
        } else {
            char b[96];
            std::snprintf(b, sizeof b, ", switching mode %s (relsig %d, acqsig %d) not restored",
                          c.mode.mode == VT_PROCESS ? "VT_PROCESS" : "VT_AUTO", c.mode.relsig,
                          c.mode.acqsig);
            what += b;
        }
        what += screen ? ", screen settings restored" : ", screen settings not restored";
        std::fprintf(stderr, "ps2sim: console %d: %s\n", c.number, what.c_str());
        ok = ok && c.text && c.mode_restored && screen;
    }
    std::fprintf(stderr, "ps2sim: console %d in front (console %d at the start)\n",
                 kernel_.front_console(), kernel_.start_console());
    if (int e = kernel_.console_error()) {
        std::fprintf(stderr, "ps2sim: console-log: %s: %s\n",
                     opt_.console_log.empty() ? "standard output" : opt_.console_log.c_str(),
                     std::strerror(e));
        ok = false;
    }
    if (int e = kernel_.trace_error()) {
        std::fprintf(stderr, "ps2sim: trace: %s: %s\n",
                     opt_.trace == "-" ? "standard output" : opt_.trace.c_str(), std::strerror(e));
        ok = false;
    }
    if (timed_out_) return kExitTimeout;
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
        // A value that looks like an option is a missing value ("--trace --").
        auto need = [&](std::string &out) {
            if (has_val) {
                out = val;
                return out.rfind("--", 0) != 0;
            }
            if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0) return false;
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
            if (!number(s, 1, 0x7fffffff, v))
                return usage_error("--frames '" + s + "' is not a number of frames");
            o.frames = v;
        } else if (a == "--timeout") {
            if (!need(s)) return usage_error("--timeout needs a number of seconds");
            if (!seconds(s, o.timeout) || o.timeout <= 0)
                return usage_error("--timeout '" + s + "' is not a number of seconds above 0");
        } else if (a == "--stall") {
            if (!need(s)) return usage_error("--stall needs a number of seconds");
            if (!seconds(s, o.stall))
                return usage_error("--stall '" + s + "' is not a number of seconds (0: off)");
        } else if (a == "--console") {
            if (!need(s)) return usage_error("--console needs a number");
            if (!number(s, 0, 63, v))
                return usage_error("--console '" + s + "' is not a console 0-63");
            o.console = int(v);
        } else if (a == "--script") {
            if (!need(o.script) || o.script.empty()) return usage_error("--script needs a file");
        } else if (a == "--trace") {
            if (!need(o.trace) || o.trace.empty()) return usage_error("--trace needs a file");
        } else if (a == "--console-log") {
            if (!need(o.console_log) || o.console_log.empty())
                return usage_error("--console-log needs a file");
        } else if (a == "--png") {
            if (!need(o.png) || o.png.empty()) return usage_error("--png needs a file pattern");
        } else if (a == "--every") {
            if (!need(s)) return usage_error("--every needs a number");
            if (!number(s, 1, 0x7fffffff, v))
                return usage_error("--every '" + s + "' is not a number of frames");
            o.every = unsigned(v);
        } else if (a == "--sysroot") {
            if (!need(o.sysroot) || o.sysroot.empty())
                return usage_error("--sysroot needs a directory");
        } else if (a == "--record") {
            if (!need(o.record) || o.record.empty()) return usage_error("--record needs a file");
        } else {
            return usage_error("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    if (o.every != 1 && o.png.empty()) return usage_error("--every needs --png");
    for (; i < argc; ++i)
        o.program.push_back(argv[i]);
    if (o.program.empty()) return usage_error("no program given");
    return -1;
}

int run_session(const Options &o) {
    std::vector<ScriptEvent> script;
    if (!o.script.empty()) {
        std::string err;
        if (!load_script(o.script, script, err)) {
            std::fprintf(stderr, "ps2sim: script: %s\n", err.c_str());
            return 2;
        }
    }
    int trace_fd = -1;
    if (o.trace == "-") {
        // The trace owns standard output; the program's goes to standard error.
        trace_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    } else if (!o.trace.empty()) {
        trace_fd = ::open(o.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (trace_fd < 0) {
            std::fprintf(stderr, "ps2sim: trace: %s: %s\n", o.trace.c_str(), std::strerror(errno));
            return 2;
        }
    }
    int console_fd = -1;
    if (!o.console_log.empty()) {
        console_fd = ::open(o.console_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (console_fd < 0) {
            std::fprintf(stderr, "ps2sim: console-log: %s: %s\n", o.console_log.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    std::unique_ptr<GsModel> gs = make_model(o);
    Pictures pics;
    if (!gs || !open_pictures(o, pics)) return 2;
    // The program's standard output and error come to ps2sim, which shows them where its
    // descriptors lead (the host's output or a console's text); it reads nothing.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) < 0 || ::pipe2(err_pipe, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "ps2sim: launcher: %s\n", std::strerror(errno));
        return 1;
    }
    for (int fd : {out_pipe[0], err_pipe[0]}) {
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); // room for what a frame may print
    }
    int sv[2], ep[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0 ||
        ::pipe2(ep, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "ps2sim: launcher: %s\n", std::strerror(errno));
        return 1;
    }
    // Each call names its sender; a quiet socket still lets the wall-clock limits act.
    int on = 1;
    timeval tick{0, 100000};
    ::setsockopt(sv[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    // Processes the program starts and leaves behind come to ps2sim, which ends them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    // Common calls come through the mailbox; without one (no memfd here) the socket serves.
    Mailbox box;
    if (box.create()) {
        g_bell = box.bell_word();
        struct sigaction ch {};
        ch.sa_handler = on_child;
        ch.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&ch.sa_mask);
        ::sigaction(SIGCHLD, &ch, nullptr);
    }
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
    // A console build runs through the emulator, started here with a fixed guest base.
    std::vector<std::string> command = o.program;
    std::string file = find_program(o.program[0]);
    bool emulated = !file.empty() && is_mips_elf(file);
    if (emulated) {
        std::string err;
        command = emulated_command(o.program, o.sysroot, err);
        if (command.empty()) {
            std::fprintf(stderr, "ps2sim: launcher: cannot run '%s': %s\n", o.program[0].c_str(),
                         err.c_str());
            return 1;
        }
    }
    char guest_base[32];
    std::snprintf(guest_base, sizeof guest_base, "0x%llx",
                  static_cast<unsigned long long>(kGuestBase));
    std::fflush(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "ps2sim: launcher: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        // A session of its own, without the terminal: the terminal's ^C reaches ps2sim,
        // which passes it on; the process group is what ps2sim kills at the end. It dies
        // with ps2sim.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::sigaction(sig, &dfl, nullptr);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
            ::dup2(err_pipe[1], 2) < 0)
            ::_exit(127);
        // The program gets its standard descriptors and the wire, nothing else of ps2sim's.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0)
            for (int d = 3; d < 1024; ++d)
                ::fcntl(d, F_SETFD, FD_CLOEXEC);
        int fd = ::dup(sv[1]); // without close-on-exec
        char num[16];
        std::snprintf(num, sizeof num, "%d", fd);
        ::setenv(ps2sys::wire::kEnv, num, 1);
        if (box.fd() >= 0) {
            std::snprintf(num, sizeof num, "%d", ::dup(box.fd()));
            ::setenv(ps2sys::wire::kMailboxEnv, num, 1);
        }
        if (emulated) {
            ::setenv("QEMU_GUEST_BASE", guest_base, 1);
            // The emulator's core files of the program would land in the current directory.
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        }
        std::vector<char *> args;
        for (const std::string &s : command)
            args.push_back(const_cast<char *>(s.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        int e = errno;
        if (::write(ep[1], &e, sizeof e) < 0) {
        }
        ::_exit(127);
    }
    ::close(sv[1]);
    box.close_fd();
    ::close(ep[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    int e = 0;
    ssize_t n;
    while ((n = ::read(ep[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(ep[0]);
    if (n == ssize_t(sizeof e)) {
        ::waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "ps2sim: launcher: cannot run '%s': %s\n", o.program[0].c_str(),
                     std::strerror(e));
        return 1;
    }
    std::unique_ptr<Window> win;
    if (!o.headless && Window::display_named()) {
        std::string err;
        win = Window::open(o.program[0], o.gamepad, &err);
        if (!win) std::fprintf(stderr, "ps2sim: window: %s; running headless\n", err.c_str());
    }
    const int outs[2] = {out_pipe[0], err_pipe[0]};
    Server s(o, std::move(script), sv[0], box.bell_word() ? &box : nullptr, outs, pid, trace_fd,
             console_fd, *gs, pics, win.get(), emulated);
    int st = s.run();
    g_bell = nullptr;
    if (trace_fd >= 0) ::close(trace_fd);
    if (console_fd >= 0) ::close(console_fd);
    if (auto *rec = dynamic_cast<RecordingGs *>(gs.get()); rec && !rec->flush()) {
        std::fprintf(stderr, "ps2sim: record: %s: %s\n", o.record.c_str(),
                     std::strerror(rec->error()));
        st = st ? st : 1;
    }
    if (!close_pictures(pics, gs->frame())) st = st ? st : 1;
    return st;
}

} // namespace ps2sim
