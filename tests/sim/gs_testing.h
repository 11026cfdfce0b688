// Helpers of the GS tests: packets built by hand, and exact frame comparison against a
// baseline PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2sim/gs.h"
#include "ps2sim/png.h"

namespace gstest {

// A packet under construction: quadwords of two 64-bit words.
struct Packet {
    std::vector<uint64_t> w;
    Packet &tag(uint64_t nloop, bool eop, int flg, int nreg, uint64_t regs, bool pre = false,
                uint64_t prim = 0) {
        w.push_back(nloop | uint64_t(eop) << 15 | uint64_t(pre) << 46 | prim << 47 |
                    uint64_t(flg) << 58 | uint64_t(nreg & 15) << 60);
        w.push_back(regs);
        return *this;
    }
    Packet &qw(uint64_t lo, uint64_t hi) {
        w.push_back(lo);
        w.push_back(hi);
        return *this;
    }
    Packet &ad(int addr, uint64_t v) { return qw(v, uint64_t(addr)); }
    std::span<const std::byte> bytes(size_t cut = 0) const {
        return {reinterpret_cast<const std::byte *>(w.data()), w.size() * 8 - cut};
    }
};

// A+D packet from (address, value) pairs.
inline Packet ad_packet(std::initializer_list<std::pair<int, uint64_t>> regs) {
    Packet p;
    p.tag(regs.size(), true, 0, 1, 0xE);
    for (auto [a, v] : regs)
        p.ad(a, v);
    return p;
}

// A host-to-local transfer: the A+D set-up (BITBLTBUF, TRXPOS, TRXREG, TRXDIR), then the
// bytes as IMAGE data padded to whole quadwords.
inline Packet image_packet(int psm, uint32_t bp, uint32_t bw, int x0, int y0, int w, int h,
                           std::vector<uint8_t> data, bool eop = true) {
    data.resize((data.size() + 15) / 16 * 16);
    Packet p = ad_packet({{0x50, uint64_t(bp) << 32 | uint64_t(bw) << 48 | uint64_t(psm) << 56},
                          {0x51, uint64_t(x0) << 32 | uint64_t(y0) << 48},
                          {0x52, uint64_t(w) | uint64_t(h) << 32},
                          {0x53, 0}});
    p.w[0] &= ~(1ull << 15); // not the last tag
    p.tag(data.size() / 16, eop, 2, 0, 0);
    for (size_t i = 0; i < data.size(); i += 16) {
        uint64_t lo, hi;
        std::memcpy(&lo, &data[i], 8);
        std::memcpy(&hi, &data[i + 8], 8);
        p.qw(lo, hi);
    }
    return p;
}

inline uint64_t xyz(int x16, int y16, uint32_t z) {
    return uint64_t(uint16_t(x16)) | uint64_t(uint16_t(y16)) << 16 | uint64_t(z) << 32;
}
inline uint64_t rgba(int r, int g, int b, int a) {
    return uint64_t(r) | uint64_t(g) << 8 | uint64_t(b) << 16 | uint64_t(a) << 24;
}

inline std::string hex_rgb(const uint8_t *p) {
    char b[16];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", p[0], p[1], p[2]);
    return b;
}

// Exact comparison with a baseline; on a difference, reports the count and the first
// differing pixel and writes NAME.actual.png and NAME.diff.png to the working directory.
// GS_UPDATE_GOLDEN=1 in the environment writes the baseline instead.
inline void expect_frame(const ps2sim::Frame &actual, const std::string &dir,
                         const std::string &name) {
    const std::string path = dir + "/" + name + ".png";
    if (const char *u = std::getenv("GS_UPDATE_GOLDEN"); u && std::strcmp(u, "1") == 0) {
        std::string err;
        ASSERT_TRUE(ps2sim::write_png(actual, path, &err)) << err;
        return;
    }
    ps2sim::Frame want;
    std::string err;
    ASSERT_TRUE(ps2sim::read_png(path, want, &err)) << err;
    ASSERT_EQ(want.width, actual.width) << name;
    ASSERT_EQ(want.height, actual.height) << name;
    size_t diff = 0, first = 0;
    ps2sim::Frame d{want.width, want.height, std::vector<uint8_t>(want.rgb.size(), 0)};
    for (size_t i = 0; i < want.rgb.size(); i += 3) {
        if (std::memcmp(&want.rgb[i], &actual.rgb[i], 3) != 0) {
            if (diff++ == 0) first = i / 3;
            d.rgb[i] = 255;
        } else {
            d.rgb[i + 1] = uint8_t(want.rgb[i + 1] / 4);
        }
    }
    if (diff) {
        ps2sim::write_png(actual, name + ".actual.png");
        ps2sim::write_png(d, name + ".diff.png");
    }
    EXPECT_EQ(diff, 0u) << name << ": " << diff << " pixels differ; first at ("
                        << first % size_t(want.width) << ", " << first / size_t(want.width)
                        << "): expected " << hex_rgb(&want.rgb[first * 3]) << ", got "
                        << hex_rgb(&actual.rgb[first * 3]) << "; wrote " << name << ".diff.png";
}

} // namespace gstest
