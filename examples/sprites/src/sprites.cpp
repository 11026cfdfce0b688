// Textures, their uploads, and the frame of the sprites example.
#include "sprites.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ps2dma.h"
#include "sjoy.h"

namespace sprites {
namespace {

// General register addresses the library does not name.
constexpr int kTest_1 = 0x47, kAlpha_1 = 0x42;

uint64_t fbits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// A+D writes after one PACKED tag; the tag's loop count is filled in at the end.
struct Writer {
    uint64_t *q;
    int n = 0;
    void tag(uint64_t nloop, bool eop, int flg, int nreg, uint64_t regs) {
        q[2 * n] = nloop | uint64_t(eop) << 15 | uint64_t(flg) << 58 | uint64_t(nreg) << 60;
        q[2 * n + 1] = regs;
        ++n;
    }
    void ad(int addr, uint64_t v) {
        q[2 * n] = v;
        q[2 * n + 1] = uint64_t(addr);
        ++n;
    }
};

uint64_t rgbaq(uint32_t rgba, float q = 1.0f) {
    return rgba | fbits(q) << 32;
}
uint64_t xyz(int x16, int y16, uint32_t z) {
    return uint64_t(uint16_t(x16)) | uint64_t(uint16_t(y16)) << 16 | uint64_t(z) << 32;
}
uint64_t uv(int u16, int v16) {
    return uint64_t(u16 & 0x3FFF) | uint64_t(v16 & 0x3FFF) << 16;
}

// One IMAGE transfer of w x h texels (packed 4, 8 or 32 bits a texel) to (tbp, tbw, psm).
template <class Texel>
void upload(Writer &w, int tbp, int tbw, int psm, int width, int height, int bits, Texel texel,
            bool last) {
    w.tag(4, false, 0, 1, 0xE);
    w.ad(0x50, uint64_t(tbp) << 32 | uint64_t(tbw) << 48 | uint64_t(psm) << 56); // BITBLTBUF
    w.ad(0x51, 0);                                                               // TRXPOS
    w.ad(0x52, uint64_t(width) | uint64_t(height) << 32);                        // TRXREG
    w.ad(0x53, 0);                                                               // host to local
    const int bytes = width * height * bits / 8, qwords = (bytes + 15) / 16;
    w.tag(uint64_t(qwords), last, 2, 0, 0);
    auto *out = reinterpret_cast<uint8_t *>(w.q + 2 * w.n);
    std::memset(out, 0, size_t(qwords) * 16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = texel(x, y);
            const int i = y * width + x;
            if (bits == 32)
                std::memcpy(out + 4 * i, &v, 4);
            else if (bits == 8)
                out[i] = uint8_t(v);
            else
                out[i / 2] |= uint8_t((v & 15) << (4 * (i & 1))); // low nibble first
        }
    w.n += qwords;
}

// 5 x 7 glyphs, bit 4 leftmost.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
};

// Whether pixel (x, y) of character c's 8 x 8 cell is inked (glyph at column 1, row 0).
bool ink(char c, int x, int y) {
    for (const Glyph &g : kGlyphs)
        if (g.c == c) return x >= 1 && x <= 5 && y < 7 && (g.rows[y] >> (5 - x)) & 1;
    return false;
}

// Triangle wave 0..255..0 over 256 steps.
int tri(int t) {
    t &= 255;
    return t < 128 ? 2 * t : 511 - 2 * t;
}

// Text: 8 x 8 cells drawn 16 x 16, one sprite a character, tinted (0x80 = white).
void text(Writer &w, int ox, int oy, int x, int y, const char *s, uint32_t tint) {
    for (; *s; ++s, x += 16) {
        const int cell = *s - 32;
        if (*s == ' ' || cell < 0 || cell >= 128) continue;
        const int u = (cell % 16) * 8, v = (cell / 16) * 8;
        w.ad(PS2_GS_RGBAQ, rgbaq(tint));
        w.ad(PS2_GS_UV, uv(u * 16, v * 16));
        w.ad(PS2_GS_XYZ2, xyz((ox + x) * 16, (oy + y) * 16, 0));
        w.ad(PS2_GS_UV, uv((u + 8) * 16, (v + 8) * 16));
        w.ad(PS2_GS_XYZ2, xyz((ox + x + 16) * 16, (oy + y + 16) * 16, 0));
    }
}

} // namespace

uint64_t tex0(int tbp, int tbw, int psm, int tw, int th, int tcc, int tfx, int cbp, int cld) {
    return uint64_t(tbp) | uint64_t(tbw) << 14 | uint64_t(psm) << 20 | uint64_t(tw) << 26 |
           uint64_t(th) << 30 | uint64_t(tcc) << 34 | uint64_t(tfx) << 35 | uint64_t(cbp) << 37 |
           uint64_t(cld) << 61;
}

uint64_t tex1(int linear) {
    return uint64_t(linear) << 5 | uint64_t(linear) << 6; // MMAG, MMIN
}

uint32_t ball_texel(int x, int y) {
    // Distances in half pixels from the centre; lit from the upper left.
    const int dx = 2 * x - 63, dy = 2 * y - 63;
    const int d2 = dx * dx + dy * dy;
    if (d2 >= 62 * 62) return 0;
    const int lx = dx + 24, ly = dy + 24;
    const int shade = std::max(0, 255 - (lx * lx + ly * ly) / 24);
    const uint32_t r = uint32_t(std::min(255, 60 + shade)),
                   g = uint32_t(std::min(255, 20 + shade * 3 / 4));
    const uint32_t b = uint32_t(shade / 3);
    const uint32_t a = d2 >= 58 * 58 ? 0x40 : 0x80; // a softer rim
    return r | g << 8 | b << 16 | a << 24;
}

int tile_index(int x, int y) {
    return ((x * 2) ^ (y * 4)) & 255;
}

uint32_t tile_colour(int e) {
    const uint32_t r = uint32_t(tri(e * 3)), g = uint32_t(tri(e * 3 + 85)),
                   b = uint32_t(tri(e * 3 + 170));
    return r | g << 8 | b << 16 | 0x80u << 24;
}

int font_texel(int x, int y) {
    const char c = char(32 + (y / 8) * 16 + x / 8);
    const int cx = x % 8, cy = y % 8;
    if (ink(c, cx, cy)) return 1;
    return cx > 0 && cy > 0 && ink(c, cx - 1, cy - 1) ? 2 : 0;
}

uint32_t font_colour(int e) {
    return e == 1 ? 0x80FFFFFFu : e == 2 ? 0x60101010u : 0;
}

Vram place(int first_page) {
    Vram v;
    v.ball = first_page * 32;  // 64 x 64 x 4 bytes: 64 blocks
    v.tile = v.ball + 64;      // one 128 x 64 T8 page: 32 blocks
    v.tile_clut = v.tile + 32; // 16 x 16 CT32: 4 blocks
    v.font = v.tile_clut + 32; // the next page: 128 x 64 T4, 16 blocks
    v.font_clut = v.font + 16; // 8 x 2 CT32: 1 block
    return v;
}

int build_uploads(uint64_t *q, const Vram &v) {
    Writer w{q};
    upload(w, v.ball, 1, kPsmCT32, kBallSize, kBallSize, 32, ball_texel, false);
    upload(w, v.tile, kTileW / 64, kPsmT8, kTileW, kTileH, 8, tile_index, false);
    // A 256-entry CSM1 CLUT is a 16 x 16 image with bits 3 and 4 of the entry swapped.
    upload(
        w, v.tile_clut, 1, kPsmCT32, 16, 16, 32,
        [](int x, int y) {
            const int j = y * 16 + x;
            return tile_colour((j & ~0x18) | (j & 8) << 1 | (j & 0x10) >> 1);
        },
        false);
    upload(w, v.font, kFontW / 64, kPsmT4, kFontW, kFontH, 4, font_texel, false);
    upload(
        w, v.font_clut, 1, kPsmCT32, 8, 2, 32, [](int x, int y) { return font_colour(y * 8 + x); },
        false);
    // The texture cache may hold what was there before: flush it before drawing.
    w.tag(1, true, 0, 1, 0xE);
    w.ad(0x3F, 0); // TEXFLUSH
    return w.n;
}

void move_by_pad(int pad, State &s) {
    if (pad & kPadLeft) s.ball_x -= kBallStep;
    if (pad & kPadRight) s.ball_x += kBallStep;
    if (pad & kPadUp) s.ball_y -= kBallStep;
    if (pad & kPadDown) s.ball_y += kBallStep;
    s.ball_x = std::clamp(s.ball_x, 0, 640 - kBallSize);
    s.ball_y = std::clamp(s.ball_y, 0, 480 - kBallSize);
}

int build_frame(uint64_t *q, const Vram &v, const State &s, int cx, int cy) {
    Writer w{q};
    w.tag(0, true, 0, 1, 0xE);              // loop count below
    const int ox = cx - 320, oy = cy - 240; // screen (0, 0) in primitive coordinates
    w.ad(kTest_1, 1ull << 16 | 1ull << 17); // depth ALWAYS
    w.ad(kFogcol, 0x301810);                // the background's colour
    w.ad(kClamp_1, 0);                      // repeat

    // Floor: 8 x 9 cells from x -4..4 and depth 1..10, 1.2 below the eye, 320 pixels from
    // the screen; S and T premultiplied by Q = 1 / depth; fog thickens with depth; the
    // texture scrolls toward the viewer.
    w.ad(kTex0_1, tex0(v.tile, kTileW / 64, kPsmT8, 7, 6, 1, kTfxModulate, v.tile_clut, 1));
    w.ad(kTex1_1, tex1(1));
    const float scroll = float(s.frame % 64) * (1.0f / 32);
    for (int row = 0; row < 9; ++row) {
        ps2_gsreg_prim p{};
        p.PRIM = PS2_GS_PRIM_TRISTRIP;
        p.TME = 1;
        p.FGE = 1;
        w.ad(PS2_GS_PRIM, std::bit_cast<uint64_t>(p));
        for (int col = 0; col <= 8; ++col)
            for (int k = 0; k < 2; ++k) {
                const float x = float(col - 4), z = float(10 - row - k);
                const float qv = 1.0f / z;
                const float sv = float(col) / 4.0f, tv = z / 2.0f + scroll;
                const int fog = std::clamp(int(255 - (z - 2.0f) * 28.0f), 0, 255);
                w.ad(PS2_GS_RGBAQ, rgbaq(0x80808080u, qv));
                w.ad(PS2_GS_ST, fbits(sv * qv) | fbits(tv * qv) << 32);
                const int sx = int((320.0f + 320.0f * x * qv) * 16.0f);
                const int sy = int((200.0f + 384.0f * qv) * 16.0f);
                w.ad(PS2_GS_XYZF2, xyz(ox * 16 + sx, oy * 16 + sy, 1) | uint64_t(fog) << 56);
            }
    }

    // The 8-bit image 1:1, nearest.
    w.ad(kTex0_1, tex0(v.tile, kTileW / 64, kPsmT8, 7, 6, 1, kTfxDecal, v.tile_clut, 0));
    w.ad(kTex1_1, tex1(0));
    ps2_gsreg_prim sp{};
    sp.PRIM = PS2_GS_PRIM_SPRITE;
    sp.TME = 1;
    sp.FST = 1;
    w.ad(PS2_GS_PRIM, std::bit_cast<uint64_t>(sp));
    w.ad(PS2_GS_UV, uv(0, 0));
    w.ad(PS2_GS_XYZ2, xyz((ox + 16) * 16, (oy + 16) * 16, 0));
    w.ad(PS2_GS_UV, uv(kTileW * 16, kTileH * 16));
    w.ad(PS2_GS_XYZ2, xyz((ox + 16 + kTileW) * 16, (oy + 16 + kTileH) * 16, 0));

    // Blended by the texture's alpha from here on: (Cs - Cd) As / 128 + Cd.
    w.ad(kAlpha_1, 0 | 1 << 2 | 0 << 4 | 1 << 6);
    sp.ABE = 1;

    // Text from the 4-bit font, tinted by the vertex colour.
    w.ad(kTex0_1, tex0(v.font, kFontW / 64, kPsmT4, 7, 6, 1, kTfxModulate, v.font_clut, 1));
    w.ad(PS2_GS_PRIM, std::bit_cast<uint64_t>(sp));
    char counter[] = "FRAME 0000";
    for (int i = 0, n = s.frame; i < 4; ++i, n /= 10)
        counter[9 - i] = char('0' + n % 10);
    text(w, ox, oy, 160, 16, "PS2SIM TEXTURES", 0x80808080u);
    text(w, ox, oy, 160, 40, counter, 0x80406080u);
    text(w, ox, oy, 160, 440, "PAD MOVES THE BALL", 0x80808050u);

    // The ball where the pad put it, and its shadow: the same texture darkened.
    w.ad(kTex0_1, tex0(v.ball, 1, kPsmCT32, 6, 6, 1, kTfxModulate, 0, 0));
    w.ad(PS2_GS_PRIM, std::bit_cast<uint64_t>(sp));
    for (int k = 0; k < 2; ++k) {
        const int x = s.ball_x + (k ? 0 : 10), y = s.ball_y + (k ? 0 : 12);
        w.ad(PS2_GS_RGBAQ, rgbaq(k ? 0x80808080u : 0x40000000u));
        w.ad(PS2_GS_UV, uv(0, 0));
        w.ad(PS2_GS_XYZ2, xyz((ox + x) * 16, (oy + y) * 16, 0));
        w.ad(PS2_GS_UV, uv(kBallSize * 16, kBallSize * 16));
        w.ad(PS2_GS_XYZ2, xyz((ox + x + kBallSize) * 16, (oy + y + kBallSize) * 16, 0));
    }
    q[0] |= uint64_t(w.n - 1); // NLOOP: every register write after the tag
    return w.n;
}

namespace {

alignas(16) uint64_t g_upload[kUploadQwords * 2];
alignas(16) uint64_t g_frame[2][kFrameQwords * 2];
alignas(16) ps2_gs_dbuff g_db;
alignas(16) ps2_gs_finish g_finish;

} // namespace

int run() {
    const int fd = ps2_gs_open(-1);
    if (fd < 0) return 1;
    const ps2_gs_gparam *gp = ps2_gs_get_gparam();
    ps2_gs_vc_graphicsmode();
    ps2_gs_reset(0, 0, 0, 0x10000, 0, 0x100);
    const int first_free = ps2_gs_set_dbuff(&g_db, PS2_GS_PSMCT32, gp->width, gp->height,
                                            PS2_GS_ZGREATER, PS2_GS_PSMZ24, 1);
    ps2_gsreg_rgbaq bg{};
    bg.R = 0x10;
    bg.G = 0x18;
    bg.B = 0x30;
    bg.A = 0x80;
    bg.Q = std::bit_cast<uint32_t>(1.0f);
    g_db.clear0.rgbaq = bg;
    g_db.clear1.rgbaq = bg;
    ps2_gs_put_drawenv(&g_db.giftag1);

    // Textures once, before the first frame; the finish event says they are in.
    const Vram vram = place(first_free);
    ps2_dma_start_n(gp->fd_gs, g_upload, build_uploads(g_upload, vram));
    ps2_gs_set_finish(&g_finish);
    ps2_gs_wait_finish(&g_finish);

    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    State st;
    for (int frame = 0;; ++frame) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&g_db, frame);
        sjoy_poll();
        const int pad = sjoy_get_ps2_button(0);
        if (pad & kPadQuit) {
            ps2_gs_vc_unlock();
            break;
        }
        move_by_pad(pad, st);
        st.frame = frame;
        uint64_t *q = g_frame[frame & 1];
        ps2_dma_start_n(gp->fd_gs, q, build_frame(q, vram, st, gp->center_x, gp->center_y));
        ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    ps2_gs_vc_textmode();
    return 0;
}

} // namespace sprites
