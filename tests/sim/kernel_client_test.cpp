// The seam of host programs when ps2sim did not start them: the real calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ps2sys/sys.h"
#include "ps2sys/wire.h"

// Without the variable named by ps2sys::wire::kEnv set, each ps2sys call must give what the host's
// own call gives. The pids and uid are compared directly, and /dev/null, device 1:3 on Linux,
// serves as a file every host has.
TEST(ClientWithoutPs2sim, MakesTheRealCalls) {
    ASSERT_EQ(std::getenv(ps2sys::wire::kEnv), nullptr);
    EXPECT_EQ(ps2sys::getpid(), ::getpid());
    EXPECT_EQ(ps2sys::getppid(), ::getppid());
    EXPECT_EQ(ps2sys::getuid(), ::getuid());
    int fd = ps2sys::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ps2sys::write(fd, "x", 1), 1);
    struct stat st;
    ASSERT_EQ(ps2sys::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    int d = ps2sys::dup(fd);
    EXPECT_GT(d, fd);
    EXPECT_EQ(ps2sys::fcntl(d, F_GETFD), 0);
    EXPECT_EQ(ps2sys::close(d), 0);
    EXPECT_EQ(ps2sys::close(fd), 0);
    // A second close of the same number fails, and errno reads EBADF as the host call leaves it.
    EXPECT_EQ(ps2sys::close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ps2sys::open("/no/such/device", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ps2sys::usleep(0), 0);
}
