// The virtual kernel serving a 32-bit MIPS (o32) program, as run by an emulator: its
// addresses start at a guest base and stop at 4 GiB, and its numbers and records are the
// o32 ones. An arena in the test process stands in for the program's memory.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/vt.h>
#include <string>
#include <unistd.h>

#include "kernel_fixture.h"
#include "ps2gs_ioctl.h"

using ps2sim::Outcome;

namespace {

TEST(GuestMemory, AddressesStopAtFourGiB) {
    // Guest address 4 GiB would land in the middle of the arena: only the bound refuses it.
    alignas(16) static unsigned char arena[8192];
    for (size_t i = 0; i < sizeof arena; ++i)
        arena[i] = uint8_t(i);
    ps2sim::Memory mem(::getpid());
    const uint64_t top = uint64_t(1) << 32;
    mem.set_guest_base(uint64_t(reinterpret_cast<uintptr_t>(arena + 4096)) - top);
    struct Case {
        uint64_t addr;
        size_t n;
        bool ok;
    } cases[] = {{top - 16, 16, true},
                 {top - 8, 16, false},
                 {top, 1, false},
                 {top + 16, 16, false},
                 {~uint64_t(0), 2, false}};
    for (const Case &c : cases) {
        unsigned char b[16] = {};
        EXPECT_EQ(mem.read(c.addr, b, c.n), c.ok) << std::hex << c.addr;
        EXPECT_EQ(mem.write(c.addr, b, c.n), c.ok) << std::hex << c.addr;
    }
    unsigned char b[16];
    ASSERT_TRUE(mem.read(top - 16, b, 16));
    EXPECT_EQ(b[0], uint8_t(4096 - 16));
}

class O32Test : public KernelTest {
  protected:
    alignas(16) static inline unsigned char arena[1 << 16];
    size_t used = 0;
    void SetUp() override {
        std::memset(arena, 0, sizeof arena);
        mem.set_guest_base(uint64_t(reinterpret_cast<uintptr_t>(arena)));
        start();
        k->set_abi(ps2sys::abi::Abi::mips_o32);
    }
    // Bytes placed in the program's memory; their guest address.
    uint32_t put(const void *p, size_t n) {
        used = (used + 15) & ~size_t(15);
        std::memcpy(arena + used, p, n);
        uint32_t at = uint32_t(used);
        used += n;
        return at;
    }
    uint32_t put(const char *s) { return put(s, std::strlen(s) + 1); }
    int open32(const char *path, uint32_t flags) {
        return int(call(Sys::open, put(path), flags).ret);
    }
};

TEST_F(O32Test, OpenAndFcntlFlagsAreTheProgramsOwn) {
    constexpr uint32_t kO32NonBlock = 0x80, kO32Append = 0x8;
    int js = open32("/dev/js0", O_RDONLY | kO32NonBlock);
    ASSERT_GE(js, 0);
    // Non-blocking: the queue's initial state first, then nothing to read.
    uint32_t buf = put("", 1);
    for (int i = 0; i < 64 && call(Sys::read, uint64_t(js), buf, 8).ret == 8;)
        ++i;
    EXPECT_EQ(call(Sys::read, uint64_t(js), buf, 8), err(EAGAIN));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFL), ok(O_RDONLY | kO32NonBlock));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_SETFL, kO32Append), ok());
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFL), ok(O_RDONLY | kO32Append));
    // An o32 bit the model does not know, and a command it does not know.
    EXPECT_EQ(call(Sys::open, put("/dev/null"), 0x40000000), err(EINVAL));
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), 77), err(EINVAL));
}

// The trace is in the model's numbers whatever the program's ABI (the same run traces
// alike from both builds); only the answer is the program's.
TEST_F(O32Test, TheTraceShowsTheModelsNumbers) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    k->set_trace(pipe_fds[1]);
    constexpr uint32_t kO32NonBlock = 0x80;
    int js = open32("/dev/js0", O_RDONLY | kO32NonBlock);
    EXPECT_EQ(call(Sys::fcntl, uint64_t(js), F_GETFL), ok(O_RDONLY | kO32NonBlock));
    const std::string trace = drain_pipe(pipe_fds);
    EXPECT_NE(trace.find("\"flags\":\"O_RDONLY|O_NONBLOCK\""), std::string::npos) << trace;
    EXPECT_NE(
        trace.find("\"cmd\":\"F_GETFL\",\"arg\":0,\"ret\":" + std::to_string(O_NONBLOCK) + ","),
        std::string::npos)
        << trace;
}

TEST_F(O32Test, PacketListsHaveTheO32Layout) {
    int gs_fd = open32("/dev/ps2gs", O_RDWR);
    ASSERT_GE(gs_fd, 0);
    unsigned char data[32];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = uint8_t(0xA0 + i);
    uint32_t d = put(data, sizeof data);
    const uint32_t packets[4] = {d, 16, d + 16, 16}; // { u32 ptr; u32 len } each
    uint32_t pk = put(packets, sizeof packets);
    const uint32_t plist[2] = {2, pk}; // { s32 num; u32 packet }
    EXPECT_EQ(call(Sys::ioctl_ptr, uint64_t(gs_fd), PS2IOC_SPLIST, put(plist, sizeof plist)), ok());
    ASSERT_EQ(gs.packets.size(), 2u);
    EXPECT_EQ(std::to_integer<int>(gs.packets[0][0]), 0xA0);
    EXPECT_EQ(std::to_integer<int>(gs.packets[1][0]), 0xB0);
}

TEST_F(O32Test, ConsoleSignalsAreTheProgramsNumbers) {
    start(3);
    k->set_abi(ps2sys::abi::Abi::mips_o32);
    constexpr short kO32Usr1 = 16, kO32Usr2 = 17;
    vt_mode m{VT_PROCESS, 0, kO32Usr1, kO32Usr2, 0};
    ASSERT_EQ(call(Sys::ioctl_ptr, 0, VT_SETMODE, put(&m, sizeof m)), ok());
    uint32_t back = put(&m, sizeof m);
    ASSERT_EQ(call(Sys::ioctl_ptr, 0, VT_GETMODE, back), ok());
    vt_mode got;
    std::memcpy(&got, arena + back, sizeof got);
    EXPECT_EQ(got.relsig, kO32Usr1);
    EXPECT_EQ(got.acqsig, kO32Usr2);
    // The model sends the host's SIGUSR1 (the emulator hands it to the program as its own).
    EXPECT_TRUE(k->user_switch(2));
    EXPECT_EQ(k->outbox(), std::vector<int>{SIGUSR1});
}

} // namespace
