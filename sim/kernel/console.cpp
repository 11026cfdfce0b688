// The virtual consoles, with the Linux kernel's rules: who may switch, the
// process-controlled mode (the owner's VT_RELDISP ends a switch away), keyboard mode, and
// the text a program writes to one.
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <string>

#include "devices.h"
#include "write_all.h"

namespace ps2sim {

using Sys = ps2sys::wire::CallCode;

// One slot more than there are consoles, so console n lives at index n and slot 0 stays unused.
Consoles::Consoles(Core &core) : core_(core), vcs_(kConsoles + 1) {
    for (int n = 1; n <= kConsoles; ++n)
        vcs_[size_t(n)].text = PlainText("[tty" + std::to_string(n) + "] ");
    // Consoles 1-6 run logins; the one in front belongs to the user.
    const KernelConfig &cfg = core.cfg;
    // A zero or negative console setting puts console 1 in front.
    fg_ = cfg.console > 0 ? cfg.console : 1;
    // Kept so open() can treat the starting console as another session's terminal.
    start_fg_ = fg_;
    // Counting an open on each login console keeps VT_OPENQRY from ever reporting consoles 1-6
    // free.
    for (int n = 1; n <= 6; ++n) {
        vcs_[size_t(n)].allocated = true;
        vcs_[size_t(n)].opens = 1;
    }
    Vc &front = vcs_[size_t(fg_)];
    front.allocated = true;
    // Whoever started the program keeps it open; a program started on it also holds it
    // as descriptors 0-2, three open files that each close on their own.
    front.opens = cfg.console > 0 ? 4 : 1;
    front.owner = cfg.uid;
}

// The end report compares with what the console was before the program first touched it.
void Consoles::touch(Vc &v) {
    // Only the first touch saves kd and mode, so the end report compares with the state before the
    // program's first call.
    if (v.touched) return;
    v.touched = true;
    v.kd0 = v.kd;
    v.mode0 = v.mode;
}

void Consoles::open(OpenFile &f, int) {
    // /dev/console is bound to whichever console is in front when opened; later switches do not
    // move it.
    if (f.entry->dev == Dev::console) f.unit = fg_;
    Vc &v = vcs_[size_t(f.unit)];
    touch(v);
    v.allocated = true;
    ++v.opens;
    // A session leader without a terminal takes the console it opens, unless it is
    // /dev/console or another session's terminal.
    bool others = f.unit <= 6 || f.unit == start_fg_;
    if (f.entry->dev == Dev::tty && core_.sid == core_.cfg.pid && core_.ctty == 0 &&
        !(f.flags & O_NOCTTY) && !others)
        core_.ctty = f.unit;
}

void Consoles::release(OpenFile &f, int) {
    // Units 0 and below are never counted.
    if (f.unit > 0) --vcs_[size_t(f.unit)].opens;
}

bool Consoles::may_wait(const Syscall &c, const OpenFile &f) const {
    // Writes never wait; an ioctl waits only for VT_WAITACTIVE on a console not yet in front.
    if (c.no == Sys::read) return !(f.flags & O_NONBLOCK);
    if (c.no == Sys::write || c.a[1] != VT_WAITACTIVE) return false;
    return int64_t(c.a[2]) != fg_;
}

Outcome Consoles::read(DeviceCall &r) {
    if (r.f.flags & O_NONBLOCK) return fail(EAGAIN);
    // Without input the read can end only by a signal.
    r.pending.wait = Wait::signal; // nobody types on a virtual console
    return {};
}

void Consoles::put_text(const std::string &s) {
    // After the first failed write, console text is dropped and err_ keeps that errno.
    if (s.empty() || err_) return;
    if (int e = write_all(core_.cfg.console_fd, s.data(), s.size())) err_ = e;
}

int Consoles::emit(OpenFile &f, const char *p, size_t n) {
    // The console's text filter turns the bytes into prefixed lines in buf_; the result is 0 even
    // when the host write failed, so the program's write still counts as done.
    if (f.unit > 0) {
        buf_.clear();
        vcs_[size_t(f.unit)].text.feed(p, n, buf_);
        put_text(buf_);
    }
    return 0;
}

void Consoles::finish() {
    buf_.clear();
    // Flushes every console's unfinished line, slot 0 included, in one write.
    for (Vc &v : vcs_)
        v.text.flush(buf_);
    put_text(buf_);
}

void Consoles::stat(const OpenFile &f, ps2sys::wire::Stat &st) const {
    Device::stat(f, st);
    if (f.entry->dev != Dev::tty) return;
    // A tty node shows its console's owner and group 5; /dev/console keeps the device's base stat.
    st.uid = vcs_[size_t(f.entry->unit)].owner;
    st.gid = 5;
}

std::vector<ConsoleState> Consoles::touched() const {
    std::vector<ConsoleState> out;
    for (int n = 1; n <= kConsoles; ++n) {
        const Vc &v = vcs_[size_t(n)];
        if (!v.touched) continue;
        ConsoleState s;
        s.number = n;
        s.text = v.kd == KD_TEXT;
        s.mode = v.mode;
        // Compares only the mode and three signal fields; frsig is not compared.
        s.mode_restored = v.mode.mode == v.mode0.mode && v.mode.waitv == v.mode0.waitv &&
                          v.mode.relsig == v.mode0.relsig && v.mode.acqsig == v.mode0.acqsig;
        out.push_back(s);
    }
    return out;
}

// ------------------------------------------------------------------------------------
// Switching

bool Consoles::perm(int vc) const {
    // Root may act on any console; others only on their controlling terminal.
    return core_.cfg.uid == 0 || core_.ctty == vc;
}

void Consoles::reset(int n) {
    Vc &v = vcs_[size_t(n)];
    v.kd = KD_TEXT;
    v.mode = {};
    v.mode.mode = VT_AUTO;
    v.vt_pid = 0;
    v.newvt = -1;
}

void Consoles::change(int n) {
    // In process mode the target is remembered in newvt; a live owner is asked by relsig to
    // release it and the switch waits for VT_RELDISP, otherwise the console is reset to auto and
    // the switch goes on. A graphics console in auto mode blocks it.
    if (n == fg_) return;
    Vc &cur = vcs_[size_t(fg_)];
    if (cur.mode.mode == VT_PROCESS) {
        cur.newvt = n;
        if (core_.alive && cur.vt_pid == core_.cfg.pid) {
            // The switch waits for the owner's VT_RELDISP.
            core_.signal(cur.mode.relsig);
            return;
        }
        reset(fg_); // its owner is gone
    }
    if (cur.kd == KD_GRAPHICS) return;
    complete_change(n);
}

void Consoles::complete_change(int n) {
    char b[48];
    // Formatted before fg_ changes, so "from" is the old console.
    std::snprintf(b, sizeof b, "\"from\":%d,\"to\":%d", fg_, n);
    fg_ = n;
    Vc &v = vcs_[size_t(n)];
    v.allocated = true;
    core_.trace.event(core_.frame, "switch", b);
    if (v.mode.mode == VT_PROCESS) {
        // The new console's live owner is told by acqsig that it has the display; a mode with no
        // such owner is reset.
        if (core_.alive && v.vt_pid == core_.cfg.pid)
            core_.signal(v.mode.acqsig);
        else
            reset(n);
    }
}

bool Consoles::user_switch(int n) {
    // Rejects a number outside 1-63, an unallocated console, and a switch away from an auto-mode
    // graphics console.
    if (n < 1 || n > kConsoles || !vcs_[size_t(n)].allocated) return false;
    const Vc &cur = vcs_[size_t(fg_)];
    if (cur.mode.mode == VT_AUTO && cur.kd == KD_GRAPHICS) return false;
    change(n);
    return true;
}

Outcome Consoles::ioctl(DeviceCall &r) {
    const Syscall &c = r.call;
    unsigned long req = c.a[1];
    uint64_t arg = c.a[2];
    // By-value calls carry no address, so each request that reads or writes a record fails with
    // EFAULT for them.
    bool by_value = c.no == Sys::ioctl_val;
    int n = r.f.unit;
    Vc &v = vcs_[size_t(n)];
    // Touched before the request is checked, so even a refused call puts the console in the end
    // report.
    touch(v);
    long val = long(int64_t(arg));
    switch (req) {
    case VT_OPENQRY: {
        // The first console with no opens, or -1 when all are open; at start 1-6 are open, so the
        // answer is 7 or above.
        int q = -1;
        for (int i = 1; i <= kConsoles; ++i)
            if (vcs_[size_t(i)].opens == 0) {
                q = i;
                break;
            }
        if (by_value || !core_.mem.write(arg, &q, sizeof q)) return fail(EFAULT);
        return {0, 0};
    }
    case VT_GETMODE:
        if (by_value || !core_.prog.write_vt_mode(arg, v.mode)) return fail(EFAULT);
        return {0, 0};
    case VT_SETMODE: {
        if (!perm(n)) return fail(EPERM);
        vt_mode m;
        if (by_value) return fail(EFAULT);
        if (int e = core_.prog.read_vt_mode(arg, m)) return fail(e);
        // Only auto and process modes are taken; frsig is cleared, the caller becomes the mode's
        // owner and any pending switch is dropped.
        if (m.mode != VT_AUTO && m.mode != VT_PROCESS) return fail(EINVAL);
        m.frsig = 0;
        v.mode = m;
        v.vt_pid = core_.cfg.pid;
        v.newvt = -1;
        return {0, 0};
    }
    case VT_GETSTATE: {
        if (by_value) return fail(EFAULT);
        // Bit 0 is always set and bit i marks console i open, for consoles 1-15 only: with just
        // 1-6 open the state is 0x7F.
        uint16_t active = uint16_t(fg_), state = 1;
        for (int i = 1; i <= 15; ++i)
            if (vcs_[size_t(i)].opens > 0) state |= uint16_t(1u << i);
        // Only v_active and v_state are written; v_signal keeps what the caller had.
        if (!core_.mem.write(arg + offsetof(vt_stat, v_active), &active, 2) ||
            !core_.mem.write(arg + offsetof(vt_stat, v_state), &state, 2))
            return fail(EFAULT);
        return {0, 0};
    }
    case VT_RELDISP: {
        if (!perm(n)) return fail(EPERM);
        if (v.mode.mode != VT_PROCESS) return fail(EINVAL);
        // With no switch pending only VT_ACKACQ succeeds; otherwise a nonzero argument lets the
        // switch finish and zero refuses it, keeping the front console.
        if (v.newvt < 0) return arg == VT_ACKACQ ? Outcome{0, 0} : fail(EINVAL);
        int nv = v.newvt;
        v.newvt = -1;
        if (arg != 0) complete_change(nv);
        return {0, 0};
    }
    case VT_ACTIVATE: {
        if (!perm(n)) return fail(EPERM);
        // Accepts 1-63; the target is allocated even when an auto-mode graphics console blocks the
        // switch.
        if (arg == 0 || arg > kConsoles) return fail(ENXIO);
        int t = int(arg);
        vcs_[size_t(t)].allocated = true;
        const Vc &cur = vcs_[size_t(fg_)];
        if (!(cur.mode.mode == VT_AUTO && cur.kd == KD_GRAPHICS)) change(t);
        return {0, 0};
    }
    case VT_WAITACTIVE:
        if (!perm(n)) return fail(EPERM);
        if (arg == 0 || arg > kConsoles) return fail(ENXIO);
        // Already in front answers at once; otherwise the call waits with the wanted console in
        // pending.arg.
        if (int(arg) == fg_) return {0, 0};
        r.pending.wait = Wait::console;
        r.pending.arg = unsigned(arg);
        return {};
    case KDSETMODE:
        if (!perm(n)) return fail(EPERM);
        // Both text variants are stored as KD_TEXT, so the end report sees one text mode.
        if (val == KD_TEXT0 || val == KD_TEXT1) val = KD_TEXT;
        if (val != KD_TEXT && val != KD_GRAPHICS) return fail(EINVAL);
        v.kd = int(val);
        return {0, 0};
    default:
        return fail(ENOTTY);
    }
}

} // namespace ps2sim
