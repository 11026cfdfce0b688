// What local memory has been written by, block by block (256 bytes), for the warnings
// about textures and transfers: written by anything, written by a host-to-local transfer
// since the last TEXFLUSH, and the width and mode of the last transfer into each block.
// Kept only while a watcher is set (memory written without one makes all of it count as
// written); transfers mark their rectangle when they start, drawing marks its whole
// drawing area when the area changes, and a texture is checked once per primitive over
// the blocks its vertices' coordinates span.
#pragma once

#include <cstdint>

#include "raster.h"

namespace ps2sim::gs {

struct Tracker {
    static constexpr int kBlocks = int(kMemWords / 64);
    static constexpr uint8_t kNone = 0xFF;
    uint64_t written[kBlocks / 64];
    uint64_t unflushed[kBlocks / 64];
    bool any_unflushed;
    uint8_t xbw[kBlocks], xpsm[kBlocks]; // of the last transfer into the block; kNone
    bool clut_loaded;
    // Bumped by every change above: a texture checked at the same generation with the
    // same registers and texel rectangle needs no second look. dirty_gen: bumped only by
    // what can make a texture found whole and clean no longer so (a transfer; not drawing,
    // which only writes, nor TEXFLUSH).
    uint64_t gen, dirty_gen;
    // Whether all of a texture's level 0 was written, flushed and by transfers of its own
    // width: then no primitive needs its blocks looked at.
    struct Whole {
        uint64_t key = 0, gen = ~uint64_t{0};
        bool clean = false;
    } whole;
    // Bumped by transfers and TEXFLUSH: a warning about one TEX0 is given once in each.
    uint64_t epoch;
    struct Checked {
        uint64_t tex0 = 0, gen = ~uint64_t{0};
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool operator==(const Checked &) const = default;
    } checked;
    // The textures (TEX0's TBP0 to TH, or a CBP) each kind below was warned about in the
    // epoch it names; a few of them, the rest of the epoch's go unsaid.
    enum Kind { kFlush, kTbw, kNever, kNoClut, kClutNever, kKinds };
    static constexpr int kKeys = 8;
    uint64_t warned_key[kKinds][kKeys];
    int warned_n[kKinds];
    uint64_t warned_epoch[kKinds];
    // The drawing area last marked.
    struct Area {
        uint32_t fbase = 0, fbw = 0, zbase = 0;
        int fpsm = -1, zpsm = -1, sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
        bool operator==(const Area &) const = default;
    } area;
    // The host-to-local transfer in progress was warned about as short.
    bool short_warned;
    // Memory was written while no watcher was set: all of it counts as written, and no
    // transfer's width or mode is known (no warning is better than a false one).
    bool unknown;
};

} // namespace ps2sim::gs
