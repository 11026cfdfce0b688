/* A program with mistakes the virtual console warns about: every frame a write to an
 * address no register has, a sprite drawn around the GS's centre 2048 after XYOFFSET was
 * set to 0 (outside the drawing area), and a texture read from local memory nothing wrote.
 * Ends by itself after ten frames. */
#include <ps2gs.h>
#include <ps2gs_packet.h>

static ps2_gs_dbuff db;
static uint64_t PS2_QWALIGN store[2 * 16];

int main(void) {
    ps2_gs_packet p;
    int frame;

    if (ps2_gs_open(-1) < 0) return 1;
    ps2_gs_vc_graphicsmode();
    ps2_gs_reset(0, 0, 0, 0x10000, 0, 0x100);
    ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, 640, 480, 0, PS2_GS_PSMZ24, 1);
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_packet_init(&p, store, 16);
    for (frame = 0; frame < 10; frame++) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&db, frame);
        ps2_gs_packet_clear(&p);
        ps2_gs_packet_ad(&p, 0x7f, 1);
        ps2_gs_packet_ad(&p, PS2_GS_XYOFFSET_1, 0);
        ps2_gs_packet_ad(&p, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, 0));
        ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(2058, 2058, 0));
        ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(2122, 2122, 0));
        /* 16 x 16 CT32 at block 16000, past the frame and depth buffers, never uploaded. */
        ps2_gs_packet_ad(&p, PS2_GS_TEX0_1,
                         16000u | 1u << 14 | 4ull << 26 | 4ull << 30 | 1ull << 35);
        ps2_gs_packet_ad(&p, PS2_GS_PRIM,
                         ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, PS2_GS_PRIM_TME | PS2_GS_PRIM_FST));
        ps2_gs_packet_ad(&p, PS2_GS_UV, ps2_gs_make_uv(0, 0));
        ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(10, 10, 0));
        ps2_gs_packet_ad(&p, PS2_GS_UV, ps2_gs_make_uv(16, 16));
        ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(26, 26, 0));
        ps2_gs_packet_send(&p);
        ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
    }
    return 0;
}
