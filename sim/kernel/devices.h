// The devices of the virtual kernel, one file each: the host's stdio and /dev/null
// (stdio.cpp), the virtual consoles (console.cpp), the graphics device (gs_device.cpp),
// the event device (event_device.cpp) and the joysticks (joystick.cpp).
#pragma once

#include <fcntl.h>
#include <linux/kd.h>
#include <memory>

#include "core.h"
#include "ps2gs_ioctl.h"

namespace ps2sim {

// The host's own stdin, stdout and stderr, for a program started from outside a console:
// output goes out as it is (control sequences removed when it is a terminal), input ends
// at once, the program's input not being the simulator's.
class HostStdio : public Device {
  public:
    explicit HostStdio(Core &core);
    Outcome read(DeviceCall &) override { return {0, 0}; }
    Outcome write(DeviceCall &r) override { return pass_on(r, core_); }
    int emit(OpenFile &f, const char *p, size_t n) override;
    void stat(const OpenFile &f, ps2sys::wire::Stat &st) const override;
    void finish();
    // The first failed write of the program's output: its errno (0: none) and unit.
    int error() const { return err_; }
    int error_unit() const { return err_unit_; }

  private:
    int put(int unit, const char *p, size_t n);
    Core &core_;
    int err_ = 0, err_unit_ = 0;
    PlainText text_[3];
    bool plain_[3] = {}; // a terminal
    std::string buf_;
};

class NullDevice : public Device {
  public:
    Outcome read(DeviceCall &) override { return {0, 0}; }
    Outcome write(DeviceCall &r) override { return {long(r.call.a[2]), 0}; }
};

// The virtual consoles (/dev/ttyN and /dev/console), with the Linux kernel's rules for
// switching, its process-controlled mode and keyboard mode. What a program writes to one
// comes out as "[ttyN] " lines.
class Consoles : public Device {
  public:
    explicit Consoles(Core &core);
    void open(OpenFile &f, int file) override;
    void release(OpenFile &f, int file) override;
    Outcome read(DeviceCall &r) override;
    Outcome write(DeviceCall &r) override { return pass_on(r, core_); }
    Outcome ioctl(DeviceCall &r) override;
    bool may_wait(const Syscall &c, const OpenFile &f) const override;
    int emit(OpenFile &f, const char *p, size_t n) override;
    void stat(const OpenFile &f, ps2sys::wire::Stat &st) const override;

    // Alt+Fn: false when the switch is refused or the console does not exist.
    bool user_switch(int n);
    int front() const { return fg_; }
    int start() const { return start_fg_; }
    // The unfinished lines, at the end.
    void finish();
    int error() const { return err_; }
    std::vector<ConsoleState> touched() const;

  private:
    struct Vc {
        PlainText text;
        bool allocated = false;
        int opens = 0;
        int kd = KD_TEXT;
        vt_mode mode{};
        pid_t vt_pid = 0; // the process that set the mode; 0 none
        int newvt = -1;
        uid_t owner = 0;
        bool touched = false;
        int kd0 = KD_TEXT;
        vt_mode mode0{};
    };
    void touch(Vc &v);
    bool perm(int vc) const;
    void change(int n);
    void complete_change(int n);
    void reset(int n);
    void put_text(const std::string &s);

    Core &core_;
    std::vector<Vc> vcs_; // 0 unused, 1-63
    int fg_ = 1;
    int start_fg_ = 1;
    int err_ = 0; // of the first failed write of console text
    std::string buf_;
};

// The event device: vertical blanks and what the GS reports, recorded for each open file
// that enabled them, and waited for.
class EventDevice : public Device {
  public:
    explicit EventDevice(GsModel &gs) : gs_(gs), files_(kMaxFiles) {}
    void open(OpenFile &, int file) override { files_[size_t(file)] = {true, 0, 0}; }
    void release(OpenFile &, int file) override { files_[size_t(file)] = {}; }
    Outcome ioctl(DeviceCall &r) override;
    bool may_wait(const Syscall &c, const OpenFile &) const override {
        return c.no != ps2sys::wire::CallCode::read && c.a[1] == WAITEVENT;
    }
    // The waiting call p is done (answer in out).
    bool ready(const Pending &p, Outcome &out);
    // True when the next vertical blank ends the wait p.
    bool vblank_ends(const Pending &p) const;
    // The GS's events as they are now, recorded when a call on the device may see them.
    void take_gs_events();
    void vblank();

  private:
    void record(unsigned events);
    // Records the GS's events taken so far when mask holds any it may raise.
    void settle(unsigned mask);
    bool held_ = false; // events taken and not yet recorded
    struct Masks {
        bool open = false;
        unsigned enabled = 0, recorded = 0;
    };
    GsModel &gs_;
    std::vector<Masks> files_; // per open file
};

// The graphics device: packet lists to the GS, the privileged registers through their
// shadows, the video mode and display.
class GsDevice : public Device {
  public:
    // With the console's own screen set-up: NTSC, interlaced, output on.
    GsDevice(Core &core, EventDevice &events);
    Outcome ioctl(DeviceCall &r) override;
    bool screen_restored() const;

  private:
    bool set_crtmode(int mode, int res);
    bool set_display(const ps2_display &d);
    Outcome send_list(uint64_t plist);

    Core &core_;
    EventDevice &events_;
    uint64_t shadow_[15] = {};
    ps2_pmode pmode_{};
    ps2_screeninfo screen_{}, screen0_{};
    int crt_mode_ = 0, crt_res_ = 0;
    bool warned_display_ = false;
    // Packet list staging, allocated at start-up.
    std::vector<std::byte> pkbuf_;
    std::vector<uint32_t> pklens_;
    std::vector<uint64_t> pkaddrs_;
};

// The pads, as the Linux joystick device reports them: each open file first gets the
// state as initial events, then the changes, from a queue of its own.
class Joysticks : public Device {
  public:
    static constexpr int kPads = 2;
    explicit Joysticks(Core &core) : core_(core), clients_(kMaxFiles) {}
    void open(OpenFile &f, int file) override;
    void release(OpenFile &, int file) override { clients_[size_t(file)].open = false; }
    Outcome read(DeviceCall &r) override;
    bool may_wait(const Syscall &c, const OpenFile &f) const override {
        return c.no == ps2sys::wire::CallCode::read && !(f.flags & O_NONBLOCK);
    }
    // The waiting call p is done (answer in out).
    bool ready(const Pending &p, Outcome &out);
    void button(int pad, int button, bool down);
    void axis(int pad, int axis, int value);

  private:
    static constexpr int kButtons = 32;
    static constexpr int kAxes = 2;
    static constexpr int kQueue = 64; // as the Linux joystick device: 63 events fit
    struct Client {
        bool open = false;
        int pad = 0;
        std::unique_ptr<js_event_rec[]> q; // kQueue events, allocated at the first open
        int head = 0, tail = 0, startup = 0;
        bool has_input() const { return startup < kButtons + kAxes || head != tail; }
    };
    struct Pad {
        uint32_t buttons = 0;
        int16_t axes[kAxes] = {};
    };
    void push(int pad, const js_event_rec &e);
    Outcome take(Client &c, uint64_t buf, size_t n);

    Core &core_;
    Pad pads_[kPads];
    std::vector<Client> clients_; // per open file
};

} // namespace ps2sim
