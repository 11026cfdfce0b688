// Drawing environment, packet sending and the finish fence.
#include <cstdio>

#include "gs_internal.h"
#include "ps2dma.h"
#include "ps2sys/sys.h"

// Fills the eight A+D pairs of one context-1 drawing environment and returns 8. FRAME's page stays
// 0, and the depth buffer follows the frame buffers.
extern "C" int ps2_gs_set_drawenv(ps2_gs_drawenv1 *draw, int psm, int w, int h, int ztest,
                                  int zpsm) {
    const int zbp = __ps2_gs_zbuf_addr(psm, w, h);

    draw->frame1 = ps2_gsreg_frame{};
    draw->frame1.FBW = static_cast<unsigned>((w + 63) / 64);
    draw->frame1.PSM = static_cast<unsigned>(psm) & 0xF;
    draw->frame1addr = PS2_GS_FRAME_1;

    draw->zbuf1 = ps2_gsreg_zbuf{};
    draw->zbuf1.ZBP = static_cast<unsigned>(zbp);
    draw->zbuf1.PSM = static_cast<unsigned>(zpsm) & 0xF;
    // ztest 0 still enables the depth test, with ZALWAYS, but ZMSK 1 keeps the depth buffer
    // unwritten.
    draw->zbuf1.ZMSK = ztest == 0;
    draw->zbuf1addr = PS2_GS_ZBUF_1;

    draw->xyoffset1 = ps2_gsreg_xyoffset{};
    // Centres the w x h window on primitive pixel 2048: w 640 gives OFX (2048 - 320) x 16 = 27648.
    draw->xyoffset1.OFX = static_cast<unsigned>((2048 - w / 2) * 16);
    draw->xyoffset1.OFY = static_cast<unsigned>((2048 - h / 2) * 16);
    draw->xyoffset1addr = PS2_GS_XYOFFSET_1;

    draw->scissor1 = ps2_gsreg_scissor{};
    draw->scissor1.SCAX1 = static_cast<unsigned>(w - 1);
    draw->scissor1.SCAY1 = static_cast<unsigned>(h - 1);
    draw->scissor1addr = PS2_GS_SCISSOR_1;

    // Only the named bit of these three words is written; the rest is already zero.
    draw->prmodecont.AC = 1;
    draw->prmodecontaddr = PS2_GS_PRMODECONT;
    draw->colclamp.CLAMP = 1;
    draw->colclampaddr = PS2_GS_COLCLAMP;
    // Dithering is switched on only for 16-bit frame modes.
    draw->dthe.DTHE = ps2gs::is_16bit(psm);
    draw->dtheaddr = PS2_GS_DTHE;

    draw->test1 = ps2_gsreg_test{};
    draw->test1.ZTE = 1;
    draw->test1.ZTST = ps2gs::ztst_of(ztest);
    draw->test1addr = PS2_GS_TEST_1;
    return 8;
}

extern "C" int ps2_gs_put_drawenv(ps2_giftag *p) {
    // NREG 0 stands for 16 registers. The transfer is the tag plus NLOOP x NREG quadwords, for
    // example 15 for a tag of 14 A+D pairs.
    const int nreg = p->NREG == 0 ? 16 : static_cast<int>(p->NREG);
    const int n = static_cast<int>(p->NLOOP) * nreg;
    if (ps2_dma_start_n(ps2_gs_get_gparam()->fd_gs, p, n + 1) < 0) {
        std::perror("ps2_gs_put_drawenv");
        return -1;
    }
    return 0;
}

extern "C" void ps2_gs_set_finish(ps2_gs_finish *p) {
    // A fence packet: one A+D write to FINISH.
    ps2gs::set_ad_tag(&p->giftag, 1);
    p->finish = ps2_gsreg_finish{};
    p->finishaddr = PS2_GS_FINISH;
}

extern "C" void ps2_gs_wait_finish(ps2_gs_finish *p) {
    // Sends the FINISH packet and waits on the graphics descriptor's DMA before waiting for the
    // finish event.
    const int sent = ps2_gs_put_drawenv(&p->giftag);
    ps2_gs_gparam *gp = ps2_gs_get_gparam();
    ps2_dma_wait(gp->fd_gs, 1);
    // A refused finish packet raises no event: waiting for one would never end.
    if (sent == 0) ps2sys::ioctl(gp->fd_event, WAITEVENT, PS2_GSEVENT_FINISH);
}
