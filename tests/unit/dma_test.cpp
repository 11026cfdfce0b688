// DMA packet submission: one list request per packet, errors, and list resets.
#include <cerrno>

#include "ps2dma.h"
#include "ps2gs_ioctl.h"
#include "testing.h"

namespace {

using Dma = FakeKernelTest;

// Holds one recorded SPLIST request: num is the count the library passed, and packets holds
// exactly num entries, so a test can check that the two agree.
struct Sent {
    int num;
    std::vector<ps2_packet> packets;
};

// The list of an SPLIST call, with its packet entries read while the call was made.
std::vector<Sent> lists;
// Installs a handler that answers every SPLIST ioctl with 0 and appends one Sent record per
// request. It clears earlier records, so call it before the code under test.
void record_lists() {
    lists.clear();
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([](ps2fake::RecordedCall &, void *arg) {
        auto *pl = static_cast<ps2_plist *>(arg);
        lists.push_back({pl->num, std::vector<ps2_packet>(pl->packet, pl->packet + pl->num)});
        return 0L;
    });
}

// Seven 16-byte units, aligned to 16. A count of 7 is therefore expected to become a length of 7 *
// 16 = 112 bytes.
alignas(16) unsigned char packet[7 * 16];

// The count given to ps2_dma_start_n is in 16-byte units. Here 7 becomes one packet entry of 112
// bytes at the buffer's own address, sent in a single ioctl on the given descriptor 3.
TEST_F(Dma, OnePacketIsOneListRequest) {
    record_lists();
    EXPECT_EQ(ps2_dma_start_n(3, packet, 7), 0);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].num, 1);
    EXPECT_EQ(lists[0].packets[0].ptr, packet);
    EXPECT_EQ(lists[0].packets[0].len, 112u);
    auto io = ps2fake::calls("ioctl");
    ASSERT_EQ(io.size(), 1u);
    EXPECT_EQ(io[0].fd, 3);
    EXPECT_EQ(io[0].rec<ps2_plist>().num, 1);
}

// A zero count still sends a list with no entries. A null buffer with a nonzero count hands over
// that empty list twice, and both calls return 0.
TEST_F(Dma, EmptyAndNullPackets) {
    record_lists();
    EXPECT_EQ(ps2_dma_start_n(3, packet, 0), 0);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].num, 0);

    lists.clear();
    EXPECT_EQ(ps2_dma_start_n(3, nullptr, 5), 0);
    ASSERT_EQ(lists.size(), 2u) << "a null packet hands over the empty list twice";
    EXPECT_EQ(lists[0].num, 0);
    EXPECT_EQ(lists[1].num, 0);
}

// With nothing to send, the function takes the SPLIST request's own result: a refused request
// gives -1 and a perror line naming ps2_dma_start.
TEST_F(Dma, EmptyListTakesTheRequestsResult) {
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).once().fails(EINVAL);
    std::string err = stderr_of([] { EXPECT_EQ(ps2_dma_start_n(3, packet, 0), -1); });
    EXPECT_EQ(err, perror_line("ps2_dma_start", EINVAL));
}

// After a refused list, the next call's list must hold only its own packet. Offset 16 with count 2
// gives one entry of 2 * 16 = 32 bytes.
TEST_F(Dma, RefusedListReportsAndNextCallStartsAfresh) {
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).once().fails(EFAULT);
    std::string err = stderr_of([] { EXPECT_EQ(ps2_dma_start_n(3, packet, 7), -1); });
    EXPECT_EQ(err, perror_line("ps2_dma_start", EFAULT));

    record_lists();
    EXPECT_EQ(ps2_dma_start_n(3, packet + 16, 2), 0);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].num, 1) << "the refused packet must not be sent again";
    EXPECT_EQ(lists[0].packets[0].ptr, packet + 16);
    EXPECT_EQ(lists[0].packets[0].len, 32u);
}

// ps2_dma_wait passes its second argument by value to WAITDMA and returns the ioctl's result
// unchanged. A failure gives -1 and a perror line naming ps2_dma_wait.
TEST_F(Dma, WaitPassesItsResultThrough) {
    ps2fake::on("ioctl").req(PS2IOC_WAITDMA).once().returns(3);
    EXPECT_EQ(ps2_dma_wait(4, 1), 3);
    auto io = ps2fake::calls("ioctl");
    ASSERT_EQ(io.size(), 1u);
    EXPECT_EQ(io[0].fd, 4);
    EXPECT_TRUE(io[0].by_value);
    EXPECT_EQ(io[0].value, 1);

    ps2fake::on("ioctl").req(PS2IOC_WAITDMA).once().fails(EIO);
    std::string err = stderr_of([] { EXPECT_EQ(ps2_dma_wait(4, 1), -1); });
    EXPECT_EQ(err, perror_line("ps2_dma_wait", EIO));
}

} // namespace
