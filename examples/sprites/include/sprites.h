// The sprites example: textures uploaded with IMAGE transfers and drawn the ways programs
// use most. An 8-bit image with a 256-colour CLUT as a sprite; a 32-bit ball blended over
// the picture by its own alpha, moved by pad 0; a perspective-correct, bilinear-filtered
// floor mesh that scrolls and fades into fog; and lines of text from a 4-bit font.
// Double buffered at 640 x 480; button 8 quits.
#pragma once

#include <cstdint>

#include "ps2gs.h"
#include "ps2gs_packet.h"

namespace sprites {

// ---- Textures, made at start-up.

constexpr int kBallSize = 64;            // 32-bit: a lit ball, alpha 0 around it
constexpr int kTileW = 128, kTileH = 64; // 8-bit indices into a 256-colour CLUT
constexpr int kFontW = 128, kFontH = 64; // 4-bit: 16 x 8 cells of 8 x 8, ASCII 32 up
uint32_t ball_texel(int x, int y);       // RGBA, alpha 0x80 = opaque
int tile_index(int x, int y);
uint32_t tile_colour(int entry);
int font_texel(int x, int y); // 0 clear, 1 ink, 2 shadow
uint32_t font_colour(int entry);

// Where they live: block numbers from the first free block after the frame and depth
// buffers.
struct Vram {
    uint32_t ball, tile, tile_clut, font, font_clut;
};
Vram place(uint32_t first_block);

// The start-up packet: every texture and CLUT as an IMAGE transfer. Returns its quadwords.
constexpr int kUploadQwords =
    PS2_GS_IMAGE_QWORDS(32, kBallSize, kBallSize) + PS2_GS_IMAGE_QWORDS(8, kTileW, kTileH) +
    PS2_GS_IMAGE_QWORDS(32, 16, 16) + PS2_GS_IMAGE_QWORDS(4, kFontW, kFontH) +
    PS2_GS_IMAGE_QWORDS(32, 8, 2);
int build_uploads(uint64_t *q, const Vram &v);

// ---- The frame.

struct State {
    int ball_x = 440, ball_y = 96; // top-left corner of the ball on the screen, pixels
    int frame = 0;
};
constexpr int kBallStep = 4; // pixels per frame a direction is held

// Pad bits read (pad word of sjoy_get_ps2_button).
constexpr int kPadQuit = 0x0100;
constexpr int kPadLeft = 0x0400;
constexpr int kPadDown = 0x0800;
constexpr int kPadUp = 0x1000;
constexpr int kPadRight = 0x2000;
void move_by_pad(int pad, State &s);

// The frame's drawing as one A+D packet (a GIF tag and its register writes) for screen
// centre (cx, cy). Returns its quadwords.
constexpr int kFrameQwords = 1024;
int build_frame(uint64_t *q, const Vram &v, const State &s, int cx, int cy);

// Start-up, one frame per vertical blank until the quit bit, the console back to text
// mode. Returns 0, or 1 when the graphics device does not open.
int run();

} // namespace sprites
