// The virtual kernel: one program's descriptor table, the devices behind it, the virtual
// consoles, the pads, the event device and the clock. It serves calls that arrive as
// numbers and addresses (ps2sys/wire.h) and reaches the program's records through
// Memory; it never touches the real machine's consoles.
//
// A call is either answered at once or left waiting (a vertical blank, a console, a
// signal, a deadline, pad input). The front owns the order of things: it advances the
// clock while the program waits, asks the kernel whether the waiting call is done, and
// sends the signals the kernel queues (console release and acquisition) with kill.
#pragma once

#include <cstdint>
#include <linux/vt.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "ps2sim/gs_model.h"
#include "ps2sim/plain_text.h"
#include "ps2sys/abi.h"
#include "ps2sys/wire.h"

namespace ps2sim {

// The program's memory, reached from outside (process_vm_readv/writev): an address that
// is not mapped, or not wholly, is a failure, never a crash. A 32-bit program run by an
// emulator has its address 0 at the emulator's guest base; its addresses stop at 4 GiB.
class Memory {
  public:
    explicit Memory(pid_t pid) : pid_(pid) {}
    void set_guest_base(uint64_t base) {
        base_ = base;
        guest_ = true;
    }
    bool guest() const { return guest_; }
    void set_pid(pid_t pid) { pid_ = pid; }
    bool read(uint64_t addr, void *dst, size_t n) const;
    bool write(uint64_t addr, const void *src, size_t n) const;
    // A NUL-terminated string of at most cap - 1 characters (its NUL within cap bytes):
    // 0, EFAULT, or ENAMETOOLONG.
    int read_string(uint64_t addr, char *dst, size_t cap) const;

  private:
    bool reach(uint64_t &addr, size_t n) const;
    pid_t pid_;
    uint64_t base_ = 0;
    bool guest_ = false;
};

struct KernelConfig {
    pid_t pid = 0;  // the program as it sees itself
    pid_t ppid = 0; // its parent (ps2sim)
    uid_t uid = 0;
    int console = 0;     // 1-63: started on that console (descriptors 0-2 are it); 0: from outside
    int out_fd = 1;      // ps2sim's descriptor for what the program writes to its standard output
    int console_fd = -1; // where the text written to consoles goes, as "[ttyN] " lines; -1: out_fd
};

// One system call as it reaches the kernel: the wire's id and call code, the arguments,
// the caller's blocked signals.
struct Syscall {
    uint32_t id = 0;
    ps2sys::wire::CallCode no{};
    uint64_t a[3] = {};
    uint64_t sigmask = 0;
};

// The name of a call ("open", "ioctl", ...); "?" for a number beyond them.
const char *call_name(ps2sys::wire::CallCode c);

enum class Wait : uint8_t { none, event, console, signal, until, pad };

// A call that has not been answered yet, and what it waits for.
struct Pending {
    Syscall call;
    Wait wait = Wait::none;
    int64_t until_ps = 0; // Wait::until: the deadline
    int file = -1;        // Wait::event, Wait::pad: the open file waited on
    unsigned arg = 0;     // event mask, or console number
    int frame = 0;        // frame when the call was made
};

// One joystick event as the Linux joystick device delivers it (8 bytes).
struct js_event_rec {
    uint32_t time; // milliseconds
    int16_t value;
    uint8_t type; // 0x01 button, 0x02 axis, | 0x80 initial state
    uint8_t number;
};
static_assert(sizeof(js_event_rec) == 8);

struct Outcome {
    long ret = 0;
    int err = 0;
};

// What the end report says about one console.
struct ConsoleState {
    int number = 0;
    bool text = true;          // KD_TEXT
    bool mode_restored = true; // switching mode as before the program touched it
    vt_mode mode{};            // the switching mode now
};

class Kernel {
  public:
    Kernel(const KernelConfig &cfg, GsModel &gs, const Memory &mem);
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    // The program's ABI (ps2sys/abi.h): its flags, commands, signals and records are
    // turned into the model's own as each call arrives.
    void set_abi(ps2sys::abi::Abi a);
    // The program is another process than the one started (a wrapper started it): set
    // before its first call.
    void set_pid(pid_t pid);
    ps2sys::abi::Abi abi() const;

    // Serves a call. True: answered in out. False: it waits; p says for what.
    bool call(const Syscall &c, Pending &p, Outcome &out);
    // Whether c, in the program's numbers, may wait when served (true wherever it
    // might); nothing changes by asking.
    bool may_wait(const Syscall &c) const;
    // True when the waiting call p is done now (answer in out).
    bool poll(Pending &p, Outcome &out);
    // A signal handler of the program ran while p waited: true when that ends the call
    // (EINTR in out), false when it goes on waiting.
    bool interrupted(Pending &p, Outcome &out);
    // True when the clock alone ends the wait (a vertical blank it waits for, a deadline).
    bool clock_ends(const Pending &p) const;

    // Clock. Frame n is the n-th vertical blank since the start.
    int frame() const;
    int64_t now_ps() const;
    int64_t next_vblank_ps() const;
    void vblank();
    void advance_to(int64_t t_ps); // before the next vertical blank

    // The user at the console and the pads.
    void pad_button(int pad, int button, bool down);
    void pad_axis(int pad, int axis, int value);
    // Alt+Fn: false when the switch is refused or the console does not exist.
    bool user_switch(int console);

    // Signals the kernel wants sent to the program, in order; the front takes them.
    std::vector<int> &outbox();
    // The program is gone: signals to it fail from now on, as kill would.
    void program_gone();

    // What the program wrote to its real descriptor fd (its standard output or error,
    // which ps2sim reads): it goes where the descriptor leads in this kernel, the host's
    // own output or a console's text. Text kept for a console comes out a line at a
    // time; finish_text() puts out the unfinished lines at the end.
    void output(int fd, const char *p, size_t n);
    void finish_text();
    // The errno of the first failed write of console text, or 0.
    int console_error() const;
    // The errno of the first failed write of the program's own output (its standard output
    // or error, passed on to ps2sim's), or 0; *unit: 1 or 2.
    int output_error(int *unit = nullptr) const;

    // Trace: one JSON object a line, written to fd as each call is answered; events too.
    void set_trace(int fd);
    // Asked between pieces of a long write: true when ps2sim has something to act on (a
    // signal of its own, a limit reached); the write then ends short, as one a signal
    // interrupts does.
    void set_interrupt(bool (*interrupted)(void *), void *arg);
    void trace_event(const char *kind, const std::string &fields);
    // The errno of the first failed trace write (the trace stops there), or 0.
    int trace_error() const;

    // End report.
    std::vector<ConsoleState> touched_consoles() const;
    bool screen_restored() const;
    int front_console() const;
    int start_console() const;

  private:
    // The descriptor table, the devices and the clock (core.h, devices.h).
    struct State;
    std::unique_ptr<State> s_;
};

// Checks a packet list the way the driver does: 0 to 32 packets, 16-byte aligned, lengths
// a multiple of 16 and at most kMaxPacketBytes (so 32 MiB for a whole list), all readable. 0, or
// EINVAL / EFAULT, decided before anything is allocated or read. On success the packets are copied
// into buf, one after the other (sizes in lens). The records have the layout of the program's ABI.
int read_packet_list(const Memory &mem, uint64_t plist_addr, std::vector<std::byte> &buf,
                     std::vector<uint32_t> &lens, std::vector<uint64_t> &addrs,
                     ps2sys::abi::Abi abi = ps2sys::abi::native());

} // namespace ps2sim
