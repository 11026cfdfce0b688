// The demo: one Gouraud-shaded, antialiased triangle moved by pad 0, drawn once per
// vertical blank into double-buffered frames.
#pragma once

#include <cstdint>

#include "ps2gs.h"

// The triangle packet: a GIF tag and seven A+D pairs (PRIM, then colour and position of
// each vertex), 8 quadwords.
struct Prim {
    ps2_giftag giftag;
    uint64_t prim, prim_adrs;
    uint64_t rgb0, rgb0_adrs;
    uint64_t v0, v0_adrs;
    uint64_t rgb1, rgb1_adrs;
    uint64_t v1, v1_adrs;
    uint64_t rgb2, rgb2_adrs;
    uint64_t v2, v2_adrs;
};
static_assert(sizeof(Prim) == 8 * 16 && alignof(Prim) == 16);

extern Prim prim;              // the triangle packet, rebuilt every frame
extern int paddata;            // pad word of the current frame
extern ps2_gs_dbuff g_db;      // the two buffers and their packets
extern ps2_gs_finish g_finish; // finish fence of the first clear
extern int g_fd_gs;            // graphics descriptor of the first ps2_gs_open
extern ps2_gs_gparam *m_gp;    // the library's parameter record

// Opens the devices, takes the console, resets the video to 640 x 480 (output off), sets
// up the double buffer, clears buffer A and waits until that is drawn.
void init_all();
// Moves the displacements by the direction bits of pad word pad: 16 pixels per bit.
void move_by_pad(int pad, int &x, int &y);
// Fills the triangle packet for displacements x, y around the centre in gp.
void build_prim(Prim &p, int x, int y, const ps2_gs_gparam &gp);
// One frame's drawing: moves x, y by pad, rebuilds prim and starts its transfer.
void draw_frame(int pad, int &x, int &y);
// The program: start-up, one frame per vertical blank until the quit bit, shutdown.
// Returns 0.
int demo_main();
