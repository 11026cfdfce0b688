// Whole runs: programs started by ps2sim, their output, ps2sim's report and exit status,
// and the trace. Every run is bounded by --frames or by the scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e_testing.h"

namespace {

// The programs run are this build's, or another build's of the same programs (the mipsel
// build's, run through the emulator) named in the environment.
std::string program(const char *var, const char *built) {
    const char *e = std::getenv(var);
    return e && *e ? e : built;
}
const std::string kProbe = program("PS2_E2E_PROBE", PROBE);
const std::string kVcswitch = program("PS2_E2E_VCSWITCH", VCSWITCH);
const std::string kHostile = program("PS2_E2E_HOSTILE", HOSTILE);
#ifdef DEMO
const std::string kDemo = program("PS2_E2E_DEMO", DEMO);
#endif

struct Outcome {
    int status = -1; // ps2sim's exit status
    std::string out, err;
    std::vector<std::string> trace; // lines
    long max_rss_kb = 0;            // ps2sim's (or the program's, if larger) peak memory
    double seconds = 0;             // wall time of the run
};

using e2etest::count, e2etest::has, e2etest::slurp;

class E2e : public ::testing::Test {
  protected:
    std::string dir;
    // A signal sent to ps2sim itself, as a user would, this long into the run.
    int user_signal = 0;
    int user_signal_ms = 0;
    // ps2sim's standard output: this descriptor (a pipe nobody reads, say), or a file.
    int out_fd = -1;
    // ps2sim started with its standard input, output and error closed.
    bool closed_stdio = false;
    // A file size limit for ps2sim (a disk that fills up), in KiB; 0 for none.
    rlim_t file_limit_kb = 0;
    void SetUp() override {
        char tmpl[] = "/tmp/ps2sim-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (const char *f : {"/out", "/err", "/trace", "/script", "/record"})
            ::unlink((dir + f).c_str());
        ::rmdir(dir.c_str());
    }

    // ps2sim OPTIONS -- PROGRAM..., with a script when one is given, and a trace.
    Outcome run(std::vector<std::string> options, std::vector<std::string> program,
                const std::string &script = "") {
        // Headless even on a desktop: these runs are not paced to the wall clock.
        std::vector<std::string> args{PS2SIM, "--headless", "--trace", dir + "/trace"};
        if (!script.empty()) {
            std::ofstream(dir + "/script") << script;
            args.push_back("--script");
            args.push_back(dir + "/script");
        }
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), program.begin(), program.end());
        return run_args(args);
    }

    // ps2sim with these arguments alone.
    Outcome run_args(std::vector<std::string> args) {
        Outcome r;
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int n = ::open("/dev/null", O_RDONLY);
            ::dup2(n, 0);
            ::dup2(out_fd >= 0 ? out_fd : o, 1);
            ::dup2(e, 2);
            if (file_limit_kb) {
                rlimit fs{file_limit_kb * 1024, file_limit_kb * 1024};
                ::setrlimit(RLIMIT_FSIZE, &fs);
            }
            if (closed_stdio)
                for (int fd : {0, 1, 2, n, o, e})
                    ::close(fd);
            // A fatal signal must end a sanitized program as it ends any other.
            ::setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0", 1);
            std::vector<char *> v;
            for (std::string &s : args)
                v.push_back(s.data());
            v.push_back(nullptr);
            ::execv(v[0], v.data());
            ::_exit(126);
        }
        // A safety net only: a run that hangs is killed after a minute.
        int st = 0;
        rusage ru{};
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 12000; ++i) {
            if (user_signal && i * 5 >= user_signal_ms) {
                ::kill(pid, user_signal);
                user_signal = 0;
            }
            if (::wait4(pid, &st, WNOHANG, &ru) == pid) break;
            if (i == 11999) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &st, 0);
                ADD_FAILURE() << "ps2sim did not end";
            }
            ::usleep(5000);
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.max_rss_kb = ru.ru_maxrss;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = slurp(dir + "/out");
        r.err = slurp(dir + "/err");
        std::istringstream t(slurp(dir + "/trace"));
        for (std::string l; std::getline(t, l);)
            r.trace.push_back(l);
        return r;
    }
};

// The value of a key in a trace line: a number, or a string without its quotes.
std::string field(const std::string &line, const std::string &key) {
    size_t p = line.find("\"" + key + "\":");
    if (p == std::string::npos) return "";
    p += key.size() + 3;
    if (line[p] == '"') return line.substr(p + 1, line.find('"', p + 1) - p - 1);
    size_t e = line.find_first_of(",}", p);
    return line.substr(p, e - p);
}

// The text the program wrote to console n, without the "[ttyN] " before each line.
std::string console(const Outcome &r, int n) {
    const std::string prefix = "[tty" + std::to_string(n) + "] ";
    std::istringstream in(r.out);
    std::string text;
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) text += l.substr(prefix.size()) + "\n";
    return text;
}

// ---- small programs ----

TEST_F(E2e, CallsFromAHandlerAreServedWhileAnotherCallWaits) {
    Outcome r = run({}, {kProbe, "nested"}, "5 signal SIGUSR1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "handler: open=3 getppid_ok=1\npause=-1 EINTR\nvsync after handler\n");
    // The handler's calls come before the pause they interrupted is answered.
    std::vector<std::string> calls;
    for (const std::string &l : r.trace)
        if (!field(l, "call").empty()) calls.push_back(field(l, "call"));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 4)),
              (std::vector<std::string>{"open", "getppid", "close", "pause"}));
}

TEST_F(E2e, BadAddressesAreErrorsNotCrashes) {
    Outcome r = run({}, {kProbe, "faults"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "open(bad)=EFAULT\nsplist(bad)=EFAULT\nsplist(misaligned)=EINVAL\nfstat(bad)=EFAULT\n"
              "stat tty7=ok major=4 minor=7\n");
    std::vector<std::string> splists;
    for (const std::string &l : r.trace)
        if (field(l, "req") == "PS2IOC_SPLIST") splists.push_back(l.substr(l.find("\"arg\"")));
    ASSERT_EQ(splists.size(), 2u);
    EXPECT_EQ(splists[0], "\"arg\":null,\"ret\":-1,\"errno\":\"EFAULT\"}");
    EXPECT_TRUE(has(splists[1], "\"ret\":-1,\"errno\":\"EINVAL\"}")) << splists[1];
}

// A program started by a wrapper (here a shell that waits for it, as a debugger would):
// its calls are served from its own memory, and its signals reach it.
TEST_F(E2e, AProgramBehindAWrapperIsServed) {
    // A console build is run by ps2sim's own emulator, never by a wrapper.
    if (kProbe != PROBE) GTEST_SKIP() << "another build's programs";
    Outcome r = run({}, {"/bin/sh", "-c", "\"$0\" faults; exit $?", kProbe});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "open(bad)=EFAULT\nsplist(bad)=EFAULT\nsplist(misaligned)=EINVAL\nfstat(bad)=EFAULT\n"
              "stat tty7=ok major=4 minor=7\n");
    r = run({"--frames", "50"}, {"/bin/sh", "-c", "\"$0\" nested; exit $?", kProbe},
            "5 signal SIGUSR1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "handler: open=3 getppid_ok=1\npause=-1 EINTR\nvsync after handler\n");
}

TEST_F(E2e, PadEventsArriveAtTheirFrames) {
    Outcome r = run({"--frames", "100"}, {kProbe, "pad"}, "3 pad 0 press left\n5 pad 0 press 8\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "js type=0x81 number=31 value=0\njs type=0x82 number=0 value=0\n"
                           "js type=0x82 number=1 value=0\njs type=0x02 number=0 value=-32767\n"
                           "js type=0x01 number=8 value=1\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 5 frames\n")) << r.err;
}

TEST_F(E2e, FramesEndTheRunWithSigterm) {
    Outcome r = run({"--frames", "20"}, {kProbe, "spin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGTERM as asked after 20 frames\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, "runs until the program ends")) << r.err;
}

TEST_F(E2e, TheTraceIsCompleteWhenTheProgramDies) {
    Outcome r = run({"--frames", "100"}, {kProbe, "spin"}, "7 signal SIGSEGV\n");
    EXPECT_EQ(r.status, 0) << r.err; // sent by the scenario
    ASSERT_GE(r.trace.size(), 3u);
    EXPECT_EQ(field(r.trace[r.trace.size() - 2], "event"), "signal");
    EXPECT_EQ(field(r.trace[r.trace.size() - 2], "sig"), "SIGSEGV");
    EXPECT_EQ(r.trace.back(), "{\"frame\":7,\"event\":\"end\",\"signal\":\"SIGSEGV\"}");
    for (const std::string &l : r.trace)
        EXPECT_EQ(l.back(), '}') << l;
}

// Under an emulator a fault signal sent while the program blocks it (between a call and
// its wait) was lost, and the run hung; a few rounds of each, at different frames.
TEST_F(E2e, FaultSignalsAlwaysEndTheProgram) {
    for (int round = 0; round < 15; ++round)
        for (const char *sig : {"SIGSEGV", "SIGBUS"}) {
            Outcome r = run({"--frames", "50", "--timeout", "10"}, {kProbe, "spin"},
                            std::to_string(1 + round % 5) + " signal " + sig + "\n");
            ASSERT_EQ(r.status, 0) << sig << " round " << round << "\n" << r.err;
            ASSERT_TRUE(has(r.err, std::string("program ended by ") + sig + " as asked")) << r.err;
        }
}

// A signal from outside the virtual console (a timer, a child, a thread) could still end
// it: it waits 10 s of wall time for one, the watchdog saying so, then the run ends.
TEST_F(E2e, AWaitNothingCanEndStopsTheRun) {
    Outcome r = run({"--stall", "1"}, {kProbe, "pause"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "ps2sim: watchdog: frame 0: the program has waited in pause for 1 s of "
                           "wall time for a signal from outside the virtual console (a timer of "
                           "its own, a child, another thread); without one the run ends after 10 "
                           "s\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: clock: frame 0: pause waits for a signal that nothing in the "
                           "virtual console will send, and no signal ended the wait in 10 s of "
                           "wall time; ending the run\n"
                           "ps2sim: end: the run was stopped after 0 frames\n"))
        << r.err;
    EXPECT_GE(r.seconds, 10);
}

// pause ended by a signal from outside the virtual console: the program's own alarm, a
// child it started, its second thread.
TEST_F(E2e, APauseEndsBySignalsFromOutsideTheVirtualConsole) {
    for (const char *mode : {"alarm", "child", "thread-signal"}) {
        Outcome r = run({}, {kHostile, mode});
        EXPECT_EQ(r.status, 0) << mode << "\n" << r.err;
        EXPECT_EQ(r.out, "pause: EINTR, handler ran\n") << mode;
        EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 2 frames\n"))
            << mode << "\n"
            << r.err;
        EXPECT_FALSE(has(r.err, "ps2sim: clock:")) << r.err;
    }
}

TEST_F(E2e, BadUsageAndBadScriptsRunNothing) {
    Outcome r = run({"--frames", "ten"}, {kProbe, "vblank"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ps2sim: usage: --frames 'ten' is not a number of frames (see --help)\n");
    EXPECT_EQ(r.out, "");
    r = run({}, {kProbe, "vblank"}, "1 pad 0 press 3\n2 pad 0 axis 0 40000\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "ps2sim: script: " + dir + "/script:2: axis value '40000' is not in -32767..32767\n");
    EXPECT_EQ(r.out, "");
    // A program that cannot be run is a bad input.
    r = run({}, {dir + "/no-such-program"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ps2sim: launcher: cannot run '" + dir +
                         "/no-such-program': No such file or directory\n");
    std::ofstream(dir + "/not-executable") << "#!/bin/sh\n";
    ::chmod((dir + "/not-executable").c_str(), 0644);
    r = run({}, {dir + "/not-executable"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "ps2sim: launcher: cannot run '" + dir + "/not-executable': Permission denied\n");
    ::unlink((dir + "/not-executable").c_str());
}

TEST_F(E2e, BadOptionsAndFilesGetOneLineBeforeTheRun) {
    std::ofstream(dir + "/long") << std::string(2000, '1') << " end\n";
    std::ofstream(dir + "/word") << std::string(100, 'x') << " end\n";
    struct Case {
        std::vector<std::string> args; // after ps2sim; PROGRAM stands for a program
        int status;
        std::string err;
    } cases[] = {
        {{"--trace", "--", "--", "PROGRAM"},
         2,
         "ps2sim: usage: --trace needs a file (see --help)\n"},
        {{"--record", "--", "--", "PROGRAM"},
         2,
         "ps2sim: usage: --record needs a file (see --help)\n"},
        {{"--png=--x", "--", "PROGRAM"},
         2,
         "ps2sim: usage: --png needs a file pattern (see --help)\n"},
        {{"--every", "5", "--", "PROGRAM"}, 2, "ps2sim: usage: --every needs --png (see --help)\n"},
        {{"--timeout", "0", "--", "PROGRAM"},
         2,
         "ps2sim: usage: --timeout '0' is not a number of seconds above 0 (see --help)\n"},
        {{"--stall", "-1", "--", "PROGRAM"},
         2,
         "ps2sim: usage: --stall '-1' is not a number of seconds (0: off) (see --help)\n"},
        {{"--png", dir + "/a%070d.png", "--", "PROGRAM"},
         2,
         "ps2sim: png: " + dir + "/a%070d.png: the number's field is wider than 20\n"},
        {{"--png", dir + "/none/f%d.png", "--", "PROGRAM"},
         2,
         "ps2sim: png: " + dir + "/none: No such file or directory\n"},
        {{"--png", "/sys/f%d.png", "--", "PROGRAM"}, 2, "ps2sim: png: /sys: Permission denied\n"},
        {{"--script", dir, "--", "PROGRAM"},
         2,
         "ps2sim: script: " + dir + ": not a regular file\n"},
        {{"--script", "/proc/self/mem", "--", "PROGRAM"},
         2,
         "ps2sim: script: /proc/self/mem: Input/output error\n"},
        {{"--script", dir + "/long", "--", "PROGRAM"},
         2,
         "ps2sim: script: " + dir + "/long:1: the line is longer than 1024 characters\n"},
        {{"--script", dir + "/word", "--", "PROGRAM"},
         2,
         "ps2sim: script: " + dir + "/word:1: '" + std::string(32, 'x') +
             "...' is not a frame number\n"},
        {{"replay", "/dev/zero", "--png", dir + "/r.png"},
         2,
         "ps2sim: replay: /dev/zero: not a GS record file\n"},
        {{"replay", dir + "/long", "--png", dir + "/r.png", "--frames", "3"},
         2,
         "ps2sim: replay: usage: --frames does not apply to replay (see --help)\n"},
        {{"replay", dir + "/long", "--every", "2"},
         2,
         "ps2sim: replay: usage: --every needs --png (see --help)\n"},
        {{"--record", "/dev/full", "--", "PROGRAM"},
         2,
         "ps2sim: record: /dev/full: No space left on device\n"},
    };
    for (Case &c : cases) {
        std::vector<std::string> args{PS2SIM, "--headless"};
        if (c.args[0] == "replay") args.erase(args.begin() + 1);
        for (const std::string &a : c.args)
            args.push_back(a == "PROGRAM" ? std::string(kProbe) : a);
        if (args.back() == kProbe) args.push_back("vblank");
        Outcome r = run_args(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "nothing ran";
    }
    ::unlink((dir + "/long").c_str());
    ::unlink((dir + "/word").c_str());
}

TEST_F(E2e, WriteErrorsOfTheTraceFailTheRun) {
    Outcome r = run({"--trace", "/dev/full"}, {kProbe, "vblank"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 3 frames\n")) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: trace: /dev/full: No space left on device\n")) << r.err;
}

TEST_F(E2e, TraceOnStandardOutputStaysJsonLines) {
    Outcome r = run_args({PS2SIM, "--headless", "--trace", "-", "--", kProbe, "vblank"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "vblank done\n")) << "the program's output goes to stderr";
    std::istringstream t(r.out);
    int lines = 0;
    for (std::string l; std::getline(t, l); ++lines)
        EXPECT_TRUE(l.front() == '{' && l.back() == '}') << l;
    EXPECT_GT(lines, 5);
}

// With SIGUSR1 and SIGUSR2, and with real-time signals (which an emulator renumbers).
TEST_F(E2e, ProcessControlledSwitchingByHand) {
    for (const char *signals : {"usr", "rt"}) {
        SCOPED_TRACE(signals);
        Outcome r = run({"--console", "3"}, {kProbe, "vtproc", signals},
                        "4 console 2\n8 console 3\n12 end\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(console(r, 3), "setmode=ok\nrelease pid=")) << r.out;
        EXPECT_TRUE(has(console(r, 3), "\nacquire\ndone\n")) << r.out;
        EXPECT_TRUE(has(
            r.err,
            "ps2sim: console 3: text mode, switching mode restored, screen settings restored\n"))
            << r.err;
    }
}

TEST_F(E2e, ASignalCausedByARequestArrivesAsItReturns) {
    Outcome r = run({"--console", "3"}, {kProbe, "selfswitch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(console(r, 3), "release pid=")) << r.out;
    EXPECT_TRUE(has(console(r, 3), "\nactivate=ok\nactive=2\n")) << r.out;
    EXPECT_TRUE(has(r.err, "ps2sim: console 2 in front (console 3 at the start)\n")) << r.err;
}

TEST_F(E2e, TheConsoleManagerIsReleasedAndAcquired) {
    Outcome r = run({"--console", "3", "--frames", "200"}, {kVcswitch},
                    "10 console 4\n30 console 3\n50 signal SIGINT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        has(console(r, 3),
            "Release request.\nrelease callback -> 0\nFinished release.\nSuspended.\n"
            "Acquisition request.\nacquisition callback -> 0\nFinished acquisition.\nWaked.\n"))
        << r.out;
    EXPECT_TRUE(has(console(r, 3), "ps2gs_vc: Signal 2: Interrupt received (ctrl-c pressed).\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGINT as asked after 50 frames\n"))
        << r.err;
    EXPECT_TRUE(has(
        r.err, "ps2sim: console 3: text mode, switching mode restored, screen settings restored\n"))
        << r.err;
    // While the program was away, console 4 was in front.
    bool away = false, back = false;
    for (const std::string &l : r.trace) {
        away |= field(l, "event") == "switch" && field(l, "to") == "4" && field(l, "frame") == "10";
        back |= field(l, "event") == "switch" && field(l, "to") == "3" && field(l, "frame") == "30";
    }
    EXPECT_TRUE(away && back);
}

// The console switches of a run, "from>to@frame", and the console requests that failed.
std::vector<std::string> switches(const Outcome &r) {
    std::vector<std::string> out;
    for (const std::string &l : r.trace)
        if (field(l, "event") == "switch")
            out.push_back(field(l, "from") + ">" + field(l, "to") + "@" + field(l, "frame"));
    return out;
}
std::vector<std::string> refused_reldisp(const Outcome &r) {
    std::vector<std::string> out;
    for (const std::string &l : r.trace)
        if (field(l, "req") == "VT_RELDISP" && field(l, "ret") != "0") out.push_back(l);
    return out;
}

TEST_F(E2e, AReleaseDuringAFailedAcquisitionIsCarriedOut) {
    // Away with a release that runs on, back into a failed acquisition inside the next
    // frame's wait, away again during that wait, and back.
    Outcome r = run({"--console", "3"}, {kVcswitch, "1,0", "1,0"},
                    "10 console 4\n20 console 3\n30 console 4\n40 console 3\n60 end\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        has(console(r, 3),
            "Acquisition request.\nacquisition callback -> 1\nFailed acquisition. Wait.\n"
            "Release request.\nrelease callback -> 0\nFinished release.\nSuspended.\n"
            "Acquisition request.\nacquisition callback -> 0\nFinished acquisition.\nWaked.\n"
            "Succeeded acquisition.\nFinished acquisition.\n"))
        << r.out;
    EXPECT_EQ(switches(r), (std::vector<std::string>{"3>4@10", "4>3@20", "3>4@30", "4>3@40"}));
    EXPECT_EQ(refused_reldisp(r), std::vector<std::string>{});
    EXPECT_TRUE(has(
        r.err, "ps2sim: console 3: text mode, switching mode restored, screen settings restored\n"))
        << r.err;
}

TEST_F(E2e, OneReleaseAndOneAcquisitionPerRoundTripBetweenFrames) {
    // The release runs as a handler between frames and waits for the console with its
    // signal blocked; the acquisition signal comes during that wait.
    Outcome r = run({"--console", "3"}, {kVcswitch, "0,1", "0", "between"},
                    "10 console 4\n20 console 3\n30 console 4\n40 console 3\n60 end\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(console(r, 3), "Release request.\n"), 2u) << r.out;
    EXPECT_EQ(count(console(r, 3), "Acquisition request.\n"), 2u) << r.out;
    EXPECT_EQ(switches(r), (std::vector<std::string>{"3>4@10", "4>3@20", "3>4@30", "4>3@40"}));
    EXPECT_EQ(refused_reldisp(r), std::vector<std::string>{});
    EXPECT_TRUE(has(
        r.err, "ps2sim: console 3: text mode, switching mode restored, screen settings restored\n"))
        << r.err;
}

TEST_F(E2e, AConsoleThatNeverComesBackStopsTheRun) {
    Outcome r = run({"--console", "3"}, {kVcswitch}, "10 console 4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(
        r.err,
        "ps2sim: clock: frame 10: VT_WAITACTIVE waits for console 3, which nothing will bring to "
        "the front, and no signal ended the wait in 10 s of wall time; ending the run\n"))
        << r.err;
    EXPECT_TRUE(has(console(r, 3), "Suspended.\n")) << r.out;
}

// ---- programs that do not play along ----

// How the run ended: the end report's first line.
std::string end_line(const Outcome &r) {
    size_t p = r.err.find("ps2sim: end: ");
    return p == std::string::npos ? "" : r.err.substr(p, r.err.find('\n', p) - p);
}

TEST_F(E2e, RunsEndWhenAskedWhateverTheProgramDoes) {
    struct Case {
        const char *mode;
        std::vector<std::string> options;
        int user_signal; // sent to ps2sim a second into the run
        int status;
        const char *end;     // the end report's first line (its start, when ending in a space)
        const char *warning; // a line that must be on stderr, or ""
    } cases[] = {
        // No call at all: the timeout's SIGTERM reaches it outside any call.
        {"spin",
         {"--timeout", "2", "--stall", "0.3"},
         0,
         124,
         "ps2sim: end: program ended by SIGTERM as asked after 0 frames",
         "ps2sim: watchdog: frame 0: no call for 0.3 s of wall time (the program runs without "
         "calling); its last calls: none\n"},
        {"spin", {}, SIGINT, 0, "ps2sim: end: program ended by SIGINT as asked after 0 frames", ""},
        // Stopped: continued so that the signal acts.
        {"stop",
         {"--stall", "0.3"},
         SIGTERM,
         0,
         "ps2sim: end: program ended by SIGTERM as asked after 1 frames",
         "(the program is stopped); its last calls: ENABLEEVENT, CLEAREVENT, WAITEVENT\n"},
        // Deaf to the ending signal: killed, with all it started, after the grace.
        {"deaf",
         {},
         SIGHUP,
         1,
         "ps2sim: end: killed after SIGHUP: the program did not end within 2 s, after 1 frames",
         ""},
        {"deaf",
         {"--frames", "1"},
         0,
         1,
         "ps2sim: end: killed after SIGTERM: the program did not end within 2 s, after 1 frames",
         ""},
        // Calls, but never a vertical blank.
        {"busy",
         {"--timeout", "2", "--stall", "0.5"},
         0,
         124,
         "ps2sim: end: program ended by SIGTERM as asked after 1 frames",
         "ps2sim: watchdog: frame 1: no vertical blank for 0.5 s of wall time: the program makes "
         "calls but never waits for a vertical blank (ps2_gs_sync_v); its last calls: getuid, "
         "getuid, getuid\n"},
        // ps2sim busy for many seconds on one packet list: the limits still act in time,
        // and the watchdog blames ps2sim's own work, not the program.
        {"heavygs",
         {"--timeout", "2", "--stall", "0.5"},
         0,
         124,
         "ps2sim: end: program ended by SIGTERM as asked after 0 frames",
         "of it ps2sim's own work on the program's calls (the program waited for it)"},
        {"heavygs",
         {},
         SIGINT,
         0,
         "ps2sim: end: program ended by SIGINT as asked after 0 frames",
         ""},
        {"heavygs-deaf",
         {},
         SIGINT,
         1,
         "ps2sim: end: killed after SIGINT: the program did not end within 2 s, after 0 frames",
         ""},
        // A raw client nesting waiting calls without bound.
        {"nested",
         {"--frames", "1000000"},
         0,
         1,
         "ps2sim: end: the run was stopped after ",
         "the program has more than 4096 calls waiting one inside another; "
         "ending the run\n"},
        // Never reads its replies.
        {"deafwire",
         {},
         0,
         1,
         "ps2sim: end: the run was stopped after 0 frames",
         "ps2sim: wire: frame 0: the program does not read its replies (none read for 2 s); ending "
         "the run\n"},
        // Stops ps2sim every millisecond: continued each time, the timeout acts.
        {"stopsim-storm",
         {"--timeout", "2"},
         0,
         124,
         "ps2sim: end: program ended by SIGTERM as asked after 1 frames",
         "ps2sim: frame 1: ps2sim was stopped, not by the terminal (a SIGSTOP from the program, "
         "most likely), and continued: only the terminal's suspend key stops a run\n"},
        // Its handler's calls come faster than they are served: the clock cannot move (nor
        // would the console's program run); the limits still act.
        {"fasttimer",
         {"--timeout", "2", "--stall", "0.5"},
         0,
         124,
         "ps2sim: end: program ended by SIGTERM as asked after 0 frames",
         "ps2sim: watchdog: frame 0: no vertical blank for 0.5 s of wall time: the program makes "
         "calls but never waits for a vertical blank (ps2_gs_sync_v); its last calls: getuid, "
         "getuid, getuid\n"},
        // One write of gigabytes: cut short at a MiB for the timeout.
        {"hugewrite",
         {"--timeout", "1"},
         0,
         124,
         "ps2sim: end: program exited with status 0 after 1 frames",
         "write: cut short, a whole number of MiB\n"},
        // Closes its connection and lives on.
        {"hangup",
         {},
         0,
         1,
         "ps2sim: end: killed: the program closed its connection and did not end within 2 s, after "
         "1 frames",
         ""},
    };
    // The programs' output is not looked at: the huge write's gigabytes go nowhere.
    out_fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(out_fd, 0);
    for (const Case &c : cases) {
        user_signal = c.user_signal;
        user_signal_ms = 1000;
        Outcome r = run(c.options, {kHostile, c.mode});
        EXPECT_EQ(r.status, c.status) << c.mode << "\n" << r.err;
        const std::string end = end_line(r);
        if (std::string(c.end).back() == ' ')
            EXPECT_EQ(end.substr(0, std::strlen(c.end)), c.end) << c.mode << "\n" << r.err;
        else
            EXPECT_EQ(end, c.end) << c.mode << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.warning)) << c.mode << "\n" << r.err;
        EXPECT_LT(r.seconds, 10) << c.mode;
        ASSERT_FALSE(r.trace.empty()) << c.mode;
        EXPECT_EQ(field(r.trace.back(), "event"), "end") << c.mode << "\n" << r.trace.back();
    }
    user_signal = 0;
    ::close(out_fd);
    out_fd = -1;
}

// A program that stops ps2sim, its parent, as any process may: ps2sim is continued and
// serves on, says so once, and takes SIGTSTP from a process for nothing.
TEST_F(E2e, AProgramCannotStopPs2sim) {
    Outcome r = run({}, {kHostile, "stopsim"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "served on\n");
    EXPECT_EQ(end_line(r), "ps2sim: end: program exited with status 0 after 3 frames") << r.err;
    EXPECT_EQ(count(r.err, "ps2sim was stopped"), 1u) << r.err;
    EXPECT_EQ(std::count_if(r.trace.begin(), r.trace.end(),
                            [](const std::string &l) { return field(l, "event") == "continued"; }),
              1)
        << "one stop, one continue";
}

// The state letter of a process (R, S, T...), 0 when it is gone.
char state_of(pid_t pid) {
    std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t p = st.rfind(')');
    return p == std::string::npos || p + 2 >= st.size() ? 0 : st[p + 2];
}

// The terminal's suspend key still stops ps2sim, and it stays stopped until continued.
TEST_F(E2e, TheTerminalsSuspendKeyStopsPs2sim) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the terminal's foreground process group, as a shell's job would be.
        ::execl(PS2SIM, PS2SIM, "--headless", "--", kHostile.c_str(), "spin", nullptr);
        ::_exit(126);
    }
    // Its first words on the terminal: it has started and taken its signals.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[512];
    std::string said;
    for (int i = 0; i < 1000 && !has(said, "Ctrl-C stops it"); ++i) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            said.append(buf, size_t(n));
        else
            ::usleep(10000);
    }
    ASSERT_TRUE(has(said, "Ctrl-C stops it")) << said;
    ASSERT_EQ(::write(master, "\x1a", 1), 1); // ^Z
    int i = 0;
    while (state_of(pid) != 'T' && i++ < 500)
        ::usleep(10000);
    EXPECT_EQ(state_of(pid), 'T');
    ::usleep(300000); // the guard looks every 20 ms
    EXPECT_EQ(state_of(pid), 'T') << "continued though the user stopped it";
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGINT);
    int st = 0;
    for (i = 0; i < 1000 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) {
        if (::read(master, buf, sizeof buf) < 0) {
        } // the terminal never fills
        ::usleep(10000);
    }
    if (i == 1000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    ::close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// Output written faster than a bell's wait lasts, and calls by a client that never rings
// the bell (only the socket): all of it arrives, in order, and every call is answered.
TEST_F(E2e, OutputAndSocketOnlyCallsAreServedAsTheyCome) {
    Outcome r = run({}, {kHostile, "bigout", "24"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), size_t(24) << 18);
    std::istringstream in(r.out);
    long n = 0;
    for (std::string l; std::getline(in, l); ++n)
        ASSERT_EQ(std::stol(l), n) << "line " << n;
    EXPECT_EQ(n, 24 * 4096);
    r = run({}, {kHostile, "rawcalls", "300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "300 calls on the socket alone, 0 wrong\n");
}

// Nobody reads ps2sim's standard output: what does not fit is dropped and counted, and
// the limits act in time.
TEST_F(E2e, AnUnreadStandardOutputHoldsNothing) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    out_fd = p[1];
    Outcome r = run({"--timeout", "2"}, {kHostile, "flood"});
    out_fd = -1;
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(end_line(r), "ps2sim: end: program ended by SIGTERM as asked after 0 frames")
        << r.err;
    EXPECT_TRUE(has(r.err, "lines of output dropped: nobody read ps2sim's standard output or "
                           "error\n"))
        << r.err;
    EXPECT_LT(r.seconds, 20);
}

// Started with descriptors 0-2 closed, ps2sim writes nothing of its own into the files it
// opens: the recording and the trace stay whole.
TEST_F(E2e, ClosedStandardDescriptorsLeaveTheRunsFilesWhole) {
    closed_stdio = true;
    Outcome r = run({"--record", dir + "/record"}, {kHostile, "hello"});
    closed_stdio = false;
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.trace.empty());
    for (const std::string &l : r.trace)
        ASSERT_EQ(l.substr(0, 2), "{\"") << l;
    EXPECT_EQ(field(r.trace.back(), "event"), "end") << r.trace.back();
    Outcome d = run_args({PS2SIM, "dump", dir + "/record"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
}

// The program's output to a full disk fails the run, as console text there does.
TEST_F(E2e, TheProgramsOutputToAFullDiskFailsTheRun) {
    out_fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(out_fd, 0);
    Outcome r = run({}, {kHostile, "hello"});
    ::close(out_fd);
    out_fd = -1;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(end_line(r), "ps2sim: end: program exited with status 0 after 0 frames") << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: output: the program's standard output: No space left on "
                           "device\n"))
        << r.err;
}

TEST_F(E2e, OnlyTheProgramsOwnThreadIsServed) {
    Outcome r = run({}, {kHostile, "thread"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "thread: getpid=-1 EPERM\nmain: getpid ok\n");
    EXPECT_TRUE(has(r.err, " of the program made a call (getpid): refused; only the thread ps2sim "
                           "started is served\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: 1 calls from other processes or threads refused\n"))
        << r.err;
}

TEST_F(E2e, AProgramThatExitsLeavingAChildCallingEndsTheRun) {
    for (const char *how : {"glibc", "raw"}) {
        SCOPED_TRACE(how);
        Outcome r = run({}, {kHostile, "fork", how});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, "child: getpid=-1 EPERM\n")) << r.out;
        EXPECT_TRUE(has(r.out, "parent: exits\n")) << r.out;
        EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 2 frames\n"))
            << r.err;
        EXPECT_TRUE(
            has(r.err,
                ", started by the program, made a call (getpid): refused; only the program itself"))
            << r.err;
        EXPECT_TRUE(has(r.err, "ps2sim: end: processes the program started were still running "
                               "after it ended; killed\n"))
            << r.err;
        EXPECT_LT(r.seconds, 10);
    }
}

// The mailbox is the program's memory: whatever it writes there, ps2sim stays in control
// and answers only what is a call of the process it serves.
TEST_F(E2e, AMailboxWrittenByTheProgramItselfIsCheckedAsTheSocketIs) {
    struct Case {
        const char *mode;
        int status;
        const char *end;
        const char *warning;
        const char *out;
    } cases[] = {
        {"box-first", 1, "ps2sim: end: the run was stopped after 0 frames",
         "ps2sim: wire: a malformed request in the mailbox before the program's first call (kind "
         "1, call 14); "
         "ending the run\n",
         ""},
        {"box-kind", 1, "ps2sim: end: the run was stopped after 1 frames",
         "ps2sim: wire: a malformed request in the mailbox that is not a call (kind 2, call 14); "
         "ending the run\n",
         ""},
        {"box-call", 1, "ps2sim: end: the run was stopped after 1 frames",
         "ps2sim: wire: a malformed request in the mailbox for no known call (kind 1, call 999); "
         "ending the run\n",
         ""},
        // Not a request: left alone; the library then finds the mailbox taken and goes by the
        // socket.
        {"box-garbage", 0, "ps2sim: end: program exited with status 0 after 2 frames", "",
         "after garbage: getuid ok\n"},
        // Dies with its request in the mailbox: served or not, the run ends at once.
        {"box-dies", 1, "ps2sim: end: program exited with status 3 after 1 frames", "", nullptr},
        // Without the signal mask, a call that would wait is sent back unserved (retry).
        {"box-unmasked", 0, "ps2sim: end: program exited with status 0 after 1 frames", "",
         "pause: state 4\ngetuid: state 2, right\n"},
    };
    for (const Case &c : cases) {
        Outcome r = run({}, {kHostile, c.mode});
        EXPECT_EQ(r.status, c.status) << c.mode << "\n" << r.err;
        EXPECT_EQ(end_line(r), c.end) << c.mode << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.warning)) << c.mode << "\n" << r.err;
        if (c.out) {
            EXPECT_EQ(r.out, c.out) << c.mode;
        }
        EXPECT_LT(r.seconds, 5) << c.mode;
        ASSERT_FALSE(r.trace.empty()) << c.mode;
        EXPECT_EQ(field(r.trace.back(), "event"), "end") << c.mode << "\n" << r.trace.back();
        if (std::string(c.mode) == "box-unmasked") {
            for (const std::string &line : r.trace)
                EXPECT_NE(field(line, "call"), "pause") << "a call sent back is not served";
        }
    }
}

// Fast calls with a timer's signal coming at any moment, and the scenario's while the
// program waits for a vertical blank: every call gets its own answer, handlers' included.
TEST_F(E2e, SignalsDuringCallsAndCallsFromHandlersGetTheirOwnAnswers) {
    Outcome r =
        run({}, {kHostile, "signals"}, "3 signal SIGUSR1\n6 signal SIGUSR1\n9 signal SIGUSR1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "main: 3600 calls, 0 wrong\nhandlers: ran, 0 wrong\n");
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 12 frames\n")) << r.err;
    int usr1 = 0;
    for (const std::string &l : r.trace)
        usr1 += field(l, "event") == "signal" && field(l, "sig") == "SIGUSR1";
    EXPECT_EQ(usr1, 3);
}

// A handler that leaves a waiting call by siglongjmp (as a program may on Linux), more
// times than calls can nest: the calls after it are served, the handler's own call too.
TEST_F(E2e, CallsLeftBySiglongjmpDoNotPileUp) {
    std::string script;
    for (int f = 2; f <= 200; f += 2)
        script += std::to_string(f) + " signal SIGUSR1\n";
    for (const char *stack : {"main", "alt"}) {
        Outcome r = run({}, {kHostile, "longjmp", stack}, script);
        EXPECT_EQ(r.status, 0) << stack << "\n" << r.err;
        EXPECT_EQ(r.out, "80 jumps; then getuid ok, handlers' calls 0 wrong\n") << stack;
        EXPECT_FALSE(has(r.err, "nested")) << r.err;
    }
}

TEST_F(E2e, PacketListsBeyondOneTransferAreRefusedBeforeAnythingIsRead) {
    Outcome r = run({}, {kHostile, "plist"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "qwc -1: EINVAL\n65536 qw: EINVAL\n65535 qw: ok\n");
    EXPECT_LT(r.max_rss_kb, 512 * 1024) << "kB";
    // The trace shows a bounded prefix of each packet and says how much it left out.
    size_t longest = 0;
    bool omitted = false;
    for (const std::string &l : r.trace) {
        longest = std::max(longest, l.size());
        omitted |= has(l, "\"qw_omitted\":65471");
    }
    EXPECT_LT(longest, 8192u);
    EXPECT_TRUE(omitted);
}

// ---- the demo ----

#ifdef DEMO

// The demo's requests to its devices, as "REQUEST" or "REQUEST value", and its opens.
std::vector<std::string> device_requests(const Outcome &r) {
    std::vector<std::string> out;
    for (const std::string &l : r.trace) {
        std::string call = field(l, "call"), path = field(l, "path");
        if (call == "open" && path != "/dev/null" && path != "/dev/console")
            out.push_back("open " + path);
        if (call != "ioctl") continue;
        std::string req = field(l, "req"), arg = field(l, "arg");
        bool value =
            !arg.empty() && (std::isdigit(static_cast<unsigned char>(arg[0])) || arg[0] == '-');
        out.push_back(value ? req + " " + arg : req);
    }
    return out;
}

TEST_F(E2e, DemoStartUpFollowsItsSequence) {
    Outcome r = run({"--frames", "3"}, {kDemo});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = {
        "open /dev/ps2gs", "open /dev/ps2event", "ENABLEEVENT 513",
        // console search: descriptors 0-2 are no console, so one is allocated
        "VT_GETMODE", "VT_GETMODE", "VT_GETMODE", "VT_OPENQRY", "open /dev/tty7", "VT_GETSTATE",
        "VT_ACTIVATE 7", "VT_WAITACTIVE 7",
        // graphics mode
        "VT_WAITACTIVE 7", "VT_GETMODE", "KDSETMODE 1", "PS2IOC_GSCREENINFO",
        // full reset, output off
        "PS2IOC_RESETGS 2", "PS2IOC_GPMODE", "PS2IOC_SPMODE", "PS2IOC_GGSSREG", "PS2IOC_SCRTMODE",
        "PS2IOC_SDISPLAY",
        // buffer A set up and cleared, then the finish wait
        "PS2IOC_SPLIST", "PS2IOC_SPLIST", "PS2IOC_WAITDMA 1", "WAITEVENT 512", "CLEAREVENT 1",
        "WAITEVENT 1",
        // pad, vertical blank, output on
        "open /dev/js0", "open /dev/js1", "CLEAREVENT 1", "WAITEVENT 1", "PS2IOC_GPMODE",
        "PS2IOC_SPMODE",
        // frame 0
        "VT_WAITACTIVE 7", "PS2IOC_SGSSREG", "PS2IOC_SGSSREG", "PS2IOC_SPLIST"};
    std::vector<std::string> got = device_requests(r);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
    std::string all;
    for (const std::string &l : r.trace)
        all += l + "\n";
    EXPECT_TRUE(has(all, "\"req\":\"PS2IOC_SCRTMODE\",\"arg\":{\"mode\":0,\"res\":\"0x100\"}"))
        << all;
    EXPECT_TRUE(has(
        all,
        "\"req\":\"PS2IOC_SDISPLAY\",\"arg\":{\"ch\":1,\"w\":640,\"h\":480,\"dx\":0,\"dy\":0}"));
    EXPECT_TRUE(has(all, "\"req\":\"PS2IOC_SPMODE\",\"arg\":{\"sw\":0,"));
    EXPECT_TRUE(has(all, "\"req\":\"PS2IOC_SPMODE\",\"arg\":{\"sw\":2,"));
    // The clear colour of both clear packets: RGBAQ 0x3F80000080801010.
    EXPECT_GE(count(all, "00000000000000013f80000080801010"), 1u);
}

// A disk that fills up during a run (a file size limit stands in for it): the picture
// that did not fit is removed, none is tried after it, the failure is told once and fails
// the run, which goes on to its end.
TEST_F(E2e, PicturesStopAtTheFirstWriteErrorOfALiveRun) {
    file_limit_kb = 8; // the demo's first three pictures fit, the fourth does not
    Outcome r =
        run_args({PS2SIM, "--headless", "--frames", "6", "--png", dir + "/p%03d.png", "--", kDemo});
    file_limit_kb = 0;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(end_line(r), "ps2sim: end: program ended by SIGTERM as asked after 6 frames")
        << r.err;
    EXPECT_EQ(count(r.err, "ps2sim: png: "), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: png: " + dir + "/p004.png: " + std::strerror(EFBIG) + "\n"))
        << r.err;
    for (int n = 1; n <= 6; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/p%03d.png", n);
        struct stat st;
        EXPECT_EQ(::stat((dir + name).c_str(), &st) == 0, n <= 3) << name;
        ::unlink((dir + name).c_str());
    }
}

// A recording cut by a full disk: the run goes on to its end, fails, and the file holds
// every record before the failed one, whole.
TEST_F(E2e, ARecordingCutByAFullDiskEndsWholeAndFailsTheRun) {
    file_limit_kb = 48; // the start (41 KB of state) fits, 60 frames (65 KB) do not
    Outcome r = run_args(
        {PS2SIM, "--headless", "--frames", "60", "--record", dir + "/record", "--", kDemo});
    file_limit_kb = 0;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(end_line(r), "ps2sim: end: program ended by SIGTERM as asked after 60 frames")
        << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: record: " + dir + "/record: " + std::strerror(EFBIG) + "\n"))
        << r.err;
    struct stat st;
    ASSERT_EQ(::stat((dir + "/record").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_LE(st.st_size, 48 * 1024);
    Outcome d = run_args({PS2SIM, "dump", dir + "/record"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(has(d.out, "PRIM")) << d.out.substr(0, 400);
}

TEST_F(E2e, DemoEndsWithButtonEightInTextMode) {
    Outcome r = run({"--frames", "300"}, {kDemo}, "20 pad 0 press right\n40 pad 0 press 8\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 40 frames\n")) << r.err;
    EXPECT_TRUE(has(
        r.err, "ps2sim: console 7: text mode, switching mode restored, screen settings restored\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, "warning")) << r.err; // a shipped example warns of nothing
    EXPECT_EQ(count(r.out, "ps2gs_vc: Signal"), 0u);
}

TEST_F(E2e, DemoEndsByTheSignalItIsSentInTextMode) {
    struct Case {
        const char *sig;
        const char *message;
    } cases[] = {{"SIGINT", "ps2gs_vc: Signal 2: Interrupt received (ctrl-c pressed).\n"},
                 {"SIGTERM", "ps2gs_vc: Signal 15: Terminated received.\n"},
                 {"SIGSEGV", "ps2gs_vc: Signal 11: Segmentation fault received.\n"}};
    for (const Case &c : cases) {
        Outcome r = run({"--frames", "300"}, {kDemo}, std::string("25 signal ") + c.sig + "\n");
        EXPECT_EQ(r.status, 0) << c.sig << "\n" << r.err;
        EXPECT_TRUE(has(r.out, c.message)) << c.sig << "\n" << r.out;
        EXPECT_TRUE(has(r.err, std::string("ps2sim: end: program ended by ") + c.sig +
                                   " as asked after 25 frames\n"))
            << r.err;
        EXPECT_TRUE(has(
            r.err,
            "ps2sim: console 7: text mode, switching mode restored, screen settings restored\n"))
            << r.err;
        EXPECT_TRUE(has(r.err, "ps2sim: console 1 in front (console 1 at the start)\n")) << r.err;
    }
}

TEST_F(E2e, ADemoKilledOutrightLeavesGraphicsModeAndTheRunFails) {
    Outcome r = run({"--frames", "300"}, {kDemo}, "25 signal SIGKILL\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGKILL as asked after 25 frames\n"))
        << r.err;
    EXPECT_TRUE(has(
        r.err,
        "ps2sim: console 7: left in graphics mode, switching mode restored, screen settings not "
        "restored\n"))
        << r.err;
}

TEST_F(E2e, DemoFromOutsideAnyConsoleAllocatesOneAndSwitchesBack) {
    Outcome r = run({"--console", "0", "--frames", "10"}, {kDemo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "[ps2gs_vc: allocated virtual console #7]\n")) << r.out;
    std::vector<std::string> switches;
    for (const std::string &l : r.trace)
        if (field(l, "event") == "switch")
            switches.push_back(field(l, "from") + ">" + field(l, "to"));
    EXPECT_EQ(switches, (std::vector<std::string>{"1>7", "7>1"}));
    EXPECT_TRUE(has(r.err, "ps2sim: console 1 in front (console 1 at the start)\n")) << r.err;
}

TEST_F(E2e, TextForAConsoleStaysOffTheHostsTerminal) {
    // The console manager clears its new console: that is console 7's, not the host's.
    Outcome r = run({"--frames", "300"}, {kDemo}, "10 signal SIGINT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[ps2gs_vc: allocated virtual console #7]\n"
                     "[tty7] ps2gs_vc: Signal 2: Interrupt received (ctrl-c pressed).\n");
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    r = run({"--frames", "300", "--console-log", dir + "/console"}, {kDemo}, "10 signal SIGINT\n");
    EXPECT_EQ(r.out, "[ps2gs_vc: allocated virtual console #7]\n");
    EXPECT_EQ(slurp(dir + "/console"),
              "[tty7] ps2gs_vc: Signal 2: Interrupt received (ctrl-c pressed).\n");
    ::unlink((dir + "/console").c_str());
}

TEST_F(E2e, DemoOnItsOwnConsoleAllocatesNothing) {
    Outcome r = run({"--console", "2", "--frames", "10"}, {kDemo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "allocated")) << r.out;
    EXPECT_TRUE(has(
        r.err, "ps2sim: console 2: text mode, switching mode restored, screen settings restored\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: console 2 in front (console 2 at the start)\n")) << r.err;
}

#endif

} // namespace
