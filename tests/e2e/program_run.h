// A program run headless under ps2sim with a pad script, for the whole-run tests of the
// examples: its exit, its report and the pictures it left.
#pragma once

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

#include "e2e_testing.h"
#include "gs_testing.h"

namespace e2e {

// The examples' pad run: left held in loop frames 10-19, down in 20-29, quit in 40.
inline constexpr const char *kPadLeftDownQuit = "11 pad 0 press left\n"
                                                "21 pad 0 release left\n"
                                                "21 pad 0 press down\n"
                                                "31 pad 0 release down\n"
                                                "41 pad 0 press 8\n";

// The program run is this build's, or another build's of it (the mipsel build's, run
// through the emulator) named in the environment; the baselines are the same for both.
inline std::string program(const char *var, const char *built) {
    const char *e = std::getenv(var);
    return e && *e ? e : built;
}

struct Outcome {
    int status = -1; // ps2sim's exit status
    std::string err, out;
};

class ProgramRun : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ps2cube-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // ps2sim --headless OPTIONS [--script] -- program; bounded by the script or --frames.
    Outcome run(const std::string &program, std::vector<std::string> options,
                const std::string &script, const std::vector<std::string> &program_args = {}) {
        std::vector<std::string> args{PS2SIM, "--headless"};
        if (!script.empty()) {
            std::ofstream(dir + "/script") << script;
            args.insert(args.end(), {"--script", dir + "/script"});
        }
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--", program});
        args.insert(args.end(), program_args.begin(), program_args.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int n = ::open("/dev/null", O_RDWR);
            const int e = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int o = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(n, 0);
            ::dup2(o, 1);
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
        r.err = e2etest::slurp(dir + "/err");
        r.out = e2etest::slurp(dir + "/out");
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

// Picture n of a run: 1 is start-up's blank, 2 loop frame 0 showing buffer A as start-up
// cleared it; loop frame k shows what frame k - 1 drew. A script line for frame n reaches
// the pad poll of loop frame n - 1.
inline int shown_in(int loop_frame) {
    return loop_frame + 2;
}

using e2etest::has;

} // namespace e2e
