// The kernel's core: what every device sees (the program, the clock, the process: Core),
// the device interface, and the descriptor table that maps a program's descriptors to
// (device, open file).
#pragma once

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <linux/vt.h>
#include <string>
#include <utility>
#include <vector>

#include "ps2sim/kernel.h"

namespace ps2sim {

constexpr int kMaxFds = 256;
constexpr int kMaxFiles = 256;
constexpr int kConsoles = 63;
constexpr int kMaxPackets = 32;

inline Outcome fail(int e) {
    return {-1, e};
}

// The program as the kernel reaches it: its memory, and how its ABI spells flags, fcntl
// commands, signal numbers and records with pointers. Calls are turned into the model's
// numbers as they arrive and answers back as they leave; devices read such records only
// through here. The one user of ps2sys/abi.h in the kernel.
class Program {
  public:
    explicit Program(const Memory &m) : mem(m) {}
    const Memory &mem;
    ps2sys::abi::Abi abi = ps2sys::abi::native();

    // Open flags, fcntl commands and F_SETFL flags into the model's numbers; false when
    // the call holds a number the model does not know (EINVAL, as a kernel refuses a bad flag).
    bool to_model(Syscall &c) const;
    // The answer in the program's numbers (F_GETFL's flags).
    void to_program(const Syscall &c, Outcome &o) const;

    bool read_plist(uint64_t addr, ps2sys::abi::PacketList &pl) const;
    bool read_packets(uint64_t array, int num, ps2sys::abi::Packet *out) const;
    size_t packet_size() const;
    // A switching mode with its signals in the model's numbers: 0, EFAULT, or EINVAL for a
    // signal the process could not be sent.
    int read_vt_mode(uint64_t addr, vt_mode &m) const;
    bool write_vt_mode(uint64_t addr, const vt_mode &m) const;
    // As the trace shows it: signals in the model's numbers (0 for one without a partner).
    bool peek_vt_mode(uint64_t addr, vt_mode &m) const;
};

// The trace: one JSON object a line, written as each call is answered; events too.
class Files;
class Trace {
  public:
    int out_fd = -1;
    int err = 0; // of the first failed write; the trace stops there
    // Register values are shown as the GS describes them.
    explicit Trace(const GsModel &gs) : gs_(gs) { line_.reserve(1 << 16); }
    void event(int frame, const char *kind, const std::string &fields);
    void call(const Pending &p, const Outcome &out, pid_t pid, const Program &prog,
              const Files &files);

  private:
    void write();
    void record(unsigned long req, uint64_t addr, const Program &prog);
    const GsModel &gs_;
    std::string line_;
};

// What every device may use: the program, the clock, the process as it sees itself, the
// GS, the trace and the signals the kernel wants sent.
struct Core {
    Core(const KernelConfig &c, GsModel &g, const Memory &m)
        : cfg(c), prog(m), mem(m), gs(g), trace(g) {
        if (cfg.console_fd < 0) cfg.console_fd = cfg.out_fd;
        // Started from a shell: its own process group in the shell's session.
        pgid = cfg.pid;
        sid = cfg.ppid;
        ctty = cfg.console;
    }
    KernelConfig cfg;
    Program prog;
    const Memory &mem;
    GsModel &gs;
    int frame = 0;
    int64_t now_ps = 0;
    int64_t next_vblank_ps = 0;
    int64_t period_ps = 0;
    bool alive = true;
    pid_t pgid = 0, sid = 0;
    int ctty = 0;
    std::vector<int> outbox;
    Trace trace;
    bool (*interrupted)(void *) = nullptr;
    void *interrupt_arg = nullptr;
    bool interrupt_due() const { return interrupted && interrupted(interrupt_arg); }
    void signal(int sig) {
        if (sig > 0) outbox.push_back(sig);
    }
    uint32_t now_ms() const { return uint32_t(now_ps / 1000000000); }
};

// The device nodes: path, kind, unit (console, pad, host descriptor), numbers and mode.
enum class Dev : uint8_t { host, null, console, tty, gs, event, js, count };
struct DeviceEntry {
    const char *path;
    Dev dev;
    int unit;
    unsigned major_no, minor_no;
    mode_t mode;
};
// The node at path (never the host's stdio), or nullptr.
const DeviceEntry *find_device(const char *path);
const DeviceEntry &host_stdio(int fd);
const DeviceEntry &tty_entry(int console);

class Device;
struct OpenFile {
    int refs = 0;
    const DeviceEntry *entry = nullptr;
    Device *dev = nullptr;
    int unit = 0; // the console, pad or host descriptor it is
    int flags = 0;
};

// A call on an open file as its device gets it, in the model's numbers. A call that
// waits says for what in pending (file is the open file's index, for a wait on it).
struct DeviceCall {
    const Syscall &call;
    OpenFile &f;
    int file;
    Pending &pending;
};

// A device: what its open files do. What a device lacks answers as Linux does for a
// device without it.
class Device {
  public:
    virtual ~Device() = default;
    virtual void open(OpenFile &, int /*file*/) {}
    virtual void release(OpenFile &, int /*file*/) {}
    virtual Outcome read(DeviceCall &) { return fail(EINVAL); }
    virtual Outcome write(DeviceCall &) { return fail(EINVAL); }
    virtual Outcome ioctl(DeviceCall &) { return fail(ENOTTY); }
    // Whether the call (a read or an ioctl on f, in the model's numbers) may wait, asked
    // before it is served: true wherever it might, nothing changed by asking.
    virtual bool may_wait(const Syscall &, const OpenFile &) const { return false; }
    // Output to the file, from the program's write or its real stdio: 0 or an errno.
    virtual int emit(OpenFile &, const char *, size_t) { return 0; }
    virtual void stat(const OpenFile &f, ps2sys::wire::Stat &st) const;

  protected:
    // write(): the program's buffer, a piece at a time, to emit(); a piece of 1 MiB at
    // most between looks at whether ps2sim must act.
    Outcome pass_on(DeviceCall &r, const Core &core);
};

// The descriptor table: descriptor -> open file, open files shared by dup.
class Files {
  public:
    Files() : files_(kMaxFiles), fds_(kMaxFds, -1), cloexec_(kMaxFds, false) {}
    // The open file behind fd, or nullptr.
    OpenFile *at(int fd) { return const_cast<OpenFile *>(std::as_const(*this).at(fd)); }
    const OpenFile *at(int fd) const {
        int f = index(fd);
        return f < 0 ? nullptr : &files_[size_t(f)];
    }
    int index(int fd) const { return fd < 0 || fd >= kMaxFds ? -1 : fds_[size_t(fd)]; }
    OpenFile &file(int f) { return const_cast<OpenFile &>(std::as_const(*this).file(f)); }
    const OpenFile &file(int f) const {
        assert(f >= 0 && f < kMaxFiles);
        return files_[size_t(f)];
    }
    // A fresh open file with one reference, or -1 when all are in use.
    int new_file();
    // The lowest free descriptor from `from` on, or -1.
    int new_fd(int from) const;
    void set(int fd, int f, bool cloexec) {
        assert(fd >= 0 && fd < kMaxFds && f >= -1 && f < kMaxFiles);
        fds_[size_t(fd)] = f;
        cloexec_[size_t(fd)] = cloexec;
    }
    // Another descriptor for fd's open file at the lowest free one from `from` on; -1 none.
    int dup(int fd, int from, bool cloexec);
    bool cloexec(int fd) const {
        assert(index(fd) >= 0);
        return cloexec_[size_t(fd)];
    }
    void set_cloexec(int fd, bool on) {
        assert(index(fd) >= 0);
        cloexec_[size_t(fd)] = on;
    }
    // Frees fd; the last descriptor of an open file releases it from its device.
    void close(int fd);

  private:
    std::vector<OpenFile> files_;
    std::vector<int> fds_; // open file per descriptor, -1 free
    std::vector<bool> cloexec_;
};

} // namespace ps2sim
