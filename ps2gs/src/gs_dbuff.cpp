// Double buffering: two prepared display environments and two prepared packets, so that
// a swap is two register writes and one transfer.
#include "gs_internal.h"

// Returns the first page left free after both frame buffers, and after the depth buffer too when
// ztest is set.
extern "C" int ps2_gs_set_dbuff(ps2_gs_dbuff *db, int psm, int w, int h, int ztest, int zpsm,
                                int clear) {
    const ps2_gs_gparam *gp = ps2_gs_get_gparam();
    ps2_gs_set_dispenv(&db->disp[0], psm, w);
    ps2_gs_set_dispenv(&db->disp[1], psm, w);
    ps2_gs_set_drawenv(&db->draw0, psm, w, h, ztest, zpsm);
    ps2_gs_set_drawenv(&db->draw1, psm, w, h, ztest, zpsm);
    if (clear) {
        // The clear rectangle is w x h centred on the parameter record's centre: centre 2048 and w
        // 640 give x 1728.
        const int x = gp->center_x - w / 2;
        const int y = gp->center_y - h / 2;
        ps2_gs_set_clear(&db->clear0, ztest, x, y, w, h, 0, 0, 0, 0, 0);
        ps2_gs_set_clear(&db->clear1, ztest, x, y, w, h, 0, 0, 0, 0, 0);
    }
    // A drawing environment is 8 A+D pairs and a clear adds 6, so nloop is 14 or 8.
    const int nloop = clear ? 14 : 8;
    ps2gs::set_ad_tag(&db->giftag0, nloop);
    ps2gs::set_ad_tag(&db->giftag1, nloop);

    const int zbp = __ps2_gs_zbuf_addr(psm, w, h);
    // Buffer B follows buffer A, except for interlaced output drawn as whole frames.
    if (gp->interlace_format == 0 || gp->ff_mode != 0) {
        // Here zbp spans both frame buffers, so half of it is buffer B's first page: 640 x 448 in
        // PSMCT32 is 140 pages, so zbp is 280 and B starts at 140. disp[0] shows A while draw0
        // draws into B.
        const unsigned fbp_b = static_cast<unsigned>(zbp / 2) & 0x1FF;
        db->disp[1].dispfb.FBP = fbp_b;
        db->draw0.frame1.FBP = fbp_b;
    }
    return ztest != 0 ? zbp + __ps2_gs_zbuf_size(zpsm, w, h) : zbp;
}

extern "C" int ps2_gs_swap_dbuff(ps2_gs_dbuff *db, int id) {
    // An even id uses disp[0] and the giftag0 packet; an odd id uses disp[1] and giftag1.
    const int odd = id & 1;
    ps2_gs_put_dispenv(&db->disp[odd]);
    return ps2_gs_put_drawenv(odd ? &db->giftag1 : &db->giftag0);
}

extern "C" void ps2_gs_set_half_offset(ps2_gs_drawenv1 *draw, int halfoff) {
    const ps2_gs_gparam *gp = ps2_gs_get_gparam();
    const int w = static_cast<int>(draw->scissor1.SCAX1) + 1;
    const int h = static_cast<int>(draw->scissor1.SCAY1) + 1;
    ps2_gsreg_xyoffset off{};
    off.OFX = static_cast<unsigned>((gp->center_x - w / 2) * 16);
    // halfoff adds 8 sixteenths, half a pixel, to the Y offset.
    off.OFY = static_cast<unsigned>((gp->center_y - h / 2) * 16 + (halfoff ? 8 : 0));
    draw->xyoffset1 = off;
}
