// The calls on the process rather than on a device: open and the descriptor table
// (fstat, stat, fcntl, dup; close is in kernel.cpp), the process's ids and session,
// sleeping and pause.
#include <fcntl.h>

#include "state.h"

namespace ps2sim {

// The path is read from the program's memory first, so a bad address gives EFAULT and one with no
// terminator within 4096 bytes gives ENAMETOOLONG before any device lookup. A descriptor is taken
// before a file slot, and the two are bound by files.set only after the device's open has run.
Outcome Kernel::State::open(const Syscall &c) {
    char path[4096];
    if (int e = core.mem.read_string(c.a[0], path, sizeof path)) return fail(e);
    const DeviceEntry *e = find_device(path);
    if (!e) return fail(ENOENT);
    int fd = files.new_fd(0);
    if (fd < 0) return fail(EMFILE);
    int f = files.new_file();
    if (f < 0) return fail(ENFILE);
    OpenFile &of = files.file(f);
    of.entry = e;
    of.dev = devices[size_t(e->dev)];
    of.unit = e->unit;
    // O_CLOEXEC belongs to the descriptor, not the open file, so it is stripped here and passed to
    // files.set instead; since F_SETFL changes only O_NONBLOCK and O_APPEND, F_GETFL never reports
    // it.
    of.flags = int(c.a[1]) & ~O_CLOEXEC;
    of.dev->open(of, f);
    files.set(fd, f, (int(c.a[1]) & O_CLOEXEC) != 0);
    return {fd, 0};
}

Outcome Kernel::State::fstat(const Syscall &c) {
    const OpenFile *f = files.at(int(int64_t(c.a[0])));
    if (!f) return fail(EBADF);
    ps2sys::wire::Stat st;
    f->dev->stat(*f, st);
    return core.mem.write(c.a[1], &st, sizeof st) ? Outcome{0, 0} : fail(EFAULT);
}

// No descriptor or file slot is taken: a temporary OpenFile carrying only the entry and unit is
// handed to the device's stat.
Outcome Kernel::State::stat(const Syscall &c) {
    char path[4096];
    if (int e = core.mem.read_string(c.a[0], path, sizeof path)) return fail(e);
    const DeviceEntry *e = find_device(path);
    if (!e) return fail(ENOENT);
    OpenFile f;
    f.entry = e;
    f.unit = e->unit;
    ps2sys::wire::Stat st;
    devices[size_t(e->dev)]->stat(f, st);
    return core.mem.write(c.a[1], &st, sizeof st) ? Outcome{0, 0} : fail(EFAULT);
}

Outcome Kernel::State::fcntl(const Syscall &c) {
    int fd = int(int64_t(c.a[0]));
    int cmd = int(c.a[1]), arg = int(int64_t(c.a[2]));
    OpenFile *f = files.at(fd);
    if (!f) return fail(EBADF);
    switch (cmd) {
    case F_GETFD:
        return {files.cloexec(fd) ? FD_CLOEXEC : 0, 0};
    case F_SETFD:
        files.set_cloexec(fd, (arg & FD_CLOEXEC) != 0);
        return {0, 0};
    case F_GETFL:
        return {f->flags, 0};
    // Only O_NONBLOCK and O_APPEND change, and the file's other flags stay. For example, flags
    // O_WRONLY|O_APPEND with arg O_NONBLOCK become O_WRONLY|O_NONBLOCK.
    case F_SETFL: {
        const int settable = O_NONBLOCK | O_APPEND;
        f->flags = (f->flags & ~settable) | (arg & settable);
        return {0, 0};
    }
    case F_DUPFD:
    case F_DUPFD_CLOEXEC: {
        // An arg outside 0..kMaxFds-1 is EINVAL; a negative result from files.dup becomes EMFILE.
        if (arg < 0 || arg >= kMaxFds) return fail(EINVAL);
        int nfd = files.dup(fd, arg, cmd == F_DUPFD_CLOEXEC);
        return nfd < 0 ? fail(EMFILE) : Outcome{nfd, 0};
    }
    default:
        return fail(EINVAL);
    }
}

// The same as F_DUPFD with arg 0 and no close-on-exec.
Outcome Kernel::State::dup(const Syscall &c) {
    int fd = int(int64_t(c.a[0]));
    if (!files.at(fd)) return fail(EBADF);
    int nfd = files.dup(fd, 0, false);
    return nfd < 0 ? fail(EMFILE) : Outcome{nfd, 0};
}

Outcome Kernel::State::setsid() {
    if (core.pgid == core.cfg.pid) return fail(EPERM); // a group leader cannot start a session
    // The process now leads a session and group both named by its own pid, and it has no
    // controlling terminal.
    core.sid = core.pgid = core.cfg.pid;
    core.ctty = 0;
    return {core.cfg.pid, 0};
}

// Only the caller can be named; any other pid is ESRCH. A pid of 0 means self, and a pgid of 0
// means the pid. A session leader may not move. The group may be the caller's own pid, or the
// parent's pid only while the caller is in the parent's session. For example, setpgid(0, 0) sets
// pgid to self unless core.sid equals self.
Outcome Kernel::State::setpgid(const Syscall &c) {
    pid_t self = core.cfg.pid;
    pid_t pid = pid_t(int64_t(c.a[0])), pgid = pid_t(int64_t(c.a[1]));
    if (pid == 0) pid = self;
    if (pgid == 0) pgid = pid;
    if (pid != self) return fail(ESRCH);
    if (pgid < 0) return fail(EINVAL);
    if (core.sid == self) return fail(EPERM);
    if (pgid != self && !(pgid == core.cfg.ppid && core.sid == core.cfg.ppid)) return fail(EPERM);
    core.pgid = pgid;
    return {0, 0};
}

Outcome Kernel::State::usleep(Pending &p) {
    uint64_t us = p.call.a[0];
    if (us == 0) return {0, 0};
    // The bound also keeps the product within int64: 4294967295 × 1000000 is about 4.3×10^15
    // picoseconds.
    if (us > UINT32_MAX) return fail(EINVAL); // more than usleep's argument holds
    p.wait = Wait::until;
    p.until_ps = core.now_ps + int64_t(us) * 1000000;
    return {};
}

} // namespace ps2sim
