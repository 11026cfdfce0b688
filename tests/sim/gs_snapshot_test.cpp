// Damaged snapshots: an initial state is taken only when every field is one register
// writes can leave; anything else is refused whole, before memory or the transfer is
// touched. And the edge walk, the one stage that multiplies coordinates, stays within
// 64 bits whatever vertices it is handed.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "edge_walk.h"
#include "gs_testing.h"
#include "ps2sim/gs_record.h"
#include "ps2sim/gs_watch.h"

namespace {

using gstest::ad_packet;
using gstest::xyz;

// Byte offsets in a version 3 snapshot: magic 8, registers 256 x 8, privileged 0x49 x 8,
// CSR events 4, field 1, three queued vertices of 16 bytes (X, Y, Z, RGBA), their count,
// Q, the transfer (48 bytes), the vertices' texture attributes (24 bytes each: S, T, Q,
// U, V, F), the CLUT, CBP0, CBP1, what wrote memory (bitmaps of the 16384 blocks written
// and written by a transfer since TEXFLUSH, each block's last transfer width and mode, a
// CLUT loaded), then memory.
constexpr size_t kRegs = 8, kPriv = kRegs + 256 * 8, kCsr = kPriv + 0x49 * 8, kField = kCsr + 4,
                 kQueue = kField + 1, kQueued = kQueue + 48, kXfer = kQueued + 8,
                 kQtex = kXfer + 48, kCbp0 = kQtex + 72 + 1024, kCbp1 = kCbp0 + 4,
                 kWritten = kCbp1 + 4, kUnflushed = kWritten + 2048, kXbw = kUnflushed + 2048,
                 kXpsm = kXbw + 16384, kClutLoaded = kXpsm + 16384, kMem = kClutLoaded + 1;
// In the transfer: active, PSM, bytes a pixel, base, width, DSAX, DSAY, RRW, RRH, pixels
// done, pending bytes, their count.
constexpr size_t kActive = kXfer, kPsm = kXfer + 4, kBpp = kXfer + 8, kBp = kXfer + 12,
                 kBw = kXfer + 16, kX0 = kXfer + 20, kY0 = kXfer + 24, kW = kXfer + 28,
                 kH = kXfer + 32, kDone = kXfer + 36, kNpend = kXfer + 44;

uint32_t word_at(const std::vector<uint8_t> &st, size_t at) {
    uint32_t v;
    std::memcpy(&v, st.data() + at, 4);
    return v;
}

// A GS in the middle of things: an 8 x 8 CT24 transfer 5 pixels and a byte in, two
// vertices of a triangle queued; watched, so that what wrote memory is known.
std::vector<uint8_t> busy_snapshot() {
    ps2sim::Warnings watcher;
    ps2sim::Gs gs(false);
    gs.set_watcher(&watcher);
    gstest::Packet p = ad_packet({{0x50, 1ull << 48 | uint64_t(ps2sim::kPsmCT24) << 56},
                                  {0x51, 0},
                                  {0x52, 8 | 8ull << 32},
                                  {0x53, 0},
                                  {0x54, 0x2222222211111111},
                                  {0x54, 0x4444444433333333},
                                  {0x00, 3},
                                  {0x0D, xyz(16, 16, 0)},
                                  {0x0D, xyz(0xFFFF, 0xFFFF, 0)}});
    EXPECT_TRUE(gs.packet(p.bytes()));
    std::vector<uint8_t> st;
    gs.save_state(st);
    return st;
}

TEST(Snapshot, FieldsNoRegisterWriteLeavesAreRefusedWhole) {
    const std::vector<uint8_t> good = busy_snapshot();
    ASSERT_EQ(good[kActive], 1u); // the transfer is in progress
    ASSERT_EQ(word_at(good, kQueued), 2u);
    ASSERT_EQ(word_at(good, kDone), 5u);
    ASSERT_EQ(word_at(good, kNpend), 1u);

    using Set = std::vector<std::pair<size_t, uint32_t>>;
    struct Case {
        const char *what;
        Set set;
        bool loads;
    } cases[] = {
        {"as saved", {}, true},
        // The transfer in progress.
        {"4-bit format with 4 bytes a pixel", {{kPsm, ps2sim::kPsmT4}, {kBpp, 4}}, false},
        {"8-bit format with its own size", {{kPsm, ps2sim::kPsmT8}, {kBpp, 1}, {kNpend, 0}}, true},
        {"pixel size not the format's", {{kBpp, 4}}, false},
        {"format of no transfer", {{kPsm, 0x3F}, {kBpp, 0}, {kNpend, 0}}, false},
        {"width 0", {{kW, 0}}, false},
        {"height 0", {{kH, 0}}, false},
        {"width beyond RRW", {{kW, 4096}}, false},
        {"widest RRW", {{kW, 4095}}, true},
        {"DSAX beyond 11 bits", {{kX0, 2048}}, false},
        {"DSAY beyond 11 bits", {{kY0, 0xFFFFFFFF}}, false},
        {"base beyond 14 bits", {{kBp, 0x4000}}, false},
        {"buffer width beyond 6 bits", {{kBw, 64}}, false},
        {"every pixel done yet active", {{kDone, 64}}, false},
        {"pending bytes a whole pixel", {{kNpend, 3}}, false},
        {"pending bytes negative", {{kNpend, 0xFFFFFFFF}}, false},
        {"finished, nothing pending", {{kActive, 0}, {kDone, 64}, {kNpend, 0}}, true},
        {"finished halfway", {{kActive, 0}, {kNpend, 0}}, false},
        {"active not a bool", {{kActive, 2}}, false},
        // The vertex queue.
        {"three vertices queued", {{kQueued, 3}}, false},
        {"negative count", {{kQueued, 0xFFFFFFFF}}, false},
        {"two vertices for a sprite", {{kRegs, 6}}, false},
        {"two vertices for a strip", {{kRegs, 4}}, true},
        {"X beyond 16 bits", {{kQueue, 0x10000}}, false},
        {"Y of 32 bits", {{kQueue + 16 + 4, 0x80000000}}, false},
        {"unqueued slot beyond 16 bits", {{kQueue + 32, 0xFFFFFFFF}}, false},
        {"U beyond 14 bits", {{kQtex + 12, 0x4000}}, false},
        {"fog beyond 8 bits", {{kQtex + 24 + 20, 0x100}}, false},
        // Everything else.
        {"CSR event bits beyond 5", {{kCsr, 0x20}}, false},
        {"field neither 0 nor 1", {{kField, 2}}, false},
        {"privileged register with no storage", {{kPriv + 0x0F * 8, 1}}, false},
        {"CSR stored", {{kPriv + 0x40 * 8, 1}}, false},
        {"CBP0 beyond 14 bits", {{kCbp0, 0x4000}}, false},
        {"CBP1 beyond 14 bits", {{kCbp1, 0x10000000}}, false},
        // What wrote memory: the transfer in progress wrote block 0.
        {"a block no transfer wrote", {{kWritten + 8, 0xFFFFFFFF}}, true},
        {"transferred to but not written", {{kWritten, 0}}, false},
        {"unflushed but not written", {{kUnflushed + 4, 1}}, false},
        {"transfer width beyond 6 bits", {{kXbw, 0xFFFFFF40}}, false},
        {"transfer mode of no transfer", {{kXpsm, 0xFFFFFF3F}}, false},
        {"width without a mode", {{kXpsm, 0xFFFFFFFF}}, false},
        {"CLUT loaded neither 0 nor 1", {{kClutLoaded, 2}}, false},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> st = good;
        for (auto [at, value] : c.set)
            if (at == kActive || at == kField || at == kClutLoaded)
                st[at] = uint8_t(value);
            else
                std::memcpy(st.data() + at, &value, 4);
        ps2sim::Gs gs(false);
        gs.write_reg(0x45, 0x1234); // a refused load leaves it alone
        std::string why;
        EXPECT_EQ(gs.load_state(st, &why), c.loads) << c.what;
        EXPECT_EQ(why.empty(), c.loads) << c.what << ": " << why;
        EXPECT_EQ(gs.reg(0x45), c.loads ? 0 : 0x1234u) << c.what;
        // What loads also runs: the rest of the transfer and a third vertex.
        gstest::Packet more;
        more.tag(16, true, 2, 0, 0);
        for (int i = 0; i < 16; ++i)
            more.qw(~0ull, ~0ull);
        gs.packet(more.bytes());
        gs.write_reg(0x05, xyz(32, 0, 0));
    }

    // Memory runs: past the end, cut short, bytes left over.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1), extra = good;
    extra.push_back(0);
    std::vector<uint8_t> over = good;
    const uint32_t huge = 0xFFFFFFFF;
    std::memcpy(over.data() + kMem, &huge, 4); // zero words: more than memory holds
    for (const auto *st : {&cut, &extra, &over}) {
        ps2sim::Gs gs(false);
        EXPECT_FALSE(gs.load_state(*st));
    }
}

// What register writes leave does load: a GS just reset, one after a transfer that ended,
// one after a TRXDIR with a format of no pixel size.
TEST(Snapshot, StatesRegisterWritesLeaveLoad) {
    std::vector<std::vector<uint8_t>> states;
    auto take = [&](ps2sim::Gs &gs) {
        states.emplace_back();
        gs.save_state(states.back());
    };
    ps2sim::Gs fresh(false);
    take(fresh);
    ps2sim::Gs done(false);
    done.packet(
        gstest::image_packet(ps2sim::kPsmT4, 0, 1, 3, 5, 4, 2, {0x12, 0x34, 0x56, 0x78}).bytes());
    take(done);
    ps2sim::Gs odd(false);
    odd.packet(ad_packet({{0x50, 0x3Full << 56}, {0x52, 8 | 8ull << 32}, {0x53, 0}}).bytes());
    take(odd);
    for (size_t i = 0; i < states.size(); ++i) {
        ps2sim::Gs gs(false);
        EXPECT_TRUE(gs.load_state(states[i])) << i;
    }
}

TEST(Snapshot, DamagedRecordingIsRefusedWithOneMessage) {
    std::vector<uint8_t> st = busy_snapshot();
    const uint32_t t4 = ps2sim::kPsmT4;
    std::memcpy(st.data() + kPsm, &t4, 4);
    std::string file("PS2GSREC\x01\0\0\0", 12);
    const uint32_t n = uint32_t(st.size());
    file.append(reinterpret_cast<const char *>(&n), 4);
    file.append(reinterpret_cast<const char *>(st.data()), st.size());
    file += "V";
    FILE *m = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(m, nullptr);
    ps2sim::Gs gs;
    std::string err;
    uint64_t frames = 0;
    EXPECT_FALSE(ps2sim::replay(
        m, "damaged.rec", gs, [&](const ps2sim::GsModel &, uint64_t) { ++frames; }, &err));
    std::fclose(m);
    EXPECT_EQ(err, "damaged.rec: initial state malformed: a transfer in progress no register "
                   "write sets up");
    EXPECT_EQ(frames, 0u);
}

// Vertices anywhere in 32 bits: the walk draws nothing beyond its reach, and nothing
// overflows on the way (the sanitizer build checks every operation).
TEST(EdgeWalk, ThirtyTwoBitCoordinatesDrawNothingAndDoNotOverflow) {
    using ps2sim::gs::Triangle;
    using ps2sim::gs::Vertex;
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    constexpr int32_t reach = int32_t(ps2sim::gs::kCoordReach);
    struct Case {
        int32_t x0, y0, x1, y1, x2, y2;
        bool drawn;
    } cases[] = {
        {lo, lo, hi, lo, lo, hi, false},
        {hi, hi, lo, 0, 0, lo, false},
        {0, 0, reach, 0, 0, 16, false},
        {0, 0, reach - 1, 0, 0, -(reach - 1), true},
        {-65535, -65535, 65535, -65535, -65535, 65535, true},
    };
    for (const Case &c : cases) {
        Vertex v[3] = {};
        v[0].x = c.x0, v[0].y = c.y0, v[1].x = c.x1, v[1].y = c.y1, v[2].x = c.x2, v[2].y = c.y2;
        v[0].z = 0, v[1].z = 0xFFFFFFFF, v[2].z = 0x80000000;
        Triangle t;
        EXPECT_EQ(t.init(v), c.drawn) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        // A line through the same points, with an empty scissor: nothing is written, but
        // the walk runs every step it would take.
        ps2sim::gs::DrawEnv e;
        e.sx0 = 1, e.sx1 = 0, e.sy0 = 1, e.sy1 = 0;
        ps2sim::gs::walk_line(e, v[0], v[1], nullptr);
    }
}

} // namespace
