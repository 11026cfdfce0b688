// The demo against the scripted kernel: start-up request by request, the frame loop and
// the triangle packet.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/joystick.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "demo.h"
#include "ps2sys/requests.h"
#include "sjoy.h"
#include "testing.h"

namespace {

// Descriptors as the fake hands them out in a run: the console is descriptor 0.
constexpr int kConsole = 7; // its minor: /dev/tty7
// Descriptor numbers as the fake hands them out in a run: the first open of /dev/ps2gs returns 3
// and /dev/js0 returns 5, the same numbers the expected request lines spell out.
constexpr int kGs = 3;
constexpr int kPad0 = 5;

// Short names for the direction bits of the pad word, used both to build pad words for draw_frame
// and to predict the paddata a run ends with.
constexpr int L = SJOY_LEFT, R = SJOY_RIGHT, U = SJOY_UP, D = SJOY_DOWN;

// Hexadecimal, as the request lines show numbers.
struct Hex {
    uint64_t v;
};
// Restores decimal after the number, so values streamed later into the same description are not
// printed in hexadecimal by accident.
std::ostream &operator<<(std::ostream &os, Hex h) {
    return os << "0x" << std::hex << h.v << std::dec;
}
// ---- Positions as the hardware reads them: X and Y in sixteenths, 16 bits each.

uint64_t position(int X, int Y, uint64_t Z) {
    // Each coordinate is narrowed to 16 bits on its own, so a value off the range wraps inside its
    // field instead of spilling into the next one. For X 2048, Y 1984 and Z 0xFFFFF: 2048 × 16 =
    // 0x8000 and 1984 × 16 = 0x7C00, giving 0x000FFFFF7C008000.
    return uint64_t(uint16_t(X * 16)) | uint64_t(uint16_t(Y * 16)) << 16 | Z << 32;
}

// Defaulted equality lets EXPECT_EQ compare all three vertex words at once; the PrintTo below
// shows them in hexadecimal when a comparison fails.
struct Corners {
    uint64_t v0, v1, v2;
    bool operator==(const Corners &) const = default;
};

void PrintTo(const Corners &c, std::ostream *os) {
    *os << Hex{c.v0} << ", " << Hex{c.v1} << ", " << Hex{c.v2};
}

// The triangle around the centre (2048, 2048) moved by x, y.
Corners corners(int x, int y) {
    // v0 and v2 take the vertical offset as c − y, while v1 takes it as c + y. For x 16, y 0, v0
    // sits at X 2064, Y 1984.
    const int c = 2048;
    return {position(c + x, c - y - 64, 0xFFFFF), position(c + x + 128, c + y + 64, 0xFFFF),
            position(c - x - 128, c - y + 64, 0xFFF)};
}

Corners corners_of(const Prim &p) {
    return {p.v0, p.v1, p.v2};
}

// ---- A whole run of the program in a child process.
//
// The console manager and the pad reader keep module state for the whole process, and the
// program never returns the console before exit; so each run starts from the program's
// initial state in a child, which exits as the program does (running the console
// manager's exit hook) and reports back the calls it made, described one a line.

std::string flags_of(int f) {
    // The access mode is named, O_NONBLOCK is added by name, and any other bits follow in
    // hexadecimal. For example O_RDONLY|O_NONBLOCK prints as in the pad opens of kStartUp.
    std::ostringstream os;
    os << ((f & O_ACCMODE) == O_RDONLY   ? "O_RDONLY"
           : (f & O_ACCMODE) == O_WRONLY ? "O_WRONLY"
                                         : "O_RDWR");
    if (f & O_NONBLOCK) os << "|O_NONBLOCK";
    if (int rest = f & ~(O_ACCMODE | O_NONBLOCK)) os << "|" << Hex{unsigned(rest)};
    return os.str();
}

// Packets are told apart only by address against the known globals; any other buffer prints as
// "?".
const char *packet_name(const void *p) {
    if (p == &g_db.giftag0) return "g_db.giftag0";
    if (p == &g_db.giftag1) return "g_db.giftag1";
    if (p == &g_finish) return "g_finish";
    if (p == &prim) return "prim";
    return "?";
}

// Packets of each list request, described while the request is made.
std::vector<std::string> s_lists;

// The packets are described at the moment of each list request, because prim is rewritten every
// frame and the report is written only at exit. By then it holds the last frame's values. The
// handler returns 0 so that every list request succeeds.
void capture_lists() {
    s_lists.clear();
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([](ps2fake::RecordedCall &, void *arg) {
        const auto *pl = static_cast<const ps2_plist *>(arg);
        std::ostringstream os;
        for (int i = 0; i < pl->num; ++i) {
            os << " " << packet_name(pl->packet[i].ptr) << " " << pl->packet[i].len;
            if (pl->packet[i].ptr == &prim)
                os << " v=" << Hex{prim.v0} << "," << Hex{prim.v1} << "," << Hex{prim.v2};
        }
        s_lists.push_back(os.str());
        return 0L;
    });
}

// Each list request takes the next entry of s_lists, so calls must be described in recorded order
// with the same counter. Once the entries run out, a list request is shown as "(not seen)".
std::string describe(const ps2fake::RecordedCall &c, size_t &list) {
    std::ostringstream os;
    os << c.fn;
    if (c.fn == "open") {
        os << " " << c.path << " " << flags_of(c.flags) << " -> " << c.ret;
    } else if (c.fn == "read") {
        os << " " << c.fd << " -> " << c.ret;
    } else if (c.fn == "fcntl") {
        os << " " << c.fd << (c.flags == F_GETFD ? " F_GETFD" : " ?");
    } else if (c.fn == "close" || c.fn == "fstat") {
        os << " " << c.fd;
    } else if (c.fn == "ioctl") {
        os << " " << c.fd << " ";
        // Requests found in the request table print by name, and any other request prints as a
        // hexadecimal number.
        if (const ps2sys::RequestInfo *ri = ps2sys::request_info(c.req))
            os << ri->name;
        else
            os << Hex{c.req};
        if (c.by_value) {
            os << " ";
            // Negative by-value arguments print in decimal, so the console request VT_ACTIVATE
            // shows as -1 rather than a 64-bit hexadecimal value.
            if (c.value < 0)
                os << c.value;
            else
                os << Hex{uint64_t(c.value)};
        } else if (c.req == PS2IOC_SPLIST) {
            os << (list < s_lists.size() ? s_lists[list++] : std::string(" (not seen)"));
        } else if (c.req == PS2IOC_SGSSREG) {
            auto r = c.rec<ps2_gssreg>();
            os << " reg=" << Hex{unsigned(r.reg)} << " val=" << Hex{r.val};
        } else if (c.req == PS2IOC_GGSSREG) {
            os << " reg=" << Hex{unsigned(c.rec<ps2_gssreg>().reg)};
        } else if (c.req == PS2IOC_SPMODE) {
            os << " sw=" << c.rec<ps2_pmode>().sw;
        } else if (c.req == PS2IOC_SCRTMODE) {
            auto m = c.rec<ps2_crtmode>();
            os << " mode=" << m.mode << " res=" << Hex{unsigned(m.res)};
        } else if (c.req == PS2IOC_SDISPLAY) {
            auto d = c.rec<ps2_display>();
            os << " ch=" << d.ch << " " << d.w << "x" << d.h << "+" << d.dx << "+" << d.dy;
        }
    }
    return os.str();
}

// The child's report, split back into fields. status stays -1 until waitpid fills it in.
struct DemoOutcome {
    int status = -1;
    std::vector<std::string> calls;
    Prim prim{};
    int paddata = 0;
    ps2_gs_dbuff db{};
    ps2_gs_finish finish{};
};

// s_report is the write end of the report pipe in the child. s_rc carries demo_main's status
// through to the _exit in report.
int s_report = -1;
int s_rc = 0;

// write may take only part of the buffer, so the loop carries on from where it stopped. On an
// error or a zero-byte write the rest is dropped.
void write_all(int fd, const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n) {
        ssize_t w = ::write(fd, c, n);
        if (w <= 0) break;
        c += w;
        n -= size_t(w);
    }
}

// The child's last exit function: it runs after the console manager's exit hook.
void report() {
    // The order of these four writes is the order run_demo reads them back in. Any change must be
    // made in both places.
    write_all(s_report, &prim, sizeof prim);
    write_all(s_report, &paddata, sizeof paddata);
    write_all(s_report, &g_db, sizeof g_db);
    write_all(s_report, &g_finish, sizeof g_finish);
    size_t list = 0;
    for (const ps2fake::RecordedCall &c : ps2fake::calls()) {
        std::string line = describe(c, list) + "\n";
        write_all(s_report, line.data(), line.size());
    }
    ::close(s_report);
    // _exit ends the child with demo_main's status, without running the remaining exit work a
    // second time.
    _exit(s_rc);
}

js_event event(uint8_t type, int number, int value) {
    // time is always 0. value is cut to 16 bits, as the joystick event field holds it.
    return {.time = 0, .value = int16_t(value), .type = type, .number = uint8_t(number)};
}
js_event press(int button) {
    return event(JS_EVENT_BUTTON, button, 1);
}
js_event release(int button) {
    return event(JS_EVENT_BUTTON, button, 0);
}
js_event stick(int axis, int value) {
    return event(JS_EVENT_AXIS, axis, value);
}

// Pad 0's events, one list per frame.
using Frames = std::vector<std::vector<js_event>>;

// Each queued read is used once and in order, so every frame gets its events followed by one
// EAGAIN that ends that frame's reading. A js_event is 8 bytes, which is why a pad read shows "->
// 8".
void script(const Frames &frames) {
    // The console on descriptor 0; VT_GETMODE succeeds by default.
    ps2fake::console_on(0, kConsole);
    for (const auto &frame : frames) {
        for (const js_event &e : frame)
            ps2fake::on("read").fd(kPad0).once().writes(&e, sizeof e);
        ps2fake::on("read").fd(kPad0).once().fails(EAGAIN);
    }
    // Every run ends: after the script the quit button comes.
    const js_event quit = press(8);
    ps2fake::on("read").fd(kPad0).once().writes(&quit, sizeof quit);
    capture_lists();
}

// Output is flushed before fork, so buffered text is not written twice. The child sets up the fake
// and the script before demo_main, then exits through report. read_all returns once the child's
// pipe end closes.
DemoOutcome run_demo(const Frames &frames) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        s_report = fds[1];
        ps2fake::reset();
        script(frames);
        std::atexit(report);
        s_rc = demo_main();
        std::exit(s_rc);
    }
    ::close(fds[1]);
    const std::string data = read_all(fds[0]);
    DemoOutcome run;
    ::waitpid(pid, &run.status, 0);
    // The binary head has a fixed size. A shorter report means the child ended before report ran.
    const size_t head = sizeof run.prim + sizeof run.paddata + sizeof run.db + sizeof run.finish;
    if (data.size() < head) {
        ADD_FAILURE() << "the run reported nothing";
        return run;
    }
    const char *p = data.data();
    std::memcpy(&run.prim, p, sizeof run.prim);
    p += sizeof run.prim;
    std::memcpy(&run.paddata, p, sizeof run.paddata);
    p += sizeof run.paddata;
    std::memcpy(&run.db, p, sizeof run.db);
    p += sizeof run.db;
    std::memcpy(&run.finish, p, sizeof run.finish);
    std::string lines = data.substr(head);
    // Only lines ended by '\n' are kept; any text after the last newline is dropped.
    for (size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1)
        run.calls.push_back(lines.substr(at, nl - at));
    return run;
}

// Both ends are clamped to the vector's size, so a run that made fewer calls than expected yields
// a shorter slice and the comparison fails, rather than reading past the end.
std::vector<std::string> slice(const std::vector<std::string> &v, size_t from, size_t n) {
    from = std::min(from, v.size());
    return {v.begin() + long(from), v.begin() + long(std::min(v.size(), from + n))};
}

std::vector<std::string> matching(const std::vector<std::string> &v, const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &s : v)
        if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
}

// The calls every run opens with, whatever the pad script. Each test slices from kStartUp.size()
// to check what follows.
const std::vector<std::string> kStartUp = {
    // devices
    "open /dev/ps2gs O_RDWR -> 3",
    "open /dev/ps2event O_RDWR -> 4",
    "ioctl 4 ENABLEEVENT 0x201",
    // console: found on descriptor 0, then graphics mode
    "fcntl 0 F_GETFD",
    "fcntl 1 F_GETFD",
    "fcntl 2 F_GETFD",
    "fstat 0",
    "ioctl 0 VT_GETMODE",
    "getpid",
    "ioctl 0 VT_WAITACTIVE 0x7",
    "ioctl 0 VT_GETMODE",
    "ioctl 0 KDSETMODE 0x1",
    "ioctl 3 PS2IOC_GSCREENINFO",
    // full reset to 640 x 480, output off
    "ioctl 3 PS2IOC_RESETGS 0x2",
    "ioctl 3 PS2IOC_GPMODE",
    "ioctl 3 PS2IOC_SPMODE sw=0",
    "ioctl 3 PS2IOC_GGSSREG reg=0x40",
    "ioctl 3 PS2IOC_SCRTMODE mode=0 res=0x100",
    "ioctl 3 PS2IOC_SDISPLAY ch=1 640x480+0+0",
    // buffer A set up and cleared, fenced
    "ioctl 3 PS2IOC_SPLIST g_db.giftag1 240",
    "ioctl 3 PS2IOC_SPLIST g_finish 32",
    "ioctl 3 PS2IOC_WAITDMA 0x1",
    "ioctl 4 WAITEVENT 0x200",
    "ioctl 4 CLEAREVENT 0x1",
    "ioctl 4 WAITEVENT 0x1",
    // pad
    "open /dev/js0 O_RDONLY|O_NONBLOCK -> 5",
    "open /dev/js1 O_RDONLY|O_NONBLOCK -> 6",
    // vertical blank, display on
    "ioctl 4 CLEAREVENT 0x1",
    "ioctl 4 WAITEVENT 0x1",
    "ioctl 3 PS2IOC_GPMODE",
    "ioctl 3 PS2IOC_SPMODE sw=2",
};

TEST(DemoRun, StartUpRequestByRequest) {
    // Only the quit press is scripted, so the run is start-up plus shutdown.
    DemoOutcome run = run_demo({{press(8)}});
    EXPECT_EQ(slice(run.calls, 0, kStartUp.size()), kStartUp);

    // What the packets sent at start-up held: the double buffer of a 640 x 480 screen in
    // 32-bit colour, depth test "greater" on a 24-bit depth buffer, dark blue clears.
    const ps2_gs_dbuff &db = run.db;
    EXPECT_EQ(db.giftag1.NLOOP, 14u) << "environment and clear";
    EXPECT_EQ(std::bit_cast<uint64_t>(db.clear0.rgbaq), 0x3F80000080801010u);
    EXPECT_EQ(std::bit_cast<uint64_t>(db.clear1.rgbaq), 0x3F80000080801010u);
    EXPECT_EQ(db.draw1.frame1.FBP, 0u);
    // The two colour buffers start at 0 and 150, and the depth buffer at 300, after both of them.
    EXPECT_EQ(db.draw0.frame1.FBP, 150u);
    EXPECT_EQ(db.draw1.frame1.PSM, unsigned(PS2_GS_PSMCT32));
    EXPECT_EQ(db.draw1.scissor1.SCAX1, 639u);
    EXPECT_EQ(db.draw1.scissor1.SCAY1, 479u);
    EXPECT_EQ(db.draw1.zbuf1.ZBP, 300u);
    EXPECT_EQ(db.draw1.zbuf1.PSM, unsigned(PS2_GS_PSMZ24 & 0xF));
    EXPECT_EQ(db.draw1.test1.ZTST, unsigned(PS2_GS_ZGREATER));
    EXPECT_EQ(db.clear1.testb.ZTST, unsigned(PS2_GS_ZGREATER));
    // 28928 is (2048 − 240) × 16: the centre minus half the 480-line height, in sixteenths, with
    // nothing added.
    EXPECT_EQ(db.draw0.xyoffset1.OFY, 28928u) << "no half-pixel shift";
    EXPECT_EQ(run.finish.finishaddr, uint64_t(PS2_GS_FINISH));
}

TEST(DemoRun, QuitInTheFirstFrameShowsBufferAAndDrawsNoTriangle) {
    DemoOutcome run = run_demo({{press(8)}});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // Button 8 sets bit 8 of the pad word: 1 << 8 = 0x100.
    EXPECT_EQ(run.paddata, 0x100);
    // The quit press is read before any triangle is sent, so no prim list appears. Descriptor 5,
    // freed by closing the pad, is the one the later open receives.
    const std::vector<std::string> rest = {
        "ioctl 0 VT_WAITACTIVE 0x7",
        "ioctl 3 PS2IOC_SGSSREG reg=0x9 val=0x1400",
        "ioctl 3 PS2IOC_SGSSREG reg=0xe val=0x0",
        "ioctl 3 PS2IOC_SPLIST g_db.giftag0 240",
        "read 5 -> 8",
        "read 5 -> -1",
        "read 6 -> -1",
        // shutdown: pad closed, the graphics device opened once more with the first
        // graphics descriptor taken for events
        "close 5",
        "close 6",
        "open /dev/ps2gs O_RDWR -> 5",
        "ioctl 3 ENABLEEVENT 0x201",
        // exit: text mode through the newest graphics descriptor
        "getpid",
        "ioctl 5 PS2IOC_SSCREENINFO",
        "ioctl 0 KDSETMODE 0x0",
        "ioctl 0 VT_SETMODE",
        "ioctl 0 VT_ACTIVATE -1",
    };
    EXPECT_EQ(slice(run.calls, kStartUp.size(), run.calls.size()), rest);
}

TEST(DemoRun, OneFrame) {
    // An empty first frame reads only EAGAIN, so one triangle is drawn before the quit press
    // arrives in the second frame.
    DemoOutcome run = run_demo({{}, {press(8)}});
    const std::vector<std::string> frame = {
        "ioctl 0 VT_WAITACTIVE 0x7",
        "ioctl 3 PS2IOC_SGSSREG reg=0x9 val=0x1400",
        "ioctl 3 PS2IOC_SGSSREG reg=0xe val=0x0",
        "ioctl 3 PS2IOC_SPLIST g_db.giftag0 240",
        "read 5 -> -1",
        "read 6 -> -1",
        "ioctl 3 PS2IOC_SPLIST prim 128 v=0xfffff7c008000,0xffff84008800,0xfff84007800",
        "ioctl 4 CLEAREVENT 0x1",
        "ioctl 4 WAITEVENT 0x1",
        // the next frame's lock: the unlock asks nothing of the kernel
        "ioctl 0 VT_WAITACTIVE 0x7",
    };
    EXPECT_EQ(slice(run.calls, kStartUp.size(), frame.size()), frame);
}

TEST(DemoRun, FramesAlternateTheBuffers) {
    DemoOutcome run = run_demo({{}, {}, {}, {press(8)}});
    auto after = slice(run.calls, kStartUp.size(), run.calls.size());
    // The display register alternates between the two buffers. 0x1496 − 0x1400 = 0x96 = 150, the
    // second frame buffer's base.
    EXPECT_EQ(matching(after, "ioctl 3 PS2IOC_SGSSREG reg=0x9"),
              (std::vector<std::string>{"ioctl 3 PS2IOC_SGSSREG reg=0x9 val=0x1400",
                                        "ioctl 3 PS2IOC_SGSSREG reg=0x9 val=0x1496",
                                        "ioctl 3 PS2IOC_SGSSREG reg=0x9 val=0x1400",
                                        "ioctl 3 PS2IOC_SGSSREG reg=0x9 val=0x1496"}));
    std::vector<std::string> sent;
    for (const auto &s : matching(after, "ioctl 3 PS2IOC_SPLIST"))
        sent.push_back(s.substr(0, s.find(' ', 23)));
    // Four frames clear four buffers, but only three triangles are sent, because the frame that
    // reads quit sends none.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "ioctl 3 PS2IOC_SPLIST g_db.giftag0", "ioctl 3 PS2IOC_SPLIST prim",
                        "ioctl 3 PS2IOC_SPLIST g_db.giftag1", "ioctl 3 PS2IOC_SPLIST prim",
                        "ioctl 3 PS2IOC_SPLIST g_db.giftag0", "ioctl 3 PS2IOC_SPLIST prim",
                        "ioctl 3 PS2IOC_SPLIST g_db.giftag1"}));
}

TEST(DemoRun, QuitWithDirectionBitsKeepsTheTriangleOfTheFrameBefore) {
    // Frame 0: left (button 10). Frame 1: quit with the stick right and up as well.
    DemoOutcome run =
        run_demo({{press(10)}, {release(10), press(8), stick(0, 20000), stick(1, -20000)}});
    ASSERT_TRUE(WIFEXITED(run.status));
    // Stick values 20000 on axis 0 and −20000 on axis 1 come back as the right and up bits beside
    // the quit bit.
    EXPECT_EQ(run.paddata, 0x100 | R | U);
    // The left press of frame 0 moved x by 16. The quit frame sends no triangle, so prim still
    // holds that frame's corners.
    EXPECT_EQ(corners_of(run.prim), corners(16, 0));
    EXPECT_EQ(matching(run.calls, "ioctl 3 PS2IOC_SPLIST prim").size(), 1u);
}

// Without the graphics device the demo cannot draw: it ends with status 1 after the
// library's message, instead of running its loop on a descriptor that is not open.
void report_calls() {
    // Unlike report, this writes only the call lines and leaves the exit status to whatever exit
    // the demo called. If demo_main returns instead, the _exit(0) below skips this handler and the
    // test fails.
    size_t list = 0;
    for (const ps2fake::RecordedCall &c : ps2fake::calls()) {
        std::string line = describe(c, list) + "\n";
        write_all(s_report, line.data(), line.size());
    }
    ::close(s_report);
}

TEST(DemoRun, WithoutTheGraphicsDeviceItEndsAfterTheLibrarysMessage) {
    // Each device fails alone: for /dev/ps2event the graphics open before it still succeeds.
    for (const char *device : {"/dev/ps2gs", "/dev/ps2event"}) {
        int rep[2], err[2];
        ASSERT_EQ(::pipe(rep), 0);
        ASSERT_EQ(::pipe(err), 0);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(rep[0]);
            ::close(err[0]);
            ::dup2(err[1], 2);
            s_report = rep[1];
            ::alarm(10); // a demo that loops is ended here
            ps2fake::reset();
            ps2fake::console_on(0, kConsole);
            ps2fake::on("open").path(device).fails(ENOENT);
            std::atexit(report_calls);
            demo_main();
            _exit(0);
        }
        ::close(rep[1]);
        ::close(err[1]);
        const std::string calls = read_all(rep[0]), text = read_all(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by the alarm is not WIFEXITED, and strsignal names the signal that ended
        // it.
        ASSERT_TRUE(WIFEXITED(status)) << device << ": " << strsignal(WTERMSIG(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << device;
        const std::string msg =
            std::string("ps2_gs_open, ") + (std::string(device) == "/dev/ps2gs" ? "gs" : "event");
        EXPECT_EQ(text, perror_line(msg, ENOENT)) << device;
        // Nothing after the failed open: no console taken, no request sent.
        EXPECT_EQ(calls.find("ioctl"), std::string::npos) << calls;
        EXPECT_NE(calls.find("open " + std::string(device)), std::string::npos) << calls;
    }
}

// ---- The triangle packet, built in this process.

class Triangle : public FakeKernelTest {
  protected:
    // The centre is set to 2048 so the expected corners match corners(). m_gp points at this
    // fixture's gp, and TearDown clears it so nothing is left pointing at gp after the test.
    void SetUp() override {
        ps2fake::reset();
        gp.center_x = 2048;
        gp.center_y = 2048;
        m_gp = &gp;
    }
    void TearDown() override { m_gp = nullptr; }
    ps2_gs_gparam gp{};
};

TEST_F(Triangle, AtRest) {
    // Alignment to 16 bytes is checked for every packet buffer before anything is sent.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&prim) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&g_db) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&g_finish) % 16, 0u);
    // prim is filled with 0xA5 first, so any field draw_frame leaves unwritten shows up as a
    // mismatch.
    std::memset(&prim, 0xA5, sizeof prim);
    int x = 0, y = 0;
    draw_frame(0, x, y);
    uint64_t tag[2];
    std::memcpy(tag, &prim.giftag, sizeof tag);
    EXPECT_EQ(tag[0], 0x1000000000008007u);
    EXPECT_EQ(tag[1], 0xEu);
    EXPECT_EQ(prim.prim, 0x8Bu);
    EXPECT_EQ(prim.prim_adrs, 0x00u);
    EXPECT_EQ(prim.rgb0, 0x80555555u);
    EXPECT_EQ(prim.rgb1, 0x80777777u);
    EXPECT_EQ(prim.rgb2, 0x80FFFFFFu);
    EXPECT_EQ(prim.rgb0_adrs, 0x01u);
    EXPECT_EQ(prim.rgb1_adrs, 0x01u);
    EXPECT_EQ(prim.rgb2_adrs, 0x01u);
    // Matches position(2048, 1984, 0xFFFFF), the v0 of corners(0, 0).
    EXPECT_EQ(prim.v0, 0x000FFFFF7C008000u);
    EXPECT_EQ(prim.v1, 0x0000FFFF84008800u);
    EXPECT_EQ(prim.v2, 0x00000FFF84007800u);
    EXPECT_EQ(prim.v0_adrs, 0x04u);
    EXPECT_EQ(prim.v1_adrs, 0x04u);
    EXPECT_EQ(prim.v2_adrs, 0x04u);

    auto io = ps2fake::calls("ioctl");
    // A frame at rest makes exactly one kernel request: the triangle's list.
    ASSERT_EQ(io.size(), 1u);
    EXPECT_EQ(io[0].req, PS2IOC_SPLIST);
}

TEST_F(Triangle, SentAsOneEightQuadwordPacket) {
    std::vector<ps2_packet> sent;
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&](ps2fake::RecordedCall &, void *arg) {
        const auto *pl = static_cast<const ps2_plist *>(arg);
        sent.insert(sent.end(), pl->packet, pl->packet + pl->num);
        return 0L;
    });
    int x = 0, y = 0;
    draw_frame(L, x, y);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ptr, &prim);
    // 128 bytes is eight quadwords of 16 bytes, sent as the only packet of the only list.
    EXPECT_EQ(sent[0].len, 128u);
}

struct PadCase {
    const char *name;
    std::vector<int> pads; // one pad word per frame
    int x, y;
};

void PrintTo(const PadCase &c, std::ostream *os) {
    *os << c.name;
}

class TrianglePads : public Triangle, public ::testing::WithParamInterface<PadCase> {};

// Left adds 16 to x and right subtracts 16; up adds 16 to y and down subtracts 16. Opposite bits
// cancel within a frame. For left_then_right_down: x = 16 − 16 = 0 and y = −16.
TEST_P(TrianglePads, MovesBySixteenPerBitAndFrame) {
    const PadCase &c = GetParam();
    int x = 0, y = 0;
    for (int pad : c.pads)
        draw_frame(pad, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(corners_of(prim), corners(c.x, c.y));
}

// The lambda turns each case's name into the test name, so a failing sequence is reported by name.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrianglePads,
    ::testing::Values(PadCase{"rest", {0}, 0, 0}, PadCase{"left", {L}, 16, 0},
                      PadCase{"right", {R}, -16, 0}, PadCase{"up", {U}, 0, 16},
                      PadCase{"down", {D}, 0, -16}, PadCase{"left_right", {L | R}, 0, 0},
                      PadCase{"up_down", {U | D}, 0, 0},
                      PadCase{"all_four", {L | R | U | D, L | R | U | D}, 0, 0},
                      PadCase{"left_right_up", {L | R | U}, 0, 16},
                      PadCase{"left_up_twice_then_rest", {L | U, L | U, 0}, 32, 32},
                      PadCase{"right_down_thrice", {R | D, R | D, R | D}, -48, -48},
                      PadCase{"left_then_right_down", {L, R | D}, 0, -16},
                      PadCase{"other_buttons", {0xFFFF & ~(L | R | U | D)}, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A zero pad word moves nothing, so prim is rebuilt byte for byte as the frame before left it.
TEST_F(Triangle, PadWordZeroRepeatsTheFrameBefore) {
    int x = 0, y = 0;
    draw_frame(L | D, x, y);
    draw_frame(L | D, x, y);
    const Prim before = prim;
    draw_frame(0, x, y);
    EXPECT_EQ(std::memcmp(&before, &prim, sizeof prim), 0);
}

// Coordinates off the 16-bit primitive range wrap within their own field: Z and fog of
// every vertex, and the other coordinate, stay as they are.
struct Far {
    int x, y;
};

void PrintTo(const Far &f, std::ostream *os) {
    *os << "x " << f.x << ", y " << f.y;
}

class TriangleFar : public Triangle, public ::testing::WithParamInterface<Far> {};

TEST_P(TriangleFar, EachFieldKeepsItsWidth) {
    const Far f = GetParam();
    // build_prim is called directly with the fixture's gp, bypassing draw_frame and the kernel.
    build_prim(prim, f.x, f.y, gp);
    const int c = 2048;
    const struct {
        uint64_t v;
        int X, Y;
        uint64_t Z;
    } vs[] = {{prim.v0, c + f.x, c - f.y - 64, 0xFFFFF},
              {prim.v1, c + f.x + 128, c + f.y + 64, 0xFFFF},
              {prim.v2, c - f.x - 128, c - f.y + 64, 0xFFF}};
    for (const auto &v : vs) {
        EXPECT_EQ(v.v >> 32, v.Z) << "Z and fog";
        // For x 5000, v0's X is 7048 × 16 = 112768, which wraps to 112768 − 65536 = 47232.
        EXPECT_EQ(v.v & 0xFFFF, uint16_t(v.X * 16)) << "X";
        EXPECT_EQ(v.v >> 16 & 0xFFFF, uint16_t(v.Y * 16)) << "Y";
    }
}

// 100000 and −100000 wrap several times over, while the smaller values wrap once, in either
// direction.
INSTANTIATE_TEST_SUITE_P(OffRange, TriangleFar,
                         ::testing::Values(Far{5000, 0}, Far{-3000, 0}, Far{0, 5000}, Far{0, -3000},
                                           Far{100000, -100000}, Far{-100000, 100000}));

} // namespace
