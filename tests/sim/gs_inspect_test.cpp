// The inspector over recordings made here: pixel histories worked by hand, memory after
// any draw against drawing the same packets directly, the pixel watch leaving pictures as
// they are, textures through their CLUT, and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "gs_testing.h"
#include "ps2sim/gs_inspect.h"
#include "ps2sim/gs_record.h"
#include "ps2sim/gs_watch.h"

// Files of this test process only: ctest runs each test in a process of its own, two at a
// time, and a recording rewritten under another process's mapping is a SIGBUS there.
static std::string scratch() {
    return testing::TempDir() + "ps2sim-" + std::to_string(getpid()) + "-";
}

namespace {

using gstest::ad_packet;
using gstest::Packet;
using gstest::rgba;
using gstest::xyz;
using ps2sim::BufferRef;
using ps2sim::Inspector;
using ps2sim::PixelHistory;
using ps2sim::PixelStep;

// Registers by address.
constexpr int kPrim = 0x00, kRgbaq = 0x01, kUv = 0x03, kXyz2 = 0x05, kTex0 = 0x06, kXyoffset = 0x18,
              kScissor = 0x40, kAlpha = 0x42, kTest = 0x47, kFrame = 0x4C, kZbuf = 0x4E,
              kTexa = 0x3B, kPrmodecont = 0x1A;

constexpr uint64_t kSprite = 6, kTriangle = 3;
constexpr uint64_t kAbe = 1u << 6, kTme = 1u << 4, kFst = 1u << 8;

uint64_t scissor(int x0, int x1, int y0, int y1) {
    return uint64_t(x0) | uint64_t(x1) << 16 | uint64_t(y0) << 32 | uint64_t(y1) << 48;
}
uint64_t test(bool ate, int atst, int aref, int afail, bool zte, int ztst) {
    return uint64_t(ate) | uint64_t(atst) << 1 | uint64_t(aref) << 4 | uint64_t(afail) << 12 |
           uint64_t(zte) << 16 | uint64_t(ztst) << 17;
}
// A 64 x 32 PSMCT32 frame buffer at page 0, a Z32 depth buffer at page 8.
uint64_t frame_reg(uint32_t fbmsk = 0) {
    return 0 | 1ull << 16 | uint64_t(fbmsk) << 32;
}
constexpr uint64_t kZbufReg = 8;

// The sprite (x0, y0)-(x1, y1) in pixels at depth z, in colour c.
Packet sprite(uint64_t prim, int x0, int y0, int x1, int y1, uint32_t z, uint64_t c) {
    return ad_packet({{kPrim, prim},
                      {kRgbaq, c},
                      {kXyz2, xyz(16 * x0, 16 * y0, z)},
                      {kXyz2, xyz(16 * x1, 16 * y1, z)}});
}

// Picture registers: circuit 1 shows the frame buffer, 64 x 32 from (0, 0).
void display(ps2sim::GsModel &gs) {
    gs.write_priv(0x00, 1 | 1 << 5 | 0xFF << 8); // PMODE: EN1, MMOD with ALP 255: opaque
    gs.write_priv(0x07, 0 | 1ull << 9);          // DISPFB1: FBP 0, FBW 1
    gs.write_priv(0x08, uint64_t(63) << 32 | uint64_t(31) << 44); // DISPLAY1: 64 x 32
}

// A recording of frames, each a list of packets, with a vertical blank after each; no
// keyframes unless the budget asks for them. Watched, as ps2sim's GS is.
constexpr ps2sim::KeyframeBudget kNoKeyframes{1e9, 0};
std::string record(const std::string &name, const std::vector<std::vector<Packet>> &frames,
                   ps2sim::KeyframeBudget budget = kNoKeyframes) {
    const std::string path = scratch() + name;
    std::string err;
    ps2sim::Warnings watcher;
    auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err, budget);
    EXPECT_TRUE(rec) << err;
    rec->set_watcher(&watcher);
    display(*rec);
    for (const auto &f : frames) {
        for (const Packet &p : f)
            rec->packet(p.bytes());
        rec->vblank();
        watcher.vblank();
    }
    EXPECT_TRUE(rec->flush());
    rec->set_watcher(nullptr);
    return path;
}

// The state every case starts from: attributes from PRIM, buffers, no offset, the whole
// buffer drawable.
Packet setup() {
    return ad_packet({{kPrmodecont, 1},
                      {kFrame, frame_reg()},
                      {kZbuf, kZbufReg},
                      {kXyoffset, 0},
                      {kScissor, scissor(0, 63, 0, 31)},
                      {kTest, test(false, 1, 0, 0, true, 1)}});
}

// The hand-worked frame: draw 0 a point on the pixel (before the clear: not in the
// history), 1 the clear, then one case each; every draw covers pixel (10, 10).
std::vector<Packet> cases() {
    return {
        setup(),
        ad_packet({{kPrim, 0}, {kRgbaq, rgba(9, 9, 9, 9)}, {kXyz2, xyz(16 * 10, 16 * 10, 0)}}),
        // 1: clear to (10, 20, 30, 0x80) at depth 0x100.
        sprite(kSprite, 0, 0, 64, 32, 0x100, rgba(10, 20, 30, 0x80)),
        // 2: depth GEQUAL with 0x50 against 0x100: fails.
        ad_packet({{kTest, test(false, 1, 0, 0, true, 2)}}),
        sprite(kSprite, 8, 8, 16, 16, 0x50, rgba(200, 0, 0, 0x80)),
        // 3: alpha GEQUAL 0x80 with 0x40, AFAIL KEEP: fails, nothing written.
        ad_packet({{kTest, test(true, 5, 0x80, 0, true, 1)}}),
        sprite(kSprite, 8, 8, 16, 16, 0x200, rgba(0, 200, 0, 0x40)),
        // 4: frame mask keeps green: (1, 2, 3) lands as (1, 20, 3).
        ad_packet({{kTest, test(false, 1, 0, 0, true, 1)}, {kFrame, frame_reg(0x0000FF00)}}),
        sprite(kSprite, 8, 8, 16, 16, 0x100, rgba(1, 2, 3, 0x80)),
        // 5: blend (Cs - Cd) As / 128 + Cd with As = 0x40 over (1, 20, 3).
        ad_packet({{kFrame, frame_reg()}, {kAlpha, 0 | 1 << 2 | 0 << 4 | 1 << 6}}),
        sprite(kSprite | kAbe, 8, 8, 16, 16, 0x100, rgba(110, 20, 230, 0x40)),
        // 6: the scissor ends at x = 5: the pixel is dropped there.
        ad_packet({{kScissor, scissor(0, 5, 0, 31)}}),
        sprite(kSprite, 0, 8, 16, 16, 0x100, rgba(7, 7, 7, 0x80)),
    };
}

void expect_rgba(const uint8_t *got, int r, int g, int b, int a, const char *what) {
    EXPECT_EQ(got[0], r) << what;
    EXPECT_EQ(got[1], g) << what;
    EXPECT_EQ(got[2], b) << what;
    EXPECT_EQ(got[3], a) << what;
}

std::unique_ptr<Inspector> open(const std::string &path) {
    std::string err;
    auto in = Inspector::open(path, &err);
    EXPECT_TRUE(in) << err;
    return in;
}

TEST(Inspect, PixelHistoryWorkedByHand) {
    auto in = open(record("inspect_cases.rec", {cases()}));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->frames(), 2);
    ps2sim::FrameEvents fe;
    ASSERT_TRUE(in->events(0, fe));
    ASSERT_EQ(fe.draws.size(), 7u);
    PixelHistory h;
    std::string err;
    ASSERT_TRUE(in->history(0, 6, 10, 10, h, &err)) << err;
    ASSERT_EQ(h.steps.size(), 6u) << Inspector::json(h);

    const PixelStep &clear = h.steps[0];
    EXPECT_EQ(clear.draw.index, 1);
    EXPECT_EQ(clear.draw.prim_name, "SPRITE");
    EXPECT_TRUE(clear.clear);
    EXPECT_TRUE(clear.written);
    expect_rgba(clear.before, 9, 9, 9, 9, "the point under the clear");
    expect_rgba(clear.after, 10, 20, 30, 0x80, "cleared");

    const PixelStep &depth = h.steps[1];
    EXPECT_TRUE(depth.depth_tested);
    EXPECT_FALSE(depth.depth_pass);
    EXPECT_EQ(depth.z, 0x50u);
    EXPECT_EQ(depth.depth_stored, 0x100u);
    EXPECT_FALSE(depth.written);
    expect_rgba(depth.src, 200, 0, 0, 0x80, "depth source");
    expect_rgba(depth.after, 10, 20, 30, 0x80, "depth-failed pixel unchanged");
    EXPECT_EQ(depth.why, "depth test failed");

    const PixelStep &alpha = h.steps[2];
    EXPECT_TRUE(alpha.alpha_tested);
    EXPECT_FALSE(alpha.alpha_pass);
    EXPECT_FALSE(alpha.written);
    EXPECT_FALSE(alpha.z_written);
    expect_rgba(alpha.after, 10, 20, 30, 0x80, "alpha-failed pixel unchanged");

    const PixelStep &mask = h.steps[3];
    EXPECT_TRUE(mask.written);
    EXPECT_EQ(mask.fbmsk, 0x0000FF00u);
    expect_rgba(mask.before, 10, 20, 30, 0x80, "before the masked write");
    expect_rgba(mask.after, 1, 20, 3, 0x80, "green kept");
    EXPECT_FALSE(mask.clear); // a mask keeps part of what was there

    const PixelStep &blend = h.steps[4];
    EXPECT_TRUE(blend.blended);
    EXPECT_TRUE(blend.written);
    // R: (110 - 1) * 64 >> 7 = 54, + 1; G: 0 + 20; B: (230 - 3) * 64 >> 7 = 113, + 3.
    expect_rgba(blend.blend, 55, 20, 116, 0x40, "blend");
    expect_rgba(blend.after, 55, 20, 116, 0x40, "blended pixel");
    EXPECT_FALSE(blend.clear);

    const PixelStep &sc = h.steps[5];
    EXPECT_TRUE(sc.scissored);
    EXPECT_FALSE(sc.written);
    expect_rgba(sc.after, 55, 20, 116, 0x40, "scissored pixel unchanged");
    EXPECT_EQ(sc.why, "outside the scissor");

    // A history up to draw 3 stops there; a pixel no draw after the clear covers has the
    // clear alone.
    ASSERT_TRUE(in->history(0, 3, 10, 10, h));
    EXPECT_EQ(h.steps.size(), 3u);
    ASSERT_TRUE(in->history(0, 6, 40, 20, h));
    ASSERT_EQ(h.steps.size(), 1u);
    EXPECT_TRUE(h.steps[0].clear);

    // Picture 1 shows the buffer as frame 0 left it: its pixel (10, 10) has the same history.
    ASSERT_TRUE(in->picture_history(1, 10, 10, h, &err)) << err;
    ASSERT_EQ(h.steps.size(), 6u);
    expect_rgba(h.steps.back().after, 55, 20, 116, 0x40, "the picture's pixel");
    ps2sim::Rgba pic;
    ASSERT_TRUE(in->picture(1, pic));
    ASSERT_EQ(pic.width, 64);
    const uint8_t *p = &pic.px[(10 * 64 + 10) * 4];
    expect_rgba(p, 55, 20, 116, 255, "picture 1");
}

TEST(Inspect, RangesAndDamagedFilesAreErrors) {
    const std::string path = record("inspect_ranges.rec", {cases()});
    auto in = open(path);
    ASSERT_TRUE(in);
    PixelHistory h;
    ps2sim::FrameEvents fe;
    ps2sim::Rgba pic;
    std::string err;
    EXPECT_FALSE(in->events(2, fe, &err));
    EXPECT_NE(err.find("out of range"), std::string::npos) << err;
    EXPECT_FALSE(in->history(0, 7, 10, 10, h, &err));
    EXPECT_NE(err.find("no draw 7"), std::string::npos) << err;
    EXPECT_FALSE(in->picture(0, pic, &err));
    EXPECT_FALSE(in->picture_history(1, 64, 0, h, &err));
    EXPECT_NE(err.find("outside picture 1"), std::string::npos) << err;
    EXPECT_FALSE(in->history(0, 1, -1, 0, h, &err));

    // Cut anywhere in the records, or not a recording at all: an error, not a crash.
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string cut = scratch() + "inspect_cut.rec";
    for (size_t at : {size_t(3), size_t(20), bytes.size() - 7}) {
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, at);
        EXPECT_FALSE(Inspector::open(cut, &err)) << at;
        EXPECT_NE(err.find(cut), std::string::npos) << err;
    }
    std::string bad = bytes;
    bad[bytes.size() - 1] = 'Z'; // the last blank's tag
    std::ofstream(cut, std::ios::binary) << bad;
    EXPECT_FALSE(Inspector::open(cut, &err));
    EXPECT_NE(err.find("unknown record tag"), std::string::npos) << err;
    EXPECT_FALSE(Inspector::open(scratch() + "no-such.rec", &err));
}

// A frame of packets with one draw each but one of two; drawing them directly, stopped
// after each draw, leaves memory as the inspector shows it after that draw.
TEST(Inspect, MemoryAfterEachDrawIsDrawingUpToIt) {
    // Draw 0 clear, 1 a Gouraud triangle with depth, 2 and 3 in one packet (blended sprite,
    // then a point), 4 a sprite under a frame mask.
    const Packet tri = ad_packet({{kTest, test(false, 1, 0, 0, true, 2)},
                                  {kPrim, kTriangle | 1 << 3},
                                  {kRgbaq, rgba(255, 0, 0, 0x80)},
                                  {kXyz2, xyz(16 * 3, 16 * 2, 0x300)},
                                  {kRgbaq, rgba(0, 255, 0, 0x80)},
                                  {kXyz2, xyz(16 * 60 + 5, 16 * 9, 0x100)},
                                  {kRgbaq, rgba(0, 0, 255, 0x80)},
                                  {kXyz2, xyz(16 * 20, 16 * 30 + 9, 0x200)}});
    const Packet both = ad_packet({{kAlpha, 0 | 1 << 2 | 0 << 4 | 1 << 6},
                                   {kPrim, kSprite | kAbe},
                                   {kRgbaq, rgba(200, 100, 50, 0x30)},
                                   {kXyz2, xyz(16 * 4, 16 * 4, 0x400)},
                                   {kXyz2, xyz(16 * 40, 16 * 20, 0x400)},
                                   {kPrim, 0},
                                   {kRgbaq, rgba(1, 2, 3, 4)},
                                   {kXyz2, xyz(16 * 30, 16 * 10, 0x500)}});
    const Packet first_of_both = ad_packet({{kAlpha, 0 | 1 << 2 | 0 << 4 | 1 << 6},
                                            {kPrim, kSprite | kAbe},
                                            {kRgbaq, rgba(200, 100, 50, 0x30)},
                                            {kXyz2, xyz(16 * 4, 16 * 4, 0x400)},
                                            {kXyz2, xyz(16 * 40, 16 * 20, 0x400)}});
    const Packet masked = ad_packet({{kFrame, frame_reg(0xFF00FF00)},
                                     {kPrim, kSprite},
                                     {kRgbaq, rgba(90, 90, 90, 90)},
                                     {kXyz2, xyz(16 * 20, 0, 0x800)},
                                     {kXyz2, xyz(16 * 64, 16 * 32, 0x800)}});
    const Packet clear = sprite(kSprite, 0, 0, 64, 32, 0, rgba(5, 6, 7, 8));
    auto in = open(record("inspect_steps.rec", {{setup(), clear, tri, both, masked}}));
    ASSERT_TRUE(in);
    // What drawing directly leaves after draw k: the packets up to it.
    const std::vector<std::vector<const Packet *>> upto = {{&clear},
                                                           {&clear, &tri},
                                                           {&clear, &tri, &first_of_both},
                                                           {&clear, &tri, &both},
                                                           {&clear, &tri, &both, &masked}};
    for (int k = -1; k < 5; ++k) {
        ps2sim::Gs gs;
        gs.packet(setup().bytes());
        if (k >= 0)
            for (const Packet *p : upto[size_t(k)])
                gs.packet(p->bytes());
        // The frame buffer, and the depth buffer's words read as colours (exact).
        for (const BufferRef &b :
             {BufferRef{0, 1, ps2sim::kPsmCT32}, BufferRef{8 * 32, 1, ps2sim::kPsmCT32}}) {
            ps2sim::Rgba got;
            std::string err;
            ASSERT_TRUE(in->memory(0, k, b, 0, 0, 64, 32, got, &err)) << err;
            size_t diff = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) {
                    const uint32_t v = gs.read_pixel(b.psm, b.bp, b.bw, x, y);
                    const uint8_t *g = &got.px[size_t(y * 64 + x) * 4];
                    diff += g[0] != uint8_t(v) || g[1] != uint8_t(v >> 8) ||
                            g[2] != uint8_t(v >> 16) || g[3] != uint8_t(v >> 24);
                }
            EXPECT_EQ(diff, 0u) << "after draw " << k << ", buffer " << b.bp;
        }
        if (k < 0) continue;
        // The draw's own view: the target after it, drawn with every pixel watched, is the
        // same picture; the pixels it wrote are marked.
        ps2sim::TargetView t;
        ASSERT_TRUE(in->target(0, k, t));
        ps2sim::Rgba after;
        ASSERT_TRUE(in->memory(0, k, t.buffer, 0, 0, t.after.width, t.after.height, after));
        EXPECT_EQ(t.after.px, after.px) << "draw " << k;
        size_t marked = 0;
        for (uint8_t w : t.written)
            marked += w;
        EXPECT_GT(marked, 0u) << "draw " << k;
    }
    // The point (draw 3) writes one pixel; the masked sprite columns 20-63.
    ps2sim::TargetView t;
    ASSERT_TRUE(in->target(0, 3, t));
    size_t marked = 0;
    for (uint8_t w : t.written)
        marked += w;
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(t.written[10 * 64 + 30], 1);
    ASSERT_TRUE(in->target(0, 4, t));
    EXPECT_EQ(t.written[5 * 64 + 19], 0);
    EXPECT_EQ(t.written[5 * 64 + 20], 1);

    // Every pixel's history through all of the frame ends in the colour the frame left.
    ps2sim::Rgba end;
    ASSERT_TRUE(in->memory(0, 99, BufferRef{0, 1, ps2sim::kPsmCT32}, 0, 0, 64, 32, end));
    for (int y = 0; y < 32; y += 3)
        for (int x = 0; x < 64; x += 3) {
            PixelHistory h;
            ASSERT_TRUE(in->history(0, 4, x, y, h));
            const uint8_t *last = h.steps.empty() ? h.start : h.steps.back().after;
            EXPECT_EQ(0, std::memcmp(last, &end.px[size_t(y * 64 + x) * 4], 4)) << x << "," << y;
        }
}

// A 4-bit texture through a CLUT of 16 colours: the texture view decodes it, the palette
// is the CLUT, and the sprite that samples it lists it as textured.
TEST(Inspect, TextureThroughItsClut) {
    // CLUT: 16 CT32 entries at block 64 (an 8 x 2 image); entry i = (16 i, 255 - i, 7, 0x80).
    std::vector<uint8_t> clut;
    for (int i = 0; i < 16; ++i)
        for (uint8_t c : {uint8_t(16 * i), uint8_t(255 - i), uint8_t(7), uint8_t(0x80)})
            clut.push_back(c);
    // Texture: 8 x 8 PSMT4 at block 96, texel (x, y) = (x + y) & 15.
    std::vector<uint8_t> tex;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; x += 2)
            tex.push_back(uint8_t(((x + y) & 15) | (((x + 1 + y) & 15) << 4)));
    const uint64_t tex0 = 96 | 1ull << 14 | uint64_t(ps2sim::kPsmT4) << 20 | 3ull << 26 |
                          3ull << 30 | 1ull << 34 | 1ull << 35 | 64ull << 37 | 1ull << 61;
    std::vector<Packet> f = {setup(),
                             gstest::image_packet(ps2sim::kPsmCT32, 64, 1, 0, 0, 8, 2, clut),
                             gstest::image_packet(ps2sim::kPsmT4, 96, 1, 0, 0, 8, 8, tex),
                             ad_packet({{kTex0, tex0},
                                        {kTexa, 0},
                                        {kPrim, kSprite | kTme | kFst},
                                        {kRgbaq, rgba(0x80, 0x80, 0x80, 0x80)},
                                        {kUv, 0},
                                        {kXyz2, xyz(0, 0, 0)},
                                        {kUv, uint64_t(16 * 8) | uint64_t(16 * 8) << 16},
                                        {kXyz2, xyz(16 * 8, 16 * 8, 0)}})};
    auto in = open(record("inspect_texture.rec", {f}));
    ASSERT_TRUE(in);
    ps2sim::FrameEvents fe;
    ASSERT_TRUE(in->events(0, fe));
    ASSERT_EQ(fe.draws.size(), 1u);
    EXPECT_TRUE(fe.draws[0].textured);
    int transfers = 0, clut_loads = 0;
    for (const ps2sim::Event &e : fe.events) {
        transfers += e.kind == ps2sim::EventKind::transfer_in;
        clut_loads += e.kind == ps2sim::EventKind::clut_load;
    }
    EXPECT_EQ(transfers, 2);
    EXPECT_EQ(clut_loads, 1);
    ps2sim::TextureView tv;
    ASSERT_TRUE(in->texture(0, 0, tv));
    ASSERT_TRUE(tv.present);
    EXPECT_EQ(tv.buffer.psm, ps2sim::kPsmT4);
    ASSERT_EQ(tv.levels.size(), 1u);
    ASSERT_EQ(tv.levels[0].width, 8);
    ASSERT_EQ(tv.palette.size(), 64u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, std::memcmp(&tv.palette[size_t(4 * i)], &clut[size_t(4 * i)], 4)) << i;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int i = (x + y) & 15;
            EXPECT_EQ(0,
                      std::memcmp(&tv.levels[0].px[size_t(y * 8 + x) * 4], &clut[size_t(4 * i)], 4))
                << x << "," << y;
        }
    // The sprite, DECAL, drew the texels themselves; the history's source is the texel.
    PixelHistory h;
    ASSERT_TRUE(in->history(0, 0, 5, 6, h));
    ASSERT_EQ(h.steps.size(), 1u);
    expect_rgba(h.steps[0].src, 16 * 11, 255 - 11, 7, 0x80, "texel (5, 6): index 11");
}

// Frames that differ: each moves a textured sprite over a clear and uploads a new
// texture row, so a start taken at the wrong frame shows.
std::vector<std::vector<Packet>> moving(int frames) {
    std::vector<std::vector<Packet>> out;
    const uint64_t tex0 =
        96 | 1ull << 14 | uint64_t(ps2sim::kPsmCT32) << 20 | 3ull << 26 | 3ull << 30 | 1ull << 34;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> row(8 * 4);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(n * 37 + int(i) * 11);
        out.push_back({setup(), sprite(kSprite, 0, 0, 64, 32, 0x100, rgba(n, 2 * n, 3, 0x80)),
                       gstest::image_packet(ps2sim::kPsmCT32, 96, 1, 0, n % 8, 8, 1, row),
                       ad_packet({{kTex0, tex0},
                                  {kPrim, kSprite | kTme | kFst},
                                  {kRgbaq, rgba(0x80, 0x80, 0x80, 0x80)},
                                  {kUv, 0},
                                  {kXyz2, xyz(16 * (n % 40), 16 * 3, 0x200)},
                                  {kUv, uint64_t(16 * 8) | uint64_t(16 * 8) << 16},
                                  {kXyz2, xyz(16 * (n % 40 + 16), 16 * 19, 0x200)}})});
    }
    return out;
}

// Every frame, asked in an order that makes the inspector start from keyframes (and from
// its own snapshots without them), shows the same events, pictures and memory.
TEST(Inspect, KeyframesStartFramesAsAReplayFromTheStartDoes) {
    const auto frames = moving(12);
    const std::string plain = record("inspect_plain.rec", frames);
    const std::string keyed = record("inspect_keyed.rec", frames, ps2sim::KeyframeBudget{0, 0});
    std::ifstream a(plain, std::ios::binary | std::ios::ate),
        b(keyed, std::ios::binary | std::ios::ate);
    EXPECT_GT(b.tellg(), a.tellg()) << "keyframes written";
    auto p = open(plain);
    auto k = open(keyed);
    ASSERT_TRUE(p && k);
    ASSERT_EQ(k->frames(), 13);
    for (int n : {11, 3, 12, 7, 0, 8, 1, 10}) {
        ps2sim::FrameEvents fp, fk;
        ASSERT_TRUE(p->events(n, fp));
        ASSERT_TRUE(k->events(n, fk));
        EXPECT_EQ(fp.events.size(), fk.events.size()) << n;
        EXPECT_EQ(fp.draws.size(), fk.draws.size()) << n;
        EXPECT_EQ(fp.warnings, fk.warnings) << n;
        ps2sim::Rgba mp, mk;
        for (int draw : {-1, 0, 1, 9}) {
            ASSERT_TRUE(p->memory(n, draw, BufferRef{0, 1, ps2sim::kPsmCT32}, 0, 0, 64, 32, mp));
            ASSERT_TRUE(k->memory(n, draw, BufferRef{0, 1, ps2sim::kPsmCT32}, 0, 0, 64, 32, mk));
            EXPECT_EQ(mp.px, mk.px) << "frame " << n << " draw " << draw;
        }
        if (n >= 1) {
            ASSERT_TRUE(p->picture(n, mp));
            ASSERT_TRUE(k->picture(n, mk));
            EXPECT_EQ(mp.px, mk.px) << "picture " << n;
        }
    }
    // A replay passes over the keyframes: the same pictures as from the plain file.
    std::vector<std::vector<uint8_t>> pictures;
    for (const std::string &f : {plain, keyed}) {
        ps2sim::Gs gs;
        size_t i = 0;
        std::string err;
        ASSERT_TRUE(ps2sim::replay(
            f, gs,
            [&](const ps2sim::GsModel &m, uint64_t) {
                if (f == plain)
                    pictures.push_back(m.frame().rgb);
                else
                    EXPECT_EQ(m.frame().rgb, pictures.at(i++));
            },
            &err))
            << err;
        EXPECT_EQ(i, f == plain ? 0u : pictures.size());
    }

    // A keyframe that does not inflate to a sound state: that frame is an error, not a crash.
    std::ifstream in(keyed, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t key = bytes.rfind(std::string("VK", 2));
    ASSERT_NE(key, std::string::npos);
    const std::string damaged = scratch() + "inspect_badkey.rec";
    std::string bad = bytes;
    for (size_t i = key + 20; i < key + 40; ++i)
        bad[i] = char(bad[i] ^ 0x5A);
    std::ofstream(damaged, std::ios::binary) << bad;
    auto d = open(damaged);
    ASSERT_TRUE(d);
    ps2sim::FrameEvents fe;
    std::string err;
    EXPECT_FALSE(d->events(12, fe, &err));
    EXPECT_NE(err.find("did not load"), std::string::npos) << err;
    // A keyframe anywhere but right after a blank (here before the first record, after
    // the initial state): the file is refused.
    uint32_t state_len;
    std::memcpy(&state_len, bytes.data() + 12, 4);
    bad = bytes;
    bad.insert(16 + state_len, bytes.substr(key + 1, 9));
    std::ofstream(damaged, std::ios::binary) << bad;
    EXPECT_FALSE(Inspector::open(damaged, &err));
    EXPECT_NE(err.find("not at a frame's start"), std::string::npos) << err;
}

// Keyframes go where the drawing since the last one reaches the budget, counted the same on
// every run: two recordings of the same frames are the same bytes, and frames that draw
// little take keyframes less often than frames that draw much.
TEST(Inspect, KeyframesFollowTheDrawingNotTheClock) {
    // n frames of four sprites of w x h pixels each.
    auto frames_of = [](int w, int h, int n) {
        std::vector<std::vector<Packet>> frames;
        for (int i = 0; i < n; ++i) {
            frames.push_back({setup()});
            for (int k = 0; k < 4; ++k)
                frames.back().push_back(sprite(kSprite, 0, 0, w, h, uint32_t(i), rgba(i, k, 3, 4)));
        }
        return frames;
    };
    // A frame of large sprites does 4 x (64 + 2,048) = 8,448 of drawing and records some
    // 500 bytes: a keyframe every second frame. Small ones do 4 x (64 + 4): twelve of their
    // frames stay under the budget.
    const ps2sim::KeyframeBudget budget{16000, 0};
    auto bytes = [](const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    auto keyframes = [&](const std::string &path) {
        auto in = open(path);
        return in ? in->keyframes() : -1;
    };
    const std::string a = record("inspect_work_a.rec", frames_of(64, 32, 24), budget);
    const std::string b = record("inspect_work_b.rec", frames_of(64, 32, 24), budget);
    const std::string c = record("inspect_work_c.rec", frames_of(1, 1, 12), budget);
    EXPECT_EQ(bytes(a), bytes(b));
    EXPECT_EQ(keyframes(a), 12);
    EXPECT_EQ(keyframes(c), 0);
}

// Warnings the inspector gives for a frame are the run's: memory written before a
// snapshot or keyframe (a texture of zeros here) still counts as written, and memory
// nothing wrote is still told.
TEST(Inspect, NeverWrittenWarningsAreTheRunsAfterASnapshot) {
    const uint64_t zeros_tex0 =
        96 | 1ull << 14 | uint64_t(ps2sim::kPsmCT32) << 20 | 3ull << 26 | 3ull << 30 | 1ull << 34;
    const uint64_t never_tex0 =
        640 | 1ull << 14 | uint64_t(ps2sim::kPsmCT32) << 20 | 3ull << 26 | 3ull << 30 | 1ull << 34;
    auto textured = [](uint64_t tex0) {
        return ad_packet({{kTex0, tex0},
                          {0x3F, 0}, // TEXFLUSH: each frame's mistakes are told again
                          {kPrim, kSprite | kTme | kFst},
                          {kUv, 0},
                          {kXyz2, xyz(0, 0, 0)},
                          {kUv, uint64_t(16 * 8) | uint64_t(16 * 8) << 16},
                          {kXyz2, xyz(16 * 8, 16 * 8, 0)}});
    };
    std::vector<std::vector<Packet>> frames = {
        {setup(), gstest::image_packet(ps2sim::kPsmCT32, 96, 1, 0, 0, 8, 8,
                                       std::vector<uint8_t>(8 * 8 * 4, 0))}};
    for (int n = 1; n < 8; ++n)
        frames.push_back({textured(zeros_tex0)});
    frames.back().push_back(textured(never_tex0));
    // What a watched replay from the start warns about, frame by frame.
    std::vector<int> run;
    {
        ps2sim::Gs gs;
        ps2sim::Warnings w;
        w.set_sink([&](const char *kind, const std::string &) {
            if (std::string(kind) == "never-written") ++run.back();
        });
        gs.set_watcher(&w);
        run.push_back(0);
        for (const auto &f : frames) {
            for (const Packet &p : f)
                gs.packet(p.bytes());
            gs.vblank();
            w.vblank();
            run.push_back(0);
        }
    }
    ASSERT_EQ(run[7], 1) << "the texture nothing wrote";
    ASSERT_EQ(run[6], 0) << "the texture of zeros";
    for (const auto &budget : {kNoKeyframes, ps2sim::KeyframeBudget{0, 0}}) {
        auto in = open(record("inspect_never.rec", frames, budget));
        ASSERT_TRUE(in);
        for (int n : {5, 7, 2, 6, 1, 3}) {
            ps2sim::FrameEvents fe;
            ASSERT_TRUE(in->events(n, fe));
            int never = 0;
            for (const ps2sim::Event &e : fe.events)
                never += e.kind == ps2sim::EventKind::warning && e.name == "never-written";
            EXPECT_EQ(never, run[size_t(n)]) << "frame " << n << ", keyframes " << budget.work;
        }
    }
}

// A vertex shows the texture coordinates its draw took: S, T, Q for an STQ draw though UV
// was written before it, U, V for a UV draw though ST was.
TEST(Inspect, VerticesShowTheCoordinatesTheirDrawUsed) {
    const uint64_t tex0 =
        96 | 1ull << 14 | uint64_t(ps2sim::kPsmCT32) << 20 | 3ull << 26 | 3ull << 30 | 1ull << 34;
    auto st = [](float s, float t) {
        uint32_t a, b;
        std::memcpy(&a, &s, 4);
        std::memcpy(&b, &t, 4);
        return uint64_t(a) | uint64_t(b) << 32;
    };
    const std::vector<Packet> f = {
        setup(), ad_packet({{kTex0, tex0},
                            {kUv, uint64_t(16 * 5) | uint64_t(16 * 6) << 16},
                            {kPrim, kSprite | kTme},
                            {kRgbaq, rgba(0x80, 0x80, 0x80, 0x80) | uint64_t(0x3F800000) << 32},
                            {0x02, st(0.25f, 0.5f)},
                            {kXyz2, xyz(0, 0, 0)},
                            {0x02, st(0.75f, 1.0f)},
                            {kXyz2, xyz(16 * 8, 16 * 8, 0)},
                            {kPrim, kSprite | kTme | kFst},
                            {0x02, st(9.0f, 9.0f)},
                            {kUv, uint64_t(16 * 1) | uint64_t(16 * 2) << 16},
                            {kXyz2, xyz(0, 0, 0)},
                            {kUv, uint64_t(16 * 3) | uint64_t(16 * 4) << 16},
                            {kXyz2, xyz(16 * 8, 16 * 8, 0)}})};
    auto in = open(record("inspect_coords.rec", {f}));
    ASSERT_TRUE(in);
    ps2sim::FrameEvents fe;
    ASSERT_TRUE(in->events(0, fe));
    ASSERT_EQ(fe.draws.size(), 2u);
    const ps2sim::DrawInfo &stq = fe.draws[0], &uv = fe.draws[1];
    EXPECT_FALSE(stq.fst);
    EXPECT_TRUE(uv.fst);
    EXPECT_EQ(stq.vertices[0].s, 0.25f);
    EXPECT_EQ(stq.vertices[1].t, 1.0f);
    EXPECT_EQ(uv.vertices[1].u, 3.0);
    EXPECT_EQ(uv.vertices[1].v, 4.0);
    const std::string js = Inspector::json(stq), ju = Inspector::json(uv);
    EXPECT_NE(js.find("\"s\":0.25,\"t\":0.5,\"q\":1"), std::string::npos) << js;
    EXPECT_EQ(js.find("\"u\":"), std::string::npos) << js;
    EXPECT_NE(js.find("\"coordinates\":\"STQ\""), std::string::npos) << js;
    EXPECT_NE(ju.find("\"u\":1,\"v\":2"), std::string::npos) << ju;
    EXPECT_EQ(ju.find("\"s\":"), std::string::npos) << ju;
    EXPECT_NE(ju.find("\"coordinates\":\"UV\""), std::string::npos) << ju;
}

} // namespace
