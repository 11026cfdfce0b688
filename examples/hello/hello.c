/* hello.c: a green square sweeping across a dark red screen; button 8 quits. */
#include <stdio.h>

#include <ps2gs.h>
#include <ps2gs_packet.h>
#include <sjoy.h>

static ps2_gs_dbuff db; /* static: zero-filled and 16-byte aligned */
static ps2_gs_finish fin;
static uint64_t PS2_QWALIGN box_qw[2 * 8]; /* the square's packet: 8 quadwords */
static ps2_gs_packet box;

/* A 64 x 64 sprite centred on primitive pixel (cx, cy). */
static void build_box(int cx, int cy) {
    ps2_gs_packet_clear(&box);
    ps2_gs_packet_begin(&box);
    ps2_gs_packet_ad(&box, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, 0));
    ps2_gs_packet_ad(&box, PS2_GS_RGBAQ, ps2_gs_make_rgbaq(0, 0xc0, 0, 0x80, 1.0f));
    ps2_gs_packet_ad(&box, PS2_GS_XYZ2, ps2_gs_make_xyz2(cx - 32, cy - 32, 0));
    ps2_gs_packet_ad(&box, PS2_GS_XYZ2, ps2_gs_make_xyz2(cx + 32, cy + 32, 0));
    ps2_gs_packet_end(&box);
}

int main(int argc, char **argv) {
    ps2_gs_gparam *gp;
    int frame, x = 0, dx = 4;

    (void)argc;

    if (ps2_gs_open(-1) < 0) { /* no console here: say what to do */
        fprintf(stderr,
                "hello: no PS2 graphics device; on a PC run it in the virtual "
                "console: ps2sim -- %s\n",
                argv[0]);
        return 1;
    }
    ps2_gs_vc_graphicsmode();
    /* 640 x 480 at 60 Hz, output off */
    ps2_gs_reset(PS2_GS_RESET_VIDEO, PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_640X480,
                 PS2_GS_60HZ);
    gp = ps2_gs_get_gparam();
    ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, gp->width, gp->height, 0, PS2_GS_PSMZ24, 1);
    db.clear0.rgbaq.R = db.clear1.rgbaq.R = 0x40; /* the clear colour */
    ps2_gs_put_drawenv(&db.giftag1);
    ps2_gs_set_finish(&fin);
    ps2_gs_wait_finish(&fin);
    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_packet_init(&box, box_qw, 8);

    for (frame = 0;; frame++) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&db, frame);
        sjoy_poll();
        if (sjoy_get_ps2_button(0) & SJOY_BUTTON(8)) break;
        x += dx;
        if (x < -200 || x > 200) dx = -dx;
        build_box(gp->center_x + x, gp->center_y);
        ps2_gs_packet_send(&box);
        ps2_gs_sync_v(0); /* box is rewritten only after this */
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    return 0; /* text mode comes back at exit */
}
