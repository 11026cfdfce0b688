// Scene, turning, the triangle packet and the frame loop of the cube.
#include "cube.h"

#include <bit>

#include "ps2gs_packet.h"
#include "sjoy.h"

namespace cube {

alignas(16) Packet g_packet[2];
alignas(16) ps2_gs_dbuff g_db;
Scene g_scene;

namespace {

alignas(16) ps2_gs_finish g_finish;

int wrap(int steps) {
    return steps & (kStepsPerTurn - 1);
}

} // namespace

const Face kFace[kFaces] = {
    {{0, 0, -1, 1}, {0, 1, 3, 2}}, // front
    {{0, 0, 1, 1}, {4, 6, 7, 5}},  // back
    {{-1, 0, 0, 1}, {0, 2, 6, 4}}, // left
    {{1, 0, 0, 1}, {1, 5, 7, 3}},  // right
    {{0, -1, 0, 1}, {0, 4, 5, 1}}, // top
    {{0, 1, 0, 1}, {2, 3, 7, 6}},  // bottom
};

void corner_position(ps2Samp0FVECTOR out, int corner) {
    for (int k = 0; k < 3; ++k)
        out[k] = (corner >> k & 1) ? 1.0f : -1.0f;
    out[3] = 1.0f;
}

void corner_colour(ps2Samp0FVECTOR out, int corner) {
    for (int k = 0; k < 3; ++k)
        out[k] = (corner >> k & 1) ? kBaseHigh : kBaseLow;
    out[3] = kBaseAlpha;
}

float angle_of(int steps) {
    return static_cast<float>(steps) * (6.2831853f / kStepsPerTurn);
}

void turn_by_pad(int pad, Pose &pose) {
    int dx = 0, dy = kSpin;
    if (pad & SJOY_LEFT) dy -= kPadTurn;
    if (pad & SJOY_RIGHT) dy += kPadTurn;
    if (pad & SJOY_UP) dx -= kPadTurn;
    if (pad & SJOY_DOWN) dx += kPadTurn;
    pose.rx = wrap(pose.rx + dx);
    pose.ry = wrap(pose.ry + dy);
}

void make_scene(Scene &s, const ps2_gs_gparam &gp) {
    const ps2Samp0FVECTOR eye = {0.0f, 0.0f, -kCameraDistance, 1.0f};
    const ps2Samp0FVECTOR ahead = {0.0f, 0.0f, 1.0f, 0.0f};
    const ps2Samp0FVECTOR down = {0.0f, 1.0f, 0.0f, 0.0f};
    ps2Samp0FMATRIX world_view, view_screen;
    ps2Samp0CameraMatrix(world_view, eye, ahead, down);
    // Square pixels at 640 x 480: the same scale on both axes.
    ps2Samp0ViewScreenMatrix(view_screen, kScreenDistance, 1.0f, 1.0f,
                             static_cast<float>(gp.center_x), static_cast<float>(gp.center_y),
                             kZMin, kZMax, kNearZ, kFarZ);
    ps2Samp0MulMatrix(s.world_screen, view_screen, world_view);
    ps2Samp0NormalLightMatrix(s.normal_light, kLightDir[0], kLightDir[1], kLightDir[2]);
    ps2Samp0LightColorMatrix(s.light_color, kLightColor[0], kLightColor[1], kLightColor[2],
                             kAmbient);
}

void build_packet(Packet &p, const Scene &s, const Pose &pose) {
    p.giftag = ps2_giftag{};
    p.giftag.NLOOP = 1 + kTriangles * 3 * 2;
    p.giftag.EOP = 1;
    p.giftag.FLG = PS2_GIFTAG_FLG_PACKED;
    p.giftag.NREG = 1;
    p.giftag.REGS0 = PS2_GIFTAG_REGS_AD;

    p.prim = ps2_gs_make_prim(PS2_GS_PRIM_TRI, PS2_GS_PRIM_IIP);
    p.prim_addr = PS2_GS_PRIM;

    // The model turns about y, then about x; it sits at the origin, so the same matrix
    // turns the normals.
    ps2Samp0FMATRIX unit, local_world, local_screen, local_light;
    ps2Samp0UnitMatrix(unit);
    const ps2Samp0FVECTOR rot = {angle_of(pose.rx), angle_of(pose.ry), 0.0f, 0.0f};
    ps2Samp0RotMatrix(local_world, unit, rot);
    ps2Samp0MulMatrix(local_screen, s.world_screen, local_world);
    ps2Samp0MulMatrix(local_light, s.normal_light, local_world);

    uint64_t screen[kCorners];
    for (int c = 0; c < kCorners; ++c) {
        ps2Samp0FVECTOR at;
        ps2Samp0IVECTOR xyz;
        corner_position(at, c);
        // x and y in sixteenths, the depth as it is; each cut to its field, so a vertex
        // off the 16-bit primitive range wraps within its own field.
        ps2Samp0RotTransPers(xyz, local_screen, at, 1);
        screen[c] = ps2_gs_make_xyz2_16(xyz[0], xyz[1], static_cast<uint32_t>(xyz[2]));
    }

    static constexpr int kFan[6] = {0, 1, 2, 0, 2, 3};
    Vertex *v = p.v;
    for (const Face &f : kFace) {
        uint64_t colour[4];
        for (int k = 0; k < 4; ++k) {
            ps2Samp0FVECTOR base;
            ps2Samp0IVECTOR lit;
            corner_colour(base, f.corner[k]);
            ps2Samp0NormalColorVector(lit, local_light, s.light_color, f.normal, base);
            colour[k] = ps2_gs_make_rgbaq(lit[0], lit[1], lit[2], lit[3], 1.0f);
        }
        for (int k : kFan) {
            v->rgbaq = colour[k];
            v->rgbaq_addr = PS2_GS_RGBAQ;
            v->xyz2 = screen[f.corner[k]];
            v->xyz2_addr = PS2_GS_XYZ2;
            ++v;
        }
    }
}

int draw_frame(int pad, Pose &pose, int frame) {
    turn_by_pad(pad, pose);
    Packet &p = g_packet[frame & 1];
    build_packet(p, g_scene, pose);
    return ps2_gs_put_drawenv(&p.giftag);
}

int run() {
    const int fd = ps2_gs_open(-1);
    if (fd < 0) return 1;
    const ps2_gs_gparam *gp = ps2_gs_get_gparam();
    ps2_gs_vc_graphicsmode();
    ps2_gs_reset(PS2_GS_RESET_VIDEO, PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_640X480,
                 PS2_GS_60HZ);
    ps2_gs_set_dbuff(&g_db, PS2_GS_PSMCT32, gp->width, gp->height, PS2_GS_ZGREATER, PS2_GS_PSMZ24,
                     1);
    // Dark slate background; the clear leaves depth 0, farther than anything drawn.
    ps2_gsreg_rgbaq bg{};
    bg.R = 0x20;
    bg.G = 0x24;
    bg.B = 0x30;
    bg.A = 0x80;
    bg.Q = std::bit_cast<uint32_t>(1.0f);
    g_db.clear0.rgbaq = bg;
    g_db.clear1.rgbaq = bg;
    // Buffer A is cleared now; the first swap shows it.
    ps2_gs_put_drawenv(&g_db.giftag1);
    ps2_gs_set_finish(&g_finish);
    ps2_gs_wait_finish(&g_finish);
    make_scene(g_scene, *gp);

    sjoy_open();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    Pose pose;
    for (int frame = 0;; ++frame) {
        ps2_gs_vc_lock();
        ps2_gs_swap_dbuff(&g_db, frame);
        sjoy_poll();
        const int pad = sjoy_get_ps2_button(0);
        if (pad & SJOY_BUTTON(8)) {
            ps2_gs_vc_unlock();
            break;
        }
        draw_frame(pad, pose, frame);
        ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
    }
    sjoy_close();
    // The console goes back now rather than in the exit hook, which then has nothing to do.
    ps2_gs_vc_textmode();
    return 0;
}

} // namespace cube
