/* quad.c: a textured square turning in perspective, on the math library. Its corners go
 * through ps2Samp0RotTransPers; the texture coordinates are multiplied by the 1/W it
 * returns and Q is that 1/W, so the GS maps the texture perspective-correctly. The
 * texture is a 16 x 16 checker of 4-bit texels with a 16-colour lookup table. Button 8
 * quits. */
#include <stdio.h>

#include <ps2gs.h>
#include <ps2gs_packet.h>
#include <ps2math.h>
#include <sjoy.h>

#define TEX_QW (PS2_GS_IMAGE_QWORDS(4, 16, 16) + PS2_GS_IMAGE_QWORDS(32, 8, 2))
#define QUAD_QW 24

static ps2_gs_dbuff db; /* static: zero-filled and aligned */
static ps2_gs_finish fin;
static uint64_t PS2_QWALIGN tex_qw[2 * TEX_QW];
static ps2_gs_packet tex;
static uint64_t PS2_QWALIGN quad_qw[2 * QUAD_QW];
static ps2_gs_packet quad;
static uint8_t texels[16 * 16 / 2]; /* two a byte, the left one in the low nibble */
static uint32_t clut[16];           /* 0xAABBGGRR, in natural order */
static uint32_t tex_tbp, clut_cbp;  /* blocks */
static ps2Samp0FMATRIX world_screen;

/* Checker squares of four colours in a black border; the table sent as CSM1 keeps it. */
static void upload_texture(void) {
    int x, y;

    for (y = 0; y < 16; y++)
        for (x = 0; x < 16; x++) {
            int i = y * 16 + x;
            int index = (x == 0 || y == 0 || x == 15 || y == 15) ? 4 : ((x >> 2) ^ (y >> 2)) & 3;
            texels[i / 2] |= (uint8_t)(index << (4 * (i & 1)));
        }
    clut[0] = 0x80f0f0f0u; /* white */
    clut[1] = 0x80c04020u; /* blue */
    clut[2] = 0x8020a0e0u; /* orange */
    clut[3] = 0x80309030u; /* green */
    clut[4] = 0x80000000u; /* black */
    ps2_gs_packet_init(&tex, tex_qw, TEX_QW);
    ps2_gs_packet_image(&tex, texels, tex_tbp, 2, PS2_GS_PSMT4, 0, 0, 16, 16);
    ps2_gs_packet_clut(&tex, clut, 16, PS2_GS_PSMCT32, clut_cbp);
    ps2_gs_packet_send(&tex);
}

/* The camera 4 units in front of the origin, y down; 512 pixels to the screen. */
static void make_camera(const ps2_gs_gparam *gp) {
    ps2Samp0FVECTOR eye = {0.0f, 0.0f, -4.0f, 1.0f};
    ps2Samp0FVECTOR ahead = {0.0f, 0.0f, 1.0f, 0.0f};
    ps2Samp0FVECTOR down = {0.0f, 1.0f, 0.0f, 0.0f};
    ps2Samp0FMATRIX world_view, view_screen;

    ps2Samp0CameraMatrix(world_view, eye, ahead, down);
    ps2Samp0ViewScreenMatrix(view_screen, 512.0f, 1.0f, 1.0f, (float)gp->center_x,
                             (float)gp->center_y, 1.0f, 16777215.0f, 1.0f, 100.0f);
    ps2Samp0MulMatrix(world_screen, view_screen, world_view);
}

/* The square from (-1, -1) to (1, 1) turned by angle about y and tilted about x, as a
 * strip of two triangles; texture coordinates 0 to 1 across it. */
static int build_quad(float angle) {
    static const float corner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    ps2Samp0FMATRIX unit, local_world, local_screen;
    ps2Samp0FVECTOR rot = {0.5f, 0.0f, 0.0f, 0.0f};
    int k;

    rot[1] = angle;
    ps2Samp0UnitMatrix(unit);
    ps2Samp0RotMatrix(local_world, unit, rot);
    ps2Samp0MulMatrix(local_screen, world_screen, local_world);

    ps2_gs_packet_clear(&quad);
    ps2_gs_packet_begin(&quad);
    ps2_gs_packet_ad(&quad, PS2_GS_TEX0_1, /* loads the table into the CLUT buffer */
                     ps2_gs_make_tex0_clut(tex_tbp, 2, PS2_GS_PSMT4, 4, 4, 0, PS2_GS_TFX_DECAL,
                                           clut_cbp, PS2_GS_PSMCT32, PS2_GS_CSM1, 0,
                                           PS2_GS_CLD_LOAD));
    ps2_gs_packet_ad(&quad, PS2_GS_TEX1_1, ps2_gs_make_tex1(0, 0, 0, 0, 0, 0, 0)); /* nearest */
    ps2_gs_packet_ad(&quad, PS2_GS_CLAMP_1, ps2_gs_make_clamp(1, 1, 0, 0, 0, 0));
    ps2_gs_packet_ad(&quad, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_TRISTRIP, PS2_GS_PRIM_TME));
    for (k = 0; k < 4; k++) {
        ps2Samp0FVECTOR at = {corner[k][0], corner[k][1], 0.0f, 1.0f};
        ps2Samp0IVECTOR v; /* x, y in sixteenths of a pixel; depth */
        float divw = ps2Samp0RotTransPers(v, local_screen, at, 1);
        float s = (corner[k][0] + 1) / 2, t = (corner[k][1] + 1) / 2;

        ps2_gs_packet_ad(&quad, PS2_GS_RGBAQ, ps2_gs_make_rgbaq(0x80, 0x80, 0x80, 0x80, divw));
        ps2_gs_packet_ad(&quad, PS2_GS_ST, ps2_gs_make_st_divw(s, t, divw));
        ps2_gs_packet_ad(&quad, PS2_GS_XYZ2, ps2_gs_make_xyz2_16(v[0], v[1], (uint32_t)v[2]));
    }
    return ps2_gs_packet_end(&quad);
}

int main(int argc, char **argv) {
    ps2_gs_gparam *gp;
    int frame;

    (void)argc;
    if (ps2_gs_open(-1) < 0) {
        fprintf(stderr,
                "quad: no PS2 graphics device; on a PC run it in the virtual "
                "console: ps2sim -- %s\n",
                argv[0]);
        return 1;
    }
    ps2_gs_vc_graphicsmode();
    /* 640 x 480 at 60 Hz, output off */
    ps2_gs_reset(PS2_GS_RESET_VIDEO, PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_640X480,
                 PS2_GS_60HZ);
    gp = ps2_gs_get_gparam();
    /* No depth test; the texture and its table go where free local memory starts. */
    tex_tbp = ps2_gs_page_block(
        ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, gp->width, gp->height, 0, PS2_GS_PSMZ24, 1));
    clut_cbp = tex_tbp + 32; /* the next page */
    db.clear0.rgbaq.B = db.clear1.rgbaq.B = 0x40;
    ps2_gs_put_drawenv(&db.giftag1);
    upload_texture();
    ps2_gs_set_finish(&fin);
    ps2_gs_wait_finish(&fin);
    make_camera(gp);
    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_packet_init(&quad, quad_qw, QUAD_QW);

    for (frame = 0;; frame++) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&db, frame);
        sjoy_poll();
        if (sjoy_get_ps2_button(0) & SJOY_BUTTON(8)) break;
        build_quad((float)(frame % 256) * (6.2831853f / 256));
        ps2_gs_packet_send(&quad);
        ps2_gs_sync_v(0); /* quad is rewritten only after this */
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    return 0;
}
