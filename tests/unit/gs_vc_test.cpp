// The virtual console manager: finding or allocating the console, graphics and text mode,
// the console wait, fatal signals, the exit hook, the frame lock and VT_PROCESS switching.
// Console requests go to the fake kernel; its watcher prints each call as "> ..." on
// stdout, so the manager's messages and its requests read as one timeline.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gs_internal.h"
#include "ps2sys/requests.h"
#include "testing.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------
// Traces of seam calls.

std::string describe(const ps2fake::RecordedCall &c) {
    // Builds the one-line text that trace() and the timeline show for a recorded call. It gives
    // the function name, then the fields that matter for that function, then the result where it
    // says something. For example, a refused descriptor check reads "fcntl 2 F_GETFD = -1" and the
    // allocation's open reads "open /dev/tty7 rw = 3".
    std::string s = c.fn;
    // Appends the call's descriptor; every branch that names a descriptor shares it.
    auto fd = [&] { s += " " + std::to_string(c.fd); };
    if (c.fn == "ioctl") {
        fd();
        // Requests known to the request table are shown by name, such as VT_WAITACTIVE; any other
        // request is shown as its number.
        const ps2sys::RequestInfo *ri = ps2sys::request_info(c.req);
        s += " " + (ri ? std::string(ri->name) : std::to_string(c.req));
        // Requests whose argument is an integer show it, so "KDSETMODE 1" means graphics and
        // "VT_ACTIVATE 7" names the console. Of the pointer arguments, only VT_SETMODE's is shown.
        if (c.by_value) {
            s += " " + std::to_string(c.value);
        } else if (c.req == VT_SETMODE) {
            // Reads the recorded argument back as a vt_mode and prints its five fields in struct
            // order. saved_mode therefore gives "0/1/3/4/9", the form that saved_mode_text and the
            // armed strings use.
            auto m = c.rec<vt_mode>();
            char buf[64];
            std::snprintf(buf, sizeof buf, " %d/%d/%d/%d/%d", m.mode, m.waitv, m.relsig, m.acqsig,
                          m.frsig);
            s += buf;
        }
    } else if (c.fn == "open") {
        // Only the access bits are kept, so creation or status flags never change the text.
        // /dev/null for descriptor 0 reads " r", and for descriptors 1 and 2 it reads " w".
        int acc = c.flags & O_ACCMODE;
        s += " " + c.path + (acc == O_RDONLY ? " r" : acc == O_WRONLY ? " w" : " rw");
    } else if (c.fn == "stat") {
        s += " " + c.path;
    } else if (c.fn == "fcntl") {
        fd();
        // For fcntl, the recorded flags field holds the command; F_GETFD is the only one named.
        s += c.flags == F_GETFD ? " F_GETFD" : " cmd " + std::to_string(c.flags);
    } else if (c.fn == "close" || c.fn == "fstat" || c.fn == "dup") {
        fd();
    } else if (c.fn == "setpgid") {
        // The two recorded values are the pid and the process group, as in "setpgid 0 4321".
        s += " " + std::to_string(c.value) + " " + std::to_string(c.value2);
    } else if (c.fn == "usleep") {
        // Shows the sleep in microseconds, so the pause between wait retries reads "usleep
        // 150000".
        s += " " + std::to_string(c.value);
    }
    // A result is shown only when the call failed, or for open and dup, whose result is the
    // descriptor the manager goes on to use. Other successful calls carry no suffix.
    if (c.ret < 0 || c.fn == "open" || c.fn == "dup") s += " = " + std::to_string(c.ret);
    return s;
}

// Returns the number of calls recorded so far; passing it to trace() later gives only the calls
// made after this point.
size_t mark() {
    return ps2fake::calls().size();
}

// Returns the texts of the recorded calls from index from onward; with the default, that is the
// whole record since the last fake-kernel reset.
Strings trace(size_t from = 0) {
    Strings out;
    const auto &all = ps2fake::calls();
    for (size_t i = from; i < all.size(); ++i)
        out.push_back(describe(all[i]));
    return out;
}

// Prints every seam call on stdout from now on, between the manager's own messages.
void timeline() {
    // The callback runs at each call as it happens, so each "> ..." line lands on stdout between
    // whatever the manager prints before and after that call.
    ps2fake::watch(
        [](const ps2fake::RecordedCall &c) { std::printf("> %s\n", describe(c).c_str()); });
}

// An extended regular expression matching s literally.
std::string re(const std::string &s) {
    std::string out;
    for (char ch : s) {
        // Each character in the set gets a backslash, so "(ctrl-c pressed)" becomes "\(ctrl-c
        // pressed\)" and matches literal parentheses. All other characters, newlines included,
        // pass through unchanged.
        if (std::strchr(".[]{}()\\*+?^$|", ch)) out += '\\';
        out += ch;
    }
    return out;
}

// ---------------------------------------------------------------------------------
// The console the tests run on.

constexpr int gs_fd = 5;    // graphics descriptor handed to the manager
// Every mode change and lock on this console therefore shows as "VT_WAITACTIVE 2".
constexpr int vc_minor = 2; // the program's console in most tests
// The console's switching mode before graphics mode; waitv and frsig must survive arming.
constexpr vt_mode saved_mode{VT_AUTO, 1, 3, 4, 9};
// The text describe() gives for saved_mode.
const std::string saved_mode_text = "0/1/3/4/9";
// The mode written to arm process switching for a release: mode 1, waitv kept, relsig SIGUSR1,
// acqsig 0, frsig kept. acquire_armed is the same mode with the two signals swapped.
const std::string release_armed = "1/1/" + std::to_string(SIGUSR1) + "/0/9";
const std::string acquire_armed = "1/1/0/" + std::to_string(SIGUSR1) + "/9";

// Only st_rdev is set, because the search judges a descriptor by its device numbers.
struct stat device(unsigned maj, unsigned min) {
    struct stat st {};
    st.st_rdev = makedev(maj, min);
    return st;
}

using ps2fake::console_on;

// Every later VT_GETMODE, on any descriptor, reports saved_mode unless a more specific script
// matches first.
void saved_switching_mode() {
    ps2fake::on("ioctl").req(VT_GETMODE).writes(saved_mode);
}

// Started on console vc_minor (descriptor 0): graphics mode with the saved mode above.
void enter_graphics() {
    // Descriptor 0 is made to look like console vc_minor, so the search stops there and every
    // later console request goes to descriptor 0.
    console_on(0, vc_minor);
    saved_switching_mode();
    // A failing ASSERT_EQ in a void helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(ps2_gs_vc_graphicsmode(), 0);
}

// Death-test children: stdout into the captured stderr, no core files.
void stdout_to_stderr(int buffering) {
    // Pending output goes to the old stdout first, so nothing printed before the switch shows up
    // in the child's captured stderr.
    std::fflush(stdout);
    ::dup2(2, 1);
    // With _IONBF every line appears at once, in order with the timeline. With _IOFBF and a
    // 4096-byte buffer, stdout behaves as on a pipe, where output appears only if something
    // flushes it.
    std::setvbuf(stdout, nullptr, buffering, buffering == _IONBF ? 0 : 1 << 12);
    // A zero core limit keeps children killed by SIGSEGV or SIGABRT from writing core files.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// Reads the current action without changing it.
struct sigaction action_of(int sig) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    return sa;
}

// The fatal signals, by name.
const int fatal_signals[16] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                               SIGBUS,  SIGFPE,  SIGSEGV,   SIGPIPE, SIGALRM, SIGTERM,
                               SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPWR};
#if defined(__mips__)
// The console's numbering, which the manager relies on through the names.
static_assert(SIGBUS == 10 && SIGUSR1 == 16 && SIGPWR == 19 && SIGVTALRM == 28 && SIGXCPU == 30 &&
              SIGXFSZ == 31 && O_NONBLOCK == 0x80 && SIG_UNBLOCK == 2);
#endif

// Each test starts with the manager reset and the graphics device marked open on descriptor 5.
// Each test leaves SIGUSR1 as it found it, because enabling switching installs a handler there.
class Vc : public FakeKernelTest {
  protected:
    void SetUp() override {
        FakeKernelTest::SetUp();
        // Clears the manager's state so that no console, mode or handler bookkeeping carries over
        // from an earlier test.
        __ps2_gs_vc_reset_for_test();
        // Mode changes and switching refuse while this is -1, so it is set here and set back to -1
        // in TearDown.
        __ps2_gs_vc_ps2gs_fd = gs_fd;
        // Kept so that TearDown can put back the action that was there before the test.
        sigaction(SIGUSR1, nullptr, &usr1_);
    }
    void TearDown() override {
        __ps2_gs_vc_reset_for_test();
        __ps2_gs_vc_ps2gs_fd = -1;
        sigaction(SIGUSR1, &usr1_, nullptr);
        // Clears the fake kernel so the next test starts from an empty record.
        ps2fake::reset();
    }

  private:
    struct sigaction usr1_ {};
};

// ---------------------------------------------------------------------------------
// Finding the console.

struct StdCase {
    // The label SCOPED_TRACE shows when a case fails.
    const char *name;
    struct stat st[3];    // what fstat gives for descriptors 0-2
    int getmode_fails_on; // descriptor on which VT_GETMODE fails, or -1
    int fstat_fails_on;   // descriptor on which fstat fails, or -1
    int fd, vc;           // the console found
};

// The fixture's SetUp and TearDown run again around each case, so every case starts from a reset
// manager and an empty record of calls.
TEST_F(Vc, FindsTheConsoleAmongDescriptors0To2) {
    // Each case ends the search at a different point. In "tty0 and /dev/console", minor 0 of major
    // 4 on descriptor 0 and major 5 on descriptor 1 are passed over, so descriptor 2 with minor 3
    // is chosen. In "not a virtual console", descriptor 0 is a tty whose VT_GETMODE fails, so
    // descriptor 1 wins. In "fstat refused", descriptor 0 is skipped because fstat fails.
    const StdCase cases[] = {
        {"console on 0", {device(4, 1), {}, {}}, -1, -1, 0, 1},
        {"pipe on 0, console on 1", {{}, device(4, 7), {}}, -1, -1, 1, 7},
        {"last minor", {{}, {}, device(4, 255)}, -1, -1, 2, 255},
        {"tty0 and /dev/console do not count",
         {device(4, 0), device(5, 1), device(4, 3)},
         -1,
         -1,
         2,
         3},
        {"not a virtual console", {device(4, 2), device(4, 3), {}}, 0, -1, 1, 3},
        {"fstat refused", {device(4, 2), device(4, 4), {}}, -1, 0, 1, 4},
    };
    for (const StdCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int fd = 0; fd < 3; ++fd) {
            // Every descriptor gets an fstat script, either a failure or the case's stat, so no
            // default result takes part in the search.
            if (fd == c.fstat_fails_on)
                ps2fake::on("fstat").fd(fd).fails(EIO);
            else
                ps2fake::on("fstat").fd(fd).writes(c.st[fd]);
        }
        if (c.getmode_fails_on >= 0)
            ps2fake::on("ioctl").req(VT_GETMODE).fd(c.getmode_fails_on).fails(EINVAL);
        // Only the search runs here, without graphics mode, so only the descriptor it stores is
        // checked.
        std::string out = stdout_of([] { __ps2_gs_vc_open_devconsole(); });
        EXPECT_EQ(out, "") << "nothing is printed on this path";
        EXPECT_EQ(__ps2_gs_vc_tty_fd, c.fd);
        // A console found among descriptors 0-2 is used as it is, and no device is opened.
        EXPECT_TRUE(ps2fake::calls("open").empty());
        size_t m = mark();
        // The lock's wait shows both values the search stored: the descriptor it asks on and the
        // console minor it waits for.
        ps2_gs_vc_lock();
        EXPECT_EQ(trace(m), Strings{"ioctl " + std::to_string(c.fd) + " VT_WAITACTIVE " +
                                    std::to_string(c.vc)});
        ps2_gs_vc_unlock();
        TearDown();
    }
}

TEST_F(Vc, StartedOnItsConsoleEntersAndLeavesGraphicsMode) {
    // Descriptor 1 is console 6; the trace shows descriptor 0 checked and passed over first.
    console_on(1, 6);
    // Only descriptor 1 reports a mode, so the mode saved for text mode is saved_mode.
    ps2fake::on("ioctl").req(VT_GETMODE).fd(1).writes(saved_mode);
    // The settings have nonzero fields, so the byte comparison after text mode shows they were
    // written back exactly as read.
    const ps2_screeninfo screen{.mode = 1, .res = 2, .w = 640, .h = 480, .fbp = 0, .psm = 0};
    ps2fake::on("ioctl").req(PS2IOC_GSCREENINFO).writes(screen);
    std::string out = stdout_of([] { EXPECT_EQ(ps2_gs_vc_graphicsmode(), 0); });
    EXPECT_EQ(out, "");
    // The search ends at descriptor 1. The second VT_GETMODE on descriptor 1 is the mode saved on
    // entering graphics mode, after the wait for the console.
    EXPECT_EQ(trace(), (Strings{
                           "fcntl 0 F_GETFD",
                           "fcntl 1 F_GETFD",
                           "fcntl 2 F_GETFD",
                           "fstat 0",
                           "ioctl 0 VT_GETMODE",
                           "fstat 1",
                           "ioctl 1 VT_GETMODE",
                           "getpid",
                           "ioctl 1 VT_WAITACTIVE 6",
                           "ioctl 1 VT_GETMODE",
                           "ioctl 1 KDSETMODE 1",
                           "ioctl 5 PS2IOC_GSCREENINFO",
                       }));

    // From here, only text mode's calls are expected: the screen settings written back, text mode,
    // the saved switching mode, then VT_ACTIVATE -1.
    size_t m = mark();
    EXPECT_EQ(ps2_gs_vc_textmode(), 0);
    EXPECT_EQ(trace(m), (Strings{
                            "ioctl 5 PS2IOC_SSCREENINFO",
                            "ioctl 1 KDSETMODE 0",
                            "ioctl 1 VT_SETMODE " + saved_mode_text,
                            "ioctl 1 VT_ACTIVATE -1",
                        }))
        << "no console was allocated, so no other one is brought forward";
    // The first call after the mark is PS2IOC_SSCREENINFO; its recorded argument bytes must equal
    // what PS2IOC_GSCREENINFO returned.
    const ps2fake::RecordedCall &sset = ps2fake::calls()[m];
    ASSERT_EQ(sset.arg.size(), sizeof screen);
    EXPECT_EQ(std::memcmp(sset.arg.data(), &screen, sizeof screen), 0)
        << "screen settings written back";
}

TEST_F(Vc, FillsClosedStandardDescriptorsWithDevNull) {
    // closed lists the descriptors made to fail F_GETFD; start is the expected trace up to the
    // search.
    struct Case {
        std::vector<int> closed;
        Strings start; // the calls before the search
    };
    // Each closed descriptor is refilled right after its check, before the next one is checked.
    // open returns that same number because it is the lowest free one. Descriptor 0 is opened
    // read-only, and descriptors 1 and 2 write-only.
    const Case cases[] = {
        {{2},
         {"fcntl 0 F_GETFD", "fcntl 1 F_GETFD", "fcntl 2 F_GETFD = -1", "open /dev/null w = 2"}},
        {{0},
         {"fcntl 0 F_GETFD = -1", "open /dev/null r = 0", "fcntl 1 F_GETFD", "fcntl 2 F_GETFD"}},
        {{1},
         {"fcntl 0 F_GETFD", "fcntl 1 F_GETFD = -1", "open /dev/null w = 1", "fcntl 2 F_GETFD"}},
        {{0, 1, 2},
         {"fcntl 0 F_GETFD = -1", "open /dev/null r = 0", "fcntl 1 F_GETFD = -1",
          "open /dev/null w = 1", "fcntl 2 F_GETFD = -1", "open /dev/null w = 2"}},
    };
    for (const Case &c : cases) {
        // The last call of the expected prefix labels the case.
        SCOPED_TRACE(c.start.back());
        SetUp();
        for (int fd : c.closed)
            ps2fake::set_closed(fd);
        console_on(0, 1); // ends the search at once
        __ps2_gs_vc_open_devconsole();
        Strings expected = c.start;
        // The refill and the one-descriptor search are checked together as a single ordered list.
        expected.insert(expected.end(), {"fstat 0", "ioctl 0 VT_GETMODE"});
        EXPECT_EQ(trace(), expected);
        TearDown();
    }
}

// Descriptors 0-2 elsewhere: console 7 is free, console 1 is in front.
void no_console_on_std(int free_vc = 7) {
    // The parent's pid, which the allocation uses as the process group before it starts a new
    // session.
    ps2fake::on("getppid").returns(4321);
    // The free console the query reports; the failure cases below also use 0 and -1 here.
    ps2fake::on("ioctl").req(VT_OPENQRY).writes(free_vc);
}
// The console the allocation finds in front; its owner is checked, and text mode brings it back.
void console_in_front(unsigned short active) {
    vt_stat vs{.v_active = active, .v_signal = 0, .v_state = 0};
    ps2fake::on("ioctl").req(VT_GETSTATE).writes(vs);
}
// Gives /dev/ttyN an owner; no other stat field is set.
void owner_of_front(uid_t uid, unsigned vc = 1) {
    struct stat st {};
    st.st_uid = uid;
    ps2fake::on("stat").path("/dev/tty" + std::to_string(vc)).writes(st);
}

// No descriptor among 0-2 is a console, so all three are checked before a console is allocated.
TEST_F(Vc, AllocatesAConsoleAndBringsItForward) {
    no_console_on_std();
    console_in_front(1);
    owner_of_front(1000);
    saved_switching_mode();
    std::string err;
    // Nesting stderr_of inside stdout_of keeps the clear-screen bytes, written to the new
    // console's stderr, apart from the allocation message.
    std::string out =
        stdout_of([&] { err = stderr_of([] { EXPECT_EQ(ps2_gs_vc_graphicsmode(), 0); }); });
    EXPECT_EQ(out, "[ps2gs_vc: allocated virtual console #7]\n");
    EXPECT_EQ(err, "\033[H\033[J") << "cursor home and erase, on the new console's stderr";
    // The allocation runs in this order. It queries a free console on /dev/console and closes it.
    // It moves the process to the parent's group and a new session, then opens the new console as
    // 3. It notes the front console and checks its owner, replaces 0-2 with copies of 3, and
    // activates and waits for console 7. The getpid and second wait then match the
    // started-on-console case.
    EXPECT_EQ(trace(), (Strings{
                           "fcntl 0 F_GETFD",
                           "fcntl 1 F_GETFD",
                           "fcntl 2 F_GETFD",
                           "fstat 0",
                           "ioctl 0 VT_GETMODE",
                           "fstat 1",
                           "ioctl 1 VT_GETMODE",
                           "fstat 2",
                           "ioctl 2 VT_GETMODE",
                           "open /dev/console rw = 3",
                           "ioctl 3 VT_OPENQRY",
                           "close 3",
                           "getppid",
                           "setpgid 0 4321",
                           "setsid",
                           "open /dev/tty7 rw = 3",
                           "ioctl 3 VT_GETSTATE",
                           "getuid",
                           "stat /dev/tty1",
                           "close 0",
                           "close 1",
                           "close 2",
                           "dup 3 = 0",
                           "dup 3 = 1",
                           "dup 3 = 2",
                           "ioctl 3 VT_ACTIVATE 7",
                           "ioctl 3 VT_WAITACTIVE 7",
                           "getpid",
                           "ioctl 3 VT_WAITACTIVE 7",
                           "ioctl 3 VT_GETMODE",
                           "ioctl 3 KDSETMODE 1",
                           "ioctl 5 PS2IOC_GSCREENINFO",
                       }));
    // The manager keeps the allocated console's descriptor, not one of 0-2.
    EXPECT_EQ(__ps2_gs_vc_tty_fd, 3);

    size_t m = mark();
    EXPECT_EQ(ps2_gs_vc_textmode(), 0);
    // Text mode ends by activating console 1, the one VT_GETSTATE reported in front, instead of
    // sending -1.
    EXPECT_EQ(trace(m), (Strings{"ioctl 5 PS2IOC_SSCREENINFO", "ioctl 3 KDSETMODE 0",
                                 "ioctl 3 VT_SETMODE " + saved_mode_text, "ioctl 3 VT_ACTIVATE 1"}))
        << "the console that was in front comes back";
}

TEST_F(Vc, OwnerCheck) {
    struct Case {
        const char *name;
        uid_t uid;
        // stat_uid is signed so that -1 can mark the failing case.
        int stat_uid; // owner of /dev/tty1, or -1 when stat fails
        bool allowed;
        Strings checks;
    };
    // Root is allowed without any stat. Other users are allowed only when stat succeeds and
    // reports their own uid.
    const Case cases[] = {
        {"root needs no stat", 0, 500, true, {"getuid"}},
        {"owner", 1000, 1000, true, {"getuid", "stat /dev/tty1"}},
        {"another user", 1000, 500, false, {"getuid", "stat /dev/tty1"}},
        {"stat fails", 1000, -1, false, {"getuid", "stat /dev/tty1 = -1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        no_console_on_std();
        console_in_front(1);
        // The scripted getuid result chooses the path; the stat script matters only for non-root
        // users.
        ps2fake::on("getuid").returns(c.uid);
        if (c.stat_uid < 0)
            ps2fake::on("stat").fails(ENOENT);
        else
            owner_of_front(uid_t(c.stat_uid));
        // Both streams are captured; stdout holds either the allocation message or the refusal.
        std::string out = stdout_of([] { stderr_of([] { __ps2_gs_vc_open_devconsole(); }); });
        Strings t = trace();
        // The comparison starts at getuid, because every call before it is the same allocation
        // prefix in all cases.
        auto at = std::find(t.begin(), t.end(), "getuid");
        ASSERT_NE(at, t.end());
        EXPECT_EQ(Strings(at, at + std::ptrdiff_t(c.checks.size())), c.checks);
        if (c.allowed) {
            EXPECT_EQ(out, "[ps2gs_vc: allocated virtual console #7]\n");
            EXPECT_EQ(__ps2_gs_vc_tty_fd, 3);
        } else {
            EXPECT_EQ(out, "You must be the owner of the current console to use ps2gs_vc.\n"
                           "Not running in a graphics capable console,\nand unable to find one.\n");
            EXPECT_EQ(__ps2_gs_vc_tty_fd, -1);
            // On refusal, only the new console's descriptor 3 is closed, and no dup or activation
            // follows.
            EXPECT_EQ(Strings(at + std::ptrdiff_t(c.checks.size()), t.end()), Strings{"close 3"})
                << "descriptors 0-2 stay, no console is switched";
        }
        TearDown();
    }
}

TEST_F(Vc, AllocationFailuresLeaveNoConsole) {
    struct Case {
        const char *name;
        // Scripts the fake kernel for one failure.
        void (*script)();
        Strings tail; // the calls from VT_OPENQRY on
    };
    // Each failure ends the allocation and leaves no console. A refused, zero or negative query
    // closes /dev/console and stops. A failed open of /dev/tty7 stops right after setsid. A
    // refused VT_GETSTATE also closes the new console's descriptor.
    const Case cases[] = {
        {"VT_OPENQRY refused",
         [] { ps2fake::on("ioctl").req(VT_OPENQRY).fails(EINVAL); },
         {"ioctl 3 VT_OPENQRY = -1", "close 3"}},
        {"no free console", [] { no_console_on_std(0); }, {"ioctl 3 VT_OPENQRY", "close 3"}},
        {"negative console", [] { no_console_on_std(-1); }, {"ioctl 3 VT_OPENQRY", "close 3"}},
        {"console cannot be opened",
         [] {
             no_console_on_std();
             ps2fake::on("open").path("/dev/tty7").fails(EACCES);
         },
         {"ioctl 3 VT_OPENQRY", "close 3", "getppid", "setpgid 0 4321", "setsid",
          "open /dev/tty7 rw = -1"}},
        {"VT_GETSTATE refused",
         [] {
             no_console_on_std();
             ps2fake::on("ioctl").req(VT_GETSTATE).fails(EINVAL);
         },
         {"ioctl 3 VT_OPENQRY", "close 3", "getppid", "setpgid 0 4321", "setsid",
          "open /dev/tty7 rw = 3", "ioctl 3 VT_GETSTATE = -1", "close 3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script();
        std::string out = stdout_of([] { __ps2_gs_vc_open_devconsole(); });
        EXPECT_EQ(out, "Not running in a graphics capable console,\nand unable to find one.\n");
        EXPECT_EQ(__ps2_gs_vc_tty_fd, -1);
        Strings t = trace();
        // /dev/console opens as 3 in every case, so the tail starts right after that call.
        auto at = std::find(t.begin(), t.end(), "open /dev/console rw = 3");
        ASSERT_NE(at, t.end());
        EXPECT_EQ(Strings(at + 1, t.end()), c.tail);
        TearDown();
    }
}

TEST_F(Vc, NoConsoleEndsTheProgramWithStatus1) {
    // With /dev/console refused, graphics mode prints the message and exits with status 1. The
    // expression is anchored at both ends, so nothing else may appear on the captured stream.
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IOFBF);
            ps2fake::on("open").path("/dev/console").fails(ENOENT);
            ps2_gs_vc_graphicsmode();
        },
        ExitedWithCode(1), "^" + re("ps2gs_vc: can't open /dev/console \n") + "$");

    // Checks the refusal path in order with its calls: the owner message after the stat, the close
    // of descriptor 3, then the final message and status 1. Any number of getpid records may
    // follow at the end.
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IOFBF);
            no_console_on_std();
            console_in_front(1);
            owner_of_front(500);
            timeline();
            ps2_gs_vc_graphicsmode();
        },
        ExitedWithCode(1),
        re("> getuid\n> stat /dev/tty1\n"
           "You must be the owner of the current console to use ps2gs_vc.\n"
           "> close 3\n"
           "Not running in a graphics capable console,\nand unable to find one.\n") +
            "(" + re("> getpid\n") + ")*$");
}

// ---------------------------------------------------------------------------------
// Graphics and text mode.

TEST_F(Vc, ModeChangesNeedTheirPreconditions) {
    // Before the graphics device is open: no search, no exit hook, nothing.
    __ps2_gs_vc_ps2gs_fd = -1;
    // With the device closed, both calls return -1 without making any request, not even the
    // search.
    EXPECT_EQ(ps2_gs_vc_graphicsmode(), -1);
    EXPECT_EQ(ps2_gs_vc_textmode(), -1);
    __ps2_gs_vc_ps2gs_fd = gs_fd;
    // The device is open, but no console has been found yet.
    EXPECT_EQ(ps2_gs_vc_textmode(), -1) << "no console yet";
    EXPECT_EQ(trace(), Strings{});

    enter_graphics();
    size_t m = mark();
    // Graphics mode is refused once it is already on, and text mode is refused while the device is
    // closed; neither makes a request.
    EXPECT_EQ(ps2_gs_vc_graphicsmode(), -1) << "already in graphics mode";
    __ps2_gs_vc_ps2gs_fd = -1;
    EXPECT_EQ(ps2_gs_vc_textmode(), -1) << "graphics device not open";
    EXPECT_EQ(trace(m), Strings{});

    __ps2_gs_vc_ps2gs_fd = gs_fd;
    // The refused text mode left graphics mode in place, so this text mode succeeds.
    EXPECT_EQ(ps2_gs_vc_textmode(), 0) << "graphics mode stayed on";
    m = mark();
    EXPECT_EQ(ps2_gs_vc_textmode(), -1) << "already in text mode";
    EXPECT_EQ(trace(m), Strings{});
}

TEST_F(Vc, GraphicsModeAgainSavesAfreshWithoutSearching) {
    // Going into graphics mode and back once leaves the manager holding a console.
    enter_graphics();
    ASSERT_EQ(ps2_gs_vc_textmode(), 0);
    const vt_mode later{VT_AUTO, 0, 0, 0, 5};
    // Clears the scripts and the record, while the manager keeps the console found earlier; a
    // different mode is reported from now on.
    ps2fake::reset();
    ps2fake::on("ioctl").req(VT_GETMODE).writes(later);
    EXPECT_EQ(ps2_gs_vc_graphicsmode(), 0);
    // There are no fcntl or fstat calls: the stored console is waited for and its mode is read
    // again.
    EXPECT_EQ(trace(), (Strings{"ioctl 0 VT_WAITACTIVE 2", "ioctl 0 VT_GETMODE",
                                "ioctl 0 KDSETMODE 1", "ioctl 5 PS2IOC_GSCREENINFO"}));
    size_t m = mark();
    EXPECT_EQ(ps2_gs_vc_textmode(), 0);
    // The third call of text mode is VT_SETMODE, and it writes the later mode, so the mode is
    // saved anew on each entry to graphics mode.
    EXPECT_EQ(trace(m)[2], "ioctl 0 VT_SETMODE 0/0/0/0/5");
}

TEST_F(Vc, FailedConsoleRequestsAreIgnored) {
    console_on(0, vc_minor);
    // once() lets the search's VT_GETMODE on descriptor 0 succeed; every later one fails.
    ps2fake::on("ioctl").req(VT_GETMODE).fd(0).once(); // the console test's
    ps2fake::on("ioctl").req(VT_GETMODE).fails(EIO);
    ps2fake::on("ioctl").req(KDSETMODE).fails(EIO);
    ps2fake::on("ioctl").req(PS2IOC_GSCREENINFO).fails(EIO);
    ps2fake::on("ioctl").req(PS2IOC_SSCREENINFO).fails(EIO);
    ps2fake::on("ioctl").req(VT_SETMODE).fails(EIO);
    ps2fake::on("ioctl").req(VT_ACTIVATE).fails(EINVAL);
    // Both mode changes still return 0 and print nothing when every console request fails.
    std::string out = stdout_of([] {
        EXPECT_EQ(ps2_gs_vc_graphicsmode(), 0);
        EXPECT_EQ(ps2_gs_vc_textmode(), 0);
    });
    EXPECT_EQ(out, "");
    Strings t = trace();
    // The last seven calls belong to graphics and text mode. Every request is still attempted
    // after earlier ones failed. The mode written back is all zeros, because its VT_GETMODE
    // failed.
    EXPECT_EQ(Strings(t.end() - 7, t.end()),
              (Strings{"ioctl 0 VT_GETMODE = -1", "ioctl 0 KDSETMODE 1 = -1",
                       "ioctl 5 PS2IOC_GSCREENINFO = -1", "ioctl 5 PS2IOC_SSCREENINFO = -1",
                       "ioctl 0 KDSETMODE 0 = -1", "ioctl 0 VT_SETMODE 0/0/0/0/0 = -1",
                       "ioctl 0 VT_ACTIVATE -1 = -1"}));
}

// ---------------------------------------------------------------------------------
// The console wait and the frame lock.

TEST_F(Vc, WaitRetriesAfterEagainAndEintr) {
    enter_graphics();
    // once() scripts are used in the order given: EINTR on the first wait, EAGAIN on the second,
    // then the default success.
    ps2fake::on("ioctl").req(VT_WAITACTIVE).once().fails(EINTR);
    ps2fake::on("ioctl").req(VT_WAITACTIVE).once().fails(EAGAIN);
    size_t m = mark();
    ps2_gs_vc_lock();
    // Each failed wait is followed by a 150000-microsecond sleep before the next try.
    EXPECT_EQ(trace(m), (Strings{"ioctl 0 VT_WAITACTIVE 2 = -1", "usleep 150000",
                                 "ioctl 0 VT_WAITACTIVE 2 = -1", "usleep 150000",
                                 "ioctl 0 VT_WAITACTIVE 2"}));
    m = mark();
    ps2_gs_vc_unlock();
    EXPECT_EQ(trace(m), Strings{}) << "an unlock with nothing pending only counts";
}

TEST_F(Vc, WaitFailureExitsAndRestoresTextMode) {
    // Any other error from the wait ends the program with status 1 after perror. The exit path
    // then restores text mode on descriptor 0 with the saved mode. The expression is anchored only
    // at the start.
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IONBF);
            enter_graphics();
            ps2fake::on("ioctl").req(VT_WAITACTIVE).fails(EIO);
            timeline();
            ps2_gs_vc_lock();
        },
        ExitedWithCode(1),
        "^" + re("> ioctl 0 VT_WAITACTIVE 2 = -1\n" + perror_line("ioctl(VT_WAITACTIVE)", EIO) +
                 "> getpid\n> ioctl 5 PS2IOC_SSCREENINFO\n> ioctl 0 KDSETMODE 0\n> ioctl 0 "
                 "VT_SETMODE " +
                 saved_mode_text + "\n> ioctl 0 VT_ACTIVATE -1\n"));
}

TEST_F(Vc, LockBeforeTheConsoleIsFoundOnlyCounts) {
    // With no console yet, the depth changes but no request reaches the kernel.
    ps2_gs_vc_lock();
    ps2_gs_vc_lock();
    ps2_gs_vc_unlock();
    ps2_gs_vc_unlock();
    EXPECT_EQ(trace(), Strings{});
}

// ---------------------------------------------------------------------------------
// Fatal signals and the exit hook.

TEST_F(Vc, HandlersCoverTheSixteenSignalsAndGoAwayAfterwards) {
    // Distinct previous actions, to see each one come back where it was.
    struct sigaction before[16];
    // Even indexes get SIG_DFL and odd ones SIG_IGN; SA_RESTART is set unless the index is a
    // multiple of 3. For example, index 3, SIGILL, gets SIG_IGN with no flags. before keeps the
    // actions from before the test for the final restore.
    for (int i = 0; i < 16; ++i) {
        struct sigaction sa {};
        sa.sa_handler = (i % 2) ? SIG_IGN : SIG_DFL;
        sa.sa_flags = (i % 3) ? SA_RESTART : 0;
        sigaction(fatal_signals[i], &sa, &before[i]);
    }
    // SIGUSR2 is not among the sixteen, so graphics mode must leave its action unchanged.
    struct sigaction usr2 = action_of(SIGUSR2);
    enter_graphics();
    // One handler serves all sixteen signals; it is taken here from SIGINT.
    void (*handler)(int) = action_of(SIGINT).sa_handler;
    EXPECT_NE(handler, SIG_DFL);
    EXPECT_NE(handler, SIG_IGN);
    for (int sig : fatal_signals) {
        SCOPED_TRACE(strsignal(sig));
        struct sigaction sa = action_of(sig);
        EXPECT_EQ(sa.sa_handler, handler);
        // The handler is installed with none of these flags.
        EXPECT_EQ(sa.sa_flags & (SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_SIGINFO | SA_ONSTACK),
                  0);
        // Signals 1 to 31 are checked, so the mask must be empty.
        for (int s = 1; s < 32; ++s)
            EXPECT_EQ(sigismember(&sa.sa_mask, s), 0) << s;
    }
    EXPECT_EQ(action_of(SIGUSR2).sa_handler, usr2.sa_handler) << "other signals are left alone";

    // Text mode must put each scripted action back, both the handler and SA_RESTART.
    ASSERT_EQ(ps2_gs_vc_textmode(), 0);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(strsignal(fatal_signals[i]));
        struct sigaction sa = action_of(fatal_signals[i]);
        EXPECT_EQ(sa.sa_handler, (i % 2) ? SIG_IGN : SIG_DFL);
        EXPECT_EQ(sa.sa_flags & SA_RESTART, (i % 3) ? SA_RESTART : 0);
        // Puts back the action from before the test.
        sigaction(fatal_signals[i], &before[i], nullptr);
    }
}

TEST_F(Vc, FatalSignalRestoresTextModeAndDiesBySameSignal) {
    // A sample of four: an interrupt, a termination, a fault and an abort.
    const int signals[] = {SIGINT, SIGTERM, SIGSEGV, SIGABRT};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        // Only SIGINT's report carries the ctrl-c note. The child sets the default action first,
        // so the signal raised again after the report kills it. The anchored expression forbids
        // the "survived" line and allows only an optional emulator line at the end.
        std::string message = "ps2gs_vc: Signal " + std::to_string(sig) + ": " + strsignal(sig) +
                              " received" + (sig == SIGINT ? " (ctrl-c pressed)" : "") + ".\n";
        // Fully buffered stdout, as on a pipe: the report must still come out.
        EXPECT_EXIT(
            {
                stdout_to_stderr(_IOFBF);
                signal(sig, SIG_DFL);
                enter_graphics();
                timeline();
                std::printf("raise\n");
                std::raise(sig);
                std::printf("survived\n");
            },
            KilledBySignal(sig),
            "^" +
                re("raise\n> ioctl 5 PS2IOC_SSCREENINFO\n> ioctl 0 KDSETMODE 0\n> ioctl 0 "
                   "VT_SETMODE " +
                   saved_mode_text + "\n> ioctl 0 VT_ACTIVATE -1\n" + message) +
                // under user-mode emulation, the emulator's one-line report of the death
                "(qemu: [^\n]*\n)?$");
    }
}

// The previous action for SIGTERM; exiting with status 7 shows that it ran after the manager's
// report.
void previous_handler(int sig) {
    std::printf("previous handler: %d\n", sig);
    std::fflush(stdout);
    _exit(7);
}

TEST_F(Vc, RaisedAgainUnderThePreviousAction) {
    // The manager reports the signal, then the signal takes effect under the handler that was
    // installed before graphics mode.
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IOFBF);
            signal(SIGTERM, previous_handler);
            enter_graphics();
            std::raise(SIGTERM);
        },
        ExitedWithCode(7),
        "^" +
            re("ps2gs_vc: Signal " + std::to_string(SIGTERM) + ": " + strsignal(SIGTERM) +
               " received.\nprevious handler: " + std::to_string(SIGTERM) + "\n") +
            "$");
    // After graphics mode the manager is out of the way.
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IOFBF);
            signal(SIGTERM, previous_handler);
            enter_graphics();
            ps2_gs_vc_textmode();
            std::raise(SIGTERM);
        },
        ExitedWithCode(7), "^" + re("previous handler: " + std::to_string(SIGTERM) + "\n") + "$");
}

// Exiting during a frame locked twice still restores text mode, after a getpid.
TEST_F(Vc, ExitHookRestoresTextModeEvenInsideALockedFrame) {
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IONBF);
            enter_graphics();
            ps2_gs_vc_lock();
            ps2_gs_vc_lock();
            timeline();
            std::printf("exit\n");
            std::exit(0);
        },
        ExitedWithCode(0),
        "^" + re("exit\n> getpid\n> ioctl 5 PS2IOC_SSCREENINFO\n> ioctl 0 KDSETMODE 0\n> ioctl 0 "
                 "VT_SETMODE " +
                 saved_mode_text + "\n> ioctl 0 VT_ACTIVATE -1\n"));
}

// The forked child keeps the exit hook, but its exit shows only getpid records. Only the parent's
// exit goes on to write the screen settings back.
TEST_F(Vc, ExitHookActsOnlyInTheInitialisingProcess) {
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IONBF);
            enter_graphics();
            timeline();
            pid_t child = ::fork();
            if (child == 0) {
                std::printf("child exits\n");
                std::exit(0);
            }
            ::waitpid(child, nullptr, 0);
            std::printf("parent exits\n");
            std::exit(0);
        },
        ExitedWithCode(0),
        "^" + re("child exits\n") + "(" + re("> getpid\n") + ")+" +
            re("parent exits\n> getpid\n> ioctl 5 PS2IOC_SSCREENINFO\n"));
}

// After text mode, the exit hook's run shows only getpid records and nothing else.
TEST_F(Vc, ExitHookAfterTextModeDoesNothing) {
    EXPECT_EXIT(
        {
            stdout_to_stderr(_IONBF);
            enter_graphics();
            ps2_gs_vc_textmode();
            timeline();
            std::printf("exit\n");
            std::exit(0);
        },
        ExitedWithCode(0), "^" + re("exit\n") + "(" + re("> getpid\n") + ")+$");
}

// ---------------------------------------------------------------------------------
// Process-controlled switching.

// Callbacks with scripted results; each call shows on the timeline.
std::deque<int> rel_results, acq_results;
// relfunc calls this first, so a test can inject an event while the release callback runs.
void (*during_release)() = nullptr;
// Returns the next scripted result, or 0 once the queue is empty.
int take(std::deque<int> &q) {
    int r = q.empty() ? 0 : q.front();
    if (!q.empty()) q.pop_front();
    return r;
}
// The release callback; it prints its result so the timeline shows where it was called.
int relfunc() {
    if (during_release) during_release();
    int r = take(rel_results);
    std::printf("relfunc -> %d\n", r);
    return r;
}
int acqfunc() {
    int r = take(acq_results);
    std::printf("acqfunc -> %d\n", r);
    return r;
}

// Every test here starts in graphics mode on console 2, with empty callback scripts and nothing
// injected.
class Switching : public Vc {
  protected:
    void SetUp() override {
        Vc::SetUp();
        rel_results.clear();
        acq_results.clear();
        during_release = nullptr;
        enter_graphics();
    }
    // Enables switching with both callbacks and starts the timeline.
    void enable() {
        // Graphics mode is on, so enabling arms the release at once; the timeline starts after
        // that arming.
        ASSERT_EQ(ps2_gs_vc_enablevcswitch(acqfunc, relfunc), 0);
        timeline();
    }
    // The next wait for the console raises SIGUSR1 during the call, as when the kernel delivers a
    // switch request.
    static void kernel_signal_on_waitactive() {
        ps2fake::on("ioctl").req(VT_WAITACTIVE).once().raises(SIGUSR1);
    }
};

const std::string waitactive = "> ioctl 0 VT_WAITACTIVE 2\n";
const std::string arm_release = "> ioctl 0 VT_SETMODE " + release_armed + "\n";
const std::string arm_acquire = "> ioctl 0 VT_SETMODE " + acquire_armed + "\n";
// VT_RELDISP 0 refuses a release, 1 allows it, and 2 is VT_ACKACQ, which acknowledges an
// acquisition.
const std::string reldisp_0 = "> ioctl 0 VT_RELDISP 0\n";
const std::string reldisp_1 = "> ioctl 0 VT_RELDISP 1\n";
const std::string ackacq = "> ioctl 0 VT_RELDISP 2\n";

// Neither switching call works before a console is found or while the graphics device is closed.
TEST_F(Vc, SwitchingNeedsDeviceAndConsole) {
    EXPECT_EQ(ps2_gs_vc_enablevcswitch(acqfunc, relfunc), -1) << "console not found yet";
    EXPECT_EQ(ps2_gs_vc_disablevcswitch(), -1);
    enter_graphics();
    __ps2_gs_vc_ps2gs_fd = -1;
    size_t m = mark();
    EXPECT_EQ(ps2_gs_vc_enablevcswitch(acqfunc, relfunc), -1) << "graphics device not open";
    EXPECT_EQ(ps2_gs_vc_disablevcswitch(), -1);
    EXPECT_EQ(trace(m), Strings{});
    EXPECT_EQ(action_of(SIGUSR1).sa_handler, SIG_DFL) << "nothing armed";
    __ps2_gs_vc_ps2gs_fd = gs_fd;
}

TEST_F(Switching, EnablingInGraphicsModeArmsTheReleaseOnce) {
    size_t m = mark();
    ASSERT_EQ(ps2_gs_vc_enablevcswitch(acqfunc, relfunc), 0);
    // In graphics mode, enabling writes the armed release mode and makes no other request.
    EXPECT_EQ(trace(m), Strings{"ioctl 0 VT_SETMODE " + release_armed});
    struct sigaction sa = action_of(SIGUSR1);
    EXPECT_NE(sa.sa_handler, SIG_DFL);
    EXPECT_NE(sa.sa_handler, SIG_IGN);
    // Of these flags, only SA_RESTART is set.
    EXPECT_EQ(sa.sa_flags & (SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_SIGINFO), SA_RESTART);
    for (int s = 1; s < 32; ++s)
        EXPECT_EQ(sigismember(&sa.sa_mask, s), 0) << s;

    m = mark();
    // Enabling again makes no request but replaces the callbacks with null ones.
    EXPECT_EQ(ps2_gs_vc_enablevcswitch(nullptr, nullptr), 0);
    EXPECT_EQ(trace(m), Strings{}) << "already armed";
    // The new (absent) callbacks are the ones used.
    timeline();
    // With no callbacks, the release is allowed, the manager waits for the console to come back,
    // and the acquisition is acknowledged.
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\n" + reldisp_1 + "Finished release.\nSuspended.\n" +
                       arm_acquire + waitactive + "Acquisition request.\n" + arm_release + ackacq +
                       "Finished acquisition.\nWaked.\n");
}

TEST_F(Switching, EnablingInTextModeArmsAtTheNextGraphicsMode) {
    ASSERT_EQ(ps2_gs_vc_textmode(), 0);
    size_t m = mark();
    ASSERT_EQ(ps2_gs_vc_enablevcswitch(acqfunc, relfunc), 0);
    // In text mode, enabling only records the callbacks: no request is made and no handler is
    // installed yet.
    EXPECT_EQ(trace(m), Strings{});
    EXPECT_EQ(action_of(SIGUSR1).sa_handler, SIG_DFL);
    ASSERT_EQ(ps2_gs_vc_graphicsmode(), 0);
    // The arming comes after the screen settings are read at the next graphics mode.
    EXPECT_EQ(trace(m),
              (Strings{"ioctl 0 VT_WAITACTIVE 2", "ioctl 0 VT_GETMODE", "ioctl 0 KDSETMODE 1",
                       "ioctl 5 PS2IOC_GSCREENINFO", "ioctl 0 VT_SETMODE " + release_armed}));
    EXPECT_NE(action_of(SIGUSR1).sa_handler, SIG_DFL);
}

TEST_F(Switching, LeavingGraphicsModeEndsTheProtocolButKeepsTheHandler) {
    enable();
    // Text mode writes the saved switching mode, which replaces the armed one.
    std::string out = stdout_of([] { EXPECT_EQ(ps2_gs_vc_textmode(), 0); });
    EXPECT_EQ(out, "> ioctl 5 PS2IOC_SSCREENINFO\n> ioctl 0 KDSETMODE 0\n> ioctl 0 VT_SETMODE " +
                       saved_mode_text + "\n> ioctl 0 VT_ACTIVATE -1\n");
    EXPECT_NE(action_of(SIGUSR1).sa_handler, SIG_DFL);
}

TEST_F(Switching, DisablingPutsTheSavedModeBackAndForgetsTheCallbacks) {
    enable();
    // Disabling writes the saved switching mode and nothing else.
    std::string out = stdout_of([] { EXPECT_EQ(ps2_gs_vc_disablevcswitch(), 0); });
    EXPECT_EQ(out, "> ioctl 0 VT_SETMODE " + saved_mode_text + "\n");
    EXPECT_NE(action_of(SIGUSR1).sa_handler, SIG_DFL) << "the handler stays installed";
    // A release callback would refuse here, but none is called, so the release goes through.
    rel_results = {-1};
    out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\n" + reldisp_1 + "Finished release.\nSuspended.\n" +
                       arm_acquire + waitactive + "Acquisition request.\n" + arm_release + ackacq +
                       "Finished acquisition.\nWaked.\n")
        << "no callback is called any more";

    // Not armed again by the next graphics mode.
    ps2fake::watch(nullptr);
    ASSERT_EQ(ps2_gs_vc_textmode(), 0);
    size_t m = mark();
    ASSERT_EQ(ps2_gs_vc_graphicsmode(), 0);
    // Graphics mode makes its four usual calls without the arming VT_SETMODE.
    EXPECT_EQ(trace(m).size(), 4u);
}

TEST_F(Switching, ReleaseDuringALockedFrameWaitsForTheUnlock) {
    enable();
    kernel_signal_on_waitactive(); // the release request, while the frame waits
    // The release arrives during the lock's wait and is only recorded.
    std::string out = stdout_of(ps2_gs_vc_lock);
    EXPECT_EQ(out, waitactive) << "recorded only: no message, no answer";

    kernel_signal_on_waitactive(); // the acquisition, once the console is back
    // The unlock carries out the deferred release. relfunc returns 0, so the manager waits for the
    // console, and the scripted wait brings the acquisition, which runs inside the release.
    out = stdout_of(ps2_gs_vc_unlock);
    EXPECT_EQ(out, "Release request.\nrelfunc -> 0\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + waitactive +
                       "Acquisition request.\n" + arm_release + "acqfunc -> 0\n" + ackacq +
                       "Finished acquisition.\nWaked.\n");

    // A later frame only waits.
    out = stdout_of([] {
        ps2_gs_vc_lock();
        ps2_gs_vc_unlock();
    });
    EXPECT_EQ(out, waitactive) << "nothing left pending";
}

TEST_F(Switching, ReleaseAtDepthTwoWaitsForTheOutermostUnlock) {
    enable();
    rel_results = {1};
    // The first wait passes plainly, so the signal comes during the inner lock's wait.
    ps2fake::on("ioctl").req(VT_WAITACTIVE).once();
    kernel_signal_on_waitactive(); // at depth 2
    std::string out = stdout_of([] {
        ps2_gs_vc_lock();
        ps2_gs_vc_lock();
        ps2_gs_vc_unlock();
    });
    // There are two waits, one per lock, and the inner unlock leaves the request pending.
    EXPECT_EQ(out, waitactive + waitactive);
    // Only the outermost unlock carries the request out. relfunc returns 1, so no wait follows and
    // the acquisition stays armed.
    out = stdout_of(ps2_gs_vc_unlock);
    EXPECT_EQ(out, "Release request.\nrelfunc -> 1\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + "Waked.\n");
}

TEST_F(Switching, UnbalancedUnlockDoesNotGoBelowZero) {
    enable();
    // Unlocks with nothing locked print nothing and make no requests.
    std::string out = stdout_of([] {
        ps2_gs_vc_unlock();
        ps2_gs_vc_unlock();
    });
    EXPECT_EQ(out, "");
    rel_results = {1};
    kernel_signal_on_waitactive();
    out = stdout_of(ps2_gs_vc_lock);
    EXPECT_EQ(out, waitactive) << "the next lock makes the depth 1, so the request is deferred";
    out = stdout_of(ps2_gs_vc_unlock);
    // The output begins with the release request, so the unlock carried out the deferred release.
    EXPECT_EQ(out.rfind("Release request.\n", 0), 0u);
}

TEST_F(Switching, NegativeReleaseCallbackRefuses) {
    enable();
    // The first release is refused and the second allowed.
    rel_results = {-1, 1};
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    // A refusal answers VT_RELDISP 0 and writes no new mode.
    EXPECT_EQ(out, "Release request.\nrelfunc -> -1\n" + reldisp_0);
    out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\nrelfunc -> 1\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + "Waked.\n")
        << "still in front with the release armed";
}

TEST_F(Switching, PositiveReleaseCallbackRunsOnUntilTheNextLock) {
    enable();
    rel_results = {1};
    // relfunc returns 1, so the release is answered, the acquisition is armed, and the program
    // runs on without waiting.
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\nrelfunc -> 1\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + "Waked.\n");
    kernel_signal_on_waitactive(); // the acquisition arrives as the console comes back
    // The acquisition arrives during the next frame's wait and is handled at once. No "Waked."
    // follows, because nothing was suspended.
    out = stdout_of([] {
        ps2_gs_vc_lock();
        ps2_gs_vc_unlock();
    });
    EXPECT_EQ(out, waitactive + "Acquisition request.\n" + arm_release + "acqfunc -> 0\n" + ackacq +
                       "Finished acquisition.\n");
}

TEST_F(Switching, ReleaseWithoutCallbacksWaitsAndAcquires) {
    ASSERT_EQ(ps2_gs_vc_enablevcswitch(nullptr, nullptr), 0);
    timeline();
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\n" + reldisp_1 + "Finished release.\nSuspended.\n" +
                       arm_acquire + waitactive + "Acquisition request.\n" + arm_release + ackacq +
                       "Finished acquisition.\nWaked.\n");
}

TEST_F(Switching, FailedAcquisitionWaitsForALaterOne) {
    enable();
    // The first release and the first acquisition return 1; the second ones return 0.
    rel_results = {1, 0};
    acq_results = {1, 0};
    // The first release returns 1, so the program runs on with the acquisition armed.
    stdout_of([] { std::raise(SIGUSR1); }); // in the background, acquisition armed
    // While paused, the user switches away and back again.
    ps2fake::on("pause").once().fails(EINTR).raises(SIGUSR1);
    // A second pause would mean the manager kept waiting after its wait should have ended, so the
    // process ends with status 2 instead of hanging.
    ps2fake::on("pause").does([](ps2fake::RecordedCall &, void *) -> long {
        std::fprintf(stderr, "a second pause: no signal will ever end this wait\n");
        std::_Exit(2);
    });
    // acqfunc returns 1, so the manager waits in pause. The release and acquisition inside that
    // wait run fully, and then the failed acquisition is acknowledged.
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Acquisition request.\n" + arm_release +
                       "acqfunc -> 1\nFailed acquisition. Wait.\n" + "> pause = -1\n" +
                       // the later release and acquisition, inside the wait
                       "Release request.\nrelfunc -> 0\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + waitactive +
                       "Acquisition request.\n" + arm_release + "acqfunc -> 0\n" + ackacq +
                       "Finished acquisition.\nWaked.\n" +
                       // the failed one ends
                       "Succeeded acquisition.\n" + ackacq + "Finished acquisition.\n");
    // The manager called pause exactly once.
    EXPECT_EQ(ps2fake::calls("pause").size(), 1u);
}

// The user switches away while a failed acquisition waits inside a locked frame's wait:
// the program draws nothing then, so the release is carried out at once, not deferred to
// an unlock that the wait never reaches.
TEST_F(Switching, ReleaseDuringAFailedAcquisitionInALockedFrameIsCarriedOut) {
    enable();
    rel_results = {1, 0};
    acq_results = {1, 0};
    // The release returns 1, so the program runs on with the acquisition armed.
    stdout_of([] { std::raise(SIGUSR1); }); // runs on in the background, acquisition armed
    // The scripts are used in order: the next lock's wait brings the acquisition, and the first
    // pause brings a release. The release's own wait brings the acquisition back, and a second
    // pause ends the process.
    kernel_signal_on_waitactive();          // back while the next frame waits: acquisition
    ps2fake::on("pause").once().fails(EINTR).raises(SIGUSR1); // away again, during the wait
    kernel_signal_on_waitactive();                            // and back, while the release waits
    ps2fake::on("pause").does([](ps2fake::RecordedCall &, void *) -> long {
        std::fprintf(stderr, "a second pause: the release was deferred\n");
        std::_Exit(2);
    });
    // The release that comes during the failed acquisition's pause is carried out inside the wait,
    // even though the frame is locked.
    std::string out = stdout_of(ps2_gs_vc_lock);
    EXPECT_EQ(out, waitactive + "Acquisition request.\n" + arm_release +
                       "acqfunc -> 1\nFailed acquisition. Wait.\n" + "> pause = -1\n" +
                       "Release request.\nrelfunc -> 0\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + waitactive +
                       "Acquisition request.\n" + arm_release + "acqfunc -> 0\n" + ackacq +
                       "Finished acquisition.\nWaked.\n" + "Succeeded acquisition.\n" + ackacq +
                       "Finished acquisition.\n");
    out = stdout_of(ps2_gs_vc_unlock);
    EXPECT_EQ(out, "") << "nothing was deferred";
}

// The release step runs as the signal's handler and waits for the console with the signal
// blocked; the acquisition request arrives then and stays pending. It is handled once, by
// its own step, and is not taken for a second release once the release is armed again.
TEST_F(Switching, AnAcquisitionThatCameDuringTheReleasesWaitIsHandledOnce) {
    enable();
    // The first release waits for the console; the second does not.
    rel_results = {0, 1};
    // The acquisition signal comes during the release's wait.
    kernel_signal_on_waitactive();
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\nrelfunc -> 0\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + waitactive +
                       "Acquisition request.\n" + arm_release + "acqfunc -> 0\n" + ackacq +
                       "Finished acquisition.\nWaked.\n");
    // The next request is handled as a release, not as another acquisition.
    out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\nrelfunc -> 1\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + "Waked.\n")
        << "the next request is a release, answered as one";
}

TEST_F(Switching, ReleaseDuringAnAcquisitionIsRefused) {
    enable();
    // The signal comes during the lock's wait, so the release is deferred to the unlock.
    kernel_signal_on_waitactive();
    stdout_of(ps2_gs_vc_lock); // deferred: the release runs in the main flow, signal unblocked
    // The acquisition re-arms the release, and a release request comes in at once.
    ps2fake::on("ioctl").req(VT_SETMODE).once();
    // The second VT_SETMODE, which re-arms the release during the acquisition, raises SIGUSR1 at
    // once.
    ps2fake::on("ioctl").req(VT_SETMODE).once().raises(SIGUSR1);
    std::string out = stdout_of(ps2_gs_vc_unlock);
    // The release that comes in while the acquisition is under way is refused with VT_RELDISP 0,
    // and the acquisition then finishes.
    EXPECT_EQ(out, "Release request.\nrelfunc -> 0\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + waitactive +
                       "Acquisition request.\n" + arm_release + "Release request.\n" + reldisp_0 +
                       "acqfunc -> 0\n" + ackacq + "Finished acquisition.\nWaked.\n");
}

// Holds the SIGUSR1 handler read while the acquisition is armed; calling it delivers an
// acquisition request by hand.
void (*acquisition_step)(int) = nullptr;
void acquisition_arrives() {
    acquisition_step(SIGUSR1);
}

TEST_F(Switching, AcquisitionDuringAReleaseIsIgnored) {
    enable();
    rel_results = {1, 1};
    acq_results = {0, 0};
    // relfunc returns 1, so the program runs on and the acquisition is armed.
    stdout_of([] { std::raise(SIGUSR1); });
    acquisition_step = action_of(SIGUSR1).sa_handler; // armed for the acquisition now
    // The acquisition: acqfunc returns 0 and the release is armed again.
    stdout_of([] { std::raise(SIGUSR1); });           // back in front
    // From now on, the handler is called from inside the next release callback.
    during_release = acquisition_arrives;
    // The acquisition that comes in during the release prints its request and nothing more.
    std::string out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Release request.\nAcquisition request.\nrelfunc -> 1\n" + reldisp_1 +
                       "Finished release.\nSuspended.\n" + arm_acquire + "Waked.\n")
        << "no answer and no re-arming for the acquisition that came in between";
    during_release = nullptr;
    // The next raise is a real acquisition, and it is handled in full.
    out = stdout_of([] { std::raise(SIGUSR1); });
    EXPECT_EQ(out, "Acquisition request.\n" + arm_release + "acqfunc -> 0\n" + ackacq +
                       "Finished acquisition.\n")
        << "the guard is lifted";
}

} // namespace
