/* hello.c: a green square sweeping across a dark red screen; button 8 quits. */
#include <string.h>

#include <ps2gs.h>
#include <sjoy.h>

static ps2_gs_dbuff db;      /* static: zero-filled and 16-byte aligned */
static ps2_gs_finish fin;
static struct {
    ps2_giftag tag;
    uint64_t ad[8];          /* four A+D pairs: value, register address */
} PS2_QWALIGN box;

/* A 64 x 64 sprite centred on primitive pixel (cx, cy). */
static void build_box(int cx, int cy)
{
    ps2_gsreg_prim prim = {0};
    ps2_gsreg_rgbaq rgb = {0};
    ps2_gsreg_xyz a = {0}, b = {0};

    memset(&box.tag, 0, sizeof box.tag);
    box.tag.NLOOP = 4;
    box.tag.EOP = 1;
    box.tag.NREG = 1;
    box.tag.REGS0 = PS2_GIFTAG_REGS_AD;
    prim.PRIM = PS2_GS_PRIM_SPRITE;
    rgb.G = 0xc0;
    rgb.A = 0x80;
    rgb.Q = 0x3f800000; /* 1.0f */
    a.X = (cx - 32) * 16, a.Y = (cy - 32) * 16;
    b.X = (cx + 32) * 16, b.Y = (cy + 32) * 16;
    memcpy(&box.ad[0], &prim, 8), box.ad[1] = PS2_GS_PRIM;
    memcpy(&box.ad[2], &rgb, 8), box.ad[3] = PS2_GS_RGBAQ;
    memcpy(&box.ad[4], &a, 8), box.ad[5] = PS2_GS_XYZ2;
    memcpy(&box.ad[6], &b, 8), box.ad[7] = PS2_GS_XYZ2;
}

int main(void)
{
    ps2_gs_gparam *gp;
    int frame, x = 0, dx = 4;

    ps2_gs_open(-1);
    ps2_gs_vc_graphicsmode();
    ps2_gs_reset(0, 0, 0, 0x10000, 0, 0x100);       /* 640 x 480, output off */
    gp = ps2_gs_get_gparam();
    ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, gp->width, gp->height, 0, PS2_GS_PSMZ24, 1);
    db.clear0.rgbaq.R = db.clear1.rgbaq.R = 0x40;   /* the clear colour */
    ps2_gs_put_drawenv(&db.giftag1);
    ps2_gs_set_finish(&fin);
    ps2_gs_wait_finish(&fin);
    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);

    for (frame = 0;; frame++) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&db, frame);
        sjoy_poll();
        if (sjoy_get_ps2_button(0) & 0x0100)
            break;
        x += dx;
        if (x < -200 || x > 200)
            dx = -dx;
        build_box(gp->center_x + x, gp->center_y);
        ps2_gs_put_drawenv(&box.tag);
        ps2_gs_sync_v(0);                             /* box is rewritten only after this */
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    return 0;                                         /* text mode comes back at exit */
}
