// ps2sim's developer tools from the outside: the command's version, what a run does
// with a display that does not answer, dumps of recordings and the warnings of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e_testing.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

using e2etest::count, e2etest::has, e2etest::slurp;

class Tools : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ps2sim-tools-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    // A shell command line run in the test's directory, its output kept apart.
    Result sh(const std::string &cmd) {
        std::string line = "cd " + dir + " && " + cmd + " >out 2>err </dev/null";
        int st = std::system(line.c_str());
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir + "/out");
        r.err = slurp(dir + "/err");
        return r;
    }
};

TEST_F(Tools, VersionIsTheProjects) {
    Result r = sh(std::string(PS2SIM) + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("ps2sim ") + PS2_VERSION + "\n");
}

// A DISPLAY left over from a closed session: the run goes on headless without a word
// about it, and none from the window system either.
TEST_F(Tools, AStaleDisplayFallsBackToHeadlessQuietly) {
    int n = 4000;
    for (struct stat st; ::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0;)
        ++n;
    Result r = sh("env -u WAYLAND_DISPLAY DISPLAY=:" + std::to_string(n) + " " + PS2SIM +
                  " --frames 3 --png last.png -- " + HELLO);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "window")) << r.err;
    EXPECT_FALSE(has(r.err, "XDG_RUNTIME_DIR")) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGTERM as asked after 3 frames"))
        << r.err;
    struct stat st;
    EXPECT_EQ(::stat((dir + "/last.png").c_str(), &st), 0);
}

// A DISPLAY whose socket accepts connections but has no X server behind it (another
// service, a stale forwarding): headless without a word, as for a stale one.
TEST_F(Tools, ADisplayThatIsNoXServerFallsBackToHeadlessQuietly) {
    int n = 4100;
    for (struct stat st; ::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0;)
        ++n;
    // The abstract socket X clients try first, answering every connection with a line
    // of another protocol.
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr *>(&a), len), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(lfd, 8), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread server([&] {
        while (!stop) {
            pollfd p{lfd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(lfd, nullptr, nullptr);
            if (c < 0) continue;
            ++accepted;
            const char line[] = "SSH-2.0-OpenSSH_9.2\r\n";
            if (::write(c, line, sizeof line - 1) < 0) {
            }
            ::close(c);
        }
    });
    Result r = sh("env -u WAYLAND_DISPLAY DISPLAY=:" + std::to_string(n) + " " + PS2SIM +
                  " --frames 3 --png last.png -- " + HELLO);
    stop = true;
    server.join();
    ::close(lfd);
    EXPECT_GE(accepted.load(), 1) << "the display was tried";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGTERM as asked after 3 frames\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, "window")) << r.err;
    std::istringstream lines(r.err);
    for (std::string l; std::getline(lines, l);)
        EXPECT_EQ(l.rfind("ps2sim: ", 0), 0u) << "a line not of ps2sim's: " << l;
}

// The trace names what it can: flags, commands, event types, modes, registers.
TEST_F(Tools, TheTraceSpeaksNames) {
    std::ofstream(dir + "/pad.txt") << "5 pad 0 press 3\n30 pad 0 press 8\n";
    Result r =
        sh(std::string(PS2SIM) + " --headless --script pad.txt --trace trace.jsonl -- " + HELLO);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string t = slurp(dir + "/trace.jsonl");
    for (const char *want : {
             "\"call\":\"open\",\"path\":\"/dev/ps2gs\",\"flags\":\"O_RDWR\"",
             "\"call\":\"open\",\"path\":\"/dev/js0\",\"flags\":\"O_RDONLY|O_NONBLOCK\"",
             "\"call\":\"fcntl\",\"fd\":0,\"path\":\"stdin\",\"cmd\":\"F_GETFD\"",
             "\"value\":1,\"type\":\"JS_EVENT_BUTTON\",\"number\":3}",
             "\"type\":\"JS_EVENT_AXIS|JS_EVENT_INIT\"",
             "\"req\":\"KDSETMODE\",\"arg\":1,\"mode\":\"KD_GRAPHICS\"",
             "\"req\":\"VT_GETMODE\",\"arg\":{\"mode\":\"VT_AUTO\"",
             "\"decoded\":\"DISPFB2: FBP=150 FBW=10 PSM=CT32 DBX=0 DBY=0\"",
         })
        EXPECT_TRUE(has(t, want)) << want;
}

// A run with mistakes: counted in the end report with the first of each kind, every one
// in the trace; the recording's dump shows them where they happen.
class Broken : public Tools {
  protected:
    void SetUp() override {
        Tools::SetUp();
        std::ofstream(dir + "/switch.txt") << "3 console 2\n";
        run =
            sh(std::string(PS2SIM) +
               " --headless --script switch.txt --trace trace.jsonl --record run.rec -- " + BROKEN);
    }
    Result run;
};

TEST_F(Broken, WarningsAreCountedInTheReportAndRecordedInTheTrace) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.err, "ps2sim: end: 22 warnings\n")) << run.err;
    EXPECT_TRUE(has(run.err, "ps2sim: warning: undefined-register, 10 times; the first: frame 1, "
                             "packet 1, quadword 1 (REG_7F): write to REG_7F: 0x1, an address no "
                             "register has\n"))
        << run.err;
    EXPECT_TRUE(has(
        run.err, "ps2sim: warning: outside-drawing-area, 10 times; the first: frame 1, packet 1, "
                 "quadword 5 (XYZ2): a primitive at window pixels (2058,2058)-(2122,2122), outside "
                 "the drawing area (0,0)-(639,479) while XYOFFSET is 0; is XYOFFSET set?\n"))
        << run.err;
    // Once: a texture's mistake is told again only after a transfer or TEXFLUSH.
    EXPECT_TRUE(has(run.err, "ps2sim: warning: never-written, 1 time; the first: frame 1, packet "
                             "1, quadword 11 (XYZ2): the texture at TBP0=16000 (PSM=CT32, TBW=1, "
                             "texels (0,0)-(15,15)) reads local memory never written"))
        << run.err;
    EXPECT_TRUE(has(
        run.err,
        "ps2sim: warning: switch-refused, 1 time; the first: frame 3: a switch to console 2 was "
        "refused"))
        << run.err;
    const std::string trace = slurp(dir + "/trace.jsonl");
    EXPECT_EQ(count(trace, "\"event\":\"warning\",\"kind\":\"undefined-register\""), 10u);
    EXPECT_EQ(count(trace, "\"event\":\"warning\",\"kind\":\"switch-refused\""), 1u);
    EXPECT_EQ(count(trace, "\"event\":\"warning\",\"kind\":\"never-written\""), 1u);
}

TEST_F(Broken, TheDumpShowsRegistersByNameAndWarningsWhereTheyHappen) {
    Result all = sh(std::string(PS2SIM) + " dump run.rec");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(count(all.out, "\nframe "), 12u) << "frames 0-11: 11 vertical blanks";
    EXPECT_TRUE(has(all.out, "  privileged DISPFB2: FBP=150 FBW=10 PSM=CT32 DBX=0 DBY=0\n"))
        << all.out;
    EXPECT_TRUE(
        has(all.out,
            "    qw 0: GIF tag PACKED NLOOP=11 NREG=1 EOP=1 REGS=A+D\n"
            "      REG_7F: 0x1\n"
            "    warning: undefined-register: frame 1, packet 1, quadword 1 (REG_7F): write to "
            "REG_7F: 0x1"))
        << all.out;
    EXPECT_TRUE(has(all.out, "      PRIM: PRIM=SPRITE\n      XYZ2: X=2058.0 Y=2058.0 Z=0\n"))
        << all.out;
    // The recording's first state has nothing written: the dump warns as the run did.
    EXPECT_TRUE(has(all.out, "    warning: never-written: frame 1, packet 1, quadword 11 (XYZ2)"))
        << all.out;
    EXPECT_TRUE(has(all.out, "\n11 vertical blanks, 20 packets; 21 warnings in the frames shown\n"))
        << all.out;

    Result one = sh(std::string(PS2SIM) + " dump run.rec --frame 4");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(count(one.out, "\nframe "), 1u) << one.out;
    EXPECT_TRUE(has(one.out, "\nframe 4\n")) << one.out;
    EXPECT_TRUE(has(one.out, "\n11 vertical blanks, 20 packets; 2 warnings in the frames shown\n"))
        << one.out;

    Result json = sh(std::string(PS2SIM) + " dump run.rec --from 2 --to 3 --json");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(count(json.out, "{\"frame\":2,"), count(json.out, "{\"frame\":3,")) << json.out;
    EXPECT_EQ(count(json.out, "\n"),
              count(json.out, "{\"frame\":2,") + count(json.out, "{\"frame\":3,"));
    EXPECT_TRUE(
        has(json.out,
            "{\"frame\":2,\"packet\":0,\"write\":{\"reg\":\"PRIM\",\"value\":\"0x6\",\"fields\":"
            "{\"PRIM\":\"SPRITE\","))
        << json.out;
    EXPECT_TRUE(has(json.out, "{\"frame\":2,\"warning\":\"undefined-register\",")) << json.out;
}

TEST_F(Broken, DumpAndReplayRefuseBadUsageAndBadFilesInOneLine) {
    // Recordings whose initial state holds what no register write leaves: a transfer in
    // progress in a 4-bit format with 4 bytes a pixel, one of width 0, and a queued vertex
    // with 32-bit coordinates. Offsets in the file: header 16, then the state's (magic 8,
    // registers 2048, privileged 584, CSR 4, field 1, the queue at 2645, its count at
    // 2693, the transfer at 2701: active, PSM, bytes a pixel, base, width, DSAX, DSAY,
    // RRW at +28, RRH at +32).
    const std::string rec = slurp(dir + "/run.rec");
    ASSERT_GT(rec.size(), 4000u);
    auto damaged = [&](const char *name, std::initializer_list<std::pair<size_t, uint32_t>> set) {
        std::string d = rec;
        for (auto [at, v] : set)
            for (int i = 0; i < 4; ++i)
                d[16 + at + size_t(i)] = char(v >> (8 * i));
        std::ofstream(dir + "/" + name) << d;
    };
    constexpr size_t xfer = 2701;
    const std::string bad_xfer = "initial state malformed: a transfer in progress no register "
                                 "write sets up\n";
    damaged("t4.rec", {{xfer, 1}, {xfer + 4, 0x14}, {xfer + 8, 4}, {xfer + 28, 8}, {xfer + 32, 8}});
    damaged("width0.rec", {{xfer, 1}, {xfer + 8, 4}, {xfer + 28, 0}, {xfer + 32, 8}});
    damaged("far.rec", {{2645, 0x80000000}, {2645 + 4, 0x7FFFFFFF}});
    struct Case {
        const char *args;
        int status;
        std::string err;
    } cases[] = {
        {"dump", 2, "ps2sim: dump: usage: dump needs a record file (see --help)\n"},
        {"dump run.rec --frame x", 2,
         "ps2sim: dump: usage: --frame 'x' is not a number (see --help)\n"},
        {"dump run.rec --from 5 --to 2", 2,
         "ps2sim: dump: usage: --from 5 is after --to 2 (see --help)\n"},
        {"dump run.rec --png x.png", 2,
         "ps2sim: dump: usage: unknown option '--png' (see --help)\n"},
        {"dump missing.rec", 2, "ps2sim: dump: missing.rec: No such file or directory\n"},
        {"dump switch.txt", 2, "ps2sim: dump: switch.txt: not a GS record file\n"},
        {"dump t4.rec", 2, "ps2sim: dump: t4.rec: " + bad_xfer},
        {"replay t4.rec --png r.png", 2, "ps2sim: replay: t4.rec: " + bad_xfer},
        {"dump width0.rec --json", 2, "ps2sim: dump: width0.rec: " + bad_xfer},
        {"replay width0.rec --png 'r%d.png'", 2, "ps2sim: replay: width0.rec: " + bad_xfer},
        {"replay far.rec --png r.png", 2,
         "ps2sim: replay: far.rec: initial state malformed: queued vertices no register write "
         "leaves\n"},
        {"replay run.rec --png /sys/r%d.png", 2, "ps2sim: png: /sys: Permission denied\n"},
        {"replay run.rec --headless", 2,
         "ps2sim: replay: usage: replay needs --png PATTERN without a display (see --help)\n"},
    };
    for (const Case &c : cases) {
        Result r = sh("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PS2SIM) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

// A disk that fills up (a file size limit stands in for it): the picture that did not fit
// is removed, no picture is tried after it, and the failure is reported once.
TEST_F(Broken, PicturesStopAtTheFirstWriteErrorAndLeaveNoPartialFile) {
    for (const char *pattern : {"p%03d.png", "last.png"}) {
        std::system(("rm -f " + dir + "/*.png").c_str());
        Result r =
            sh("ulimit -f 2; " + std::string(PS2SIM) + " replay run.rec --png '" + pattern + "'");
        EXPECT_EQ(r.status, 1) << pattern << "\n" << r.err;
        EXPECT_EQ(count(r.err, "ps2sim: png: "), 1u) << r.err;
        EXPECT_TRUE(has(r.err, std::string(": ") + std::strerror(EFBIG) + "\n")) << r.err;
        Result ls = sh("ls *.png 2>/dev/null | wc -l");
        EXPECT_EQ(ls.out, "0\n") << pattern << ": the first picture fails; none is left";
    }
}

TEST_F(Broken, ReplayWritesOnlyTheFramesAskedFor) {
    Result r = sh(std::string(PS2SIM) + " replay run.rec --from 3 --to 5 --png 'r%02d.png'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ps2sim: replay: 11 frames, 3 shown\n");
    struct stat st;
    for (int n = 1; n <= 11; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/r%02d.png", n);
        EXPECT_EQ(::stat((dir + name).c_str(), &st) == 0, n >= 3 && n <= 5) << name;
    }
}

} // namespace
