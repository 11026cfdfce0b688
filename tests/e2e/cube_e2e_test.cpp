// The example programs (the cube, hello) under ps2sim: headless with a pad script, their
// pictures against the baselines, and the console handed back however the run ends. The
// programs are this build's, or the mipsel build's named in the environment: the
// baselines are the same for both.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gs_testing.h"

namespace {

std::string program(const char *var, const char *built) {
    const char *e = std::getenv(var);
    return e && *e ? e : built;
}
const std::string kCube = program("PS2_E2E_CUBE", PS2CUBE);
const std::string kHello = program("PS2_E2E_HELLO", PS2HELLO);

struct Outcome {
    int status = -1; // ps2sim's exit status
    std::string err;
};

class CubeE2e : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ps2cube-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // ps2sim --headless OPTIONS [--script] -- PROGRAM; bounded by the script or --frames.
    Outcome run(std::vector<std::string> options, const std::string &script, const std::string &prog = kCube) {
        std::vector<std::string> args{PS2SIM, "--headless"};
        if (!script.empty()) {
            std::ofstream(dir + "/script") << script;
            args.insert(args.end(), {"--script", dir + "/script"});
        }
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--", prog});
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int n = ::open("/dev/null", O_RDWR);
            const int e = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(n, 0);
            ::dup2(n, 1);
            ::dup2(e, 2);
            std::vector<char *> v;
            for (std::string &s : args)
                v.push_back(s.data());
            v.push_back(nullptr);
            ::execv(v[0], v.data());
            ::_exit(126);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::ifstream in(dir + "/err");
        std::stringstream ss;
        ss << in.rdbuf();
        r.err = ss.str();
        return r;
    }

    ps2sim::Frame picture(int n) {
        char name[64];
        std::snprintf(name, sizeof name, "/f%05d.png", n);
        ps2sim::Frame f;
        std::string err;
        EXPECT_TRUE(ps2sim::read_png(dir + name, f, &err)) << err;
        return f;
    }
};

bool has(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

// Picture n of a run: 1 is start-up's blank, 2 loop frame 0 showing buffer A as start-up
// cleared it; loop frame k shows what frame k - 1 drew. A script line for frame n reaches
// the pad poll of loop frame n - 1.
int shown_in(int loop_frame) {
    return loop_frame + 2;
}

TEST_F(CubeE2e, PicturesMatchBaselinesAndQuitGivesTheConsoleBack) {
    // Spinning; the pad held left in loop frames 10-19 and down in 20-29; quit in 40.
    const Outcome r = run({"--png", dir + "/f%05d.png"}, "11 pad 0 press left\n"
                                                         "21 pad 0 release left\n"
                                                         "21 pad 0 press down\n"
                                                         "31 pad 0 release down\n"
                                                         "41 pad 0 press 8\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 41 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    const ps2sim::Frame cleared = picture(shown_in(0));
    ASSERT_EQ(cleared.rgb.size(), size_t(640 * 480 * 3));
    for (size_t i = 0; i < cleared.rgb.size(); i += 3)
        ASSERT_EQ(gstest::hex_rgb(&cleared.rgb[i]), "#202430") << "pixel " << i / 3;
    gstest::expect_frame(picture(shown_in(1)), CUBE_GOLDEN_DIR, "cube_first");
    gstest::expect_frame(picture(shown_in(10)), CUBE_GOLDEN_DIR, "cube_spun");
    gstest::expect_frame(picture(shown_in(31)), CUBE_GOLDEN_DIR, "cube_turned");
}

TEST_F(CubeE2e, EndsBySignalInTextMode) {
    const Outcome r = run({"--frames", "20"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGTERM as asked after 20 frames"))
        << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
}

TEST_F(CubeE2e, HelloSweepsItsSquareAndQuitsWithButtonEight) {
    const Outcome r = run({"--png", dir + "/f%05d.png"}, "30 pad 0 press 8\n", kHello);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 30 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    gstest::expect_frame(picture(20), HELLO_GOLDEN_DIR, "hello_20");
}

} // namespace
