// The ABI tables: on a MIPS build every o32 number is checked against that target's own
// headers; on the host, the translations of a program's values into the host's.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>

#include "ps2gs_ioctl.h"
#include "ps2sys/abi.h"

using namespace ps2sys::abi;

namespace {

// Known at compile time; selects which of the tests below run and which skip.
constexpr bool kOnO32 = native() == Abi::mips_o32;

TEST(Abi, ThisBuildIsServed) {
    // This build's ABI must be one the tables serve; unknown and a value outside the enumeration
    // are not.
    EXPECT_NE(native(), Abi::unknown);
    EXPECT_TRUE(served(native()));
    EXPECT_TRUE(served(Abi::mips_o32));
    EXPECT_FALSE(served(Abi::unknown));
    EXPECT_FALSE(served(Abi(99)));
}

// Where the target is o32, its headers are the truth for the o32 column.
TEST(Abi, O32ColumnIsTheTargetsOwn) {
    if (!kOnO32) GTEST_SKIP() << "checked on the MIPS build";
    const Tables &t = tables();
    // On the o32 build the host headers give the o32 numbers, so both columns of each pair must
    // agree.
    for (auto table : {t.open_flags, t.fcntl_cmds, t.signals, t.errnos})
        for (const Pair &p : table)
            EXPECT_EQ(p.native, p.o32);
}

TEST(Abi, RecordsMatchThisBuildsLayout) {
    // With the host's own ABI, record sizes equal the C structures' and decoding returns the
    // pointer and length just written.
    EXPECT_EQ(packet_size(native()), sizeof(ps2_packet));
    EXPECT_EQ(plist_size(native()), sizeof(ps2_plist));
    alignas(16) static char data[32];
    ps2_packet pk{data, 32};
    ps2_plist pl{1, &pk};
    Packet p = decode_packet(native(), &pk);
    EXPECT_EQ(p.ptr, uint64_t(uintptr_t(data)));
    EXPECT_EQ(p.len, 32u);
    PacketList l = decode_plist(native(), &pl);
    EXPECT_EQ(l.num, 1);
    EXPECT_EQ(l.packets, uint64_t(uintptr_t(&pk)));
}

TEST(Abi, O32RecordsAreTwoWords) {
    const uint32_t packet[2] = {0x00401230, 0x60};
    EXPECT_EQ(packet_size(Abi::mips_o32), 8u);
    // An o32 record is two 32-bit words: pointer then length, or count then list pointer.
    Packet p = decode_packet(Abi::mips_o32, packet);
    EXPECT_EQ(p.ptr, 0x00401230u);
    EXPECT_EQ(p.len, 0x60u);
    const uint32_t plist[2] = {uint32_t(-3), 0x7fff0010};
    EXPECT_EQ(plist_size(Abi::mips_o32), 8u);
    PacketList l = decode_plist(Abi::mips_o32, plist);
    // The count is read as signed: the word 0xFFFFFFFD decodes as -3.
    EXPECT_EQ(l.num, -3);
    EXPECT_EQ(l.packets, 0x7fff0010u);
}

TEST(Abi, O32ProgramValuesInHostTerms) {
    if (kOnO32) GTEST_SKIP() << "the host's translations";
    struct {
        uint32_t o32;
        int host;
    } opens[] = {
        {0x2, O_RDWR},
        {0x2 | 0x80, O_RDWR | O_NONBLOCK},
        {0x1 | 0x100 | 0x200 | 0x8, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND},
        {0x800 | 0x80000, O_NOCTTY | O_CLOEXEC},
        {0x2000, O_RDONLY}, // O_LARGEFILE: dropped
    };
    // Each o32 value must translate with no unknown bits and the host value must go out and back
    // to itself; O_LARGEFILE has no host bit and comes in as 0, O_RDONLY.
    for (auto c : opens) {
        Flags f = open_flags_in(Abi::mips_o32, c.o32);
        EXPECT_EQ(f.value, c.host) << std::hex << c.o32;
        EXPECT_EQ(f.unknown, 0u) << std::hex << c.o32;
        EXPECT_EQ(open_flags_in(Abi::mips_o32, open_flags_out(Abi::mips_o32, c.host)).value,
                  c.host);
    }
    // A bit with no entry in the table is returned in unknown instead of entering the value.
    EXPECT_EQ(open_flags_in(Abi::mips_o32, 0x2 | 0x40000000).unknown, 0x40000000u);
    // O_RDWR is 0x2 and O_NONBLOCK 0x80 on o32, so the pair goes out as 0x82.
    EXPECT_EQ(open_flags_out(Abi::mips_o32, O_RDWR | O_NONBLOCK), 0x82u);

    EXPECT_EQ(fcntl_cmd_in(Abi::mips_o32, 4), F_SETFL);
    EXPECT_EQ(fcntl_cmd_in(Abi::mips_o32, 24), F_SETOWN);
    // An fcntl command absent from the table comes in as -1.
    EXPECT_EQ(fcntl_cmd_in(Abi::mips_o32, 999), -1);

    struct {
        int o32, host;
    } sigs[] = {{16, SIGUSR1}, {17, SIGUSR2}, {10, SIGBUS}, {18, SIGCHLD}, {23, SIGSTOP},
                {11, SIGSEGV}, {15, SIGTERM}, {2, SIGINT},  {40, 40}};
    // Each pair must hold both ways; 40 maps to itself.
    for (auto c : sigs) {
        EXPECT_EQ(signal_in(Abi::mips_o32, c.o32), c.host) << c.o32;
        EXPECT_EQ(signal_out(Abi::mips_o32, c.host), c.o32) << c.host;
    }
    // An o32 signal with no host counterpart comes in as 0.
    EXPECT_EQ(signal_in(Abi::mips_o32, 7), 0);       // SIGEMT
    // Masks keep signal n in bit n-1: o32 16 and 17 are bits 15 and 16, moved to the host's bits
    // for SIGUSR1 and SIGUSR2.
    uint64_t o32_mask = (1ull << 15) | (1ull << 16); // SIGUSR1, SIGUSR2
    uint64_t host_mask = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGUSR2 - 1));
    EXPECT_EQ(sigmask_in(Abi::mips_o32, o32_mask), host_mask);
    EXPECT_EQ(sigmask_out(Abi::mips_o32, host_mask), o32_mask);

    struct {
        int host, o32;
    } errs[] = {{EINTR, 4},         {EFAULT, 14}, {EINVAL, 22},      {ENOTTY, 25},  {ENOSYS, 89},
                {ENAMETOOLONG, 78}, {ELOOP, 90},  {EOPNOTSUPP, 122}, {EHWPOISON, 5}};
    for (auto c : errs)
        EXPECT_EQ(errno_out(Abi::mips_o32, c.host), c.o32) << c.host;
}

// A program of this host's own ABI needs no translation at all.
TEST(Abi, NativeProgramsPassThrough) {
    // For the host's own ABI every translation is the identity, mask bits 0 and 63 included.
    EXPECT_EQ(open_flags_in(native(), O_RDWR | O_NONBLOCK).value, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(open_flags_out(native(), O_WRONLY | O_APPEND), uint32_t(O_WRONLY | O_APPEND));
    EXPECT_EQ(signal_in(native(), SIGUSR1), SIGUSR1);
    EXPECT_EQ(sigmask_out(native(), 0x8000000000000001ull), 0x8000000000000001ull);
    EXPECT_EQ(errno_out(native(), ENOSYS), ENOSYS);
    EXPECT_EQ(fcntl_cmd_in(native(), F_GETFL), F_GETFL);
}

// Each table maps one to one, so values go back the way they came.
TEST(Abi, TablesAreOneToOne) {
    const Tables &t = tables();
    // Every pair of entries is compared, so a repeated value in either column fails and names both
    // indices.
    for (auto table : {t.open_flags, t.fcntl_cmds, t.signals, t.errnos})
        for (size_t i = 0; i < table.size(); i++)
            for (size_t j = i + 1; j < table.size(); j++) {
                EXPECT_NE(table[i].native, table[j].native) << i << " " << j;
                EXPECT_NE(table[i].o32, table[j].o32) << i << " " << j;
            }
}

} // namespace
