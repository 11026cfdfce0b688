// The sprites example under ps2sim: its textured pictures against the baselines (textures
// uploaded by IMAGE transfers, CLUTs, blending by texture alpha, a perspective bilinear
// mesh with fog, 4-bit text), the pad moving the ball, and the console handed back.
#include "program_run.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

using e2e::has;
using e2e::shown_in;

class SpritesE2e : public e2e::ProgramRun {};

TEST_F(SpritesE2e, PicturesMatchBaselinesAndThePadMovesTheBall) {
    const e2e::Outcome r = run(PS2SPRITES, {"--png", dir + "/f%05d.png"}, e2e::kPadLeftDownQuit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 41 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    gstest::expect_frame(picture(shown_in(1)), SPRITES_GOLDEN_DIR, "sprites_first");
    gstest::expect_frame(picture(shown_in(20)), SPRITES_GOLDEN_DIR, "sprites_left");
    gstest::expect_frame(picture(shown_in(31)), SPRITES_GOLDEN_DIR, "sprites_down");
}

// dump --pixel on a recording of the run: the history of a pixel of picture n ends in
// that pixel's colour in the picture --png wrote, starting from the frame's clear.
TEST_F(SpritesE2e, PixelHistoryOfARecordingEndsInThePicturesColour) {
    const e2e::Outcome r =
        run(PS2SPRITES,
            {"--frames", "8", "--record", dir + "/run.rec", "--png", dir + "/f%05d.png"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    auto dump = [&](const std::string &args, std::string &out, std::string &err) {
        const int st = std::system((std::string(PS2SIM) + " dump " + dir + "/run.rec " + args +
                                    " >" + dir + "/out 2>" + dir + "/err")
                                       .c_str());
        out = e2etest::slurp(dir + "/out");
        err = e2etest::slurp(dir + "/err");
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    const ps2sim::Frame pic = picture(6);
    for (auto [x, y] : {std::pair{100, 100}, std::pair{470, 125}, std::pair{5, 300}}) {
        std::string out, err;
        ASSERT_EQ(
            dump("--frame 6 --pixel " + std::to_string(x) + "," + std::to_string(y) + " --json",
                 out, err),
            0)
            << err;
        std::istringstream lines(out);
        std::vector<std::string> steps;
        for (std::string l; std::getline(lines, l);)
            steps.push_back(l);
        ASSERT_FALSE(steps.empty()) << x << "," << y;
        for (const std::string &l : steps)
            for (const char *key : {"\"frame\":", "\"packet\":", "\"draw\":", "\"primitive\":\"",
                                    "\"written\":", "\"rgba\":["})
                EXPECT_TRUE(has(l, key)) << key << " in " << l;
        EXPECT_TRUE(has(steps[0], "\"primitive\":\"SPRITE\"")) << steps[0];
        EXPECT_TRUE(has(steps[0], "\"clear\":true")) << steps[0];
        int c[3] = {-1, -1, -1};
        const std::string &last = steps.back();
        ASSERT_EQ(std::sscanf(last.c_str() + last.find("\"rgba\":[") + 8, "%d,%d,%d", &c[0], &c[1],
                              &c[2]),
                  3);
        const uint8_t *p = &pic.rgb[size_t(y * pic.width + x) * 3];
        EXPECT_EQ((std::vector<int>{c[0], c[1], c[2]}), (std::vector<int>{p[0], p[1], p[2]}))
            << x << "," << y << ": " << last;
    }
    // Mistakes in the request: one line, status 2.
    for (const char *bad : {"--frame 6 --pixel 5", "--frame 6 --pixel 9999,0",
                            "--frame 99 --pixel 1,1", "--frame 0 --pixel 1,1", "--pixel 1,1"}) {
        std::string out, err;
        EXPECT_EQ(dump(bad, out, err), 2) << bad << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << bad << ": " << err;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

} // namespace
