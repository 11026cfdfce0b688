// The inspector's data routes over a recording built by hand: the answers the page uses,
// every kind of bad query refused with a 4xx and a message, a damaged recording reported,
// and the static export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "api.h"
#include "gs_testing.h"
#include "inspect.h"
#include "ps2sim/gs_record.h"

// Files of this test process only: ctest runs each test in a process of its own, two at a
// time, and a recording rewritten under another process's mapping is a SIGBUS there.
static std::string scratch() {
    // Returns a prefix rather than a folder: callers append a file name directly, so a process
    // with pid 4321 writes "ps2sim-4321-inspect_api.rec" under the test temp folder, and no two
    // test processes share a name.
    return testing::TempDir() + "ps2sim-" + std::to_string(getpid()) + "-";
}

using gstest::ad_packet;
using gstest::rgba;
using gstest::xyz;
using ps2sim::inspect::Params;
using ps2sim::inspect::RecordingApi;

namespace {

// A 64 x 32 CT32 target; frame 0: one red sprite (0,0)-(16,16); frame 1: a blue sprite
// over the whole target (a clear), a green one (4,4)-(12,12), and one whose depth test
// never passes; frame 2: nothing (the tail after the last blank).
std::string make_recording() {
    // Every caller in one process gets this same path, so a later call rebuilds the file the suite
    // fixture already made.
    const std::string path = scratch() + "inspect_api.rec";
    std::string err;
    // The recorder wraps a fresh Gs and writes what it is fed to path; err only carries the reason
    // for the EXPECT message.
    auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err);
    EXPECT_TRUE(rec) << err;
    // FBW 1 makes the target 64 pixels wide and the scissor (63,31) makes it 64 x 32; ZBP 8 is
    // reported later as base 256 (8 pages of 32 blocks), and ZMSK keeps the depth buffer
    // unwritten, so the depth test alone decides which sprites draw.
    auto setup = ad_packet({{0x4C, 0 | 1ull << 16},            // FRAME_1: FBP 0, FBW 1
                            {0x40, 63ull << 16 | 31ull << 48}, // SCISSOR_1
                            {0x18, 0},                         // XYOFFSET_1
                            {0x47, 1ull << 16 | 1ull << 17},   // TEST_1: ZTE, ALWAYS
                            {0x4E, 8ull | 1ull << 32},         // ZBUF_1: ZBP 8, ZMSK
                            {0x00, 6},                         // PRIM: SPRITE
                            {0x01, rgba(255, 0, 0, 128)},      // RGBAQ
                            {0x05, xyz(0, 0, 0)},
                            {0x05, xyz(16 * 16, 16 * 16, 0)}});
    rec->packet(setup.bytes());
    // Each vblank closes a frame: this one ends frame 0 after the single red sprite.
    rec->vblank();
    // Frame 1 in one packet: draw 0 is the blue full-target sprite, draw 1 the green 8 x 8 one,
    // and the TEST_1 write between them switches the depth test to NEVER for draw 2 only.
    auto two = ad_packet({{0x00, 6},
                          {0x01, rgba(0, 0, 255, 128)},
                          {0x05, xyz(0, 0, 0)},
                          {0x05, xyz(64 * 16, 32 * 16, 0)},
                          {0x01, rgba(0, 255, 0, 128)},
                          {0x05, xyz(4 * 16, 4 * 16, 0)},
                          {0x05, xyz(12 * 16, 12 * 16, 0)},
                          {0x47, 1ull << 16}, // TEST_1: ZTE, NEVER
                          {0x05, xyz(0, 0, 0)},
                          {0x05, xyz(8 * 16, 8 * 16, 0)}});
    rec->packet(two.bytes());
    // Nothing follows this blank, yet the recording still counts the empty tail as frame 2, which
    // is why info reports 3 frames.
    rec->vblank();
    // The file must be complete before any RecordingApi opens it.
    EXPECT_TRUE(rec->flush());
    return path;
}

// The recording is built once per suite, but api_ is a member, so each test constructs its own
// RecordingApi over the shared file.
class InspectApi : public testing::Test {
  protected:
    // path_ is static so the suite setup can fill it; api_'s initializer dereferences it, which
    // relies on SetUpTestSuite running before any test object is made.
    static void SetUpTestSuite() { path_ = new std::string(make_recording()); }
    static void TearDownTestSuite() { delete path_; }
    ps2sim::inspect::Reply get(const char *route, Params p = {}) { return api_.get(route, p); }
    static std::string *path_;
    RecordingApi api_{*path_};
};
std::string *InspectApi::path_ = nullptr;

TEST_F(InspectApi, AnswersThePagesQuestions) {
    // An empty error means the recording opened without damage.
    ASSERT_EQ(api_.error(), "");
    auto info = get("info");
    EXPECT_EQ(info.status, 200);
    EXPECT_NE(info.body.find("\"frames\":3"), std::string::npos) << info.body;

    auto frame = get("frame", {{"f", "1"}});
    ASSERT_EQ(frame.status, 200) << frame.body;
    EXPECT_NE(frame.body.find("\"draws\":[\"SPRITE\",\"SPRITE\",\"SPRITE\"]"), std::string::npos)
        << frame.body;
    // Frame 1 holds one packet, so the green sprite is draw 1 of packet 0.
    EXPECT_NE(frame.body.find("\"kind\":\"draw\",\"packet\":0,\"draw\":1"), std::string::npos);

    auto draw = get("draw", {{"f", "1"}, {"d", "1"}});
    ASSERT_EQ(draw.status, 200) << draw.body;
    // 64 is the 8 x 8 pixels of the green sprite from (4,4) to (12,12).
    EXPECT_NE(draw.body.find("\"written\":64,"), std::string::npos) << draw.body; // 8 x 8
    EXPECT_NE(draw.body.find("\"width\":64,\"height\":32"), std::string::npos) << draw.body;
    EXPECT_NE(draw.body.find("\"rgba\":[0,255,0,128]"), std::string::npos) << draw.body;
    // The depth buffer is reported at block 256, ZBP 8 times 32 blocks per page.
    EXPECT_NE(draw.body.find("{\"name\":\"depth buffer\",\"base\":256,"), std::string::npos)
        << draw.body;

    // Bytes 1 to 3 of any PNG signature spell "PNG", so this checks both snapshots are real
    // images.
    for (const char *when : {"before", "after"}) {
        auto png = get("target.png", {{"f", "1"}, {"d", "1"}, {"when", when}});
        EXPECT_EQ(png.status, 200);
        EXPECT_EQ(png.type, "image/png");
        EXPECT_EQ(png.body.substr(1, 3), "PNG");
    }
    // The green sprite changed the target, so the two pictures must differ.
    EXPECT_NE(get("target.png", {{"f", "1"}, {"d", "1"}, {"when", "before"}}).body,
              get("target.png", {{"f", "1"}, {"d", "1"}, {"when", "after"}}).body);

    // A draw that touches nothing still shows its target, unchanged.
    auto none = get("draw", {{"f", "1"}, {"d", "2"}});
    ASSERT_EQ(none.status, 200) << none.body;
    // The NEVER depth test left draw 2 with no pixel written.
    EXPECT_NE(none.body.find("\"written\":0,"), std::string::npos) << none.body;
    EXPECT_EQ(none.body.find("\"dropped\":\"\""), std::string::npos) << none.body;
    // With nothing written, the target before draw 2 equals the target after draw 1.
    EXPECT_EQ(get("target.png", {{"f", "1"}, {"d", "2"}, {"when", "before"}}).body,
              get("target.png", {{"f", "1"}, {"d", "1"}, {"when", "after"}}).body);

    // (6,6): the blue clear, then the green sprite over it.
    auto pixel = get("pixel", {{"f", "1"}, {"d", "1"}, {"x", "6"}, {"y", "6"}});
    ASSERT_EQ(pixel.status, 200) << pixel.body;
    const auto green = pixel.body.find("\"draw\":1,\"primitive\":\"SPRITE\",\"written\":true,"
                                       "\"rgba\":[0,255,0,128]");
    EXPECT_NE(green, std::string::npos) << pixel.body;
    // The green sprite covered the pixel whole: the history starts there, over the blue.
    EXPECT_NE(pixel.body.find("\"before\":[0,0,255,128]", green), std::string::npos) << pixel.body;
    // psm 0 is the mode the refusal table accepts; base 0, bw 1 and 64 x 32 cover exactly frame
    // 0's target.
    auto mem =
        get("memory.png",
            {{"f", "0"}, {"base", "0"}, {"bw", "1"}, {"psm", "0"}, {"w", "64"}, {"h", "32"}});
    EXPECT_EQ(mem.status, 200) << mem.body;
    EXPECT_EQ(get("thumb.png", {{"f", "1"}}).status, 200);
    // from and to are inclusive: 0 to 2 spans all three frames, while from 2 to 1 is refused.
    EXPECT_EQ(get("frames", {{"from", "0"}, {"to", "2"}}).status, 200);
}

TEST_F(InspectApi, WalksTheRecordingInTheBackgroundWhileAnswering) {
    // The walk runs concurrently, so the next query exercises answering during it.
    api_.warm_in_background();
    // Questions are answered while the walk goes on, and the walk ends.
    EXPECT_EQ(get("frame", {{"f", "1"}}).status, 200);
    // Polls up to 500 times 10 ms, about 5 s, until all 3 frames are warmed.
    for (int i = 0; i < 500 && get("info").body.find("\"warmed\":3") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_NE(get("info").body.find("\"warmed\":3"), std::string::npos) << get("info").body;
    // A draw query after the walk must still succeed.
    EXPECT_EQ(get("draw", {{"f", "1"}, {"d", "1"}}).status, 200);
}

TEST_F(InspectApi, RefusesBadQueriesWithAMessage) {
    // Numbers that overflow, carry a suffix or use exponent form are refused as "not a number"
    // with 400, while a parsed number outside the frames, such as -1 or 3, is a 404.
    struct Case {
        const char *route;
        Params params;
        int status;
        const char *says;
    } cases[] = {
        {"frame", {}, 400, "missing parameter 'f'"},
        {"frame", {{"f", "abc"}}, 400, "not a number"},
        {"frame", {{"f", "1x"}}, 400, "not a number"},
        {"frame", {{"f", ""}}, 400, "not a number"},
        {"frame", {{"f", "99999999999999999999"}}, 400, "not a number"},
        {"frame", {{"f", "3"}}, 404, "out of range (0 to 2)"},
        {"frame", {{"f", "-1"}}, 404, "out of range"},
        {"frame", {{"f", "1"}, {"zzz", "1"}}, 400, "unknown parameter 'zzz'"},
        {"draw", {{"f", "1"}}, 400, "missing parameter 'd'"},
        {"draw", {{"f", "1"}, {"d", "3"}}, 404, "d=3 is out of range (0 to 2)"},
        {"draw", {{"f", "2"}, {"d", "0"}}, 404, "frame 2 has no draws"},
        {"target.png", {{"f", "0"}, {"d", "0"}, {"when", "during"}}, 400, "'before' or 'after'"},
        {"texture", {{"f", "0"}, {"d", "0"}}, 404, "samples no texture"},
        {"pixel", {{"f", "0"}, {"d", "0"}, {"x", "64"}, {"y", "0"}}, 404, "x=64 is out of range"},
        {"pixel", {{"f", "0"}, {"d", "0"}, {"x", "0"}, {"y", "32"}}, 404, "y=32 is out of range"},
        {"pixel", {{"f", "0"}, {"x", "1e3"}, {"y", "0"}}, 400, "not a number"},
        {"memory.png",
         {{"f", "0"}, {"base", "0"}, {"bw", "1"}, {"psm", "7"}, {"w", "8"}, {"h", "8"}},
         400,
         "no storage mode"},
        {"memory.png",
         {{"f", "0"}, {"base", "0"}, {"bw", "0"}, {"psm", "0"}, {"w", "8"}, {"h", "8"}},
         400,
         "bw=0"},
        {"memory.png",
         {{"f", "0"}, {"base", "16384"}, {"bw", "1"}, {"psm", "0"}, {"w", "8"}, {"h", "8"}},
         400,
         "base=16384"},
        {"memory.png",
         {{"f", "0"}, {"base", "0"}, {"bw", "1"}, {"psm", "0"}, {"w", "5000"}, {"h", "8"}},
         400,
         "w=5000"},
        {"frames", {{"from", "2"}, {"to", "1"}}, 404, "to=1 is out of range"},
        {"info", {{"f", "1"}}, 400, "no parameters"},
        {"thumb.png", {{"f", "2"}}, 404, "no picture"},
        {"secrets", {}, 404, "no such route"},
    };
    for (const auto &c : cases) {
        auto r = api_.get(c.route, c.params);
        EXPECT_EQ(r.status, c.status) << c.route << ": " << r.body;
        EXPECT_EQ(r.type, "application/json") << c.route;
        EXPECT_NE(r.body.find(c.says), std::string::npos) << c.route << ": " << r.body;
        // rfind at position 0 is a prefix test: every refusal body must start with an error
        // object.
        EXPECT_EQ(r.body.rfind("{\"error\":", 0), 0u) << r.body;
    }
}

TEST(InspectDamaged, ReportsTheDamageAndAnswersEveryRoute) {
    // A plain TEST has no suite setup, so it makes its own recording to damage.
    const std::string good = make_recording();
    std::ifstream in(good, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    const std::string cut = scratch() + "inspect_cut.rec";
    const std::string junk = scratch() + "inspect_junk.rec";
    // Dropping the last 7 bytes leaves a truncated but recognisable recording.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 7);
    std::ofstream(junk, std::ios::binary) << "<html>not a recording</html>";
    // The third path is never created, covering a file that does not exist.
    for (const std::string &path : {cut, junk, scratch() + "inspect_missing.rec"}) {
        RecordingApi api(path);
        EXPECT_NE(api.error(), "") << path;
        auto info = api.get("info", {});
        // info still answers 200, carrying the error, so the page can show what went wrong.
        EXPECT_EQ(info.status, 200);
        EXPECT_NE(info.body.find("\"error\":"), std::string::npos) << info.body;
        for (const char *route : {"frame", "draw", "pixel", "memory.png", "thumb.png"}) {
            auto r = api.get(route, {{"f", "0"}, {"d", "0"}});
            // Every data route refuses with at least 400 instead of reading the damaged data.
            EXPECT_GE(r.status, 400) << path << " " << route;
            EXPECT_NE(r.body.find("\"error\":"), std::string::npos) << r.body;
        }
    }
}

TEST_F(InspectApi, ExportsAStaticFolder) {
    const std::string dir = scratch() + "inspect_export";
    std::string err;
    // The 0 and 1 before dir bound the exported frames, as info.js reports from 0 to 1.
    ASSERT_TRUE(ps2sim::inspect::export_html(api_, "inspect_api.rec", 3, "", 0, 1, dir, &err))
        << err;
    auto read = [&](const std::string &name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    EXPECT_NE(read("index.html").find("inspector.js"), std::string::npos);
    EXPECT_NE(read("mode.js").find("INSPECT_STATIC = true"), std::string::npos);
    const std::string info = read("data/info.js");
    EXPECT_NE(info.find("\"from\":0,\"to\":1"), std::string::npos) << info;
    // data_name maps a route and its parameters to a file name, here data/frame_f1.js as the
    // prefix below shows.
    const std::string frame = read(ps2sim::inspect::data_name("frame", {{"f", "1"}}));
    // Each data file is a script that stores its answer in window.INSPECT_DATA under its own name,
    // so the folder works without a server.
    EXPECT_EQ(frame.rfind(
                  "(window.INSPECT_DATA = window.INSPECT_DATA || {})[\"data/frame_f1.js\"] = {", 0),
              0u)
        << frame.substr(0, 100);
    EXPECT_NE(frame.find("\"SPRITE\",\"SPRITE\",\"SPRITE\""), std::string::npos);
    EXPECT_EQ(read("data/target_f1_d1_whenafter.png").substr(1, 3), "PNG");
    EXPECT_EQ(read("data/written_f0_d0.png").substr(1, 3), "PNG");
    // read yields an empty string for a file that does not exist.
    EXPECT_EQ(read("data/draw_f2_d0.js"), ""); // outside the range asked for
    // A folder that cannot be made is an error, not a crash.
    EXPECT_FALSE(
        ps2sim::inspect::export_html(api_, "x", 3, "", 0, 0, "/proc/inspect_export", &err));
    EXPECT_NE(err, "");
}

} // namespace
