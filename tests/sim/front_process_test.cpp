// The program as a process: what its signals do, its state, its one kill; and the
// emulator's numbering of real-time signals.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "process.h"
#include "ps2sys/abi.h"

namespace {

// A child in a group of its own that ignores SIGUSR1, catches SIGUSR2 and starts a
// grandchild in its group; both wait to be killed. Returns the grandchild's pid through
// the pipe.
pid_t start_family(pid_t *grandchild) {
    int p[2];
    if (::pipe(p) < 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::signal(SIGUSR1, SIG_IGN);
        ::signal(SIGUSR2, [](int) {});
        pid_t g = ::fork();
        if (g == 0) {
            for (;;)
                ::pause();
        }
        if (::write(p[1], &g, sizeof g) < 0) ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(p[1]);
    if (::read(p[0], grandchild, sizeof *grandchild) != ssize_t(sizeof *grandchild)) pid = -1;
    ::close(p[0]);
    return pid;
}

bool gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        char s = ps2sim::proc_state(pid);
        if (s == 0 || s == 'Z') return true;
        ::usleep(2000);
    }
    return false;
}

} // namespace

// Whether a signal ends a wait: the table of a signal's fates.
TEST(Process, ASignalEndsAWaitWhenItKillsOrIsCaught) {
    const uint64_t usr1 = uint64_t(1) << (SIGUSR1 - 1), usr2 = uint64_t(1) << (SIGUSR2 - 1);
    ps2sim::Disposition d{usr1, usr2}; // ignores SIGUSR1, catches SIGUSR2
    struct Case {
        int sig;
        uint64_t blocked;
        bool ends;
    } cases[] = {
        {SIGKILL, ~uint64_t(0), true}, {SIGUSR1, 0, false}, {SIGUSR2, 0, true},
        {SIGUSR2, usr2, false},        {SIGTERM, 0, true},  {SIGCHLD, 0, false},
        {SIGWINCH, 0, false},          {SIGCONT, 0, false}, {SIGHUP, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ps2sim::ends_wait(c.sig, c.blocked, d), c.ends) << strsignal(c.sig);
}

// qemu 7.2 renumbers real-time signals on the way in; the program's 32, 33, 63 and 64
// cannot reach it.
TEST(Process, EmulatedRealTimeSignalsAreRenumbered) {
    struct Case {
        int sig, host;
    } cases[] = {{SIGTERM, SIGTERM}, {31, 31}, {32, 0}, {33, 0}, {34, 36},
                 {40, 42},           {62, 64}, {63, 0}, {64, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ps2sys::abi::emulated_signal_out(c.sig), c.host) << c.sig;
}

TEST(Process, DispositionsStateAndTheOneKillOfTheGroup) {
    pid_t grandchild = 0;
    pid_t pid = start_family(&grandchild);
    ASSERT_GT(pid, 0);
    // Its handlers are in place once it has told us its grandchild.
    ps2sim::Disposition d = ps2sim::disposition(pid);
    EXPECT_TRUE(d.ignored & (uint64_t(1) << (SIGUSR1 - 1)));
    EXPECT_TRUE(d.caught & (uint64_t(1) << (SIGUSR2 - 1)));
    EXPECT_FALSE(d.caught & (uint64_t(1) << (SIGTERM - 1)));

    ps2sim::Program prog(pid, false);
    EXPECT_EQ(prog.disposition().caught, d.caught);
    EXPECT_FALSE(prog.stopped());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (int i = 0; i < 500 && !prog.stopped(); ++i)
        ::usleep(2000);
    EXPECT_TRUE(prog.stopped());
    prog.resume();
    for (int i = 0; i < 500 && prog.stopped(); ++i)
        ::usleep(2000);
    EXPECT_FALSE(prog.stopped());
    EXPECT_EQ(prog.signal(SIGUSR1), 0); // ignored: it lives on
    EXPECT_FALSE(prog.reap(false));

    EXPECT_FALSE(prog.killed());
    prog.kill();
    prog.kill();
    EXPECT_TRUE(prog.killed());
    EXPECT_TRUE(prog.reap(true));
    EXPECT_TRUE(WIFSIGNALED(prog.status()));
    EXPECT_EQ(WTERMSIG(prog.status()), SIGKILL);
    EXPECT_TRUE(gone(grandchild)) << "the group is killed, not the program alone";
}

TEST(Process, WhatIsLeftOfTheGroupIsKilledAndCounted) {
    pid_t grandchild = 0;
    pid_t pid = start_family(&grandchild);
    ASSERT_GT(pid, 0);
    EXPECT_GE(ps2sim::kill_descendants(pid), 1);
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(gone(grandchild));
}
