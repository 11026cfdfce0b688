#include "ps2sys/fake.h"

#include <cerrno>
#include <csignal>
#include <deque>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ps2sys/requests.h"
#include "ps2sys/sys.h"

namespace ps2fake {

struct Kernel {
    std::deque<Rule> rules;
    std::vector<RecordedCall> log;
    // Descriptor to path; calls record the path behind their fd, and an unknown fd records an
    // empty path.
    std::map<int, std::string> fds{{0, "stdin"}, {1, "stdout"}, {2, "stderr"}};
    std::function<void(const RecordedCall &)> watcher;

    // Steps up from `from` past every taken descriptor: with 0-3 taken, lowest_free(0) is 4.
    int lowest_free(int from) const {
        int fd = from;
        while (fds.count(fd))
            ++fd;
        return fd;
    }
    std::string path_of(int fd) const {
        auto it = fds.find(fd);
        return it == fds.end() ? std::string() : it->second;
    }

    // Rules are tried in insertion order, and an unset filter matches anything; uses_ -1 never
    // counts down, a positive count is spent here on match and at 0 the rule is skipped.
    Rule *match(const RecordedCall &c) {
        for (Rule &r : rules) {
            if (r.uses_ == 0 || r.fn_ != c.fn) continue;
            if (r.req_ && *r.req_ != c.req) continue;
            if (r.fd_ && *r.fd_ != c.fd) continue;
            if (r.path_ && *r.path_ != c.path) continue;
            if (r.uses_ > 0) --r.uses_;
            return &r;
        }
        return nullptr;
    }

    // Answers a call: the matching rule or the default, copies out what the rule
    // writes, records the call, sets errno and raises the rule's signal last, so that a
    // handler making calls of its own finds the fake consistent.
    template <class Default> long serve(RecordedCall c, void *out, size_t outsize, Default dflt) {
        Rule *r = match(c);
        long ret;
        int sig = 0;
        if (r) {
            sig = r->sig_;
            if (r->act_) {
                ret = r->act_(c, out);
            } else {
                size_t n = 0;
                // At most outsize bytes are copied, so a longer scripted record is cut short: 100
                // bytes for a 10-byte read copies 10.
                if (!r->out_.empty() && out) {
                    n = r->out_.size() < outsize ? r->out_.size() : outsize;
                    std::memcpy(out, r->out_.data(), n);
                }
                // Without returns(), read answers the count copied (10 above) and every other call
                // 0.
                ret = r->ret_ ? *r->ret_ : (c.fn == "read" ? long(n) : 0);
                c.err = r->err_;
            }
        } else {
            ret = dflt(c);
        }
        c.ret = ret;
        // A non-negative result clears err, even one an action or default set, so the log never
        // shows an errno for a success.
        if (ret >= 0) c.err = 0;
        log.push_back(c);
        if (watcher) watcher(c);
        // errno is written only on failure; a success leaves the caller's errno as it was.
        if (ret < 0) errno = c.err;
        if (sig) {
            // A handler run by raise may change errno; restoring it keeps this call's errno for
            // the caller.
            int saved = errno;
            ::raise(sig);
            errno = saved;
        }
        return ret;
    }
};

// A function-local static is built on first use, so rules can be added before any other static is
// set up.
static Kernel &k() {
    static Kernel kernel;
    return kernel;
}

void reset() {
    Kernel &kk = k();
    kk.rules.clear();
    kk.log.clear();
    kk.fds = {{0, "stdin"}, {1, "stdout"}, {2, "stderr"}};
    kk.watcher = nullptr;
}

Rule &on(const std::string &fn) {
    // emplace_back on a deque keeps earlier elements in place, so Rule references already handed
    // out stay valid for chaining.
    return k().rules.emplace_back(fn);
}

const std::vector<RecordedCall> &calls() {
    return k().log;
}

std::vector<RecordedCall> calls(const std::string &fn) {
    std::vector<RecordedCall> out;
    for (const RecordedCall &c : k().log)
        if (c.fn == fn) out.push_back(c);
    return out;
}

std::vector<unsigned long> requests() {
    std::vector<unsigned long> out;
    for (const RecordedCall &c : k().log)
        if (c.fn == "ioctl") out.push_back(c.req);
    return out;
}

void watch(std::function<void(const RecordedCall &)> fn) {
    k().watcher = std::move(fn);
}

Rule &console_on(int fd, int minor) {
    struct stat st {};
    // A character device, mode 0620, major 4 and the given minor; the rule has unlimited uses.
    st.st_mode = S_IFCHR | 0620;
    st.st_rdev = makedev(4, unsigned(minor));
    return on("fstat").fd(fd).writes(st);
}

void set_closed(int fd) {
    k().fds.erase(fd);
}
void set_open(int fd, const std::string &path) {
    k().fds[fd] = path;
}

} // namespace ps2fake

namespace ps2sys {

using ps2fake::k;
using ps2fake::RecordedCall;

// Used by defaults: records e as the call's errno and gives -1, which serve then copies to errno.
static long fail(RecordedCall &c, int e) {
    c.err = e;
    return -1;
}

int open(const char *path, int flags, mode_t mode) {
    RecordedCall c{.fn = "open", .path = path, .flags = flags, .value2 = long(mode)};
    auto &kk = k();
    // A scripted success names the descriptor; record what it now refers to.
    long fd = kk.serve(c, nullptr, 0, [&](RecordedCall &) { return long(kk.lowest_free(0)); });
    // The table follows the answer, scripted or default, and an existing entry for that number is
    // overwritten with this path.
    if (fd >= 0) kk.fds[int(fd)] = path;
    return int(fd);
}

int close(int fd) {
    RecordedCall c{.fn = "close", .fd = fd};
    auto &kk = k();
    c.path = kk.path_of(fd);
    // Decided before serve, so only an fd open at the time of the call succeeds by default.
    bool known = kk.fds.count(fd);
    long r =
        kk.serve(c, nullptr, 0, [&](RecordedCall &cc) { return known ? 0L : fail(cc, EBADF); });
    // Only a result of exactly 0 closes the descriptor in the table.
    if (r == 0) kk.fds.erase(fd);
    return int(r);
}

ssize_t read(int fd, void *buf, size_t n) {
    RecordedCall c{.fn = "read", .fd = fd, .value = long(n)};
    c.path = k().path_of(fd);
    return k().serve(c, buf, n, [](RecordedCall &cc) { return fail(cc, EAGAIN); });
}

ssize_t write(int fd, const void *buf, size_t n) {
    RecordedCall c{.fn = "write", .fd = fd, .value = long(n)};
    c.path = k().path_of(fd);
    // The bytes written are kept in arg so a test can inspect them with rec().
    c.arg.assign(static_cast<const unsigned char *>(buf),
                 static_cast<const unsigned char *>(buf) + n);
    return k().serve(c, nullptr, 0, [n](RecordedCall &) { return long(n); });
}

int ioctl(int fd, unsigned long req, void *arg) {
    RecordedCall c{.fn = "ioctl", .fd = fd, .req = req};
    c.path = k().path_of(fd);
    size_t size = 0;
    // The record's size comes from request_info; for a request it lacks, size is 0 and nothing is
    // captured or written back.
    if (const RequestInfo *ri = request_info(req)) size = ri->size;
    if (arg && size)
        c.arg.assign(static_cast<unsigned char *>(arg), static_cast<unsigned char *>(arg) + size);
    return int(k().serve(c, arg, size, [](RecordedCall &) { return 0L; }));
}

int ioctl(int fd, unsigned long req, int value) {
    RecordedCall c{.fn = "ioctl", .fd = fd, .req = req, .value = value, .by_value = true};
    c.path = k().path_of(fd);
    return int(k().serve(c, nullptr, 0, [](RecordedCall &) { return 0L; }));
}

int fstat(int fd, struct stat *st) {
    RecordedCall c{.fn = "fstat", .fd = fd};
    c.path = k().path_of(fd);
    *st = {};
    bool known = k().fds.count(fd);
    return int(k().serve(c, st, sizeof *st,
                         [&](RecordedCall &cc) { return known ? 0L : fail(cc, EBADF); }));
}

int stat(const char *path, struct stat *st) {
    RecordedCall c{.fn = "stat", .path = path};
    *st = {};
    return int(k().serve(c, st, sizeof *st, [](RecordedCall &) { return 0L; }));
}

int fcntl(int fd, int cmd, int arg) {
    RecordedCall c{.fn = "fcntl", .fd = fd, .flags = cmd, .value = arg};
    c.path = k().path_of(fd);
    bool known = k().fds.count(fd);
    return int(
        k().serve(c, nullptr, 0, [&](RecordedCall &cc) { return known ? 0L : fail(cc, EBADF); }));
}

int dup(int fd) {
    RecordedCall c{.fn = "dup", .fd = fd};
    auto &kk = k();
    c.path = kk.path_of(fd);
    bool known = kk.fds.count(fd);
    std::string path = c.path;
    long r = kk.serve(c, nullptr, 0, [&](RecordedCall &cc) {
        return known ? long(kk.lowest_free(0)) : fail(cc, EBADF);
    });
    // The new descriptor refers to the same path as the old one.
    if (r >= 0) kk.fds[int(r)] = path;
    return int(r);
}

pid_t setsid() {
    return pid_t(k().serve(RecordedCall{.fn = "setsid"}, nullptr, 0,
                           [](RecordedCall &) { return long(::getpid()); }));
}

int setpgid(pid_t pid, pid_t pgid) {
    RecordedCall c{.fn = "setpgid", .value = pid, .value2 = pgid};
    return int(k().serve(c, nullptr, 0, [](RecordedCall &) { return 0L; }));
}

pid_t getpid() {
    return pid_t(k().serve(RecordedCall{.fn = "getpid"}, nullptr, 0,
                           [](RecordedCall &) { return long(::getpid()); }));
}

pid_t getppid() {
    return pid_t(k().serve(RecordedCall{.fn = "getppid"}, nullptr, 0,
                           [](RecordedCall &) { return long(::getppid()); }));
}

uid_t getuid() {
    return uid_t(
        k().serve(RecordedCall{.fn = "getuid"}, nullptr, 0, [](RecordedCall &) { return 1000L; }));
}

int usleep(unsigned usec) {
    RecordedCall c{.fn = "usleep", .value = long(usec)};
    return int(k().serve(c, nullptr, 0, [](RecordedCall &) { return 0L; }));
}

int pause() {
    // Fails with EINTR by default, so code waiting in pause returns at once.
    return int(k().serve(RecordedCall{.fn = "pause"}, nullptr, 0,
                         [](RecordedCall &cc) { return fail(cc, EINTR); }));
}

} // namespace ps2sys
