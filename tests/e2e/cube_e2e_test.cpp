// The cube and hello programs under ps2sim: headless with a pad script, their pictures
// against the baselines, and the console handed back however the run ends.
#include "program_run.h"

namespace {

using e2e::has;
using e2e::Outcome;
using e2e::shown_in;

const std::string kCube = e2e::program("PS2_E2E_CUBE", PS2CUBE);
const std::string kHello = e2e::program("PS2_E2E_HELLO", PS2HELLO);

class CubeE2e : public e2e::ProgramRun {
  protected:
    e2e::Outcome run(std::vector<std::string> options, const std::string &script,
                     const std::string &prog = kCube) {
        return ProgramRun::run(prog, std::move(options), script);
    }
};

TEST_F(CubeE2e, PicturesMatchBaselinesAndQuitGivesTheConsoleBack) {
    // Spinning, and moved by the pad.
    const Outcome r = run({"--png", dir + "/f%05d.png"}, e2e::kPadLeftDownQuit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 41 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    EXPECT_FALSE(has(r.err, "warning")) << r.err; // a shipped example warns of nothing
    const ps2sim::Frame cleared = picture(shown_in(0));
    ASSERT_EQ(cleared.rgb.size(), size_t(640 * 480 * 3));
    for (size_t i = 0; i < cleared.rgb.size(); i += 3)
        ASSERT_EQ(gstest::hex_rgb(&cleared.rgb[i]), "#202430") << "pixel " << i / 3;
    gstest::expect_frame(picture(shown_in(1)), CUBE_GOLDEN_DIR, "cube_first");
    gstest::expect_frame(picture(shown_in(10)), CUBE_GOLDEN_DIR, "cube_spun");
    gstest::expect_frame(picture(shown_in(31)), CUBE_GOLDEN_DIR, "cube_turned");
}

TEST_F(CubeE2e, EndsBySignalInTextMode) {
    const Outcome r = run({"--frames", "20"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program ended by SIGTERM as asked after 20 frames"))
        << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
}

TEST_F(CubeE2e, HelloSweepsItsSquareAndQuitsWithButtonEight) {
    const Outcome r = run({"--png", dir + "/f%05d.png"}, "30 pad 0 press 8\n", kHello);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: end: program exited with status 0 after 30 frames")) << r.err;
    EXPECT_FALSE(has(r.err, "left in graphics mode")) << r.err;
    EXPECT_FALSE(has(r.err, "warning")) << r.err;
    // Headless, no --frames, --timeout or scenario end: said once at the start.
    EXPECT_EQ(e2etest::count(r.err,
                             "ps2sim: the run has no window, --frames, --timeout or scenario "
                             "end: it runs until the program ends; Ctrl-C stops it\n"),
              1u)
        << r.err;
    gstest::expect_frame(picture(20), HELLO_GOLDEN_DIR, "hello_20");
}

} // namespace
