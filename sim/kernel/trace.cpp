// The trace: one JSON object a line for each call as it is answered, with the records it
// carried decoded, and for each event (a console switch, a signal, a script line).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>

#include "core.h"
#include "ps2gs_ioctl.h"
#include "ps2sys/requests.h"
#include "trace_names.h"
#include "write_all.h"

namespace ps2sim {

using Sys = ps2sys::wire::CallCode;

namespace {

constexpr unsigned kTraceQw = 64; // quadwords of each packet the trace shows

void json_str(std::string &o, const char *s) {
    o += '"';
    for (; *s; ++s) {
        unsigned char ch = static_cast<unsigned char>(*s);
        if (ch == '"' || ch == '\\') {
            o += '\\';
            o += char(ch);
        } else if (ch < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", ch);
            o += b;
        } else {
            o += char(ch);
        }
    }
    o += '"';
}

// Each field helper leaves a trailing comma after its member, and close_obj or the caller's next
// text deals with it.
void json_num(std::string &o, const char *key, long long v) {
    char b[64];
    std::snprintf(b, sizeof b, "\"%s\":%lld,", key, v);
    o += b;
}

void json_hex(std::string &o, const char *key, uint64_t v) {
    char b[64];
    std::snprintf(b, sizeof b, "\"%s\":\"0x%llx\",", key, static_cast<unsigned long long>(v));
    o += b;
}

// "key":"name", or the number when there is no name.
void json_name(std::string &o, const char *key, const char *name, long long v) {
    if (!name) return json_num(o, key, v);
    o += '"';
    o += key;
    o += "\":";
    json_str(o, name);
    o += ',';
}

// This drops the last helper's comma, so {"a":1, becomes {"a":1}. An object with no members, {,
// becomes {}.
void close_obj(std::string &o) {
    if (!o.empty() && o.back() == ',') o.pop_back();
    o += '}';
}

} // namespace

// fields is raw JSON members without braces, joined after the kind. For example, frame 7, kind
// signal and fields "sig":2 give {"frame":7,"event":"signal","sig":2}.
void Trace::event(int frame, const char *kind, const std::string &fields) {
    if (out_fd < 0) return;
    line_.clear();
    line_ += '{';
    json_num(line_, "frame", frame);
    line_ += "\"event\":";
    json_str(line_, kind);
    if (!fields.empty()) {
        line_ += ',';
        line_ += fields;
    }
    line_ += "}\n";
    write();
}

// On the first failure the errno is kept in err and out_fd goes to -1, which event and call check,
// so tracing stops for good.
void Trace::write() {
    if (int e = write_all(out_fd, line_.data(), line_.size())) {
        err = e;
        out_fd = -1;
    }
}

// Appends one JSON value for an ioctl argument to the line under construction. start marks where
// it began, so unreadable can erase a half-written object and leave null in its place.
void Trace::record(unsigned long req, uint64_t a, const Program &prog) {
    std::string &o = line_;
    const Memory &mem = prog.mem;
    size_t start = o.size();
    o += '{';
    auto unreadable = [&] {
        o.resize(start);
        o += "null";
    };
    switch (req) {
    case PS2IOC_SPLIST: {
        ps2sys::abi::PacketList pl;
        if (!prog.read_plist(a, pl)) return unreadable();
        json_num(o, "num", pl.num);
        o += "\"packets\":[";
        // The program's count is clamped to 0..kMaxPackets for the listing, while the raw num
        // printed above is left as it was. A negative num lists no packets.
        int num = pl.num < 0 ? 0 : pl.num > kMaxPackets ? kMaxPackets : pl.num;
        for (int i = 0; i < num; ++i) {
            ps2sys::abi::Packet pk;
            // Each record is read singly at its offset, so an unreadable one ends the list with
            // the packets read so far.
            if (!prog.read_packets(pl.packets + uint64_t(i) * prog.packet_size(), 1, &pk)) break;
            if (i) o += ',';
            o += '{';
            json_hex(o, "ptr", pk.ptr);
            json_num(o, "len", pk.len);
            o += "\"qw\":[";
            // At most kTraceQw whole quadwords are shown, and a trailing partial quadword is not
            // counted. For example, len 1100 gives 1100/16 = 68, so 64 are shown and qw_omitted is
            // 4.
            unsigned shown = pk.len / 16 < kTraceQw ? pk.len / 16 : kTraceQw;
            for (unsigned q = 0; q < shown; ++q) {
                uint64_t w[2];
                if (!mem.read(pk.ptr + q * 16, w, 16)) break;
                char b[40];
                // Each quadword prints its high half first, as one 32-digit hex number.
                std::snprintf(b, sizeof b, "%s\"%016llx%016llx\"", q ? "," : "",
                              static_cast<unsigned long long>(w[1]),
                              static_cast<unsigned long long>(w[0]));
                o += b;
            }
            o += ']';
            if (pk.len / 16 > shown) {
                o += ',';
                json_num(o, "qw_omitted", pk.len / 16 - shown);
                // This removes json_num's trailing comma, because the packet's closing brace
                // follows at once.
                o.pop_back();
            }
            o += '}';
        }
        o += "],";
        break;
    }
    case PS2IOC_SGSSREG:
    case PS2IOC_GGSSREG: {
        ps2_gssreg r;
        if (!mem.read(a, &r, sizeof r)) return unreadable();
        json_num(o, "reg", r.reg);
        json_hex(o, "val", r.val);
        o += "\"decoded\":";
        json_str(o, gs_.describe_priv(r.reg, r.val).c_str());
        o += ',';
        break;
    }
    case PS2IOC_SSCREENINFO:
    case PS2IOC_GSCREENINFO: {
        ps2_screeninfo s;
        if (!mem.read(a, &s, sizeof s)) return unreadable();
        json_num(o, "mode", s.mode);
        json_hex(o, "res", uint64_t(uint32_t(s.res)));
        json_num(o, "w", s.w);
        json_num(o, "h", s.h);
        json_num(o, "fbp", s.fbp);
        json_num(o, "psm", s.psm);
        break;
    }
    case PS2IOC_SCRTMODE: {
        ps2_crtmode m;
        if (!mem.read(a, &m, sizeof m)) return unreadable();
        json_num(o, "mode", m.mode);
        json_hex(o, "res", uint64_t(uint32_t(m.res)));
        break;
    }
    case PS2IOC_SDISPLAY: {
        ps2_display d;
        if (!mem.read(a, &d, sizeof d)) return unreadable();
        json_num(o, "ch", d.ch);
        json_num(o, "w", d.w);
        json_num(o, "h", d.h);
        json_num(o, "dx", d.dx);
        json_num(o, "dy", d.dy);
        break;
    }
    case PS2IOC_SPMODE:
    case PS2IOC_GPMODE: {
        ps2_pmode m;
        if (!mem.read(a, &m, sizeof m)) return unreadable();
        json_num(o, "sw", m.sw);
        json_num(o, "mmod", m.mmod);
        json_num(o, "amod", m.amod);
        json_num(o, "slbg", m.slbg);
        json_hex(o, "alp", uint64_t(uint32_t(m.alp)));
        break;
    }
    case VT_GETMODE:
    case VT_SETMODE: {
        vt_mode m;
        // The signals appear as peek_vt_mode translates them, in the model's numbers.
        if (!prog.peek_vt_mode(a, m)) return unreadable();
        json_name(o, "mode", vt_mode_name(m.mode), m.mode);
        json_num(o, "waitv", m.waitv);
        json_num(o, "relsig", m.relsig);
        json_num(o, "acqsig", m.acqsig);
        json_num(o, "frsig", m.frsig);
        break;
    }
    case VT_GETSTATE: {
        vt_stat s;
        if (!mem.read(a, &s, sizeof s)) return unreadable();
        json_num(o, "v_active", s.v_active);
        json_num(o, "v_signal", s.v_signal);
        json_num(o, "v_state", s.v_state);
        break;
    }
    case VT_OPENQRY: {
        int v;
        if (!mem.read(a, &v, sizeof v)) return unreadable();
        json_num(o, "value", v);
        break;
    }
    default:
        // A request with no known record shows only its argument address.
        json_hex(o, "addr", a);
        break;
    }
    close_obj(o);
}

// Builds one line with frame, pid and call name, then fields chosen by call, then ret and errno.
// out is already known, so memory the call filled, such as read buffers, ioctl records and stat
// results, is read back from the program.
void Trace::call(const Pending &p, const Outcome &out, pid_t pid, const Program &prog,
                 const Files &files) {
    if (out_fd < 0) return;
    const Memory &mem = prog.mem;
    const Syscall &c = p.call;
    std::string &o = line_;
    o.clear();
    o += '{';
    json_num(o, "frame", p.frame);
    json_num(o, "pid", pid);
    o += "\"call\":";
    json_str(o, call_name(c.no));
    o += ',';
    // A descriptor not open in files at trace time shows its path as null.
    auto add_fd = [&](int fd) {
        json_num(o, "fd", fd);
        o += "\"path\":";
        if (const OpenFile *f = files.at(fd))
            json_str(o, f->entry->path);
        else
            o += "null";
        o += ',';
    };
    // A path that cannot be read in full, because of EFAULT or ENAMETOOLONG, shows as null.
    auto add_path = [&](uint64_t a) {
        char path[4096];
        o += "\"path\":";
        if (mem.read_string(a, path, sizeof path) == 0)
            json_str(o, path);
        else
            o += "null";
        o += ',';
    };
    int fd = int(int64_t(c.a[0]));
    switch (c.no) {
    case Sys::open:
        add_path(c.a[0]);
        o += "\"flags\":";
        json_str(o, open_flags_name(c.a[1]).c_str());
        o += ',';
        break;
    case Sys::close:
    case Sys::dup:
        add_fd(fd);
        break;
    case Sys::read:
    case Sys::write:
        add_fd(fd);
        json_num(o, "n", long(c.a[2]));
        // A joystick read is decoded as 8-byte event records only when ret is a positive multiple
        // of 8. For example, ret 24 lists three events and ret 20 lists none.
        if (c.no == Sys::read && out.ret > 0 && out.ret % 8 == 0 && files.at(fd) &&
            files.at(fd)->entry->dev == Dev::js) {
            o += "\"events\":[";
            for (long i = 0; i < out.ret / 8; ++i) {
                js_event_rec e;
                if (!mem.read(c.a[1] + uint64_t(i) * 8, &e, 8)) break;
                char b[96];
                std::snprintf(
                    b, sizeof b, "%s{\"time\":%u,\"value\":%d,\"type\":\"%s\",\"number\":%u}",
                    i ? "," : "", e.time, e.value, js_type_name(e.type).c_str(), e.number);
                o += b;
            }
            o += "],";
        }
        break;
    case Sys::ioctl_ptr:
    case Sys::ioctl_val: {
        add_fd(fd);
        o += "\"req\":";
        const ps2sys::RequestInfo *ri = ps2sys::request_info(c.a[1]);
        // An unnamed request is shown as a quoted hex string.
        if (ri) {
            json_str(o, ri->name);
        } else {
            char b[32];
            std::snprintf(b, sizeof b, "\"0x%llx\"", static_cast<unsigned long long>(c.a[1]));
            o += b;
        }
        o += ",\"arg\":";
        // A by-value argument prints as a signed number, and KDSETMODE adds its mode name when one
        // is known.
        if (c.no == Sys::ioctl_val) {
            char b[32];
            std::snprintf(b, sizeof b, "%lld", static_cast<long long>(c.a[2]));
            o += b;
            if (c.a[1] == KDSETMODE && kd_mode_name(long(c.a[2]))) {
                o += ",\"mode\":";
                json_str(o, kd_mode_name(long(c.a[2])));
            }
        } else if (ri && ri->kind == ps2sys::ArgKind::out && out.ret < 0) {
            o += "null"; // nothing was written
        } else {
            // The record is read after the call, so get requests show what was written back.
            record(c.a[1], c.a[2], prog);
        }
        o += ',';
        break;
    }
    case Sys::fstat:
    case Sys::stat: {
        if (c.no == Sys::fstat)
            add_fd(fd);
        else
            add_path(c.a[0]);
        ps2sys::wire::Stat st;
        // The stat record appears only on success, with mode in octal.
        if (out.ret == 0 && mem.read(c.a[1], &st, sizeof st)) {
            char b[128];
            std::snprintf(b, sizeof b, "\"st\":{\"mode\":\"0%o\",\"rdev\":[%u,%u],\"uid\":%u},",
                          unsigned(st.mode), st.rdev_major, st.rdev_minor, unsigned(st.uid));
            o += b;
        }
        break;
    }
    case Sys::fcntl:
        add_fd(fd);
        json_name(o, "cmd", fcntl_name(long(c.a[1])), long(c.a[1]));
        // F_SETFL's argument is shown as flag names; every other command's argument is shown as a
        // number.
        if (long(c.a[1]) == F_SETFL) {
            o += "\"arg\":";
            json_str(o, open_flags_name(c.a[2]).c_str());
            o += ',';
        } else {
            json_num(o, "arg", int64_t(c.a[2]));
        }
        break;
    case Sys::setpgid:
        json_num(o, "pid_arg", int64_t(c.a[0]));
        json_num(o, "pgid", int64_t(c.a[1]));
        break;
    case Sys::usleep:
        json_num(o, "usec", long(c.a[0]));
        break;
    default:
        break;
    }
    json_num(o, "ret", out.ret);
    o += "\"errno\":";
    // errno is named only when the call failed with a nonzero err; an unknown code shows as ?.
    if (out.ret < 0 && out.err) {
        const char *name = strerrorname_np(out.err);
        json_str(o, name ? name : "?");
    } else {
        o += '0';
    }
    o += "}\n";
    write();
}

} // namespace ps2sim
