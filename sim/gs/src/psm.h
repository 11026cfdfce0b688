// The storage modes of local memory, each described once: how many bits a pixel takes
// and where its value sits, the page and block geometry, which block order the layout
// uses, and whether the mode holds CLUT indices or depth. Everything that asks what a
// mode is reads it here.
#pragma once

#include <array>
#include <cstdint>

#include "ps2sim/gs.h"
#include "raster.h"

namespace ps2sim::gs {

// How a stored texel becomes a colour.
enum class TexKind : uint8_t { k32, k24, k16, kT8, kT4, kT8H, kT4HL, kT4HH };

// The order of the blocks in a page (and of the pixels in a block): PSMCT32's, PSMCT16's,
// PSMCT16S's, or the 8- and 4-bit modes' own (local_memory.cpp).
enum class BlockOrder : uint8_t { k32, k16, k16S, k8, k4 };

struct PsmInfo {
    int psm = -1;
    const char *name = nullptr;       // as the hardware manual names it, less "PSM"
    uint8_t bits = 0;                 // bits a pixel takes in memory: 32, 16, 8 or 4
    uint8_t value_bits = 0;           // bits of its value: CT24 and Z24 use 24 of 32, T8H 8 of 32
    uint8_t shift = 0;                // where the value sits in its 32 bits (T8H, T4HL 24; T4HH 28)
    uint8_t unit = 0;                 // address unit: 0 words, 1 halfwords, 2 bytes, 3 nibbles
    uint8_t page_w = 0, page_h = 0;   // pixels of an 8 KB page
    uint8_t block_w = 0, block_h = 0; // pixels of a 256-byte block
    BlockOrder order = BlockOrder::k32;
    uint8_t xor_x = 0, xor_y = 0; // block-number bits the depth modes flip
    bool clut = false;            // the value is an index into the CLUT
    bool depth = false;           // a PSMZ mode
    TexKind kind = TexKind::k32;  // how the sampler reads it
    Zk zk = Zk::kNone;            // how the depth stage reads it (the depth modes)
    uint32_t mask = 0;            // the value's bits in place in its word (from the above)

    // The value's bits in place in its word.
    constexpr uint32_t word_mask() const { return mask; }
    // The value's bits, once shifted down.
    constexpr uint32_t value_mask() const { return mask >> shift; }
    // Bytes of a host-to-local transfer a pixel takes (a byte holds two 4-bit texels).
    constexpr int transfer_bytes() const { return value_bits >= 8 ? value_bits / 8 : 1; }
    // Entries of the CLUT an index reaches: 256 or 16; 0 for a mode of colours.
    constexpr int clut_entries() const { return clut ? 1 << value_bits : 0; }
    // Whether a drawing context can draw into a buffer of this mode.
    constexpr bool drawable() const { return !clut && bits >= 16; }
};

// clang-format off
inline constexpr auto kPsms = [] {
    PsmInfo t[] = {
        // mode     name     bits val shift unit page w, h  block w, h  order              xor x, y  clut   depth  kind          zk
        {kPsmCT32,  "CT32",  32,  32, 0,    0,   64,  32,   8,  8,     BlockOrder::k32,   0,  0,    false, false, TexKind::k32},
        {kPsmCT24,  "CT24",  32,  24, 0,    0,   64,  32,   8,  8,     BlockOrder::k32,   0,  0,    false, false, TexKind::k24},
        {kPsmCT16,  "CT16",  16,  16, 0,    1,   64,  64,   16, 8,     BlockOrder::k16,   0,  0,    false, false, TexKind::k16},
        {kPsmCT16S, "CT16S", 16,  16, 0,    1,   64,  64,   16, 8,     BlockOrder::k16S,  0,  0,    false, false, TexKind::k16},
        {kPsmT8,    "T8",    8,   8,  0,    2,   128, 64,   16, 16,    BlockOrder::k8,    0,  0,    true,  false, TexKind::kT8},
        {kPsmT4,    "T4",    4,   4,  0,    3,   128, 128,  32, 16,    BlockOrder::k4,    0,  0,    true,  false, TexKind::kT4},
        {kPsmT8H,   "T8H",   32,  8,  24,   0,   64,  32,   8,  8,     BlockOrder::k32,   0,  0,    true,  false, TexKind::kT8H},
        {kPsmT4HL,  "T4HL",  32,  4,  24,   0,   64,  32,   8,  8,     BlockOrder::k32,   0,  0,    true,  false, TexKind::kT4HL},
        {kPsmT4HH,  "T4HH",  32,  4,  28,   0,   64,  32,   8,  8,     BlockOrder::k32,   0,  0,    true,  false, TexKind::kT4HH},
        {kPsmZ32,   "Z32",   32,  32, 0,    0,   64,  32,   8,  8,     BlockOrder::k32,   16, 8,    false, true,  TexKind::k32,  Zk::k32},
        {kPsmZ24,   "Z24",   32,  24, 0,    0,   64,  32,   8,  8,     BlockOrder::k32,   16, 8,    false, true,  TexKind::k24,  Zk::k24},
        {kPsmZ16,   "Z16",   16,  16, 0,    1,   64,  64,   16, 8,     BlockOrder::k16,   8,  16,   false, true,  TexKind::k16,  Zk::k16},
        {kPsmZ16S,  "Z16S",  16,  16, 0,    1,   64,  64,   16, 8,     BlockOrder::k16S,  16, 8,    false, true,  TexKind::k16,  Zk::k16},
    };
    std::array<PsmInfo, std::size(t)> out{};
    for (size_t i = 0; i < std::size(t); ++i) {
        out[i] = t[i];
        out[i].mask = (t[i].value_bits >= 32 ? ~0u : (1u << t[i].value_bits) - 1) << t[i].shift;
    }
    return out;
}();
// clang-format on

namespace detail {
// Index into kPsms by mode number (6 bits); -1 where no mode has that number.
inline constexpr std::array<int8_t, 64> kPsmIndex = [] {
    std::array<int8_t, 64> t{};
    for (int8_t &i : t)
        i = -1;
    for (int i = 0; i < int(std::size(kPsms)); ++i)
        t[kPsms[i].psm] = int8_t(i);
    return t;
}();

// Every description agrees with itself: the geometry follows from the bits, the address
// unit from the bits in memory.
constexpr bool consistent(const PsmInfo &p) {
    const int pixels_per_block = 256 * 8 / p.bits;
    const int unit = p.bits == 32 ? 0 : p.bits == 16 ? 1 : p.bits == 8 ? 2 : 3;
    return p.block_w * p.block_h == pixels_per_block &&
           p.page_w * p.page_h == 32 * pixels_per_block && p.unit == unit &&
           p.shift + p.value_bits <= 32 && (p.value_bits < 32 || p.shift == 0);
}
inline constexpr bool kAllConsistent = [] {
    for (const PsmInfo &p : kPsms)
        if (!consistent(p)) return false;
    return true;
}();
static_assert(kAllConsistent, "a storage mode's description contradicts itself");
} // namespace detail

// The description of mode psm; nullptr for a number that names no mode.
constexpr const PsmInfo *psm_info(int psm) {
    if (unsigned(psm) >= 64) return nullptr;
    const int i = detail::kPsmIndex[size_t(psm)];
    return i < 0 ? nullptr : &kPsms[i];
}
constexpr bool known_psm(int psm) {
    return psm_info(psm) != nullptr;
}
constexpr bool indexed_psm(int psm) {
    const PsmInfo *p = psm_info(psm);
    return p && p->clut;
}
// A mode's name as the decoder shows it ("CT32"); nullptr for no mode.
constexpr const char *psm_short_name(int psm) {
    const PsmInfo *p = psm_info(psm);
    return p ? p->name : nullptr;
}

// Whether psm holds indices into 16 entries of the CLUT (T4, T4HL, T4HH).
constexpr bool four_bit_psm(int psm) {
    const PsmInfo *p = psm_info(psm);
    return p && p->clut_entries() == 16;
}

// Storage mode of the CLUT's entries from TEX0's CPSM: CT24 is read as CT32 (CPSM & 0xA).
constexpr int clut_psm(int cpsm) {
    if (!(cpsm & 2)) return kPsmCT32;
    return (cpsm & 8) ? kPsmCT16S : kPsmCT16;
}

// A buffer base in blocks (256 bytes) as the address units of a mode with that unit.
constexpr uint32_t blocks_to_units(uint32_t blocks, int unit) {
    return blocks << (6 + unit);
}

} // namespace ps2sim::gs
