/* A program with mistakes the virtual console warns about: every frame a write to an
 * address no register has, and a sprite placed as if window pixels were primitive
 * coordinates (outside the drawing area). Ends by itself after ten frames. */
#include <ps2gs.h>
#include <ps2gs_packet.h>

static ps2_gs_dbuff db;
static uint64_t PS2_QWALIGN store[2 * 8];

int main(void) {
    ps2_gs_packet p;
    int frame;

    if (ps2_gs_open(-1) < 0) return 1;
    ps2_gs_vc_graphicsmode();
    ps2_gs_reset(0, 0, 0, 0x10000, 0, 0x100);
    ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, 640, 480, 0, PS2_GS_PSMZ24, 1);
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_packet_init(&p, store, 8);
    for (frame = 0; frame < 10; frame++) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&db, frame);
        ps2_gs_packet_clear(&p);
        ps2_gs_packet_ad(&p, 0x7f, 1);
        ps2_gs_packet_ad(&p, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, 0));
        ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(10, 10, 0));
        ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(74, 74, 0));
        ps2_gs_packet_send(&p);
        ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
    }
    return 0;
}
