// The virtual kernel: descriptor table, devices, consoles, pads, event device, clock.
#include "ps2sim/kernel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <memory>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ps2sim/gs_decode.h"
#include "ps2sys/requests.h"
#include "trace_names.h"

namespace ps2sim {

using Sys = ps2sys::wire::Call;

namespace {

constexpr int kMaxFds = 256;
constexpr int kMaxFiles = 256;
constexpr int kConsoles = 63;
constexpr int kButtons = 32;
constexpr int kAxes = 2;
constexpr int kJsQueue = 64; // as the Linux joystick device: 63 events fit
constexpr int kMaxPackets = 32;
constexpr size_t kPkbufStart = 64 << 10; // packet storage at start-up, grown by bigger lists
constexpr size_t kPkbufKeep = 1 << 20;   // and kept between lists up to this
constexpr unsigned kTraceQw = 64;      // quadwords of each packet the trace shows
constexpr uint64_t kNoPid = 0;
constexpr int kMaxSignal = 64; // _NSIG

enum class Dev : uint8_t { host, null, console, tty, gs, event, js };

// The devices table: path, kind, device number, mode and owner.
struct DeviceEntry {
    const char *path;
    Dev dev;
    int minor; // console number for ttyN, pad for jsN, host descriptor for host stdio
    unsigned major_no, minor_no;
    mode_t mode;
};

struct DeviceTable {
    char names[kConsoles + 1][16];
    std::vector<DeviceEntry> entries;
    DeviceTable() {
        entries = {
            {"stdin", Dev::host, 0, 0, 0, 0},
            {"stdout", Dev::host, 1, 0, 0, 0},
            {"stderr", Dev::host, 2, 0, 0, 0},
            {"/dev/null", Dev::null, 0, 1, 3, 0666},
            {"/dev/console", Dev::console, 0, 5, 1, 0600},
            {"/dev/ps2gs", Dev::gs, 0, 10, 200, 0666},
            {"/dev/ps2event", Dev::event, 0, 10, 201, 0666},
            {"/dev/js0", Dev::js, 0, 13, 0, 0664},
            {"/dev/js1", Dev::js, 1, 13, 1, 0664},
        };
        for (int n = 1; n <= kConsoles; ++n) {
            std::snprintf(names[n], sizeof names[n], "/dev/tty%d", n);
            entries.push_back({names[n], Dev::tty, n, 4, unsigned(n), 0620});
        }
    }
    const DeviceEntry *find(const char *path) const {
        for (const DeviceEntry &e : entries)
            if (e.dev != Dev::host && std::strcmp(e.path, path) == 0) return &e;
        return nullptr;
    }
};

const DeviceTable &devices() {
    static const DeviceTable t;
    return t;
}

// Vertical-blank period of a video mode, in picoseconds.
int64_t period_of(int mode, int res) {
    constexpr int64_t k5994 = 16683333333; // 60000/1001 Hz
    if (mode == 0) return (res & 0xff00) == 0x200 ? 13333333333 : k5994;
    if (mode == 3) return 20000000000;
    return k5994;
}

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

void close_obj(std::string &o) {
    if (!o.empty() && o.back() == ',') o.pop_back();
    o += '}';
}

} // namespace

struct Kernel::File {
    int refs = 0;
    const DeviceEntry *entry = nullptr;
    int vc = 0; // consoles: the console this file is
    int flags = 0;
    unsigned enabled = 0, recorded = 0; // event device
    std::unique_ptr<js_event_rec[]> q; // joystick client: kJsQueue events, from its open
    int head = 0, tail = 0, startup = 0;
};

struct Kernel::Vc {
    PlainText text;
    bool allocated = false;
    int opens = 0;
    int kd = KD_TEXT;
    vt_mode mode{};
    uint64_t vt_pid = kNoPid;
    int newvt = -1;
    uid_t owner = 0;
    bool touched = false;
    int kd0 = KD_TEXT;
    vt_mode mode0{};
};

struct Kernel::Pad {
    uint32_t buttons = 0;
    int16_t axes[kAxes] = {};
};

const char *call_name(Sys c) {
    static const char *const names[] = {"open",   "close",  "read",    "write",  "ioctl", "ioctl",
                                        "fstat",  "stat",   "fcntl",   "dup",    "setsid", "setpgid",
                                        "getpid", "getppid", "getuid", "usleep", "pause"};
    static_assert(sizeof names / sizeof names[0] == size_t(Sys::count));
    unsigned i = unsigned(c);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

// ------------------------------------------------------------------------------------
// Set-up

Kernel::Kernel(const KernelConfig &cfg, GsModel &gs, const Memory &mem)
    : cfg_(cfg), gs_(gs), mem_(mem), files_(kMaxFiles), fds_(kMaxFds, -1), cloexec_(kMaxFds, false),
      vcs_(kConsoles + 1), pads_(2) {
    line_.reserve(1 << 16);
    outbox_.reserve(16);
    pkbuf_.reserve(kPkbufStart);
    pklens_.reserve(kMaxPackets);
    pkaddrs_.reserve(kMaxPackets);

    for (int n = 1; n <= kConsoles; ++n) vcs_[size_t(n)].text = PlainText("[tty" + std::to_string(n) + "] ");
    if (cfg_.console_fd < 0) cfg_.console_fd = cfg_.out_fd;
    host_plain_[1] = ::isatty(cfg_.out_fd) == 1;
    host_plain_[2] = ::isatty(2) == 1;

    // Consoles 1-6 run logins; the one in front belongs to the user.
    fg_ = cfg.console > 0 ? cfg.console : 1;
    start_fg_ = fg_;
    for (int n = 1; n <= 6; ++n) {
        vcs_[n].allocated = true;
        vcs_[n].opens = 1;
    }
    vcs_[fg_].allocated = true;
    vcs_[fg_].opens = 1;
    vcs_[fg_].owner = cfg.uid;

    // Started from a shell: its own process group in the shell's session.
    pgid_ = cfg.pid;
    sid_ = cfg.ppid;
    ctty_ = cfg.console;

    const DeviceTable &t = devices();
    for (int fd = 0; fd < 3; ++fd) {
        int f = new_file();
        if (cfg.console > 0) {
            files_[f].entry = t.find(t.names[cfg.console]);
            files_[f].vc = cfg.console;
            files_[f].flags = O_RDWR;
        } else {
            files_[f].entry = &t.entries[size_t(fd)];
            files_[f].flags = fd == 0 ? O_RDONLY : O_WRONLY;
        }
        fds_[size_t(fd)] = f;
    }

    // The console's own screen set-up: NTSC, interlaced, output on.
    screen0_ = {2, 1, 640, 480, 0, 0};
    screen_ = screen0_;
    pmode_ = {2, 1, 0, 0, 0xff};
    gs_.reset(true);
    set_crtmode(screen_.mode, screen_.res);
    set_display({1, screen_.w, screen_.h, 0, 0});
    shadow_[PS2_GSSREG_PMODE] = 0x2 | (1 << 2) | (1 << 5) | (0xffu << 8);
    gs_.write_priv(PS2_GSSREG_PMODE, shadow_[PS2_GSSREG_PMODE]);
    next_vblank_ps_ = period_ps_;
}

Kernel::~Kernel() = default;

int Kernel::new_file() {
    for (int f = 0; f < kMaxFiles; ++f)
        if (files_[size_t(f)].refs == 0) {
            files_[size_t(f)] = File{};
            files_[size_t(f)].refs = 1;
            return f;
        }
    return -1;
}

void Kernel::put_file(int f) {
    File &fl = files_[size_t(f)];
    if (--fl.refs > 0) return;
    if (fl.entry && (fl.entry->dev == Dev::tty || fl.entry->dev == Dev::console) && fl.vc > 0)
        --vcs_[size_t(fl.vc)].opens;
}

int Kernel::new_fd(int from) const {
    for (int fd = from < 0 ? 0 : from; fd < kMaxFds; ++fd)
        if (fds_[size_t(fd)] < 0) return fd;
    return -1;
}

Kernel::File *Kernel::file_of(int fd) {
    if (fd < 0 || fd >= kMaxFds || fds_[size_t(fd)] < 0) return nullptr;
    return &files_[size_t(fds_[size_t(fd)])];
}

// ------------------------------------------------------------------------------------
// Calls

// The call in the model's own numbers: open flags, fcntl commands and F_SETFL flags. False
// when it holds a number the model does not know (EINVAL, as a kernel refuses a bad flag).
bool Kernel::to_model(Call &c) const {
    namespace abi = ps2sys::abi;
    if (c.no == Sys::open) {
        abi::Flags f = abi::open_flags_in(abi_, uint32_t(c.a[1]));
        c.a[1] = uint64_t(uint32_t(f.value));
        return f.unknown == 0;
    }
    if (c.no == Sys::fcntl) {
        int cmd = abi::fcntl_cmd_in(abi_, int(c.a[1]));
        if (cmd < 0) return false;
        c.a[1] = uint64_t(cmd);
        if (cmd == F_SETFL) c.a[2] = uint64_t(uint32_t(abi::open_flags_in(abi_, uint32_t(c.a[2])).value));
    }
    return true;
}

bool Kernel::call(const Call &program_call, Pending &p, Outcome &out) {
    p = Pending{};
    p.call = program_call;
    p.frame = frame_;
    if (!to_model(p.call)) {
        out = fail(EINVAL);
        trace_call(p, out);
        return true;
    }
    const Call &c = p.call;
    bool waits = false;
    int fd = int(int64_t(c.a[0]));
    switch (c.no) {
    case Sys::open: out = do_open(c); break;
    case Sys::close: {
        if (!file_of(fd)) {
            out = fail(EBADF);
            break;
        }
        // Traced while the descriptor still names its device.
        out = {0, 0};
        trace_call(p, out);
        int f = fds_[size_t(fd)];
        fds_[size_t(fd)] = -1;
        cloexec_[size_t(fd)] = false;
        put_file(f);
        return true;
    }
    case Sys::read: out = do_read(c, p, waits); break;
    case Sys::write: out = do_write(c); break;
    case Sys::ioctl_ptr:
    case Sys::ioctl_val: out = do_ioctl(c, p, waits); break;
    case Sys::fstat: {
        File *f = file_of(fd);
        if (!f) {
            out = fail(EBADF);
            break;
        }
        ps2sys::wire::Stat st;
        stat_file(*f, st);
        out = mem_.write(c.a[1], &st, sizeof st) ? Outcome{0, 0} : fail(EFAULT);
        break;
    }
    case Sys::stat: {
        char path[4096];
        ps2sys::wire::Stat st;
        if (int e = mem_.read_string(c.a[0], path, sizeof path)) out = fail(e);
        else if (!stat_path(path, st)) out = fail(ENOENT);
        else out = mem_.write(c.a[1], &st, sizeof st) ? Outcome{0, 0} : fail(EFAULT);
        break;
    }
    case Sys::fcntl: out = do_fcntl(c); break;
    case Sys::dup: {
        if (!file_of(fd)) {
            out = fail(EBADF);
            break;
        }
        int nfd = new_fd(0);
        if (nfd < 0) {
            out = fail(EMFILE);
            break;
        }
        fds_[size_t(nfd)] = fds_[size_t(fd)];
        files_[size_t(fds_[size_t(fd)])].refs++;
        out = {nfd, 0};
        break;
    }
    case Sys::setsid:
        if (pgid_ == cfg_.pid) {
            out = fail(EPERM); // a group leader cannot start a session
        } else {
            sid_ = pgid_ = cfg_.pid;
            ctty_ = 0;
            out = {cfg_.pid, 0};
        }
        break;
    case Sys::setpgid: {
        pid_t pid = pid_t(int64_t(c.a[0])), pgid = pid_t(int64_t(c.a[1]));
        if (pid == 0) pid = cfg_.pid;
        if (pgid == 0) pgid = pid;
        if (pid != cfg_.pid) out = fail(ESRCH);
        else if (pgid < 0) out = fail(EINVAL);
        else if (sid_ == cfg_.pid) out = fail(EPERM);
        else if (pgid == cfg_.pid || (pgid == cfg_.ppid && sid_ == cfg_.ppid)) out = {0, 0}, pgid_ = pgid;
        else out = fail(EPERM);
        break;
    }
    case Sys::getpid: out = {cfg_.pid, 0}; break;
    case Sys::getppid: out = {cfg_.ppid, 0}; break;
    case Sys::getuid: out = {long(cfg_.uid), 0}; break;
    case Sys::usleep:
        if (c.a[0] == 0) {
            out = {0, 0};
        } else if (c.a[0] > UINT32_MAX) {
            out = fail(EINVAL); // more than usleep's argument holds
        } else {
            p.wait = Wait::until;
            p.until_ps = now_ps_ + int64_t(c.a[0]) * 1000000;
            waits = true;
        }
        break;
    case Sys::pause:
        p.wait = Wait::signal;
        waits = true;
        break;
    default: out = fail(ENOSYS); break;
    }
    if (waits) return false;
    trace_call(p, out);
    return true;
}

bool Kernel::poll(Pending &p, Outcome &out) {
    bool done = false;
    switch (p.wait) {
    case Wait::event: {
        const File &f = files_[size_t(p.file)];
        done = f.refs > 0 && (f.recorded & p.arg);
        out = {0, 0};
        if (f.refs == 0) out = fail(EBADF), done = true;
        break;
    }
    case Wait::console:
        done = fg_ == int(p.arg);
        out = {0, 0};
        break;
    case Wait::until:
        done = now_ps_ >= p.until_ps;
        out = {0, 0};
        break;
    case Wait::pad: {
        File &f = files_[size_t(p.file)];
        if (f.refs == 0) {
            out = fail(EBADF);
            done = true;
        } else if (f.startup < kButtons + kAxes || f.head != f.tail) {
            out = js_read(f, p.call.a[1], size_t(p.call.a[2]));
            done = true;
        }
        break;
    }
    case Wait::signal:
    case Wait::none: break;
    }
    if (done) trace_call(p, out);
    return done;
}

bool Kernel::interrupted(Pending &p, Outcome &out) {
    // Device waits are restarted; sleeps, pause and the console wait end with EINTR.
    if (p.wait == Wait::event || p.wait == Wait::pad) return false;
    out = fail(EINTR);
    trace_call(p, out);
    return true;
}

bool Kernel::clock_ends(const Pending &p) const {
    if (p.wait == Wait::until) return true;
    if (p.wait == Wait::event) {
        const File &f = files_[size_t(p.file)];
        return (p.arg & f.enabled & PS2_GSEVENT_VBSTART) != 0;
    }
    return false;
}

Outcome Kernel::do_open(const Call &c) {
    char path[4096];
    if (int e = mem_.read_string(c.a[0], path, sizeof path)) return fail(e);
    const DeviceEntry *e = devices().find(path);
    if (!e) return fail(ENOENT);
    int fd = new_fd(0);
    if (fd < 0) return fail(EMFILE);
    int f = new_file();
    if (f < 0) return fail(ENFILE);
    File &fl = files_[size_t(f)];
    fl.entry = e;
    if (e->dev == Dev::js) fl.q = std::make_unique<js_event_rec[]>(kJsQueue);
    fl.flags = int(c.a[1]) & ~O_CLOEXEC;
    if (e->dev == Dev::tty || e->dev == Dev::console) {
        fl.vc = e->dev == Dev::tty ? e->minor : fg_;
        Vc &v = vcs_[size_t(fl.vc)];
        if (!v.touched) {
            v.touched = true;
            v.kd0 = v.kd;
            v.mode0 = v.mode;
        }
        v.allocated = true;
        ++v.opens;
        // A session leader without a terminal takes the console it opens, unless it is
        // /dev/console or another session's terminal.
        bool others = fl.vc <= 6 || fl.vc == start_fg_;
        if (e->dev == Dev::tty && sid_ == cfg_.pid && ctty_ == 0 && !(fl.flags & O_NOCTTY) && !others)
            ctty_ = fl.vc;
    }
    fds_[size_t(fd)] = f;
    cloexec_[size_t(fd)] = (int(c.a[1]) & O_CLOEXEC) != 0;
    return {fd, 0};
}

void Kernel::stat_file(const File &f, ps2sys::wire::Stat &st) const {
    st = {};
    const DeviceEntry &e = *f.entry;
    if (e.dev == Dev::host) {
        // The host's own stdio, shown as it is, except that a real console is not
        // presented as one: the program must not take it for its virtual console.
        struct stat h;
        if (::fstat(e.minor, &h) != 0) return;
        st.mode = h.st_mode;
        st.nlink = uint32_t(h.st_nlink);
        st.uid = h.st_uid;
        st.gid = h.st_gid;
        st.dev_major = major(h.st_dev);
        st.dev_minor = minor(h.st_dev);
        st.rdev_major = major(h.st_rdev);
        st.rdev_minor = minor(h.st_rdev);
        if (S_ISCHR(h.st_mode) && st.rdev_major == 4) {
            st.rdev_major = 136;
            st.rdev_minor = 0;
        }
        st.ino = h.st_ino;
        st.size = h.st_size;
        st.blksize = h.st_blksize;
        st.blocks = h.st_blocks;
        return;
    }
    st.mode = S_IFCHR | e.mode;
    st.rdev_major = e.major_no;
    st.rdev_minor = e.minor_no;
    st.uid = e.dev == Dev::tty ? vcs_[size_t(e.minor)].owner : 0;
    st.gid = e.dev == Dev::tty ? 5 : 0;
    st.nlink = 1;
    st.blksize = 4096;
    st.dev_minor = 5;
}

bool Kernel::stat_path(const char *path, ps2sys::wire::Stat &st) const {
    const DeviceEntry *e = devices().find(path);
    if (!e) return false;
    File f;
    f.entry = e;
    stat_file(f, st);
    return true;
}

Outcome Kernel::do_fcntl(const Call &c) {
    int fd = int(int64_t(c.a[0]));
    int cmd = int(c.a[1]), arg = int(int64_t(c.a[2]));
    File *f = file_of(fd);
    if (!f) return fail(EBADF);
    switch (cmd) {
    case F_GETFD: return {cloexec_[size_t(fd)] ? FD_CLOEXEC : 0, 0};
    case F_SETFD: cloexec_[size_t(fd)] = (arg & FD_CLOEXEC) != 0; return {0, 0};
    case F_GETFL: return {long(ps2sys::abi::open_flags_out(abi_, f->flags)), 0};
    case F_SETFL: {
        const int settable = O_NONBLOCK | O_APPEND;
        f->flags = (f->flags & ~settable) | (arg & settable);
        return {0, 0};
    }
    case F_DUPFD:
    case F_DUPFD_CLOEXEC: {
        if (arg < 0 || arg >= kMaxFds) return fail(EINVAL);
        int nfd = new_fd(arg);
        if (nfd < 0) return fail(EMFILE);
        fds_[size_t(nfd)] = fds_[size_t(fd)];
        f->refs++;
        cloexec_[size_t(nfd)] = cmd == F_DUPFD_CLOEXEC;
        return {nfd, 0};
    }
    default: return fail(EINVAL);
    }
}

// Each kind of device fills a record of operations; a missing one answers as Linux does
// for a device without it.
struct Kernel::Ops {
    Outcome (Kernel::*read)(File &, int, const Call &, Pending &, bool &);
    Outcome (Kernel::*write)(File &, const Call &);
    Outcome (Kernel::*ioctl)(File &, int, const Call &, Pending &, bool &);
};

// Indexed by Dev.
const Kernel::Ops Kernel::kOps[] = {
    /* host    */ {&Kernel::eof_read, &Kernel::out_write, nullptr},
    /* null    */ {&Kernel::eof_read, &Kernel::null_write, nullptr},
    /* console */ {&Kernel::tty_read, &Kernel::out_write, &Kernel::vt_ioctl},
    /* tty     */ {&Kernel::tty_read, &Kernel::out_write, &Kernel::vt_ioctl},
    /* gs      */ {nullptr, nullptr, &Kernel::gs_ioctl},
    /* event   */ {nullptr, nullptr, &Kernel::event_ioctl},
    /* js      */ {&Kernel::js_read_op, nullptr, nullptr},
};

Outcome Kernel::do_read(const Call &c, Pending &p, bool &waits) {
    int fd = int(int64_t(c.a[0]));
    File *f = file_of(fd);
    if (!f) return fail(EBADF);
    if ((f->flags & O_ACCMODE) == O_WRONLY) return fail(EBADF);
    auto op = kOps[int(f->entry->dev)].read;
    return op ? (this->*op)(*f, fds_[size_t(fd)], c, p, waits) : fail(EINVAL);
}

Outcome Kernel::do_write(const Call &c) {
    int fd = int(int64_t(c.a[0]));
    File *f = file_of(fd);
    if (!f) return fail(EBADF);
    if ((f->flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    auto op = kOps[int(f->entry->dev)].write;
    return op ? (this->*op)(*f, c) : fail(EINVAL);
}

Outcome Kernel::do_ioctl(const Call &c, Pending &p, bool &waits) {
    int fd = int(int64_t(c.a[0]));
    File *f = file_of(fd);
    if (!f) return fail(EBADF);
    auto op = kOps[int(f->entry->dev)].ioctl;
    return op ? (this->*op)(*f, fds_[size_t(fd)], c, p, waits) : fail(ENOTTY);
}

Outcome Kernel::js_read_op(File &f, int file, const Call &c, Pending &p, bool &waits) {
    if (c.a[2] < sizeof(js_event_rec)) return fail(EINVAL);
    if (f.startup < kButtons + kAxes || f.head != f.tail) return js_read(f, c.a[1], size_t(c.a[2]));
    if (f.flags & O_NONBLOCK) return fail(EAGAIN);
    p.wait = Wait::pad;
    p.file = file;
    waits = true;
    return {};
}

// The program's input is not the simulator's: end of file.
Outcome Kernel::eof_read(File &, int, const Call &, Pending &, bool &) { return {0, 0}; }

Outcome Kernel::tty_read(File &f, int, const Call &, Pending &p, bool &waits) {
    if (f.flags & O_NONBLOCK) return fail(EAGAIN);
    p.wait = Wait::signal; // nobody types on a virtual console
    waits = true;
    return {};
}

Outcome Kernel::null_write(File &, const Call &c) { return {long(c.a[2]), 0}; }

namespace {
int write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        p += w, n -= size_t(w);
    }
    return 0;
}
} // namespace

// Output of the program through one of its files: the host's stdio as it is (control
// sequences removed when it is a terminal), a console's text as lines of its own.
int Kernel::emit(File &f, const char *p, size_t n) {
    const Dev d = f.entry->dev;
    if (d == Dev::host) {
        int m = f.entry->minor, out = m == 1 ? cfg_.out_fd : m;
        if (!host_plain_[m]) return write_all(out, p, n);
        text_.clear();
        host_text_[m].feed(p, n, text_);
        return write_all(out, text_.data(), text_.size());
    }
    if ((d == Dev::tty || d == Dev::console) && f.vc > 0) {
        text_.clear();
        vcs_[size_t(f.vc)].text.feed(p, n, text_);
        if (int e = text_.empty() || console_err_ ? 0 : write_all(cfg_.console_fd, text_.data(), text_.size()))
            console_err_ = e;
    }
    return 0; // the null device and the rest take it all
}

void Kernel::output(int fd, const char *p, size_t n) {
    if (File *f = file_of(fd)) emit(*f, p, n);
}

void Kernel::finish_text() {
    text_.clear();
    for (Vc &v : vcs_) v.text.flush(text_);
    if (!text_.empty() && !console_err_)
        if (int e = write_all(cfg_.console_fd, text_.data(), text_.size())) console_err_ = e;
    for (int m : {1, 2}) {
        text_.clear();
        host_text_[m].flush(text_);
        write_all(m == 1 ? cfg_.out_fd : m, text_.data(), text_.size());
    }
}

Outcome Kernel::out_write(File &f, const Call &c) {
    size_t n = size_t(c.a[2]);
    char buf[4096];
    size_t done = 0;
    while (done < n) {
        size_t k = n - done < sizeof buf ? n - done : sizeof buf;
        if (!mem_.read(c.a[1] + done, buf, k)) return done ? Outcome{long(done), 0} : fail(EFAULT);
        if (int e = emit(f, buf, k)) return done ? Outcome{long(done), 0} : fail(e);
        done += k;
    }
    return {long(n), 0};
}

// ------------------------------------------------------------------------------------
// Graphics device

bool read_plist(const Memory &mem, ps2sys::abi::Abi abi, uint64_t addr, ps2sys::abi::PacketList &pl) {
    std::byte rec[16];
    size_t n = ps2sys::abi::plist_size(abi);
    if (!mem.read(addr, rec, n)) return false;
    pl = ps2sys::abi::decode_plist(abi, rec);
    return true;
}

bool read_packets(const Memory &mem, ps2sys::abi::Abi abi, uint64_t array, int num, ps2sys::abi::Packet *out) {
    std::byte recs[kMaxPackets * 16];
    size_t n = ps2sys::abi::packet_size(abi);
    if (num < 0 || num > kMaxPackets) return false;
    if (!mem.read(array, recs, n * size_t(num))) return false;
    for (int i = 0; i < num; ++i) out[i] = ps2sys::abi::decode_packet(abi, recs + n * size_t(i));
    return true;
}

int read_packet_list(const Memory &mem, uint64_t plist_addr, std::vector<std::byte> &buf,
                     std::vector<uint32_t> &lens, std::vector<uint64_t> &addrs, ps2sys::abi::Abi abi) {
    buf.clear();
    lens.clear();
    addrs.clear();
    ps2sys::abi::PacketList pl;
    if (!read_plist(mem, abi, plist_addr, pl)) return EFAULT;
    if (pl.num < 0 || pl.num > kMaxPackets) return EINVAL;
    ps2sys::abi::Packet pk[kMaxPackets];
    if (!read_packets(mem, abi, pl.packets, pl.num, pk)) return EFAULT;
    for (int i = 0; i < pl.num; ++i)
        if (pk[i].ptr % 16 || pk[i].len % 16 || pk[i].len > kMaxPacketBytes) return EINVAL;
    // Grown a packet at a time: a list that cannot be read costs no more than it gives.
    size_t at = 0;
    for (int i = 0; i < pl.num; ++i) {
        buf.resize(at + pk[i].len);
        if (!mem.read(pk[i].ptr, buf.data() + at, pk[i].len)) return EFAULT;
        at += pk[i].len;
        lens.push_back(pk[i].len);
        addrs.push_back(pk[i].ptr);
    }
    return 0;
}

Outcome Kernel::gs_ioctl(File &, int, const Call &c, Pending &, bool &) {
    unsigned long req = c.a[1];
    uint64_t arg = c.a[2];
    bool by_value = c.no == Sys::ioctl_val;
    const ps2sys::RequestInfo *ri = ps2sys::request_info(req);
    // A program that hands the graphics descriptor to ps2_gs_open as its event descriptor
    // (the demo does at its end) enables events on it: accepted, though none ever come
    // through this device; waiting for one is refused.
    if (req == ENABLEEVENT && by_value) return {0, 0};
    if (!ri || req == CLEAREVENT || req == WAITEVENT || req == VT_OPENQRY ||
        (ri->code >> 8 & 0xff) != 0xEE)
        return fail(ENOTTY);
    if (ri->kind != ps2sys::ArgKind::value && by_value) return fail(EFAULT);
    switch (req) {
    case PS2IOC_SPLIST: {
        int e = read_packet_list(mem_, arg, pkbuf_, pklens_, pkaddrs_, abi_);
        size_t at = 0;
        for (size_t i = 0; !e && i < pklens_.size(); ++i) {
            if (!gs_.packet(std::span<const std::byte>(pkbuf_.data() + at, pklens_[i]))) {
                char b[160];
                std::snprintf(b, sizeof b,
                              "ps2sim: gs: frame %d: packet %zu of a list: its length disagrees "
                              "with its GIF tags\n",
                              frame_, i);
                if (::write(2, b, std::strlen(b)) < 0) {}
            }
            at += pklens_[i];
        }
        if (!e) take_gs_events();
        // One big list, read or not, does not keep its storage.
        if (pkbuf_.capacity() > kPkbufKeep) {
            std::vector<std::byte>().swap(pkbuf_);
            pkbuf_.reserve(kPkbufStart);
        }
        return e ? fail(e) : Outcome{0, 0};
    }
    case PS2IOC_WAITDMA: return {0, 0}; // transfers end as they are started
    case PS2IOC_RESETGS:
        if (arg != PS2_GSRESET_FULL && arg != PS2_GSRESET_PARTIAL) return fail(EINVAL);
        gs_.reset(arg == PS2_GSRESET_FULL);
        if (arg == PS2_GSRESET_FULL) std::memset(shadow_, 0, sizeof shadow_);
        return {0, 0};
    case PS2IOC_SGSSREG: {
        ps2_gssreg r;
        if (!mem_.read(arg, &r, sizeof r)) return fail(EFAULT);
        if (r.reg >= 0 && r.reg <= PS2_GSSREG_BGCOLOR) {
            shadow_[r.reg] = r.val;
            gs_.write_priv(r.reg, r.val);
        } else if (r.reg == PS2_GSSREG_CSR) {
            gs_.write_priv(r.reg, r.val & 0x100); // the driver passes FLUSH only
        } else if (r.reg == PS2_GSSREG_IMR || r.reg == PS2_GSSREG_BUSDIR || r.reg == PS2_GSSREG_SIGLBLID) {
            gs_.write_priv(r.reg, r.val);
        } else {
            return fail(EINVAL);
        }
        return {0, 0};
    }
    case PS2IOC_GGSSREG: {
        ps2_gssreg r;
        if (!mem_.read(arg, &r, sizeof r)) return fail(EFAULT);
        if (r.reg >= 0 && r.reg <= PS2_GSSREG_BGCOLOR) r.val = shadow_[r.reg];
        else if (r.reg == PS2_GSSREG_CSR || r.reg == PS2_GSSREG_SIGLBLID) r.val = gs_.read_priv(r.reg);
        else return fail(EINVAL);
        return mem_.write(arg, &r, sizeof r) ? Outcome{0, 0} : fail(EFAULT);
    }
    case PS2IOC_GSCREENINFO: return mem_.write(arg, &screen_, sizeof screen_) ? Outcome{0, 0} : fail(EFAULT);
    case PS2IOC_SSCREENINFO: {
        ps2_screeninfo s;
        if (!mem_.read(arg, &s, sizeof s)) return fail(EFAULT);
        if (!set_crtmode(s.mode, s.res)) return fail(EINVAL);
        screen_ = s;
        set_display({1, s.w, s.h, 0, 0});
        return {0, 0};
    }
    case PS2IOC_SCRTMODE: {
        ps2_crtmode m;
        if (!mem_.read(arg, &m, sizeof m)) return fail(EFAULT);
        if (!set_crtmode(m.mode, m.res)) return fail(EINVAL);
        return {0, 0};
    }
    case PS2IOC_SDISPLAY: {
        ps2_display d;
        if (!mem_.read(arg, &d, sizeof d)) return fail(EFAULT);
        if (d.ch < 0 || d.ch > 1 || d.w <= 0 || d.h <= 0) return fail(EINVAL);
        if (!set_display(d)) return fail(EINVAL);
        return {0, 0};
    }
    case PS2IOC_SPMODE: {
        ps2_pmode m;
        if (!mem_.read(arg, &m, sizeof m)) return fail(EFAULT);
        pmode_ = m;
        uint64_t v = uint64_t(m.sw & 3) | (1u << 2) | (uint64_t(m.mmod & 1) << 5) | (uint64_t(m.amod & 1) << 6) |
                     (uint64_t(m.slbg & 1) << 7) | (uint64_t(m.alp & 0xff) << 8);
        shadow_[PS2_GSSREG_PMODE] = v;
        gs_.write_priv(PS2_GSSREG_PMODE, v);
        return {0, 0};
    }
    case PS2IOC_GPMODE: return mem_.write(arg, &pmode_, sizeof pmode_) ? Outcome{0, 0} : fail(EFAULT);
    default: return fail(ENOTTY);
    }
}

bool Kernel::set_crtmode(int mode, int res) {
    uint64_t smode2;
    switch (mode) {
    case 0: // VESA: resolution in the low byte, refresh code above it
        if ((res & 0xff) > 3 || ((res & 0xff00) != 0x100 && (res & 0xff00) != 0x200) || (res & ~0xffff)) return false;
        smode2 = 0;
        break;
    case 1: // DTV: 480p, 1080i, 720p
        if (res < 0 || res > 2) return false;
        smode2 = res == 1 ? 1 : 0;
        break;
    case 2:
    case 3: // NTSC, PAL: interlace in bit 0, frame mode in bit 16
        if (res & ~0x10001) return false;
        smode2 = uint64_t(res & 1) | (uint64_t((res >> 16) & 1) << 1);
        break;
    default: return false;
    }
    crt_mode_ = mode;
    crt_res_ = res;
    screen_.mode = mode;
    screen_.res = res;
    period_ps_ = period_of(mode, res);
    shadow_[PS2_GSSREG_SMODE2] = smode2;
    gs_.mode_set(mode, res);
    gs_.write_priv(PS2_GSSREG_SMODE2, smode2);
    return true;
}

bool Kernel::set_display(const ps2_display &d) {
    // The console kernel's display origins and clock widths (VCK per line).
    int dx0, dy0, vck;
    if (crt_mode_ == 0 && (crt_res_ & 0xff) == 0 && (crt_res_ & 0xff00) == 0x100) {
        int rev = int(gs_.read_priv(PS2_GSSREG_CSR) >> 16) & 0xff;
        dx0 = rev >= 0x19 ? 272 : 276;
        dy0 = 34;
        vck = 1280;
    } else if (crt_mode_ == 2) {
        dx0 = 632, dy0 = 50, vck = 2560;
    } else if (crt_mode_ == 3) {
        dx0 = 652, dy0 = 72, vck = 2560;
    } else {
        if (!warned_display_) {
            char b[128];
            std::snprintf(b, sizeof b, "ps2sim: kernel: no display timing for mode %d res 0x%x; DISPLAY not written\n",
                          crt_mode_, crt_res_);
            if (::write(2, b, std::strlen(b)) < 0) {}
            warned_display_ = true;
        }
        screen_.w = d.w, screen_.h = d.h;
        return true;
    }
    if (d.w <= 0 || vck / d.w < 1 || vck / d.w > 16) return false;
    uint64_t magh = uint64_t(vck / d.w - 1);
    // The fields take the low bits; any offset the program gives is computed without overflow.
    uint64_t dx = uint64_t(int64_t(dx0) + int64_t(d.dx) * int64_t(magh + 1));
    uint64_t dy = uint64_t(int64_t(dy0) + int64_t(d.dy));
    uint64_t dw = uint64_t(d.w) * (magh + 1) - 1, dh = uint64_t(d.h - 1);
    uint64_t v = (dx & 0xfff) | ((dy & 0x7ff) << 12) | (magh << 23) | ((dw & 0xfff) << 32) | ((dh & 0x7ff) << 44);
    int reg = d.ch == 0 ? PS2_GSSREG_DISPLAY1 : PS2_GSSREG_DISPLAY2;
    shadow_[reg] = v;
    gs_.write_priv(reg, v);
    screen_.w = d.w, screen_.h = d.h;
    return true;
}

Outcome Kernel::event_ioctl(File &f, int file, const Call &c, Pending &p, bool &waits) {
    unsigned long req = c.a[1];
    if (req != ENABLEEVENT && req != CLEAREVENT && req != WAITEVENT) return fail(ENOTTY);
    unsigned mask = unsigned(c.a[2]);
    if (req == ENABLEEVENT) f.enabled |= mask;
    else if (req == CLEAREVENT) f.recorded &= ~mask;
    else if (!(f.recorded & mask)) {
        p.wait = Wait::event;
        p.file = file;
        p.arg = mask;
        waits = true;
    }
    return {0, 0};
}

void Kernel::take_gs_events() {
    unsigned e = gs_.take_events();
    if (!e) return;
    for (File &f : files_)
        if (f.refs > 0 && f.entry->dev == Dev::event) f.recorded |= e & f.enabled;
}

void Kernel::vblank() {
    now_ps_ = next_vblank_ps_;
    next_vblank_ps_ += period_ps_;
    ++frame_;
    gs_.vblank();
    take_gs_events();
    for (File &f : files_)
        if (f.refs > 0 && f.entry->dev == Dev::event) f.recorded |= PS2_GSEVENT_VBSTART & f.enabled;
}

void Kernel::advance_to(int64_t t) {
    if (t > now_ps_ && t < next_vblank_ps_) now_ps_ = t;
}

// ------------------------------------------------------------------------------------
// Consoles, with the Linux kernel's rules.

bool Kernel::perm(int vc) const { return cfg_.uid == 0 || ctty_ == vc; }

void Kernel::signal_program(int sig) {
    if (sig > 0) outbox_.push_back(sig);
}

void Kernel::reset_vc(int n) {
    Vc &v = vcs_[size_t(n)];
    v.kd = KD_TEXT;
    v.mode = {};
    v.mode.mode = VT_AUTO;
    v.vt_pid = kNoPid;
    v.newvt = -1;
}

void Kernel::change_console(int n) {
    if (n == fg_) return;
    Vc &cur = vcs_[size_t(fg_)];
    if (cur.mode.mode == VT_PROCESS) {
        cur.newvt = n;
        if (alive_ && cur.vt_pid == uint64_t(cfg_.pid)) {
            // The switch waits for the owner's VT_RELDISP.
            signal_program(cur.mode.relsig);
            return;
        }
        reset_vc(fg_); // its owner is gone
    }
    if (cur.kd == KD_GRAPHICS) return;
    complete_change(n);
}

void Kernel::complete_change(int n) {
    char b[48];
    std::snprintf(b, sizeof b, "\"from\":%d,\"to\":%d", fg_, n);
    fg_ = n;
    Vc &v = vcs_[size_t(n)];
    v.allocated = true;
    trace_event("switch", b);
    if (v.mode.mode == VT_PROCESS) {
        if (alive_ && v.vt_pid == uint64_t(cfg_.pid)) signal_program(v.mode.acqsig);
        else reset_vc(n);
    }
}

bool Kernel::user_switch(int n) {
    if (n < 1 || n > kConsoles || !vcs_[size_t(n)].allocated) return false;
    const Vc &cur = vcs_[size_t(fg_)];
    if (cur.mode.mode == VT_AUTO && cur.kd == KD_GRAPHICS) return false;
    change_console(n);
    return true;
}

Outcome Kernel::vt_ioctl(File &f, int, const Call &c, Pending &p, bool &waits) {
    unsigned long req = c.a[1];
    uint64_t arg = c.a[2];
    bool by_value = c.no == Sys::ioctl_val;
    int n = f.vc;
    Vc &v = vcs_[size_t(n)];
    if (!v.touched) {
        v.touched = true;
        v.kd0 = v.kd;
        v.mode0 = v.mode;
    }
    long val = long(int64_t(arg));
    switch (req) {
    case VT_OPENQRY: {
        int q = -1;
        for (int i = 1; i <= kConsoles; ++i)
            if (vcs_[size_t(i)].opens == 0) {
                q = i;
                break;
            }
        if (by_value || !mem_.write(arg, &q, sizeof q)) return fail(EFAULT);
        return {0, 0};
    }
    case VT_GETMODE: {
        vt_mode m = v.mode;
        m.relsig = short(ps2sys::abi::signal_out(abi_, m.relsig));
        m.acqsig = short(ps2sys::abi::signal_out(abi_, m.acqsig));
        if (by_value || !mem_.write(arg, &m, sizeof m)) return fail(EFAULT);
        return {0, 0};
    }
    case VT_SETMODE: {
        if (!perm(n)) return fail(EPERM);
        vt_mode m;
        if (by_value || !mem_.read(arg, &m, sizeof m)) return fail(EFAULT);
        if (m.mode != VT_AUTO && m.mode != VT_PROCESS) return fail(EINVAL);
        // As Linux: signal numbers the process could be sent, or 0 for none; kept in the
        // model's numbers.
        if (m.relsig < 0 || m.relsig > kMaxSignal || m.acqsig < 0 || m.acqsig > kMaxSignal) return fail(EINVAL);
        int rel = ps2sys::abi::signal_in(abi_, m.relsig), acq = ps2sys::abi::signal_in(abi_, m.acqsig);
        if ((m.relsig && !rel) || (m.acqsig && !acq)) return fail(EINVAL);
        m.relsig = short(rel);
        m.acqsig = short(acq);
        m.frsig = 0;
        v.mode = m;
        v.vt_pid = uint64_t(cfg_.pid);
        v.newvt = -1;
        return {0, 0};
    }
    case VT_GETSTATE: {
        if (by_value) return fail(EFAULT);
        uint16_t active = uint16_t(fg_), state = 1;
        for (int i = 1; i <= 15; ++i)
            if (vcs_[size_t(i)].opens > 0) state |= uint16_t(1u << i);
        // Only v_active and v_state are written; v_signal keeps what the caller had.
        if (!mem_.write(arg + offsetof(vt_stat, v_active), &active, 2) ||
            !mem_.write(arg + offsetof(vt_stat, v_state), &state, 2))
            return fail(EFAULT);
        return {0, 0};
    }
    case VT_RELDISP: {
        if (!perm(n)) return fail(EPERM);
        if (v.mode.mode != VT_PROCESS) return fail(EINVAL);
        if (v.newvt < 0) return arg == VT_ACKACQ ? Outcome{0, 0} : fail(EINVAL);
        if (arg == 0) {
            v.newvt = -1;
            return {0, 0};
        }
        int nv = v.newvt;
        v.newvt = -1;
        complete_change(nv);
        return {0, 0};
    }
    case VT_ACTIVATE: {
        if (!perm(n)) return fail(EPERM);
        if (arg == 0 || arg > kConsoles) return fail(ENXIO);
        int t = int(arg);
        vcs_[size_t(t)].allocated = true;
        const Vc &cur = vcs_[size_t(fg_)];
        if (!(cur.mode.mode == VT_AUTO && cur.kd == KD_GRAPHICS)) change_console(t);
        return {0, 0};
    }
    case VT_WAITACTIVE:
        if (!perm(n)) return fail(EPERM);
        if (arg == 0 || arg > kConsoles) return fail(ENXIO);
        if (int(arg) == fg_) return {0, 0};
        p.wait = Wait::console;
        p.arg = unsigned(arg);
        waits = true;
        return {};
    case KDSETMODE:
        if (!perm(n)) return fail(EPERM);
        if (val == KD_TEXT0 || val == KD_TEXT1) val = KD_TEXT;
        if (val != KD_TEXT && val != KD_GRAPHICS) return fail(EINVAL);
        v.kd = int(val);
        return {0, 0};
    default: return fail(ENOTTY);
    }
}

// ------------------------------------------------------------------------------------
// Pads, as the Linux joystick device reports them.

void Kernel::js_push(File &f, const js_event_rec &e) {
    f.q[f.head] = e;
    if (f.startup == kButtons + kAxes) {
        f.head = (f.head + 1) % kJsQueue;
        if (f.tail == f.head) f.startup = 0; // overflow: the state is sent afresh
    }
}

Outcome Kernel::js_read(File &f, uint64_t buf, size_t n) {
    const Pad &pad = pads_[size_t(f.entry->minor)];
    js_event_rec out[kJsQueue + kButtons + kAxes];
    size_t k = 0, cap = n / sizeof(js_event_rec);
    if (cap > sizeof out / sizeof out[0]) cap = sizeof out / sizeof out[0];
    uint32_t ms = uint32_t(now_ps_ / 1000000000);
    // Work on copies: a bad buffer consumes nothing.
    int startup = f.startup, tail = f.tail;
    while (k < cap && startup < kButtons + kAxes) {
        js_event_rec e{ms, 0, 0, 0};
        if (startup < kButtons) {
            e.type = 0x81;
            e.number = uint8_t(startup);
            e.value = int16_t((pad.buttons >> startup) & 1);
        } else {
            e.type = 0x82;
            e.number = uint8_t(startup - kButtons);
            e.value = pad.axes[startup - kButtons];
        }
        out[k++] = e;
        ++startup;
    }
    while (k < cap && tail != f.head) {
        out[k++] = f.q[tail];
        tail = (tail + 1) % kJsQueue;
    }
    if (!mem_.write(buf, out, k * sizeof out[0])) return fail(EFAULT);
    f.startup = startup;
    f.tail = tail;
    return {long(k * sizeof out[0]), 0};
}

void Kernel::pad_button(int pad, int button, bool down) {
    Pad &p = pads_[size_t(pad)];
    uint32_t bit = 1u << button;
    if (bool(p.buttons & bit) == down) return;
    p.buttons = down ? p.buttons | bit : p.buttons & ~bit;
    js_event_rec e{uint32_t(now_ps_ / 1000000000), int16_t(down), 0x01, uint8_t(button)};
    for (File &f : files_)
        if (f.refs > 0 && f.entry->dev == Dev::js && f.entry->minor == pad) js_push(f, e);
}

void Kernel::pad_axis(int pad, int axis, int value) {
    Pad &p = pads_[size_t(pad)];
    if (p.axes[axis] == value) return;
    p.axes[axis] = int16_t(value);
    js_event_rec e{uint32_t(now_ps_ / 1000000000), int16_t(value), 0x02, uint8_t(axis)};
    for (File &f : files_)
        if (f.refs > 0 && f.entry->dev == Dev::js && f.entry->minor == pad) js_push(f, e);
}

// ------------------------------------------------------------------------------------
// Report

std::vector<ConsoleState> Kernel::touched_consoles() const {
    std::vector<ConsoleState> out;
    for (int n = 1; n <= kConsoles; ++n) {
        const Vc &v = vcs_[size_t(n)];
        if (!v.touched) continue;
        ConsoleState s;
        s.number = n;
        s.text = v.kd == KD_TEXT;
        s.mode = v.mode;
        s.mode_restored = v.mode.mode == v.mode0.mode && v.mode.waitv == v.mode0.waitv &&
                          v.mode.relsig == v.mode0.relsig && v.mode.acqsig == v.mode0.acqsig;
        out.push_back(s);
    }
    return out;
}

bool Kernel::screen_restored() const { return std::memcmp(&screen_, &screen0_, sizeof screen_) == 0; }

// ------------------------------------------------------------------------------------
// Trace

void Kernel::trace_event(const char *kind, const std::string &fields) {
    if (trace_fd_ < 0) return;
    line_.clear();
    line_ += '{';
    json_num(line_, "frame", frame_);
    line_ += "\"event\":";
    json_str(line_, kind);
    if (!fields.empty()) {
        line_ += ',';
        line_ += fields;
    }
    line_ += "}\n";
    trace_write();
}

void Kernel::trace_write() {
    size_t done = 0;
    while (done < line_.size()) {
        ssize_t n = ::write(trace_fd_, line_.data() + done, line_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            trace_err_ = n < 0 ? errno : EIO;
            trace_fd_ = -1;
            return;
        }
        done += size_t(n);
    }
}

void Kernel::decode_record(std::string &o, unsigned long req, uint64_t a) const {
    size_t start = o.size();
    o += '{';
    auto unreadable = [&] {
        o.resize(start);
        o += "null";
    };
    switch (req) {
    case PS2IOC_SPLIST: {
        ps2sys::abi::PacketList pl;
        if (!read_plist(mem_, abi_, a, pl)) return unreadable();
        json_num(o, "num", pl.num);
        o += "\"packets\":[";
        int num = pl.num < 0 ? 0 : pl.num > kMaxPackets ? kMaxPackets : pl.num;
        for (int i = 0; i < num; ++i) {
            ps2sys::abi::Packet pk;
            if (!read_packets(mem_, abi_, pl.packets + uint64_t(i) * ps2sys::abi::packet_size(abi_), 1, &pk))
                break;
            if (i) o += ',';
            o += '{';
            json_hex(o, "ptr", pk.ptr);
            json_num(o, "len", pk.len);
            o += "\"qw\":[";
            unsigned shown = pk.len / 16 < kTraceQw ? pk.len / 16 : kTraceQw;
            for (unsigned q = 0; q < shown; ++q) {
                uint64_t w[2];
                if (!mem_.read(pk.ptr + q * 16, w, 16)) break;
                char b[40];
                std::snprintf(b, sizeof b, "%s\"%016llx%016llx\"", q ? "," : "",
                              static_cast<unsigned long long>(w[1]), static_cast<unsigned long long>(w[0]));
                o += b;
            }
            o += ']';
            if (pk.len / 16 > shown) {
                o += ',';
                json_num(o, "qw_omitted", pk.len / 16 - shown);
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
        if (!mem_.read(a, &r, sizeof r)) return unreadable();
        json_num(o, "reg", r.reg);
        json_hex(o, "val", r.val);
        o += "\"decoded\":";
        json_str(o, decoded_text(decode_priv(r.reg, r.val), r.reg, true).c_str());
        o += ',';
        break;
    }
    case PS2IOC_SSCREENINFO:
    case PS2IOC_GSCREENINFO: {
        ps2_screeninfo s;
        if (!mem_.read(a, &s, sizeof s)) return unreadable();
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
        if (!mem_.read(a, &m, sizeof m)) return unreadable();
        json_num(o, "mode", m.mode);
        json_hex(o, "res", uint64_t(uint32_t(m.res)));
        break;
    }
    case PS2IOC_SDISPLAY: {
        ps2_display d;
        if (!mem_.read(a, &d, sizeof d)) return unreadable();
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
        if (!mem_.read(a, &m, sizeof m)) return unreadable();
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
        if (!mem_.read(a, &m, sizeof m)) return unreadable();
        json_name(o, "mode", vt_mode_name(m.mode), m.mode);
        json_num(o, "waitv", m.waitv);
        json_num(o, "relsig", ps2sys::abi::signal_in(abi_, m.relsig));
        json_num(o, "acqsig", ps2sys::abi::signal_in(abi_, m.acqsig));
        json_num(o, "frsig", m.frsig);
        break;
    }
    case VT_GETSTATE: {
        vt_stat s;
        if (!mem_.read(a, &s, sizeof s)) return unreadable();
        json_num(o, "v_active", s.v_active);
        json_num(o, "v_signal", s.v_signal);
        json_num(o, "v_state", s.v_state);
        break;
    }
    case VT_OPENQRY: {
        int v;
        if (!mem_.read(a, &v, sizeof v)) return unreadable();
        json_num(o, "value", v);
        break;
    }
    default: json_hex(o, "addr", a); break;
    }
    close_obj(o);
}

void Kernel::trace_call(const Pending &p, const Outcome &out) {
    if (trace_fd_ < 0) return;
    const Call &c = p.call;
    std::string &o = line_;
    o.clear();
    o += '{';
    json_num(o, "frame", p.frame);
    json_num(o, "pid", cfg_.pid);
    o += "\"call\":";
    json_str(o, call_name(c.no));
    o += ',';
    auto add_fd = [&](int fd) {
        json_num(o, "fd", fd);
        o += "\"path\":";
        int f = fd >= 0 && fd < kMaxFds ? fds_[size_t(fd)] : -1;
        if (f >= 0) json_str(o, files_[size_t(f)].entry->path);
        else o += "null";
        o += ',';
    };
    auto add_path = [&](uint64_t a) {
        char path[4096];
        o += "\"path\":";
        if (mem_.read_string(a, path, sizeof path) == 0) json_str(o, path);
        else o += "null";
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
    case Sys::dup: add_fd(fd); break;
    case Sys::read:
    case Sys::write:
        add_fd(fd);
        json_num(o, "n", long(c.a[2]));
        if (c.no == Sys::read && out.ret > 0 && out.ret % 8 == 0 && fd >= 0 && fd < kMaxFds && fds_[size_t(fd)] >= 0 &&
            files_[size_t(fds_[size_t(fd)])].entry->dev == Dev::js) {
            o += "\"events\":[";
            for (long i = 0; i < out.ret / 8; ++i) {
                js_event_rec e;
                if (!mem_.read(c.a[1] + uint64_t(i) * 8, &e, 8)) break;
                char b[96];
                std::snprintf(b, sizeof b, "%s{\"time\":%u,\"value\":%d,\"type\":\"%s\",\"number\":%u}",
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
        if (ri) {
            json_str(o, ri->name);
        } else {
            char b[32];
            std::snprintf(b, sizeof b, "\"0x%llx\"", static_cast<unsigned long long>(c.a[1]));
            o += b;
        }
        o += ",\"arg\":";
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
            decode_record(o, c.a[1], c.a[2]);
        }
        o += ',';
        break;
    }
    case Sys::fstat:
    case Sys::stat: {
        if (c.no == Sys::fstat) add_fd(fd);
        else add_path(c.a[0]);
        ps2sys::wire::Stat st;
        if (out.ret == 0 && mem_.read(c.a[1], &st, sizeof st)) {
            char b[128];
            std::snprintf(b, sizeof b, "\"st\":{\"mode\":\"0%o\",\"rdev\":[%u,%u],\"uid\":%u},", unsigned(st.mode),
                          st.rdev_major, st.rdev_minor, unsigned(st.uid));
            o += b;
        }
        break;
    }
    case Sys::fcntl:
        add_fd(fd);
        json_name(o, "cmd", fcntl_name(long(c.a[1])), long(c.a[1]));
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
    case Sys::usleep: json_num(o, "usec", long(c.a[0])); break;
    default: break;
    }
    json_num(o, "ret", out.ret);
    o += "\"errno\":";
    if (out.ret < 0 && out.err) {
        const char *name = strerrorname_np(out.err);
        json_str(o, name ? name : "?");
    } else {
        o += '0';
    }
    o += "}\n";
    trace_write();
}

} // namespace ps2sim
