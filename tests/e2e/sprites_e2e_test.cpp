// The sprites example under ps2sim: its textured pictures against the baselines (textures
// uploaded by IMAGE transfers, CLUTs, blending by texture alpha, a perspective bilinear
// mesh with fog, 4-bit text), the pad moving the ball, and the console handed back.
#include "program_run.h"

namespace {

using e2e::has;
using e2e::shown_in;

class SpritesE2e : public e2e::ProgramRun {};

TEST_F(SpritesE2e, PicturesMatchBaselinesAndThePadMovesTheBall) {
    // The pad held left in loop frames 10-19 and down in 20-29; quit in 40.
    const e2e::Outcome r = run(PS2SPRITES, {"--png", dir + "/f%05d.png"},
                               "11 pad 0 press left\n"
                               "21 pad 0 release left\n"
                               "21 pad 0 press down\n"
                               "31 pad 0 release down\n"
                               "41 pad 0 press 8\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 41 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    gstest::expect_frame(picture(shown_in(1)), SPRITES_GOLDEN_DIR, "sprites_first");
    gstest::expect_frame(picture(shown_in(20)), SPRITES_GOLDEN_DIR, "sprites_left");
    gstest::expect_frame(picture(shown_in(31)), SPRITES_GOLDEN_DIR, "sprites_down");
}

} // namespace
