// The virtual kernel: a call's way from its arrival to its answer, the waits and the clock.
// The devices are in files of their own (devices.h), the process-level calls in
// process.cpp, the trace in trace.cpp and the program's ABI in program.cpp.
#include "ps2sim/kernel.h"

#include <cassert>
#include <fcntl.h>

#include "devices.h"
#include "state.h"

namespace ps2sim {

using Sys = ps2sys::wire::CallCode;

// The table is indexed by the call code's numeric value, and the static_assert keeps it as long as
// Sys::count. Both ioctl codes get the name "ioctl".
const char *call_name(Sys c) {
    static const char *const names[] = {
        "open", "close",  "read",    "write",  "ioctl",   "ioctl",  "fstat",  "stat", "fcntl",
        "dup",  "setsid", "setpgid", "getpid", "getppid", "getuid", "usleep", "pause"};
    static_assert(sizeof names / sizeof names[0] == size_t(Sys::count));
    unsigned i = unsigned(c);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

// The devices array is indexed by an entry's dev number, so its order must follow those numbers.
// gs is built before the constructor body runs, and its constructor sets core.period_ps through
// set_crtmode.
Kernel::State::State(const KernelConfig &cfg, GsModel &g, const Memory &mem)
    : core(cfg, g, mem), stdio(core), consoles(core), events(g), gs(core, events),
      pads(core), devices{&stdio, &null, &consoles, &consoles, &gs, &events, &pads} {
    core.outbox.reserve(16);
    // Descriptors 0-2: the console it was started on, else the host's stdio.
    for (int fd = 0; fd < 3; ++fd) {
        int f = files.new_file();
        OpenFile &of = files.file(f);
        if (cfg.console > 0) {
            of.entry = &tty_entry(cfg.console);
            of.flags = O_RDWR;
        } else {
            of.entry = &host_stdio(fd);
            of.flags = fd == 0 ? O_RDONLY : O_WRONLY;
        }
        of.dev = devices[size_t(of.entry->dev)];
        of.unit = of.entry->unit;
        files.set(fd, f, false);
    }
    // This uses the period the GS device chose for its start-up mode (mode 2, res 1, so
    // 16683333333 ps). The first blank therefore falls about 16.68 ms in.
    core.next_vblank_ps = core.period_ps;
}

Kernel::Kernel(const KernelConfig &cfg, GsModel &gs, const Memory &mem)
    : s_(std::make_unique<State>(cfg, gs, mem)) {}

Kernel::~Kernel() = default;

void Kernel::set_abi(ps2sys::abi::Abi a) {
    s_->core.prog.abi = a;
}
ps2sys::abi::Abi Kernel::abi() const {
    return s_->core.prog.abi;
}
void Kernel::set_pid(pid_t pid) {
    s_->core.cfg.pid = s_->core.pgid = pid;
}

// ------------------------------------------------------------------------------------
// Calls

// A call comes in the program's numbers and is served and traced in the model's; only the
// answer goes back in the program's (its errno by the front, which sends it).
bool Kernel::call(const Syscall &program_call, Pending &p, Outcome &out) {
    State &s = *s_;
    // Reset so that wait fields from an earlier call cannot leak into this one.
    p = Pending{};
    p.call = program_call;
    p.frame = s.core.frame;
    // A call the ABI layer cannot convert is answered at once with EINVAL and still traced.
    if (!s.core.prog.to_model(p.call)) {
        out = fail(EINVAL);
        s.trace(p, out);
        return true;
    }
    const Syscall &c = p.call;
    // Close of an open descriptor is answered here rather than in serve(), so the trace can still
    // name the device before the descriptor goes.
    if (c.no == Sys::close && s.files.at(int(int64_t(c.a[0])))) {
        // Traced while the descriptor still names its device.
        out = {0, 0};
        s.trace(p, out);
        s.files.close(int(int64_t(c.a[0])));
        return true;
    }
    out = s.serve(p);
    // A wait on an open file names it; the front keeps p and polls it until answered.
    assert((p.wait != Wait::event && p.wait != Wait::pad) || s.files.file(p.file).refs > 0);
    // A waiting call is not traced yet; poll() or interrupted() trace it when it ends.
    if (p.wait != Wait::none) return false;
    s.trace(p, out);
    s.core.prog.to_program(c, out);
    return true;
}

// Works on a copy, so asking changes nothing. A usleep of 0 never waits, and reads and ioctls
// defer to the device behind the descriptor; an unknown descriptor cannot wait.
bool Kernel::may_wait(const Syscall &program_call) const {
    const State &s = *s_;
    Syscall c = program_call;
    if (!s.core.prog.to_model(c)) return false; // refused at once
    switch (c.no) {
    case Sys::pause:
        return true;
    case Sys::usleep:
        return c.a[0] != 0;
    case Sys::read:
    case Sys::ioctl_ptr:
    case Sys::ioctl_val: {
        const OpenFile *f = s.files.at(int(int64_t(c.a[0])));
        return f && f->dev->may_wait(c, *f);
    }
    default:
        return false;
    }
}

Outcome Kernel::State::serve(Pending &p) {
    const Syscall &c = p.call;
    int fd = int(int64_t(c.a[0]));
    switch (c.no) {
    case Sys::read:
    case Sys::write:
    case Sys::ioctl_ptr:
    case Sys::ioctl_val: {
        OpenFile *f = files.at(fd);
        if (!f) return fail(EBADF);
        // The device gets p itself, so setting p.wait there is how a read or ioctl turns into a
        // waiting call.
        DeviceCall r{c, *f, files.index(fd), p};
        if (c.no == Sys::read)
            return (f->flags & O_ACCMODE) == O_WRONLY ? fail(EBADF) : f->dev->read(r);
        if (c.no == Sys::write)
            return (f->flags & O_ACCMODE) == O_RDONLY ? fail(EBADF) : f->dev->write(r);
        return f->dev->ioctl(r);
    }
    case Sys::open:
        return open(c);
    case Sys::close:
        return fail(EBADF); // an open one is closed by call()
    case Sys::fstat:
        return fstat(c);
    case Sys::stat:
        return stat(c);
    case Sys::fcntl:
        return fcntl(c);
    case Sys::dup:
        return dup(c);
    case Sys::setsid:
        return setsid();
    case Sys::setpgid:
        return setpgid(c);
    case Sys::getpid:
        return {core.cfg.pid, 0};
    case Sys::getppid:
        return {core.cfg.ppid, 0};
    case Sys::getuid:
        return {long(core.cfg.uid), 0};
    case Sys::usleep:
        return usleep(p);
    case Sys::pause:
        // poll() never finishes a Wait::signal call; only interrupted() ends it, with EINTR.
        p.wait = Wait::signal;
        return {};
    default:
        return fail(ENOSYS);
    }
}

void Kernel::State::trace(const Pending &p, const Outcome &out) {
    if (core.trace.out_fd >= 0) core.trace.call(p, out, core.cfg.pid, core.prog, files);
}

// Wait::console is done once the front console is the one in p.arg. Wait::until is done once the
// clock reaches the deadline. Pause is left to interrupted().
bool Kernel::poll(Pending &p, Outcome &out) {
    State &s = *s_;
    bool done = false;
    switch (p.wait) {
    case Wait::event:
    case Wait::pad: {
        OpenFile &f = s.files.file(p.file);
        if (f.refs == 0) {
            out = fail(EBADF);
            done = true;
        } else {
            done = p.wait == Wait::event ? s.events.ready(p, out) : s.pads.ready(p, out);
        }
        break;
    }
    case Wait::console:
        done = s.consoles.front() == int(p.arg);
        out = {0, 0};
        break;
    case Wait::until:
        done = s.core.now_ps >= p.until_ps;
        out = {0, 0};
        break;
    case Wait::signal:
    case Wait::none:
        break;
    }
    if (done) s.trace(p, out);
    return done;
}

bool Kernel::interrupted(Pending &p, Outcome &out) {
    // Device waits are restarted; sleeps, pause and the console wait end with EINTR.
    if (p.wait == Wait::event || p.wait == Wait::pad) return false;
    out = fail(EINTR);
    s_->trace(p, out);
    return true;
}

// An event wait counts only when the event device says a vertical blank ends it. Console and pad
// waits need outside action.
bool Kernel::clock_ends(const Pending &p) const {
    if (p.wait == Wait::until) return true;
    return p.wait == Wait::event && s_->events.vblank_ends(p);
}

// ------------------------------------------------------------------------------------
// Clock

int Kernel::frame() const {
    return s_->core.frame;
}
int64_t Kernel::now_ps() const {
    return s_->core.now_ps;
}
int64_t Kernel::next_vblank_ps() const {
    return s_->core.next_vblank_ps;
}

// The clock jumps to the blank's exact time and the next blank is set one period later. With
// 16683333333 ps, blanks fall at 16.683 ms, then 33.367 ms.
void Kernel::vblank() {
    Core &c = s_->core;
    c.now_ps = c.next_vblank_ps;
    c.next_vblank_ps += c.period_ps;
    ++c.frame;
    c.gs.vblank();
    s_->events.vblank();
}

void Kernel::advance_to(int64_t t) {
    Core &c = s_->core;
    // Moves only forward and only to a time strictly before the next blank. With now at 0 and next
    // at 16683333333, a t of 20000000000 is ignored, and vblank() must be called to pass it.
    if (t > c.now_ps && t < c.next_vblank_ps) c.now_ps = t;
    assert(c.now_ps <= c.next_vblank_ps); // the clock never passes a blank unseen
}

// ------------------------------------------------------------------------------------
// The user, the front and the end report

void Kernel::pad_button(int pad, int button, bool down) {
    s_->pads.button(pad, button, down);
}
void Kernel::pad_axis(int pad, int axis, int value) {
    s_->pads.axis(pad, axis, value);
}
bool Kernel::user_switch(int console) {
    return s_->consoles.user_switch(console);
}

std::vector<int> &Kernel::outbox() {
    return s_->core.outbox;
}
void Kernel::program_gone() {
    s_->core.alive = false;
}

void Kernel::output(int fd, const char *p, size_t n) {
    // Text for a descriptor the program has closed is dropped.
    if (OpenFile *f = s_->files.at(fd)) f->dev->emit(*f, p, n);
}

void Kernel::finish_text() {
    s_->consoles.finish();
    s_->stdio.finish();
}

int Kernel::console_error() const {
    return s_->consoles.error();
}
int Kernel::output_error(int *unit) const {
    if (unit) *unit = s_->stdio.error_unit();
    return s_->stdio.error();
}

void Kernel::set_trace(int fd) {
    // The trace is written only while this is non-negative, so a negative fd turns it off.
    s_->core.trace.out_fd = fd;
}
void Kernel::set_interrupt(bool (*interrupted)(void *), void *arg) {
    s_->core.interrupted = interrupted;
    s_->core.interrupt_arg = arg;
}
void Kernel::trace_event(const char *kind, const std::string &fields) {
    s_->core.trace.event(s_->core.frame, kind, fields);
}
int Kernel::trace_error() const {
    return s_->core.trace.err;
}

std::vector<ConsoleState> Kernel::touched_consoles() const {
    return s_->consoles.touched();
}
bool Kernel::screen_restored() const {
    return s_->gs.screen_restored();
}
int Kernel::front_console() const {
    return s_->consoles.front();
}
int Kernel::start_console() const {
    return s_->consoles.start();
}

} // namespace ps2sim
