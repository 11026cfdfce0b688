// ps2sim in a window, on a virtual X server (ctest runs this under xvfb-run): the demo
// played with keys typed by xdotool, its screenshots, and the end by Escape. Every wait is
// bounded; a run that does not end is killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e_testing.h"
#include "gs_testing.h"
#include "ps2sim/png.h"

namespace {

using e2etest::count, e2etest::has, e2etest::slurp;

// A command's standard output; "" when it fails. Each is cut short by timeout(1).
std::string sh(const std::string &cmd) {
    std::string out;
    FILE *p = ::popen(("timeout 5 " + cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    return ::pclose(p) == 0 ? out : std::string();
}

// Polls f every 20 ms; a safety net gives up after 20 s.
template <class F> bool eventually(F f) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        ::usleep(20000);
    }
    return false;
}

class Window : public ::testing::Test {
  protected:
    std::string dir;
    pid_t pid = -1;
    std::string win; // X window id
    std::set<std::string> seen;

    void SetUp() override {
        const char *x = std::getenv("PS2_WINDOW_XVFB");
        if (!x || std::string(x) != "1")
            GTEST_SKIP() << "runs only under xvfb-run (Debian: xvfb), which was not found";
        if (sh("xdotool version").empty()) GTEST_SKIP() << "needs xdotool";
        char tmpl[] = "/tmp/ps2sim-window-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (dir.empty()) return;
        if (DIR *d = ::opendir(dir.c_str())) {
            while (dirent *e = ::readdir(d))
                if (e->d_name[0] != '.') ::unlink((dir + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(dir.c_str());
    }

    // ps2sim ARGS in dir (where screenshots go), its output in dir/out and dir/err.
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), PS2SIM);
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) < 0) ::_exit(126);
            int o = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int n = ::open("/dev/null", O_RDONLY);
            ::dup2(n, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // The desktop bus connection SDL opens lives as long as the process.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<char *> v;
            for (std::string &s : args)
                v.push_back(s.data());
            v.push_back(nullptr);
            ::execv(v[0], v.data());
            ::_exit(126);
        }
        ASSERT_GT(pid, 0);
        // Named before it is mapped: only a visible window can take the focus.
        ASSERT_TRUE(eventually([&] {
            std::string ids = sh("xdotool search --onlyvisible --name '^ps2demo'");
            win = ids.substr(0, ids.find('\n'));
            return !win.empty();
        })) << "no window appeared; ps2sim said:\n"
            << slurp(dir + "/err");
        ASSERT_TRUE(eventually([&] {
            return !sh("xdotool windowfocus --sync " + win + " && echo ok").empty();
        })) << "the window took no focus; ps2sim said:\n"
            << slurp(dir + "/err");
    }

    void xdo(const std::string &what) {
        ASSERT_FALSE(sh("xdotool " + what + " && echo ok").empty()) << what;
    }

    // The next screenshot ps2sim writes; its frame number in *frame.
    ps2sim::Frame shot(long *frame = nullptr) {
        std::string name;
        bool found = eventually([&] {
            DIR *d = ::opendir(dir.c_str());
            if (!d) return false;
            while (dirent *e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n.rfind("ps2sim-", 0) == 0 && !seen.count(n)) name = n;
            }
            ::closedir(d);
            // Named once written whole: ps2sim reports it after the write.
            return !name.empty() && has(slurp(dir + "/err"), "screenshot " + name + "\n");
        });
        ps2sim::Frame f;
        EXPECT_TRUE(found) << "no screenshot; ps2sim said:\n" << slurp(dir + "/err");
        if (!found) return f;
        seen.insert(name);
        if (frame) *frame = std::atol(name.c_str() + 7);
        std::string err;
        EXPECT_TRUE(ps2sim::read_png(dir + "/" + name, f, &err)) << err;
        return f;
    }

    // A screenshot (F12) of a frame at or after `from`: the demo draws from its third frame.
    ps2sim::Frame shot_from(long from, long *frame = nullptr) {
        long n = 0;
        ps2sim::Frame f;
        for (int i = 0; i < 50 && n < from && !HasFailure(); ++i) {
            xdo("key F12");
            f = shot(&n);
        }
        EXPECT_GE(n, from);
        if (frame) *frame = n;
        return f;
    }

    // ps2sim's exit status once it ends (-1 if it had to be killed).
    int finish() {
        int st = 0;
        bool ended = eventually([&] { return ::waitpid(pid, &st, WNOHANG) == pid; });
        if (!ended) return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// The box around the pixels unlike the top-left one (the clear colour).
struct Box {
    int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
};

Box triangle(const ps2sim::Frame &f) {
    Box b;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const uint8_t *p = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
            if (p[0] != f.rgb[0] || p[1] != f.rgb[1] || p[2] != f.rgb[2])
                b = {std::min(b.x0, x), std::max(b.x1, x), std::min(b.y0, y), std::max(b.y1, y)};
        }
    return b;
}

TEST_F(Window, RightArrowMovesTheTriangleAndEscapeEndsTheDemoInTextMode) {
    ASSERT_NO_FATAL_FAILURE(start({"--", DEMO}));
    ps2sim::Frame before = shot_from(10);
    ASSERT_GT(before.width, 0);
    // A tap shorter than a frame still moves it: 16 pixels a frame while held.
    xdo("key Right");
    xdo("key F12");
    ps2sim::Frame after = shot();
    ASSERT_EQ(after.width, before.width);
    // The pad's x moves the triangle's corners 16 pixels a frame sideways, its y none.
    Box a = triangle(before), b = triangle(after);
    ASSERT_GE(a.x1, 0);
    ASSERT_GE(b.x1, 0);
    EXPECT_EQ(b.y0, a.y0);
    EXPECT_EQ(b.y1, a.y1);
    EXPECT_TRUE(b.x0 != a.x0 || b.x1 != a.x1) << "the triangle did not move";
    EXPECT_EQ((b.x0 - a.x0) % 16, 0) << a.x0 << " -> " << b.x0;
    EXPECT_EQ((b.x1 - a.x1) % 16, 0) << a.x1 << " -> " << b.x1;
    xdo("key Escape");
    int status = finish();
    std::string err = slurp(dir + "/err");
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(has(err, "ps2sim: end: program exited with status 0 after ")) << err;
    EXPECT_TRUE(has(
        err, "ps2sim: console 7: text mode, switching mode restored, screen settings restored\n"))
        << err;
}

TEST_F(Window, ScreenshotIsTheHeadlessFrameOfTheSameNumber) {
    const std::string script =
        "2 pad 0 press right\n4 pad 0 release right\n6 pad 0 press down\n7 pad 0 release down\n";
    std::ofstream(dir + "/script") << script;
    ASSERT_NO_FATAL_FAILURE(start({"--script", dir + "/script", "--", DEMO}));
    long n = 0;
    ps2sim::Frame shown = shot_from(10, &n);
    ASSERT_GE(n, 10);
    xdo("key Escape");
    EXPECT_EQ(finish(), 0) << slurp(dir + "/err");
    // The same run headless, keeping frame n only.
    std::string num = std::to_string(n);
    pid_t h = ::fork();
    if (h == 0) {
        int e = ::open((dir + "/herr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(e, 2);
        ::execl(PS2SIM, PS2SIM, "--headless", "--script", (dir + "/script").c_str(), "--png",
                (dir + "/h%d.png").c_str(), "--every", num.c_str(), "--frames", num.c_str(), "--",
                DEMO, static_cast<char *>(nullptr));
        ::_exit(126);
    }
    int st = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(h, &st, WNOHANG) == h; }));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(dir + "/herr");
    gstest::expect_frame(shown, dir, "h" + num);
}

TEST_F(Window, SpacePausesTheRunAndNAdvancesItOneFrame) {
    ASSERT_NO_FATAL_FAILURE(start({"--", DEMO}));
    long n = 0, m = 0;
    shot_from(10);
    xdo("key space");
    xdo("key F12");
    shot(&n);
    ::usleep(500000); // half a second: 30 frames if it ran on
    xdo("key n");
    xdo("key F12");
    shot(&m);
    EXPECT_EQ(m, n + 1);
    xdo("key space");
    xdo("key Escape");
    EXPECT_EQ(finish(), 0) << slurp(dir + "/err");
}

// Run a command in dir; its exit status.
int run_in(const std::string &dir, const std::vector<std::string> &args) {
    pid_t h = ::fork();
    if (h == 0) {
        if (::chdir(dir.c_str()) < 0) ::_exit(126);
        int e = ::open("herr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(e, 1);
        ::dup2(e, 2);
        std::vector<char *> v;
        for (const std::string &a : args)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        ::execv(v[0], v.data());
        ::_exit(126);
    }
    int st = 0;
    if (!eventually([&] { return ::waitpid(h, &st, WNOHANG) == h; })) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Window, ReplayWithoutPicturesShowsTheRecordingInTheWindow) {
    // Long enough (five seconds shown) for a busy machine to find the window in time.
    ASSERT_EQ(run_in(dir, {PS2SIM, "--headless", "--frames", "400", "--record", "ps2demo.rec", "--",
                           DEMO}),
              0)
        << slurp(dir + "/herr");
    ASSERT_NO_FATAL_FAILURE(start({"replay", "ps2demo.rec", "--to", "300"}));
    long n = 0;
    ps2sim::Frame shown = shot_from(10, &n);
    EXPECT_EQ(finish(), 0) << slurp(dir + "/err");
    EXPECT_TRUE(has(slurp(dir + "/err"), "ps2sim: replay: 400 frames, 300 shown\n"))
        << slurp(dir + "/err");
    std::string num = std::to_string(n);
    ASSERT_EQ(run_in(dir, {PS2SIM, "replay", "ps2demo.rec", "--frame", num, "--png", "h%d.png"}), 0)
        << slurp(dir + "/herr");
    gstest::expect_frame(shown, dir, "h" + num);
}

TEST_F(Window, ClosingTheWindowHangsUpOnTheDemo) {
    ASSERT_NO_FATAL_FAILURE(start({"--", DEMO}));
    shot_from(10);
    ASSERT_FALSE(sh(std::string(WINDOW_CLOSE) + " " + win + " && echo ok").empty());
    int status = finish();
    std::string err = slurp(dir + "/err");
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(has(err, "ps2sim: end: program ended by SIGHUP as asked after ")) << err;
    EXPECT_TRUE(has(
        err, "ps2sim: console 7: text mode, switching mode restored, screen settings restored\n"))
        << err;
}

} // namespace
