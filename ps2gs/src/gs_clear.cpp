// The clear body: one sprite over a rectangle, drawn with the depth test forced to pass.
#include "gs_internal.h"

// Fills six A+D register pairs for a clear and returns 6, their count. Coordinates are primitive
// pixels scaled to sixteenths: x 1728 and w 640 give corner X values 27648 and 37888.
extern "C" int ps2_gs_set_clear(ps2_gs_clear *cp, int ztest, int x, int y, int w, int h, int r,
                                int g, int b, int a, uint32_t z) {
    cp->testa = ps2_gsreg_test{};
    cp->testa.ZTE = 1;
    // ZALWAYS lets the sprite write z over every depth value inside the rectangle.
    cp->testa.ZTST = PS2_GS_ZALWAYS;
    cp->testaaddr = PS2_GS_TEST_1;

    cp->prim = ps2_gsreg_prim{};
    cp->prim.PRIM = PS2_GS_PRIM_SPRITE;
    cp->primaddr = PS2_GS_PRIM;

    cp->rgbaq = ps2_gsreg_rgbaq{};
    cp->rgbaq.R = static_cast<unsigned>(r) & 0xFF;
    cp->rgbaq.G = static_cast<unsigned>(g) & 0xFF;
    cp->rgbaq.B = static_cast<unsigned>(b) & 0xFF;
    cp->rgbaq.A = static_cast<unsigned>(a) & 0xFF;
    cp->rgbaq.Q = 0x3F800000; // 1.0f
    cp->rgbaqaddr = PS2_GS_RGBAQ;

    cp->xyz2a = ps2_gsreg_xyz{};
    cp->xyz2a.X = static_cast<unsigned>(x * 16);
    cp->xyz2a.Y = static_cast<unsigned>(y * 16);
    cp->xyz2a.Z = z;
    cp->xyz2aaddr = PS2_GS_XYZ2;

    cp->xyz2b = ps2_gsreg_xyz{};
    cp->xyz2b.X = static_cast<unsigned>((x + w) * 16);
    cp->xyz2b.Y = static_cast<unsigned>((y + h) * 16);
    cp->xyz2b.Z = z;
    cp->xyz2baddr = PS2_GS_XYZ2;

    cp->testb = ps2_gsreg_test{};
    cp->testb.ZTE = 1;
    // The last pair restores the caller's depth test; ztest 0 becomes ZALWAYS through ztst_of.
    cp->testb.ZTST = ps2gs::ztst_of(ztest);
    cp->testbaddr = PS2_GS_TEST_1;
    return 6;
}
