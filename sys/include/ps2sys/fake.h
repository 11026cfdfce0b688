// The scripted kernel for tests. Link ps2sys_fake instead of a real implementation; every
// seam call is recorded, and the test says what each call answers.
//
//   ps2fake::reset();
//   ps2fake::on("open").path("/dev/ps2event").fails(ENOENT);
//   ps2fake::on("ioctl").req(PS2IOC_GGSSREG).writes(reg).returns(0);
//   ... run the code under test ...
//   auto io = ps2fake::calls("ioctl");
//   EXPECT_EQ(io[0].rec<ps2_plist>().num, 1);
//
// Calls without a matching rule get a plain default: open and dup hand out the lowest
// free descriptor (0-2 start open), close, fcntl, fstat and dup check the descriptor,
// read fails with EAGAIN, write takes every byte, ioctl, stat, setpgid, usleep succeed,
// pause fails with EINTR, setsid, getpid and getppid give the real process's ids and
// getuid is 1000.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ps2fake {

struct RecordedCall {
    std::string fn;                 // seam function: "open", "ioctl", ...
    int fd = -1;                    // descriptor argument, if any
    std::string path;               // open/stat path, or the file behind fd
    int flags = 0;                  // open flags; fcntl command
    unsigned long req = 0;          // ioctl request code
    long value = 0;                 // by-value argument (ioctl, fcntl, usleep, setpgid pid)
    long value2 = 0;                // second value (setpgid pgid, open mode)
    bool by_value = false;          // ioctl argument passed by value
    std::vector<unsigned char> arg; // ioctl record as the caller passed it
    long ret = 0;                   // what the call returned
    int err = 0;                    // errno it set when it failed

    template <class T> T rec() const {
        T t{};
        std::memcpy(&t, arg.data(), arg.size() < sizeof t ? arg.size() : sizeof t);
        return t;
    }
};

using Action = std::function<long(RecordedCall &, void *arg)>;

class Rule {
  public:
    explicit Rule(std::string fn) : fn_(std::move(fn)) {}
    // Matching.
    Rule &req(unsigned long r) {
        req_ = r;
        return *this;
    }
    Rule &path(std::string p) {
        path_ = std::move(p);
        return *this;
    }
    Rule &fd(int f) {
        fd_ = f;
        return *this;
    }
    Rule &times(int n) {
        uses_ = n;
        return *this;
    }
    Rule &once() { return times(1); }
    // Answer.
    Rule &returns(long r) {
        ret_ = r;
        err_ = 0;
        return *this;
    }
    // Without returns(): 0, or for read the number of bytes written.
    Rule &fails(int e) {
        ret_ = -1;
        err_ = e;
        return *this;
    }
    // Bytes copied to the caller: into the ioctl record, the read buffer or struct stat.
    Rule &writes(const void *p, size_t n) {
        out_.assign(static_cast<const unsigned char *>(p),
                    static_cast<const unsigned char *>(p) + n);
        return *this;
    }
    template <class T> Rule &writes(const T &t) { return writes(&t, sizeof t); }
    // Raise a signal in the process once the call has been answered (before it returns).
    Rule &raises(int sig) {
        sig_ = sig;
        return *this;
    }
    // Custom behaviour: the action's result is the call's result (errno from RecordedCall::err).
    Rule &does(Action a) {
        act_ = std::move(a);
        return *this;
    }

  private:
    friend struct Kernel;
    std::string fn_;
    std::optional<unsigned long> req_;
    std::optional<std::string> path_;
    std::optional<int> fd_;
    int uses_ = -1;
    std::optional<long> ret_;
    int err_ = 0;
    std::vector<unsigned char> out_;
    int sig_ = 0;
    Action act_;
};

// Forgets rules and calls; descriptors 0-2 open, nothing else.
void reset();
// Adds a rule; rules are tried in the order they were added, a spent one is skipped.
Rule &on(const std::string &fn);
// Every call so far, or those of one seam function.
const std::vector<RecordedCall> &calls();
std::vector<RecordedCall> calls(const std::string &fn);
// The requests of the ioctl calls so far, in order.
std::vector<unsigned long> requests();
// Calls fn with every call as it is recorded, before the rule's signal is raised (so a
// trace shows a request before what its signal's handler does). One watcher at a time;
// reset() forgets it.
void watch(std::function<void(const RecordedCall &)> fn);
// fstat on fd answers a virtual console: a character device, major 4, this minor.
Rule &console_on(int fd, int minor);
// Descriptor table of the fake: mark a descriptor closed or open on a path.
void set_closed(int fd);
void set_open(int fd, const std::string &path);

} // namespace ps2fake
