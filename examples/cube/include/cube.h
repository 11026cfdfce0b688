// The cube example: a lit, rotating, depth-buffered cube drawn with the math library's
// pipeline (camera, three parallel lights and ambient, perspective) as Gouraud triangles,
// double buffered, turned by pad 0.
//
// World space as the screen sees it: x to the right, y down, z away from the viewer. The
// cube's corners are (+-1, +-1, +-1); the camera sits on the -z axis looking along +z.
#pragma once

#include <cstdint>

#include "ps2gs.h"
#include "ps2math.h"

namespace cube {

// ---- Scene constants.

constexpr float kCameraDistance = 8.0f;        // camera at (0, 0, -kCameraDistance)
constexpr float kScreenDistance = 800.0f;      // eye to screen, pixels
constexpr float kNearZ = 1.0f, kFarZ = 100.0f; // camera z of the clipping planes
// Depth values at the far and the near plane: larger is nearer (the test is "greater"),
// and everything drawn stays above the cleared depth of 0.
constexpr float kZMin = 1.0f, kZMax = 16777215.0f;

// Directions the three lights shine in (w 0), their colours (0 to 1, alpha 0) and the
// ambient colour, whose alpha carries the base alpha through.
inline constexpr ps2Samp0FVECTOR kLightDir[3] = {
    {0.0f, 0.0f, 1.0f, 0.0f},   // from the viewer
    {1.0f, 1.0f, 0.0f, 0.0f},   // from the upper left, across the screen
    {-1.0f, -0.3f, 0.0f, 0.0f}, // from the right, a little below
};
inline constexpr ps2Samp0FVECTOR kLightColor[3] = {
    {0.45f, 0.45f, 0.45f, 0.0f},
    {0.65f, 0.60f, 0.50f, 0.0f},
    {0.20f, 0.30f, 0.60f, 0.0f},
};
inline constexpr ps2Samp0FVECTOR kAmbient = {0.12f, 0.12f, 0.16f, 1.0f};

// Base colour of corner i (bit 0: x > 0, bit 1: y > 0, bit 2: z > 0): each component a
// little brighter on the positive side, so a face shades across as well as by its light.
constexpr int kCorners = 8;
constexpr float kBaseLow = 200.0f, kBaseHigh = 255.0f, kBaseAlpha = 128.0f;
void corner_position(ps2Samp0FVECTOR out, int corner);
void corner_colour(ps2Samp0FVECTOR out, int corner);

// Faces: outward normal (w 1, so the ambient term is added) and four corners in order
// around the face; each face is drawn as triangles (c0, c1, c2) and (c0, c2, c3).
constexpr int kFaces = 6;
struct Face {
    ps2Samp0FVECTOR normal;
    int corner[4];
};
extern const Face kFace[kFaces];

// ---- Turning. Angles are counted in steps of 1/256 turn, so poses are exact and wrap.

constexpr int kStepsPerTurn = 256;
constexpr int kSpin = 1;    // steps about y every frame
constexpr int kPadTurn = 2; // steps per held direction and frame
struct Pose {
    int rx = 20; // about x, applied after ry
    int ry = 24; // about y
    bool operator==(const Pose &) const = default;
};
// The angle of a step count, radians.
float angle_of(int steps);

// The frame's turn: the spin plus the pad's directions (left and right about y, up and
// down about x; opposite directions cancel). Both counts stay in 0..255.
void turn_by_pad(int pad, Pose &pose);

// ---- Matrices that do not change from frame to frame.

struct Scene {
    ps2Samp0FMATRIX world_screen; // view-screen times camera
    ps2Samp0FMATRIX normal_light; // the lights' directions, toward each light
    ps2Samp0FMATRIX light_color;  // the lights' colours and ambient
};
// Builds the scene for the screen centre of gp.
void make_scene(Scene &s, const ps2_gs_gparam &gp);

// ---- The packet: a GIF tag (packed, A+D), PRIM, then colour and position of the 36
// vertices of 12 triangles; 74 quadwords.

constexpr int kTriangles = 12;
struct Vertex {
    uint64_t rgbaq, rgbaq_addr;
    uint64_t xyz2, xyz2_addr; // X, Y sixteenths of a pixel; Z 24-bit depth
};
struct Packet {
    ps2_giftag giftag;
    uint64_t prim, prim_addr;
    Vertex v[kTriangles * 3];
};
static_assert(sizeof(Packet) == 74 * 16 && alignof(Packet) == 16);

// Fills p with the cube in pose: corners through world_screen (RotTransPers), each face's
// colours from its turned normal.
void build_packet(Packet &p, const Scene &s, const Pose &pose);

// ---- The program.

// Two packets: the one sent in a frame stays untouched until the frame after next, by
// when its transfer has long ended.
extern Packet g_packet[2];
extern ps2_gs_dbuff g_db;
extern Scene g_scene;

// One frame's drawing: turns pose by pad, fills packet (frame & 1) and starts its
// transfer. 0, or -1 when the transfer could not start.
int draw_frame(int pad, Pose &pose, int frame);
// Start-up, one frame per vertical blank until the quit bit, the console back to text
// mode. Returns 0, or 1 when the graphics device does not open.
int run();

} // namespace cube
