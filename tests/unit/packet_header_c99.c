/* The packet helpers' header compiles as strict C99; the test builds a packet through it. */
#include "ps2gs_packet.h"

int packet_header_c99_sprite(uint64_t *storage, unsigned qwords) {
    ps2_gs_packet p;
    if (ps2_gs_packet_init(&p, storage, qwords) < 0) return -1;
    ps2_gs_packet_begin(&p);
    ps2_gs_packet_ad(&p, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, PS2_GS_PRIM_ABE));
    ps2_gs_packet_ad(&p, PS2_GS_XYZ2, ps2_gs_make_xyz2(2048.0f, 2048.0f, 0));
    return ps2_gs_packet_end(&p);
}
