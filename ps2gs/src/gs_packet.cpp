// Packet helpers of ps2gs_packet.h: A+D tags, image uploads and sending, in the caller's
// storage. Everything is checked against the storage before a word is written.
#include "ps2gs_packet.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ps2dma.h"

namespace {

constexpr unsigned kMaxNloop = 0x7fff; // NLOOP is 15 bits

// GIF tag words: NLOOP, EOP, FLG and NREG in the first, the descriptors in the second.
void put_tag(ps2_gs_packet *p, unsigned at, unsigned nloop, int flg, int nreg, uint64_t regs) {
    assert(at < p->size); // room() was asked first
    p->qw[2 * at] =
        uint64_t(nloop) | uint64_t(1) << 15 | uint64_t(flg) << 58 | uint64_t(nreg) << 60;
    p->qw[2 * at + 1] = regs;
    // Only the packet's last tag ends the transfer.
    if (p->last != p->size) p->qw[2 * p->last] &= ~(uint64_t(1) << 15);
    p->last = at;
}

bool room(ps2_gs_packet *p, unsigned qw) {
    if (p->overflow || p->size - p->len < qw) {
        p->overflow = 1;
        return false;
    }
    return true;
}

// Bits per pixel of a storage mode for transfers; 0 for numbers that are none.
int bits_per_pixel(int psm) {
    switch (psm) {
    case PS2_GS_PSMCT32:
    case PS2_GS_PSMZ32:
        return 32;
    case PS2_GS_PSMCT24:
    case PS2_GS_PSMZ24:
        return 24;
    case PS2_GS_PSMCT16:
    case PS2_GS_PSMCT16S:
    case PS2_GS_PSMZ16:
    case PS2_GS_PSMZ16S:
        return 16;
    case PS2_GS_PSMT8:
        return 8;
    case PS2_GS_PSMT4:
        return 4;
    default:
        return 0;
    }
}

// Quadwords of an image upload: the transfer set-up (tag and 4 writes), the IMAGE tags and
// data, TEXFLUSH (tag and write); 0 when there is nothing to upload.
uint64_t image_qwords(int psm, int w, int h) {
    const int bits = bits_per_pixel(psm);
    if (bits == 0 || w <= 0 || h <= 0) return 0;
    const uint64_t data = (uint64_t(w) * uint64_t(h) * uint64_t(bits) + 127) / 128;
    const uint64_t tags = (data + kMaxNloop - 1) / kMaxNloop;
    return 5 + tags + data + 2;
}

// CSM1 keeps a 256-entry table as a 16 x 16 rectangle whose pixel j holds entry j with
// bits 3 and 4 swapped (an involution: the same swap takes entries to pixels).
unsigned csm1_entry(unsigned j) {
    return (j & ~0x18u) | (j & 8u) << 1 | (j & 0x10u) >> 1;
}

template <class Colour>
int put_clut(ps2_gs_packet *p, const void *colours, int count, int cpsm, uint32_t cbp) {
    const Colour *in = static_cast<const Colour *>(colours);
    if (count == 16) return ps2_gs_packet_image(p, in, cbp, 1, cpsm, 0, 0, 8, 2);
    Colour swapped[256];
    for (unsigned j = 0; j < 256; ++j)
        swapped[j] = in[csm1_entry(j)];
    return ps2_gs_packet_image(p, swapped, cbp, 1, cpsm, 0, 0, 16, 16);
}

} // namespace

extern "C" {

int ps2_gs_packet_init(ps2_gs_packet *p, void *storage, unsigned qwords) {
    p->qw = static_cast<uint64_t *>(storage);
    p->size = qwords;
    ps2_gs_packet_clear(p);
    if (!storage || qwords == 0 || reinterpret_cast<uintptr_t>(storage) % 16 != 0) {
        p->size = 0;
        p->open = p->last = 0;
        p->overflow = 1;
        return -1;
    }
    return 0;
}

void ps2_gs_packet_clear(ps2_gs_packet *p) {
    p->len = 0;
    p->open = p->last = p->size;
    p->overflow = p->size == 0;
}

int ps2_gs_packet_begin(ps2_gs_packet *p) {
    ps2_gs_packet_end(p);
    if (!room(p, 1)) return -1;
    p->open = p->len++;
    put_tag(p, p->open, 0, PS2_GIFTAG_FLG_PACKED, 1, PS2_GIFTAG_REGS_AD);
    return 0;
}

int ps2_gs_packet_ad(ps2_gs_packet *p, int addr, uint64_t value) {
    if (p->open == p->size || (p->qw[2 * p->open] & kMaxNloop) == kMaxNloop) {
        if (ps2_gs_packet_begin(p) < 0) return -1;
    }
    if (!room(p, 1)) return -1;
    assert(p->open < p->len && p->len < p->size);
    p->qw[2 * p->len] = value;
    p->qw[2 * p->len + 1] = uint64_t(addr & 0xff);
    ++p->len;
    ++p->qw[2 * p->open]; // NLOOP, the low bits of the tag
    return 0;
}

int ps2_gs_packet_end(ps2_gs_packet *p) {
    p->open = p->size;
    return p->overflow ? -1 : int(p->len);
}

unsigned ps2_gs_image_qwords(int psm, int w, int h) {
    const uint64_t need = image_qwords(psm, w, h);
    return need > UINT32_MAX ? 0 : unsigned(need);
}

int ps2_gs_packet_image(ps2_gs_packet *p, const void *pixels, uint32_t dbp, int dbw, int psm, int x,
                        int y, int w, int h) {
    ps2_gs_packet_end(p);
    const int bits = bits_per_pixel(psm);
    if (bits == 0 || w <= 0 || h <= 0) return -1;
    const uint64_t bytes = (uint64_t(w) * uint64_t(h) * uint64_t(bits) + 7) / 8;
    const uint64_t data = (bytes + 15) / 16;
    const uint64_t need = image_qwords(psm, w, h);
    if (need > p->size || !room(p, unsigned(need))) {
        p->overflow = 1;
        return -1;
    }
    [[maybe_unused]] const unsigned start = p->len;
    ps2_gs_packet_ad(p, PS2_GS_BITBLTBUF, ps2_gs_make_bitbltbuf(0, 0, 0, dbp, dbw, psm));
    ps2_gs_packet_ad(p, PS2_GS_TRXPOS, ps2_gs_make_trxpos(0, 0, x, y, 0));
    ps2_gs_packet_ad(p, PS2_GS_TRXREG, ps2_gs_make_trxreg(w, h));
    ps2_gs_packet_ad(p, PS2_GS_TRXDIR, ps2_gs_make_trxdir(0));
    ps2_gs_packet_end(p);
    const unsigned char *src = static_cast<const unsigned char *>(pixels);
    uint64_t left = bytes;
    for (uint64_t done = 0; done < data;) {
        const unsigned n = unsigned(data - done < kMaxNloop ? data - done : kMaxNloop);
        put_tag(p, p->len++, n, PS2_GIFTAG_FLG_IMAGE, 0, 0);
        unsigned char *dst = reinterpret_cast<unsigned char *>(&p->qw[2 * p->len]);
        const size_t take = size_t(left < uint64_t(n) * 16 ? left : uint64_t(n) * 16);
        std::memcpy(dst, src, take);
        std::memset(dst + take, 0, size_t(n) * 16 - take); // the last quadword's tail
        src += take;
        left -= take;
        p->len += n;
        done += n;
    }
    ps2_gs_packet_ad(p, PS2_GS_TEXFLUSH, 0);
    ps2_gs_packet_end(p);
    // What was reserved is what was written: ps2_gs_image_qwords tells callers the same.
    assert(!p->overflow && p->len - start == need);
    return 0;
}

int ps2_gs_packet_clut(ps2_gs_packet *p, const void *colours, int count, int cpsm, uint32_t cbp) {
    if (count != 16 && count != 256) {
        ps2_gs_packet_end(p);
        return -1;
    }
    switch (cpsm) {
    case PS2_GS_PSMCT32:
        return put_clut<uint32_t>(p, colours, count, cpsm, cbp);
    case PS2_GS_PSMCT16:
    case PS2_GS_PSMCT16S:
        return put_clut<uint16_t>(p, colours, count, cpsm, cbp);
    default:
        ps2_gs_packet_end(p);
        return -1;
    }
}

int ps2_gs_packet_send(ps2_gs_packet *p) {
    if (ps2_gs_packet_end(p) <= 0) {
        errno = p->overflow ? ENOBUFS : ENODATA;
        std::perror("ps2_gs_packet_send");
        return -1;
    }
    return ps2_dma_start_n(ps2_gs_get_gparam()->fd_gs, p->qw, int(p->len)) < 0 ? -1 : 0;
}

} // extern "C"
