// DMA packet submission: one static staging list of up to 32 packets, handed to the
// driver in one request.
#include "ps2dma.h"

#include <cassert>
#include <cstdio>

#include "ps2gs_ioctl.h"
#include "ps2sys/sys.h"

namespace {

constexpr int kMaxPackets = 32;

ps2_plist s_plist;
ps2_packet s_chainpkt[kMaxPackets];
ps2_packet *s_pkt;

void reset_list() {
    s_plist.packet = s_chainpkt;
    s_plist.num = 0;
    s_pkt = s_chainpkt;
}

// Stages one packet; a null ptr (or a full list) hands the list to the driver first.
int add_chain(int fd, void *ptr, int qwc) {
    if (ptr == nullptr || s_plist.num >= kMaxPackets) {
        if (ps2sys::ioctl(fd, PS2IOC_SPLIST, &s_plist) < 0) {
            std::perror("ps2_dma_start");
            return -1;
        }
        reset_list();
    }
    if (ptr == nullptr || qwc == 0) return 0;
    assert(s_plist.num < kMaxPackets && s_pkt == s_chainpkt + s_plist.num);
    s_pkt->ptr = ptr;
    s_pkt->len = static_cast<unsigned>(qwc) * 16;
    ++s_pkt;
    ++s_plist.num;
    return 0;
}

} // namespace

extern "C" int ps2_dma_start_n(int fd, void *ptr, int qwc) {
    reset_list();
    if (add_chain(fd, ptr, qwc) < 0) return -1;
    return add_chain(fd, nullptr, 0) < 0 ? -1 : 0;
}

extern "C" int ps2_dma_wait(int fd, int n) {
    int r = ps2sys::ioctl(fd, PS2IOC_WAITDMA, n);
    if (r < 0) std::perror("ps2_dma_wait");
    return r;
}
