// A virtual kernel without a program: the test process stands in for it, its own memory
// is the program's memory and its addresses travel in the calls.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "ps2gs_ioctl.h"
#include "ps2sim/kernel.h"

// Logs what reaches the GS.
struct GsCallLog : ps2sim::GsModel {
    std::vector<std::vector<std::byte>> packets;
    uint64_t priv[0x49] = {};
    unsigned events = 0;
    int resets = 0;
    void reset(bool) override { ++resets; }
    bool packet(std::span<const std::byte> d) override {
        packets.emplace_back(d.begin(), d.end());
        return true;
    }
    void write_priv(int reg, uint64_t v) override { priv[reg] = v; }
    uint64_t read_priv(int reg) override {
        return reg == 0x40 ? (uint64_t(0x55) << 24) | (uint64_t(0x1B) << 16) : priv[reg];
    }
    std::string describe_priv(int reg, uint64_t v) const override {
        return "register " + std::to_string(reg) + " holds " + std::to_string(v);
    }
    unsigned take_events() override {
        unsigned e = events;
        events = 0;
        return e;
    }
    void vblank() override {}
    const ps2sim::Frame &frame() const override { return frame_; }
    ps2sim::Frame frame_;
};

class KernelTest : public ::testing::Test {
  protected:
    using Sys = ps2sys::wire::CallCode;
    GsCallLog gs;
    ps2sim::Memory mem{::getpid()};
    std::unique_ptr<ps2sim::Kernel> k;
    uint32_t next_id = 0;

    void SetUp() override { start(); }
    void start(int console = 0, uid_t uid = 0) {
        k = std::make_unique<ps2sim::Kernel>(
            ps2sim::KernelConfig{::getpid(), ::getppid(), uid, console}, gs, mem);
    }
    static uint64_t A(const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

    // A call that must be answered at once.
    ps2sim::Outcome call(Sys no, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0) {
        ps2sim::Pending p;
        ps2sim::Outcome o{-99, -99};
        EXPECT_TRUE(k->call(make(no, a0, a1, a2), p, o)) << "the call waits";
        return o;
    }
    // A call that must wait; asked first, the kernel must have said that it may.
    ps2sim::Pending waits(Sys no, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0) {
        ps2sim::Pending p;
        ps2sim::Outcome o;
        const ps2sim::Syscall c = make(no, a0, a1, a2);
        EXPECT_TRUE(k->may_wait(c)) << "a wait not foreseen";
        EXPECT_FALSE(k->call(c, p, o)) << "answered at once: " << o.ret;
        return p;
    }
    ps2sim::Syscall make(Sys no, uint64_t a0, uint64_t a1, uint64_t a2) {
        ps2sim::Syscall c;
        c.id = ++next_id;
        c.no = no;
        c.a[0] = a0;
        c.a[1] = a1;
        c.a[2] = a2;
        return c;
    }
    int open(const char *path, int flags = 2) {
        return int(call(Sys::open, A(path), uint64_t(flags)).ret);
    }
    ps2sim::Outcome ioctl(int fd, unsigned long req, const void *rec) {
        return call(Sys::ioctl_ptr, uint64_t(fd), req, A(rec));
    }
    ps2sim::Outcome ioctl_v(int fd, unsigned long req, long v) {
        return call(Sys::ioctl_val, uint64_t(fd), req, uint64_t(v));
    }
};

// Answers: a result, or a failure with its errno.
inline ps2sim::Outcome ok(long r = 0) {
    return {r, 0};
}
inline ps2sim::Outcome err(int e) {
    return {-1, e};
}

// What the write end of a pipe carried, once it is closed: a trace, for one.
inline std::string drain_pipe(int fds[2]) {
    ::close(fds[1]);
    std::string out;
    char b[4096];
    for (ssize_t n; (n = ::read(fds[0], b, sizeof b)) > 0;)
        out.append(b, size_t(n));
    ::close(fds[0]);
    return out;
}

// An address no program has mapped.
inline const void *kBad = reinterpret_cast<const void *>(uintptr_t(16));

namespace ps2sim {
inline std::ostream &operator<<(std::ostream &os, const ps2sim::Outcome &o) {
    return os << "{ret " << o.ret << ", err " << o.err << "}";
}
inline bool operator==(const ps2sim::Outcome &a, const ps2sim::Outcome &b) {
    return a.ret == b.ret && (a.ret >= 0 || a.err == b.err);
}
} // namespace ps2sim
