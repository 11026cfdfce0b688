// The real program on a machine without the console's devices: it starts, reports each
// missing device once through the libraries' messages and runs its loop unpaced until a
// signal ends it.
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

size_t count_of(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

const std::string kBadFd = std::string(": ") + strerror(EBADF) + "\n";
const std::string kPadHelp = "can't open /dev/js0\n"
                             "You don't have permission, or should load module for joysticks.\n"
                             "How to load joystick module:\n"
                             "    # modprobe ps2pad\n";
// Graphics device missing: the console is never asked for, every request on the
// graphics descriptor fails, and the first clear and its fence are refused.
const std::string kStartUp = std::string("ps2_gs_open, gs: ") + strerror(ENOENT) + "\n" +
                             "ps2_gs_reset, ioctl PS2_GSRESET_FULL" + kBadFd + "ps2_dma_start" +
                             kBadFd + "ps2_gs_put_drawenv" + kBadFd + "ps2_dma_start" + kBadFd +
                             "ps2_gs_put_drawenv" + kBadFd + "ps2_dma_wait" + kBadFd + kPadHelp;
// Each frame: the swap's packet and the triangle are refused.
const std::string kFrame = "ps2_dma_start" + kBadFd + "ps2_gs_put_drawenv" + kBadFd +
                           "ps2_dma_start" + kBadFd + "ps2_gs_put_drawenv" + kBadFd;

TEST(DemoProgram, RunsWithoutDevicesReportingThemUntilASignalEndsIt) {
    if (::access("/dev/ps2gs", F_OK) == 0) GTEST_SKIP() << "a graphics device is present";
    if (::access("/dev/js0", F_OK) == 0) GTEST_SKIP() << "a pad is present";

    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The event requests go to descriptor 0 while no event device is open: keep it
        // away from any terminal.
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

    // Read until three frames have reported, or the program has ended on its own.
    std::string so, se;
    const size_t want = kStartUp.size() + 3 * kFrame.size();
    bool open_out = true, open_err = true;
    for (int idle = 0; (open_out || open_err) && se.size() < want && idle < 300;) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) {
            ++idle; // bounds a program that hangs before its loop to 30 s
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
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(err[0]);

    ASSERT_TRUE(WIFSIGNALED(status)) << "the loop must still run; exit status "
                                     << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << strsignal(WTERMSIG(status));
    EXPECT_EQ(so, "") << "the console manager never got past its device check";
    ASSERT_GE(se.size(), want) << se;
    EXPECT_EQ(se.substr(0, kStartUp.size()), kStartUp);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(se.substr(kStartUp.size() + f * kFrame.size(), kFrame.size()), kFrame)
            << "frame " << f;
    EXPECT_EQ(count_of(se, "can't open"), 1u) << "the pad is tried once";
}

} // namespace
