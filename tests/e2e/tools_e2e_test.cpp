// ps2sim's developer tools from the outside: the command's version, what a run does
// with a display that does not answer, dumps of recordings and the warnings of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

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
    for (struct stat st; ::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0;) ++n;
    Result r = sh("env -u WAYLAND_DISPLAY DISPLAY=:" + std::to_string(n) + " " + PS2SIM +
                  " --frames 3 --png last.png -- " + HELLO);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "window")) << r.err;
    EXPECT_FALSE(has(r.err, "XDG_RUNTIME_DIR")) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGTERM as asked after 3 frames")) << r.err;
    struct stat st;
    EXPECT_EQ(::stat((dir + "/last.png").c_str(), &st), 0);
}

} // namespace
