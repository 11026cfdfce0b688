// The virtual kernel's descriptor table: descriptors, the open files they share and the
// devices behind them, with the test process standing in for the program.
#include <cerrno>
#include <fcntl.h>
#include <linux/vt.h>
#include <string>

#include "kernel_fixture.h"
#include "ps2gs_ioctl.h"

using ps2sim::Outcome;

TEST_F(KernelTest, DescriptorsTakeTheLowestFreeNumber) {
    // Descriptors 0 to 2 are open at the start, so the first open gets 3. A freed number is reused
    // before any higher one, and F_DUPFD takes the lowest free number at or above its argument.
    EXPECT_EQ(open("/dev/ps2gs"), 3);
    EXPECT_EQ(open("/dev/ps2event"), 4);
    EXPECT_EQ(call(Sys::close, 3), ok());
    EXPECT_EQ(open("/dev/null"), 3);
    EXPECT_EQ(call(Sys::dup, 4), ok(5));
    EXPECT_EQ(call(Sys::close, 0), ok());
    EXPECT_EQ(call(Sys::dup, 4), ok(0));
    EXPECT_EQ(call(Sys::fcntl, 4, F_DUPFD, 10), ok(10));
}

TEST_F(KernelTest, ClosedDescriptorsAreRefused) {
    ps2sys::wire::Stat st;
    // F_GETFD is passed as each call's second argument, and the descriptor is checked first, so
    // all five calls give EBADF.
    for (Sys no : {Sys::close, Sys::dup, Sys::fcntl, Sys::read, Sys::write})
        EXPECT_EQ(call(no, 9, F_GETFD), err(EBADF));
    EXPECT_EQ(call(Sys::fstat, 9, A(&st)), err(EBADF));
    EXPECT_EQ(ioctl_v(9, VT_ACTIVATE, 1), err(EBADF));
}

TEST_F(KernelTest, DescriptorFlags) {
    int js = open("/dev/js0", O_RDONLY | O_NONBLOCK);
    // FD_CLOEXEC belongs to the descriptor and O_NONBLOCK to the open file. F_SETFL 0 clears
    // O_NONBLOCK but keeps the access mode O_RDONLY. Locks are not served, so F_GETLK gives
    // EINVAL.
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFD), ok(0));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_SETFD, FD_CLOEXEC), ok());
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFD), ok(FD_CLOEXEC));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFL), ok(O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_SETFL, 0), ok());
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFL), ok(O_RDONLY));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETLK), err(EINVAL));
}

TEST_F(KernelTest, OpenNamesOnlyDevices) {
    EXPECT_EQ(call(Sys::open, A("/etc/passwd"), O_RDONLY), err(ENOENT));
    EXPECT_EQ(call(Sys::open, A(kBad), O_RDONLY), err(EFAULT));
    std::string longest(4095, 'x'), too_long(9000, 'x');
    // A 4095-byte name passes the length check and is then not found. A 9000-byte name is refused
    // by length, in stat before its result pointer matters.
    EXPECT_EQ(call(Sys::open, A(longest.c_str()), O_RDONLY), err(ENOENT));
    EXPECT_EQ(call(Sys::open, A(too_long.c_str()), O_RDONLY), err(ENAMETOOLONG));
    EXPECT_EQ(call(Sys::stat, A(too_long.c_str()), A(&longest)), err(ENAMETOOLONG));
    // Filling 3 to 255 leaves the 256-entry table full.
    for (int i = 3; i < 256; ++i)
        ASSERT_EQ(open("/dev/null"), i);
    EXPECT_EQ(call(Sys::open, A("/dev/null"), O_RDONLY), err(EMFILE));
}

// Every device through the table: a descriptor made by dup reaches the same open file
// (its flags, its device) after the first is closed, and goes with the last.
TEST_F(KernelTest, EveryDeviceThroughTheTable) {
    struct Case {
        const char *path;
        unsigned major_no, minor_no;
        Outcome read, write; // 8 bytes without blocking; 0 bytes
    } cases[] = {
        {"/dev/null", 1, 3, ok(0), ok(0)},
        {"/dev/console", 5, 1, err(EAGAIN), ok(0)},
        {"/dev/tty7", 4, 7, err(EAGAIN), ok(0)},
        {"/dev/ps2gs", 10, 200, err(EINVAL), err(EINVAL)},
        {"/dev/ps2event", 10, 201, err(EINVAL), err(EINVAL)},
        {"/dev/js0", 13, 0, ok(8), err(EINVAL)},
    };
    char buf[8];
    // For each device, d and d2 copy fd. After fd is closed, d still reaches the same device, and
    // all copies share one set of status flags: O_APPEND set through d2 shows through d beside
    // O_RDWR. Reads ask for 8 bytes without blocking and writes send 0 bytes, each device giving
    // its own answer.
    for (const Case &c : cases) {
        int fd = open(c.path, O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 3) << c.path;
        int d = int(call(Sys::dup, uint64_t(fd)).ret);
        ASSERT_GT(d, fd) << c.path;
        int d2 = int(call(Sys::fcntl, uint64_t(d), F_DUPFD, 20).ret);
        EXPECT_EQ(d2, 20) << c.path;
        EXPECT_EQ(call(Sys::close, uint64_t(fd)), ok()) << c.path;
        ps2sys::wire::Stat st{};
        ASSERT_EQ(call(Sys::fstat, uint64_t(d), A(&st)), ok()) << c.path;
        EXPECT_EQ(st.rdev_major, c.major_no) << c.path;
        EXPECT_EQ(st.rdev_minor, c.minor_no) << c.path;
        EXPECT_EQ(call(Sys::read, uint64_t(d), A(buf), sizeof buf), c.read) << c.path;
        EXPECT_EQ(call(Sys::write, uint64_t(d2), A(buf), 0), c.write) << c.path;
        EXPECT_EQ(call(Sys::fcntl, uint64_t(d2), F_SETFL, O_APPEND), ok()) << c.path;
        EXPECT_EQ(call(Sys::fcntl, uint64_t(d), F_GETFL), ok(O_RDWR | O_APPEND)) << c.path;
        EXPECT_EQ(call(Sys::close, uint64_t(d)), ok()) << c.path;
        EXPECT_EQ(call(Sys::close, uint64_t(d2)), ok()) << c.path;
        // After all three are closed, none of the numbers is valid.
        for (int gone : {fd, d, d2})
            EXPECT_EQ(call(Sys::fstat, uint64_t(gone), A(&st)), err(EBADF)) << c.path;
    }
    // Reading a write-only descriptor, writing a read-only one.
    int w = open("/dev/null", O_WRONLY), r = open("/dev/js1", O_RDONLY);
    // The access mode comes from open: O_WRONLY refuses read and O_RDONLY refuses write, both with
    // EBADF.
    EXPECT_EQ(call(Sys::read, uint64_t(w), A(buf), sizeof buf), err(EBADF));
    EXPECT_EQ(call(Sys::write, uint64_t(r), A(buf), 0), err(EBADF));
}

// What a device keeps for an open file (events enabled, a pad's queue, a console's
// opens) lives as long as any descriptor of it.
TEST_F(KernelTest, AnOpenFileLivesUntilItsLastDescriptor) {
    int ev = open("/dev/ps2event");
    ASSERT_EQ(ioctl_v(ev, ENABLEEVENT, PS2_GSEVENT_VBSTART), ok());
    int ev2 = int(call(Sys::dup, uint64_t(ev)).ret);
    ASSERT_EQ(call(Sys::close, uint64_t(ev)), ok());
    k->vblank();
    EXPECT_EQ(ioctl_v(ev2, WAITEVENT, PS2_GSEVENT_VBSTART), ok()) << "recorded for the dup";

    int js = open("/dev/js0", O_RDONLY | O_NONBLOCK);
    int js2 = int(call(Sys::dup, uint64_t(js)).ret);
    char e[34 * 8];
    // The dup shares the queue, so the 34 initial events read through js leave nothing for js2.
    EXPECT_EQ(call(Sys::read, uint64_t(js), A(e), sizeof e), ok(sizeof e));
    EXPECT_EQ(call(Sys::read, uint64_t(js2), A(e), 8), err(EAGAIN)) << "one queue for both";

    int tty1 = open("/dev/tty1");
    int query = 0;
    ASSERT_EQ(ioctl(tty1, VT_OPENQRY, &query), ok());
    EXPECT_EQ(query, 7); // 1-6 run logins
    // VT_OPENQRY names the first console nobody has open, and tty7 stays taken while any
    // descriptor of it lives.
    int t7 = open("/dev/tty7"), t7b = int(call(Sys::dup, uint64_t(t7)).ret);
    ASSERT_EQ(call(Sys::close, uint64_t(t7)), ok());
    ASSERT_EQ(ioctl(tty1, VT_OPENQRY, &query), ok());
    EXPECT_EQ(query, 8) << "still open through the dup";
    ASSERT_EQ(call(Sys::close, uint64_t(t7b)), ok());
    ASSERT_EQ(ioctl(tty1, VT_OPENQRY, &query), ok());
    EXPECT_EQ(query, 7);
}

// A call waiting on an open file ends when its last descriptor is closed (by a signal
// handler, the only code that runs meanwhile).
TEST_F(KernelTest, AWaitEndsWhenItsFileIsClosed) {
    int ev = open("/dev/ps2event"), js = open("/dev/js1", O_RDONLY);
    char e[34 * 8];
    // Draining pad 1's initial events makes the next read pend.
    ASSERT_EQ(call(Sys::read, uint64_t(js), A(e), sizeof e), ok(sizeof e));
    ps2sim::Pending pe = waits(Sys::ioctl_val, uint64_t(ev), WAITEVENT, PS2_GSEVENT_VBSTART);
    ps2sim::Pending pj = waits(Sys::read, uint64_t(js), A(e), 8);
    Outcome o;
    EXPECT_FALSE(k->poll(pe, o));
    EXPECT_FALSE(k->poll(pj, o));
    // Closing the last descriptor of each file ends its pending call with EBADF.
    ASSERT_EQ(call(Sys::close, uint64_t(ev)), ok());
    ASSERT_EQ(call(Sys::close, uint64_t(js)), ok());
    EXPECT_TRUE(k->poll(pe, o));
    EXPECT_EQ(o, err(EBADF));
    EXPECT_TRUE(k->poll(pj, o));
    EXPECT_EQ(o, err(EBADF));
}

TEST_F(KernelTest, TheTableRunsOut) {
    // The table holds 256 descriptors. After dup fills 3 to 255, dup, F_DUPFD and open all give
    // EMFILE.
    for (int fd = 3; fd < 256; ++fd)
        ASSERT_EQ(call(Sys::dup, 1), ok(fd));
    EXPECT_EQ(call(Sys::dup, 1), err(EMFILE));
    EXPECT_EQ(call(Sys::fcntl, 1, F_DUPFD, 0), err(EMFILE));
    EXPECT_EQ(call(Sys::open, A("/dev/null"), O_RDONLY), err(EMFILE));
    // A lower bound outside the table, 256 or −1, gives EINVAL rather than EMFILE.
    EXPECT_EQ(call(Sys::fcntl, 1, F_DUPFD, 256), err(EINVAL));
    EXPECT_EQ(call(Sys::fcntl, 1, F_DUPFD_CLOEXEC, uint64_t(-1)), err(EINVAL));
    ASSERT_EQ(call(Sys::close, 100), ok());
    // With only 100 free, a search from 101 finds nothing. From 50 it finds 100, and
    // F_DUPFD_CLOEXEC marks that descriptor close-on-exec.
    EXPECT_EQ(call(Sys::fcntl, 1, F_DUPFD, 101), err(EMFILE)) << "none free from 101 on";
    EXPECT_EQ(call(Sys::fcntl, 1, F_DUPFD_CLOEXEC, 50), ok(100));
    EXPECT_EQ(call(Sys::fcntl, 100, F_GETFD), ok(FD_CLOEXEC));
    ASSERT_EQ(call(Sys::close, 100), ok());
    EXPECT_EQ(call(Sys::dup, 1), ok(100));
    EXPECT_EQ(call(Sys::fcntl, 100, F_GETFD), ok(0)) << "a closed descriptor's flag goes with it";
}
