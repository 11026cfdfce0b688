/* shapes.c: the guide's second program. Flat and Gouraud triangles, a line strip,
 * translucent sprites and a textured one, built with the packet helpers; the pad's
 * directions move the Gouraud triangle, button 8 quits. */
#include <stdio.h>

#include <ps2gs.h>
#include <ps2gs_packet.h>
#include <sjoy.h>

#define SCENE_QW 64
#define TEX_QW PS2_GS_IMAGE_QWORDS(32, 16, 16) /* the checker's upload */

static ps2_gs_dbuff db; /* static: zero-filled and aligned */
static ps2_gs_finish fin;
static uint64_t PS2_QWALIGN scene_qw[2 * SCENE_QW];
static ps2_gs_packet scene;
static uint64_t PS2_QWALIGN tex_qw[2 * TEX_QW];
static ps2_gs_packet tex;
static uint32_t checker[16 * 16];
static uint32_t tex_tbp; /* the checker's block: the first after the frame buffers */

/* A 16 x 16 checker of two colours, sent once to local memory. */
static void upload_texture(void) {
    int x, y;

    for (y = 0; y < 16; y++)
        for (x = 0; x < 16; x++)
            checker[y * 16 + x] = ((x ^ y) & 8) ? 0x80f0c020u : 0x80402010u; /* A B G R */
    ps2_gs_packet_init(&tex, tex_qw, TEX_QW);
    ps2_gs_packet_image(&tex, checker, tex_tbp, 1, PS2_GS_PSMCT32, 0, 0, 16, 16);
    ps2_gs_packet_send(&tex);
}

/* A vertex at (x, y) pixels from the screen centre (cx, cy). */
static void vertex(int cx, int cy, int x, int y) {
    ps2_gs_packet_ad(&scene, PS2_GS_XYZ2, ps2_gs_make_xyz2(cx + x, cy + y, 0));
}

static void colour(int r, int g, int b, int a) {
    ps2_gs_packet_ad(&scene, PS2_GS_RGBAQ, ps2_gs_make_rgbaq(r, g, b, a, 1.0f));
}

/* The whole frame's drawing in one packet; (mx, my) moves the Gouraud triangle. */
static int build_scene(int cx, int cy, int mx, int my) {
    int i;

    ps2_gs_packet_clear(&scene);
    ps2_gs_packet_begin(&scene);

    /* A flat triangle: one colour, the last vertex's. */
    ps2_gs_packet_ad(&scene, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_TRI, 0));
    colour(0xe0, 0x30, 0x30, 0x80);
    vertex(cx, cy, -280, 160);
    vertex(cx, cy, -160, -40);
    vertex(cx, cy, -40, 160);

    /* A Gouraud-shaded, antialiased triangle: a colour per vertex. */
    ps2_gs_packet_ad(&scene, PS2_GS_PRIM,
                     ps2_gs_make_prim(PS2_GS_PRIM_TRI, PS2_GS_PRIM_IIP | PS2_GS_PRIM_AA1));
    colour(0xff, 0, 0, 0x80);
    vertex(cx + mx, cy + my, 20, 140);
    colour(0, 0xff, 0, 0x80);
    vertex(cx + mx, cy + my, 140, -100);
    colour(0, 0, 0xff, 0x80);
    vertex(cx + mx, cy + my, 260, 140);

    /* A line strip along the top. */
    ps2_gs_packet_ad(&scene, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_LINESTRIP, 0));
    colour(0xff, 0xff, 0xff, 0x80);
    for (i = 0; i <= 8; i++)
        vertex(cx, cy, -280 + 70 * i, i % 2 ? -200 : -160);

    /* Three translucent sprites: (Cs - Cd) * As / 128 + Cd, alpha 0x50 of 0x80. */
    ps2_gs_packet_ad(
        &scene, PS2_GS_ALPHA_1,
        ps2_gs_make_alpha(PS2_GS_BLEND_CS, PS2_GS_BLEND_CD, PS2_GS_BLEND_AS, PS2_GS_BLEND_CD, 0));
    ps2_gs_packet_ad(&scene, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, PS2_GS_PRIM_ABE));
    for (i = 0; i < 3; i++) {
        colour(i == 0 ? 0xff : 0x20, i == 1 ? 0xff : 0x20, i == 2 ? 0xff : 0x20, 0x50);
        vertex(cx, cy, -100 + 60 * i, -20 + 40 * i);
        vertex(cx, cy, 20 + 60 * i, 100 + 40 * i);
    }

    /* A textured sprite: the checker repeated, texel (u, v) per corner, colours as stored. */
    ps2_gs_packet_ad(&scene, PS2_GS_TEX0_1,
                     ps2_gs_make_tex0(tex_tbp, 1, PS2_GS_PSMCT32, 4, 4, 0, PS2_GS_TFX_DECAL));
    ps2_gs_packet_ad(&scene, PS2_GS_TEX1_1, ps2_gs_make_tex1(0, 0, 0, 0, 0, 0, 0));
    ps2_gs_packet_ad(&scene, PS2_GS_CLAMP_1, ps2_gs_make_clamp(0, 0, 0, 0, 0, 0));
    ps2_gs_packet_ad(&scene, PS2_GS_PRIM,
                     ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, PS2_GS_PRIM_TME | PS2_GS_PRIM_FST));
    ps2_gs_packet_ad(&scene, PS2_GS_UV, ps2_gs_make_uv(0, 0));
    vertex(cx, cy, -280, -150);
    ps2_gs_packet_ad(&scene, PS2_GS_UV, ps2_gs_make_uv(48, 48));
    vertex(cx, cy, -184, -54);
    return ps2_gs_packet_end(&scene);
}

int main(int argc, char **argv) {
    ps2_gs_gparam *gp;
    int frame, mx = 0, my = 0, pad;

    (void)argc;
    if (ps2_gs_open(-1) < 0) {
        fprintf(stderr,
                "shapes: no PS2 graphics device; on a PC run it in the virtual "
                "console: ps2sim -- %s\n",
                argv[0]);
        return 1;
    }
    ps2_gs_vc_graphicsmode();
    /* 640 x 480 at 60 Hz, output off */
    ps2_gs_reset(PS2_GS_RESET_VIDEO, PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_640X480,
                 PS2_GS_60HZ);
    gp = ps2_gs_get_gparam();
    /* Free local memory starts after the buffers: the texture goes there. */
    tex_tbp = ps2_gs_page_block(
        ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, gp->width, gp->height, 0, PS2_GS_PSMZ24, 1));
    db.clear0.rgbaq.B = db.clear1.rgbaq.B = 0x50; /* dark blue */
    ps2_gs_put_drawenv(&db.giftag1);
    upload_texture();
    ps2_gs_set_finish(&fin);
    ps2_gs_wait_finish(&fin);
    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_packet_init(&scene, scene_qw, SCENE_QW);

    for (frame = 0;; frame++) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&db, frame);
        sjoy_poll();
        pad = sjoy_get_ps2_button(0);
        if (pad & SJOY_BUTTON(8)) break;
        mx += (pad & SJOY_RIGHT ? 4 : 0) - (pad & SJOY_LEFT ? 4 : 0);
        my += (pad & SJOY_DOWN ? 4 : 0) - (pad & SJOY_UP ? 4 : 0);
        if (build_scene(gp->center_x, gp->center_y, mx, my) < 0) {
            fprintf(stderr, "shapes: the scene does not fit its %d quadwords\n", SCENE_QW);
            break;
        }
        ps2_gs_packet_send(&scene);
        ps2_gs_sync_v(0); /* scene is rewritten only after this */
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    return 0;
}
