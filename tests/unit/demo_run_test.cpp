// The real program on a machine without the console's devices: it reports the missing
// graphics device through the library's message and ends with status 1.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(DemoProgram, WithoutTheGraphicsDeviceEndsWithOneMessage) {
    if (::access("/dev/ps2gs", F_OK) == 0) GTEST_SKIP() << "a graphics device is present";

    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::unsetenv("PS2SIM_FD");
        ::execl(PS2DEMO_PATH, "ps2demo", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    // Read until the program ends; one that floods or loops is cut off after 30 s or 1 MB.
    std::string so, se;
    bool open_out = true, open_err = true;
    for (int idle = 0; (open_out || open_err) && se.size() < (1 << 20) && idle < 300;) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) {
            ++idle;
            continue;
        }
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0)
                (i ? open_err : open_out) = false;
            else
                (i ? se : so).append(buf, size_t(n));
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(err[0]);

    ASSERT_TRUE(WIFEXITED(status))
        << "the program was still running; " << se.size() << " bytes of errors";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(so, "");
    EXPECT_EQ(se, std::string("ps2_gs_open, gs: ") + strerror(ENOENT) + "\n");
}

} // namespace
