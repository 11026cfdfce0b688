// Textures, their uploads, and the frame of the sprites example.
#include "sprites.h"

#include <algorithm>
#include <bit>

#include "ps2dma.h"
#include "ps2gs_packet.h"
#include "sjoy.h"

namespace sprites {
namespace {

// A colour 0xAABBGGRR as RGBAQ.
uint64_t colour(uint32_t rgba, float q = 1.0f) {
    return ps2_gs_make_rgbaq(int(rgba & 0xFF), int(rgba >> 8 & 0xFF), int(rgba >> 16 & 0xFF),
                             int(rgba >> 24), q);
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
void text(ps2_gs_packet *p, int ox, int oy, int x, int y, const char *s, uint32_t tint) {
    for (; *s; ++s, x += 16) {
        const int cell = *s - 32;
        if (*s == ' ' || cell < 0 || cell >= 128) continue;
        const float u = float((cell % 16) * 8), v = float((cell / 16) * 8);
        ps2_gs_packet_ad(p, PS2_GS_RGBAQ, colour(tint));
        ps2_gs_packet_ad(p, PS2_GS_UV, ps2_gs_make_uv(u, v));
        ps2_gs_packet_ad(p, PS2_GS_XYZ2, ps2_gs_make_xyz2(float(ox + x), float(oy + y), 0));
        ps2_gs_packet_ad(p, PS2_GS_UV, ps2_gs_make_uv(u + 8, v + 8));
        ps2_gs_packet_ad(p, PS2_GS_XYZ2,
                         ps2_gs_make_xyz2(float(ox + x + 16), float(oy + y + 16), 0));
    }
}

// TEX1 with both filters nearest (0) or bilinear (1), no mipmaps.
uint64_t tex1(int linear) {
    return ps2_gs_make_tex1(0, 0, linear, linear, 0, 0, 0);
}

} // namespace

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

Vram place(uint32_t first_block) {
    Vram v;
    v.ball = first_block;      // 64 x 64 x 4 bytes: 64 blocks
    v.tile = v.ball + 64;      // one 128 x 64 T8 page: 32 blocks
    v.tile_clut = v.tile + 32; // 16 x 16 CT32: 4 blocks
    v.font = v.tile_clut + 32; // the next page: 128 x 64 T4, 16 blocks
    v.font_clut = v.font + 16; // 8 x 2 CT32: 1 block
    return v;
}

namespace {

// The textures as their uploads take them: rows top first, 4-bit texels two a byte with
// the left one in the low nibble.
uint32_t g_ball[kBallSize * kBallSize];
uint8_t g_tile[kTileW * kTileH];
uint32_t g_tile_clut[256];
uint8_t g_font[kFontW * kFontH / 2];
uint32_t g_font_clut[16];

void make_textures() {
    for (int y = 0; y < kBallSize; ++y)
        for (int x = 0; x < kBallSize; ++x)
            g_ball[y * kBallSize + x] = ball_texel(x, y);
    for (int y = 0; y < kTileH; ++y)
        for (int x = 0; x < kTileW; ++x)
            g_tile[y * kTileW + x] = uint8_t(tile_index(x, y));
    for (int e = 0; e < 256; ++e)
        g_tile_clut[e] = tile_colour(e);
    for (int i = 0; i < kFontW * kFontH; ++i) {
        const int t = font_texel(i % kFontW, i / kFontW);
        g_font[i / 2] = uint8_t(i & 1 ? g_font[i / 2] | t << 4 : t);
    }
    for (int e = 0; e < 16; ++e)
        g_font_clut[e] = font_colour(e);
}

} // namespace

int build_uploads(uint64_t *q, const Vram &v) {
    make_textures();
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, q, kUploadQwords);
    ps2_gs_packet_image(&p, g_ball, v.ball, 1, PS2_GS_PSMCT32, 0, 0, kBallSize, kBallSize);
    ps2_gs_packet_image(&p, g_tile, v.tile, kTileW / 64, PS2_GS_PSMT8, 0, 0, kTileW, kTileH);
    // The table in natural order; the helper stores it as CSM1 reads a 256-entry one.
    ps2_gs_packet_clut(&p, g_tile_clut, 256, PS2_GS_PSMCT32, v.tile_clut);
    ps2_gs_packet_image(&p, g_font, v.font, kFontW / 64, PS2_GS_PSMT4, 0, 0, kFontW, kFontH);
    ps2_gs_packet_clut(&p, g_font_clut, 16, PS2_GS_PSMCT32, v.font_clut);
    return ps2_gs_packet_end(&p);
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
    ps2_gs_packet pk;
    ps2_gs_packet *p = &pk;
    ps2_gs_packet_init(p, q, kFrameQwords);
    ps2_gs_packet_begin(p);
    const int ox = cx - 320, oy = cy - 240; // screen (0, 0) in primitive coordinates
    ps2_gs_packet_ad(p, PS2_GS_TEST_1, ps2_gs_make_test(0, 0, 0, 0, 0, 0, 1, PS2_GS_ZALWAYS));
    ps2_gs_packet_ad(p, PS2_GS_FOGCOL, 0x301810); // the background's colour
    ps2_gs_packet_ad(p, PS2_GS_CLAMP_1, ps2_gs_make_clamp(0, 0, 0, 0, 0, 0)); // repeat

    // Floor: 8 x 9 cells from x -4..4 and depth 1..10, 1.2 below the eye, 320 pixels from
    // the screen; Q = 1 / depth, so S and T are perspective-correct; fog thickens with
    // depth; the texture scrolls toward the viewer. The CLUT is loaded here, once a frame.
    ps2_gs_packet_ad(p, PS2_GS_TEX0_1,
                     ps2_gs_make_tex0_clut(v.tile, kTileW / 64, PS2_GS_PSMT8, 7, 6, 1,
                                           PS2_GS_TFX_MODULATE, v.tile_clut, PS2_GS_PSMCT32,
                                           PS2_GS_CSM1, 0, PS2_GS_CLD_LOAD));
    ps2_gs_packet_ad(p, PS2_GS_TEX1_1, tex1(1));
    const float scroll = float(s.frame % 64) * (1.0f / 32);
    for (int row = 0; row < 9; ++row) {
        ps2_gs_packet_ad(p, PS2_GS_PRIM,
                         ps2_gs_make_prim(PS2_GS_PRIM_TRISTRIP, PS2_GS_PRIM_TME | PS2_GS_PRIM_FGE));
        for (int col = 0; col <= 8; ++col)
            for (int k = 0; k < 2; ++k) {
                const float x = float(col - 4), z = float(10 - row - k);
                const float qv = 1.0f / z;
                const float sv = float(col) / 4.0f, tv = z / 2.0f + scroll;
                const int fog = std::clamp(int(255 - (z - 2.0f) * 28.0f), 0, 255);
                ps2_gs_packet_ad(p, PS2_GS_RGBAQ, colour(0x80808080u, qv));
                ps2_gs_packet_ad(p, PS2_GS_ST, ps2_gs_make_st_divw(sv, tv, qv));
                const int sx = int((320.0f + 320.0f * x * qv) * 16.0f);
                const int sy = int((200.0f + 384.0f * qv) * 16.0f);
                ps2_gs_packet_ad(p, PS2_GS_XYZF2,
                                 ps2_gs_make_xyzf2_16(ox * 16 + sx, oy * 16 + sy, 1, fog));
            }
    }

    // The 8-bit image 1:1, nearest; the CLUT buffer still holds its table.
    ps2_gs_packet_ad(p, PS2_GS_TEX0_1,
                     ps2_gs_make_tex0_clut(v.tile, kTileW / 64, PS2_GS_PSMT8, 7, 6, 1,
                                           PS2_GS_TFX_DECAL, v.tile_clut, PS2_GS_PSMCT32,
                                           PS2_GS_CSM1, 0, PS2_GS_CLD_KEEP));
    ps2_gs_packet_ad(p, PS2_GS_TEX1_1, tex1(0));
    unsigned sprite = PS2_GS_PRIM_TME | PS2_GS_PRIM_FST;
    ps2_gs_packet_ad(p, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, sprite));
    ps2_gs_packet_ad(p, PS2_GS_UV, ps2_gs_make_uv(0, 0));
    ps2_gs_packet_ad(p, PS2_GS_XYZ2, ps2_gs_make_xyz2(float(ox + 16), float(oy + 16), 0));
    ps2_gs_packet_ad(p, PS2_GS_UV, ps2_gs_make_uv(kTileW, kTileH));
    ps2_gs_packet_ad(p, PS2_GS_XYZ2,
                     ps2_gs_make_xyz2(float(ox + 16 + kTileW), float(oy + 16 + kTileH), 0));

    // Blended by the texture's alpha from here on: (Cs - Cd) As / 128 + Cd.
    ps2_gs_packet_ad(
        p, PS2_GS_ALPHA_1,
        ps2_gs_make_alpha(PS2_GS_BLEND_CS, PS2_GS_BLEND_CD, PS2_GS_BLEND_AS, PS2_GS_BLEND_CD, 0));
    sprite |= PS2_GS_PRIM_ABE;

    // Text from the 4-bit font, tinted by the vertex colour. The counter is the program's
    // own frame number, from 0; a frame is shown in the next one, after start-up's blank
    // frame, so ps2sim's picture n shows frame n - 3.
    ps2_gs_packet_ad(p, PS2_GS_TEX0_1,
                     ps2_gs_make_tex0_clut(v.font, kFontW / 64, PS2_GS_PSMT4, 7, 6, 1,
                                           PS2_GS_TFX_MODULATE, v.font_clut, PS2_GS_PSMCT32,
                                           PS2_GS_CSM1, 0, PS2_GS_CLD_LOAD));
    ps2_gs_packet_ad(p, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, sprite));
    char counter[] = "FRAME 0000";
    for (int i = 0, n = s.frame; i < 4; ++i, n /= 10)
        counter[9 - i] = char('0' + n % 10);
    text(p, ox, oy, 160, 16, "PS2SIM TEXTURES", 0x80808080u);
    text(p, ox, oy, 160, 40, counter, 0x80406080u);
    text(p, ox, oy, 160, 440, "PAD MOVES THE BALL", 0x80808050u);

    // The ball where the pad put it, and its shadow: the same texture darkened.
    ps2_gs_packet_ad(p, PS2_GS_TEX0_1,
                     ps2_gs_make_tex0(v.ball, 1, PS2_GS_PSMCT32, 6, 6, 1, PS2_GS_TFX_MODULATE));
    ps2_gs_packet_ad(p, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, sprite));
    for (int k = 0; k < 2; ++k) {
        const int x = s.ball_x + (k ? 0 : 10), y = s.ball_y + (k ? 0 : 12);
        ps2_gs_packet_ad(p, PS2_GS_RGBAQ, colour(k ? 0x80808080u : 0x40000000u));
        ps2_gs_packet_ad(p, PS2_GS_UV, ps2_gs_make_uv(0, 0));
        ps2_gs_packet_ad(p, PS2_GS_XYZ2, ps2_gs_make_xyz2(float(ox + x), float(oy + y), 0));
        ps2_gs_packet_ad(p, PS2_GS_UV, ps2_gs_make_uv(kBallSize, kBallSize));
        ps2_gs_packet_ad(p, PS2_GS_XYZ2,
                         ps2_gs_make_xyz2(float(ox + x + kBallSize), float(oy + y + kBallSize), 0));
    }
    return ps2_gs_packet_end(p);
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
    ps2_gs_reset(PS2_GS_RESET_VIDEO, PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_640X480,
                 PS2_GS_60HZ);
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
    const Vram vram = place(ps2_gs_page_block(first_free));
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
