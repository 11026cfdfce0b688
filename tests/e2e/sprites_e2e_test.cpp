// The sprites example under ps2sim: its textured pictures against the baselines (textures
// uploaded by IMAGE transfers, CLUTs, blending by texture alpha, a perspective bilinear
// mesh with fog, 4-bit text), the pad moving the ball, and the console handed back.
#include "program_run.h"

namespace {

using e2e::has;
using e2e::shown_in;

class SpritesE2e : public e2e::ProgramRun {};

TEST_F(SpritesE2e, PicturesMatchBaselinesAndThePadMovesTheBall) {
    const e2e::Outcome r = run(PS2SPRITES, {"--png", dir + "/f%05d.png"}, e2e::kPadLeftDownQuit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 41 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    // Uploads flushed, meshes across the screen's edge: a shipped example warns of nothing.
    EXPECT_FALSE(has(r.err, "warning")) << r.err;
    gstest::expect_frame(picture(shown_in(1)), SPRITES_GOLDEN_DIR, "sprites_first");
    gstest::expect_frame(picture(shown_in(20)), SPRITES_GOLDEN_DIR, "sprites_left");
    gstest::expect_frame(picture(shown_in(31)), SPRITES_GOLDEN_DIR, "sprites_down");
}

} // namespace
