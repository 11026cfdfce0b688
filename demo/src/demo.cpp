// Start-up, the frame loop and the triangle packet.
#include "demo.h"

#include <bit>
#include <cstdlib>

#include "sjoy.h"

alignas(16) Prim prim;
int paddata;
alignas(16) ps2_gs_dbuff g_db;
alignas(16) ps2_gs_finish g_finish;
int g_fd_gs;
ps2_gs_gparam *m_gp;

namespace {

// Every field is cut to its width, so a coordinate off the 16-bit primitive range wraps
// within its own field instead of spilling into the next one.
uint64_t xyzf2(int x, int y, uint32_t z) {
    ps2_gsreg_xyzf v{};
    v.X = static_cast<uint32_t>(x) * 16u;
    v.Y = static_cast<uint32_t>(y) * 16u;
    v.Z = z;
    v.F = 0;
    return std::bit_cast<uint64_t>(v);
}

uint64_t rgbaq(unsigned r, unsigned g, unsigned b, unsigned a, float q) {
    ps2_gsreg_rgbaq c{};
    c.R = r;
    c.G = g;
    c.B = b;
    c.A = a;
    c.Q = std::bit_cast<uint32_t>(q);
    return std::bit_cast<uint64_t>(c);
}

} // namespace

void init_all() {
    g_fd_gs = ps2_gs_open(-1);
    // Without the devices nothing below can work: the library has said why.
    if (g_fd_gs < 0) std::exit(1);
    m_gp = ps2_gs_get_gparam();
    ps2_gs_vc_graphicsmode();
    ps2_gs_reset(0, 0, 0, 0x10000, 0, 0x100);
    ps2_gs_set_dbuff(&g_db, PS2_GS_PSMCT32, m_gp->width, m_gp->height, PS2_GS_ZGREATER,
                     PS2_GS_PSMZ24, 1);
    // Dark blue background.
    const auto blue = std::bit_cast<ps2_gsreg_rgbaq>(rgbaq(0x10, 0x10, 0x80, 0x80, 1.0f));
    g_db.clear0.rgbaq = blue;
    g_db.clear1.rgbaq = blue;
    // Buffer A is cleared now; the first swap shows it.
    ps2_gs_put_drawenv(&g_db.giftag1);
    ps2_gs_set_finish(&g_finish);
    ps2_gs_wait_finish(&g_finish);
    ps2_gs_sync_v(0);
}

void move_by_pad(int pad, int &x, int &y) {
    if (pad & SJOY_LEFT) x += 16;
    if (pad & SJOY_RIGHT) x -= 16;
    if (pad & SJOY_UP) y += 16;
    if (pad & SJOY_DOWN) y -= 16;
}

void build_prim(Prim &p, int x, int y, const ps2_gs_gparam &gp) {
    p.giftag = ps2_giftag{};
    p.giftag.NLOOP = 7;
    p.giftag.EOP = 1;
    p.giftag.PRE = 0;
    p.giftag.NREG = 1;
    p.giftag.REGS0 = PS2_GIFTAG_REGS_AD;

    ps2_gsreg_prim pr{};
    pr.PRIM = PS2_GS_PRIM_TRI;
    pr.IIP = 1;
    pr.AA1 = 1;
    p.prim = std::bit_cast<uint64_t>(pr);
    p.prim_adrs = PS2_GS_PRIM;

    const int cx = gp.center_x;
    const int cy = gp.center_y;
    p.rgb0 = rgbaq(0x55, 0x55, 0x55, 0x80, 0.0f);
    p.rgb0_adrs = PS2_GS_RGBAQ;
    p.v0 = xyzf2(cx + x, cy - y - 64, 0xFFFFF);
    p.v0_adrs = PS2_GS_XYZF2;
    p.rgb1 = rgbaq(0x77, 0x77, 0x77, 0x80, 0.0f);
    p.rgb1_adrs = PS2_GS_RGBAQ;
    p.v1 = xyzf2(cx + x + 128, cy + y + 64, 0xFFFF);
    p.v1_adrs = PS2_GS_XYZF2;
    p.rgb2 = rgbaq(0xFF, 0xFF, 0xFF, 0x80, 0.0f);
    p.rgb2_adrs = PS2_GS_RGBAQ;
    p.v2 = xyzf2(cx - x - 128, cy - y + 64, 0xFFF);
    p.v2_adrs = PS2_GS_XYZF2;
}

void draw_frame(int pad, int &x, int &y) {
    move_by_pad(pad, x, y);
    build_prim(prim, x, y, *m_gp);
    ps2_gs_put_drawenv(&prim.giftag);
}

int demo_main() {
    int x = 0;
    int y = 0;
    init_all();
    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    int frame = 0;
    ps2_gs_set_half_offset(&g_db.draw0, 0);
    for (;;) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&g_db, frame);
        sjoy_poll();
        paddata = sjoy_get_ps2_button(0);
        // Leaving here skips this frame's unlock; the exit hook restores the console.
        if (paddata & SJOY_BUTTON(8)) break;
        draw_frame(paddata, x, y);
        ++frame;
        ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    // Passes the graphics descriptor where the event descriptor belongs: the device is
    // opened once more and the console manager's copy follows the new descriptor, which
    // the exit hook uses to restore text mode.
    ps2_gs_open(g_fd_gs);
    return 0;
}
