// The cube example against the scripted kernel: projected corners and lit colours checked
// against the geometry worked out here in double precision, the packet's layout, pad
// turning, the alternating packets and the whole program up to its quit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <linux/joystick.h>
#include <linux/kd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cube.h"
#include "ps2sys/requests.h"
#include "sjoy.h"
#include "testing.h"

namespace cube {
// Found by argument lookup when a pose is printed.
void PrintTo(const Pose &p, std::ostream *os) {
    *os << "rx " << p.rx << ", ry " << p.ry;
}
} // namespace cube

namespace {

using cube::Pose;

// ---- The geometry, independently: model turned about y then x, camera on -z.

struct Expect {
    double x16, y16, z; // screen position in sixteenths, depth value
    double rgba[4];     // lit colour before truncation
};

// Angles are in 256ths of a turn, so rx 64 is a quarter turn; the y turn goes first, then the x
// turn on its result.
void turn(const Pose &pose, const double in[3], double out[3]) {
    const double ax = pose.rx * 2 * M_PI / 256, ay = pose.ry * 2 * M_PI / 256;
    // About y (+x toward +z): x' = x cos - z sin, z' = x sin + z cos; then about x (+y
    // toward +z): y'' = y cos - z' sin, z'' = y sin + z' cos.
    const double x1 = in[0] * std::cos(ay) - in[2] * std::sin(ay);
    const double z1 = in[0] * std::sin(ay) + in[2] * std::cos(ay);
    out[0] = x1;
    out[1] = in[1] * std::cos(ax) - z1 * std::sin(ax);
    out[2] = in[1] * std::sin(ax) + z1 * std::cos(ax);
}

Expect expect_vertex(const Pose &pose, int face, int corner) {
    double p[3], q[3];
    // Bits 0, 1 and 2 of the corner number pick -1 or +1 on x, y and z: corner 5 is (1, -1, 1).
    for (int k = 0; k < 3; ++k)
        p[k] = (corner >> k & 1) ? 1 : -1;
    turn(pose, p, q);
    const double z = q[2] + cube::kCameraDistance;
    const double n = cube::kNearZ, f = cube::kFarZ, zmin = cube::kZMin, zmax = cube::kZMax;
    Expect e{};
    // Positions are in sixteenths of a pixel around 2048, the centre given to make_scene, so the
    // screen centre is 32768.
    e.x16 = 16 * (2048 + cube::kScreenDistance * q[0] / z);
    e.y16 = 16 * (2048 + cube::kScreenDistance * q[1] / z);
    // Depth maps z = n to zmax and z = f to zmin through a 1/z term, so nearer points get larger
    // values: at z = n the sum is (zmin f - zmax n + f zmax - f zmin)/(f - n) = zmax.
    e.z = (zmin * f - zmax * n) / (f - n) + f * n * (zmax - zmin) / (f - n) / z;

    double normal[3], turned[3];
    for (int k = 0; k < 3; ++k)
        normal[k] = cube::kFace[face].normal[k];
    turn(pose, normal, turned);
    double light[4];
    for (int k = 0; k < 4; ++k)
        light[k] = cube::kAmbient[k];
    // Starting from ambient, each light adds its colour times the cosine between the turned normal
    // and the reversed, normalised light direction, and nothing when the face looks away.
    for (int l = 0; l < 3; ++l) {
        const float *d = cube::kLightDir[l];
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double cosine = -(turned[0] * d[0] + turned[1] * d[1] + turned[2] * d[2]) / len;
        for (int k = 0; k < 4; ++k)
            light[k] += std::max(0.0, cosine) * cube::kLightColor[l][k];
    }
    // Red, green and blue take the high or low base by corner bits 0-2, alpha its own base; the
    // product is capped at 255 before the caller floors it.
    for (int k = 0; k < 4; ++k) {
        const double base =
            k == 3 ? cube::kBaseAlpha : ((corner >> k & 1) ? cube::kBaseHigh : cube::kBaseLow);
        e.rgba[k] = std::min(255.0, base * light[k]);
    }
    return e;
}

// ---- The packet as the GS reads it.

struct Seen {
    int x16, y16;
    uint32_t z;
    int rgba[4];
    float q;
};

// Unpacks the registers as the GS reads them: XYZ2 holds x and y in its two low 16-bit fields and
// z in the high 32 bits; RGBAQ holds one byte per channel and Q as a float in the high word.
Seen seen(const cube::Vertex &v) {
    Seen s{};
    s.x16 = int(v.xyz2 & 0xFFFF);
    s.y16 = int(v.xyz2 >> 16 & 0xFFFF);
    s.z = uint32_t(v.xyz2 >> 32);
    for (int k = 0; k < 4; ++k)
        s.rgba[k] = int(v.rgbaq >> (8 * k) & 0xFF);
    s.q = std::bit_cast<float>(uint32_t(v.rgbaq >> 32));
    return s;
}

// The corner of each vertex in the packet: faces in order, each as (c0 c1 c2)(c0 c2 c3).
struct At {
    int face, corner;
};
// Six vertices per face, fanned (0 1 2)(0 2 3) over its corner list: vertex 8 is face 1, fan slot
// 2, so kFace[1].corner[2].
At vertex_at(int i) {
    static constexpr int kFan[6] = {0, 1, 2, 0, 2, 3};
    const int face = i / 6;
    return {face, cube::kFace[face].corner[kFan[i % 6]]};
}

cube::Scene scene() {
    ps2_gs_gparam gp{};
    gp.center_x = 2048;
    gp.center_y = 2048;
    cube::Scene s;
    cube::make_scene(s, gp);
    return s;
}

class Poses : public ::testing::TestWithParam<Pose> {};

TEST_P(Poses, CornersProjectAndFacesLightAsTheGeometrySays) {
    const Pose pose = GetParam();
    alignas(16) static cube::Packet p;
    cube::build_packet(p, scene(), pose);
    for (int i = 0; i < cube::kTriangles * 3; ++i) {
        const At at = vertex_at(i);
        const Expect e = expect_vertex(pose, at.face, at.corner);
        const Seen s = seen(p.v[i]);
        SCOPED_TRACE(::testing::Message()
                     << "vertex " << i << " (face " << at.face << ", corner " << at.corner << ")");
        // Truncation and single precision: within one sixteenth, a few depth units.
        EXPECT_NEAR(s.x16, e.x16, 1.0);
        EXPECT_NEAR(s.y16, e.y16, 1.0);
        EXPECT_NEAR(double(s.z), e.z, 4.0);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(s.rgba[k], std::floor(e.rgba[k]), 1.0) << "k " << k;
        EXPECT_EQ(s.q, 1.0f);
    }
}

// Rest, quarter turns on each axis, a half turn, mixed angles, and 255 on both, one step short of
// a full turn.
INSTANTIATE_TEST_SUITE_P(Table, Poses,
                         ::testing::Values(Pose{0, 0}, Pose{}, Pose{64, 0}, Pose{0, 64},
                                           Pose{0, 128}, Pose{32, 96}, Pose{200, 17},
                                           Pose{255, 255}));

TEST(CubeScene, RestPoseShowsTheFrontFaceAsACentredSquare) {
    alignas(16) static cube::Packet p;
    cube::build_packet(p, scene(), Pose{0, 0});
    // Corners at camera z 7: 800/7 pixels from the centre. Near corners are deeper.
    const double half = 16 * 800.0 / 7;
    for (int i = 0; i < 6; ++i) {
        const Seen s = seen(p.v[i]);
        EXPECT_NEAR(std::abs(s.x16 - 32768), half, 1.0) << i;
        EXPECT_NEAR(std::abs(s.y16 - 32768), half, 1.0) << i;
        // Vertex 6 + i is the same fan slot on face 1, the back; with larger depth meaning nearer,
        // the front must win.
        EXPECT_GT(s.z, seen(p.v[6 + i]).z) << "front over back, vertex " << i;
    }
}

struct Lit {
    const char *name;
    int face;
    double light[3]; // light factor of r, g, b
};

void PrintTo(const Lit &c, std::ostream *os) {
    *os << c.name;
}

class FaceLight : public ::testing::TestWithParam<Lit> {};

// At rest the front face looks straight at light 0 (lights 1 and 2 graze it); the back face
// gets the ambient only.
TEST_P(FaceLight, ColoursAreBaseTimesLight) {
    const Lit &c = GetParam();
    alignas(16) static cube::Packet p;
    cube::build_packet(p, scene(), Pose{0, 0});
    for (int i = 6 * c.face; i < 6 * c.face + 6; ++i) {
        const int corner = vertex_at(i).corner;
        const Seen s = seen(p.v[i]);
        for (int k = 0; k < 3; ++k) {
            // A front corner with red set expects floor(255 × 0.57) = 145, one without floor(200 ×
            // 0.57) = 114.
            const double base = (corner >> k & 1) ? 255 : 200;
            EXPECT_NEAR(s.rgba[k], std::floor(base * c.light[k]), 1.0)
                << "vertex " << i << " k " << k;
        }
        EXPECT_EQ(s.rgba[3], 128);
    }
}

INSTANTIATE_TEST_SUITE_P(Rest, FaceLight,
                         ::testing::Values(Lit{"front_facing_light_0", 0, {0.57, 0.57, 0.61}},
                                           Lit{"back_ambient_only", 1, {0.12, 0.12, 0.16}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Layout.

TEST(CubePacket, TagPrimAndRegisterAddresses) {
    alignas(16) static cube::Packet p;
    // Filling with 0xA5 first makes any field build_packet leaves unwritten show up in the checks.
    std::memset(&p, 0xA5, sizeof p);
    cube::build_packet(p, scene(), Pose{});
    uint64_t tag[2];
    std::memcpy(tag, &p.giftag, sizeof tag);
    // 73 is the PRIM write plus an RGBAQ and an XYZ2 write for each of 36 vertices, six per face
    // as vertex_at lays them out.
    EXPECT_EQ(tag[0], 0x1000000000008049u) << "NLOOP 73, EOP, packed, one register";
    EXPECT_EQ(tag[1], 0xEu) << "A+D";
    EXPECT_EQ(p.prim, 0xBu) << "triangles, Gouraud";
    EXPECT_EQ(p.prim_addr, 0x00u);
    for (const cube::Vertex &v : p.v) {
        EXPECT_EQ(v.rgbaq_addr, 0x01u);
        EXPECT_EQ(v.xyz2_addr, 0x05u);
    }
    // Each buffer handed to the transfer must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&cube::g_packet[0]) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&cube::g_packet[1]) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&cube::g_db) % 16, 0u);
}

// ---- Turning.

struct TurnCase {
    const char *name;
    Pose from;
    std::vector<int> pads;
    Pose to;
};

void PrintTo(const TurnCase &c, std::ostream *os) {
    *os << c.name;
}

class Turning : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Turning, SpinPlusPad) {
    const TurnCase &c = GetParam();
    // Each entry is one call, adding the spin of 1 to ry plus kPadTurn per direction: left takes
    // ry 24 + 1 - 2 = 23, up takes rx 20 to 18.
    Pose pose = c.from;
    for (int pad : c.pads)
        cube::turn_by_pad(pad, pose);
    EXPECT_EQ(pose, c.to);
}

// Angles wrap in 256ths: 254 + 1 + 2 = 257 becomes 1, and four frames held left take ry 0 by four
// steps of 1 - 2 to 252.
INSTANTIATE_TEST_SUITE_P(
    Table, Turning,
    ::testing::Values(TurnCase{"spin_only", {20, 24}, {0, 0, 0}, {20, 27}},
                      TurnCase{"left", {20, 24}, {SJOY_LEFT}, {20, 23}},
                      TurnCase{"right", {20, 24}, {SJOY_RIGHT}, {20, 27}},
                      TurnCase{"up", {20, 24}, {SJOY_UP}, {18, 25}},
                      TurnCase{"down", {20, 24}, {SJOY_DOWN}, {22, 25}},
                      TurnCase{"opposites_cancel",
                               {20, 24},
                               {SJOY_LEFT | SJOY_RIGHT | SJOY_UP | SJOY_DOWN},
                               {20, 25}},
                      TurnCase{"wraps_forward", {255, 254}, {SJOY_DOWN | SJOY_RIGHT}, {1, 1}},
                      TurnCase{"wraps_back", {1, 0}, {SJOY_UP | SJOY_LEFT}, {255, 255}},
                      TurnCase{"other_buttons",
                               {20, 24},
                               {0xFFFF & ~(SJOY_LEFT | SJOY_RIGHT | SJOY_UP | SJOY_DOWN)},
                               {20, 25}},
                      TurnCase{"held_left_four_frames",
                               {0, 0},
                               {SJOY_LEFT, SJOY_LEFT, SJOY_LEFT, SJOY_LEFT},
                               {0, 252}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Frames: packets alternate, each sent whole.

class CubeFrames : public FakeKernelTest {
  protected:
    void SetUp() override {
        FakeKernelTest::SetUp();
        ps2_gs_gparam gp{};
        gp.center_x = gp.center_y = 2048;
        // draw_frame reads the global scene, so each test builds it first.
        cube::make_scene(cube::g_scene, gp);
    }
};

TEST_F(CubeFrames, AlternatePacketsAndLeaveTheOtherAlone) {
    std::vector<ps2_packet> sent;
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&](ps2fake::RecordedCall &, void *arg) {
        const auto *pl = static_cast<const ps2_plist *>(arg);
        sent.insert(sent.end(), pl->packet, pl->packet + pl->num);
        return 0L;
    });
    Pose pose{};
    // The third argument is the frame number; its parity picks the packet, so frames 0, 1 and 2
    // use packets 0, 1 and 0.
    ASSERT_EQ(cube::draw_frame(0, pose, 0), 0);
    const cube::Packet first = cube::g_packet[0];
    ASSERT_EQ(cube::draw_frame(SJOY_LEFT, pose, 1), 0);
    // Drawing into packet 1 must leave packet 0 byte for byte as frame 0 built it, while the left
    // turn makes the two vertex arrays differ.
    EXPECT_EQ(std::memcmp(&first, &cube::g_packet[0], sizeof first), 0);
    EXPECT_NE(std::memcmp(&cube::g_packet[0].v, &cube::g_packet[1].v, sizeof first.v), 0);
    ASSERT_EQ(cube::draw_frame(0, pose, 2), 0);
    ASSERT_EQ(sent.size(), 3u);
    const void *want[3] = {&cube::g_packet[0], &cube::g_packet[1], &cube::g_packet[0]};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].ptr, want[i]) << i;
        // 74 quadwords of 16 bytes: the GIF tag and the 73 it counts.
        EXPECT_EQ(sent[i].len, 74u * 16) << i;
    }
    // Three spins of 1 and one left turn of 2 leave ry one step on from the start.
    EXPECT_EQ(pose, (Pose{20, 25}));
}

TEST_F(CubeFrames, RefusedTransferIsReported) {
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).fails(EINVAL);
    Pose pose{};
    // Both failures reach stderr in this order and the frame returns -1.
    std::string err = stderr_of([&] { EXPECT_EQ(cube::draw_frame(0, pose, 0), -1); });
    EXPECT_EQ(err,
              perror_line("ps2_dma_start", EINVAL) + perror_line("ps2_gs_put_drawenv", EINVAL));
}

// ---- The whole program in a child process (the console manager keeps process state).

constexpr int kPad0 = 5;

js_event press(int button) {
    return {.time = 0, .value = 1, .type = JS_EVENT_BUTTON, .number = uint8_t(button)};
}
js_event axis(int number, int value) {
    return {.time = 0, .value = int16_t(value), .type = JS_EVENT_AXIS, .number = uint8_t(number)};
}

struct CubeOutcome {
    int status = -1;
    std::vector<std::string> lines; // the requests that matter, one a line
};

// Reduces a recorded call to one line, or to nothing for calls the tests ignore; the watcher keeps
// only non-empty lines.
std::string line_of(const ps2fake::RecordedCall &c) {
    std::ostringstream os;
    if (c.fn == "open") {
        os << "open " << c.path;
    } else if (c.req == PS2IOC_SPLIST) {
        // Read while the call is made: the list record is the library's and is reused.
        const ps2_plist pl = c.rec<ps2_plist>();
        // A list with no packets reads as other.
        const void *ptr = pl.num > 0 ? pl.packet[0].ptr : nullptr;
        os << "send "
           << (ptr == &cube::g_packet[0]    ? "packet0"
               : ptr == &cube::g_packet[1]  ? "packet1"
               : ptr == &cube::g_db.giftag0 ? "buffer_b"
               : ptr == &cube::g_db.giftag1 ? "buffer_a"
                                            : "other");
    } else if (c.req == KDSETMODE) {
        os << "KDSETMODE " << c.value;
    } else if (c.req == PS2IOC_SPMODE) {
        os << "display " << c.rec<ps2_pmode>().sw;
    }
    return os.str();
}

// Pad 0 gives one list of events per frame, then the quit button.
CubeOutcome run_cube(const std::vector<std::vector<js_event>> &frames) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Flushes stdio before fork so buffered output is not written by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ps2fake::reset();
        ps2fake::console_on(0, 7);
        for (const auto &frame : frames) {
            for (const js_event &e : frame)
                ps2fake::on("read").fd(kPad0).once().writes(e);
            // An EAGAIN after each frame's events marks where that frame's list ends.
            ps2fake::on("read").fd(kPad0).once().fails(EAGAIN);
        }
        const js_event quit = press(8);
        ps2fake::on("read").fd(kPad0).once().writes(quit);
        std::string out;
        ps2fake::watch([&out](const ps2fake::RecordedCall &c) {
            if (std::string l = line_of(c); !l.empty()) out += l + "\n";
        });
        const int rc = cube::run();
        // The last line records packet 0's first vertex as the program left it.
        out += "pose " + std::to_string(cube::g_packet[0].v[0].xyz2) + "\n";
        // A short write exits with 99, so the parent sees a failed status.
        if (::write(fds[1], out.data(), out.size()) != ssize_t(out.size())) _exit(99);
        _exit(rc);
    }
    ::close(fds[1]);
    // Reads to end of file, which comes once the child exits and its write end closes.
    const std::string data = read_all(fds[0]);
    CubeOutcome r;
    ::waitpid(pid, &r.status, 0);
    std::istringstream in(data);
    for (std::string l; std::getline(in, l);)
        r.lines.push_back(l);
    return r;
}

// Drops the pose line so only the requests are compared.
std::vector<std::string> without_last(std::vector<std::string> v) {
    if (!v.empty()) v.pop_back();
    return v;
}

TEST(CubeRun, QuitInTheFirstFrameDrawsNothingAndGivesTheConsoleBack) {
    const CubeOutcome r = run_cube({});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // KDSETMODE 1 and 0 are KD_GRAPHICS and KD_TEXT, set on entry and on the way out.
    EXPECT_EQ(
        without_last(r.lines),
        (std::vector<std::string>{"open /dev/ps2gs", "open /dev/ps2event", "KDSETMODE 1",
                                  "display 0", "send buffer_a", "send other", "open /dev/js0",
                                  "open /dev/js1", "display 2", "send buffer_b", "KDSETMODE 0"}));
}

TEST(CubeRun, FramesAlternateBuffersAndPacketsUntilQuit) {
    // Three frames, the pad held right in the second.
    const CubeOutcome r = run_cube({{}, {axis(0, 30000)}, {axis(0, 0)}});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    std::vector<std::string> sends;
    for (const std::string &l : r.lines)
        if (l.rfind("send ", 0) == 0) sends.push_back(l.substr(5));
    // After start-up's buffer_a, other and buffer_b, each frame sends its packet and then a
    // buffer, packets alternating 0, 1, 0.
    EXPECT_EQ(sends,
              (std::vector<std::string>{"buffer_a", "other", "buffer_b", "packet0", "buffer_a",
                                        "packet1", "buffer_b", "packet0", "buffer_a"}));
    // Second to last, because the pose line follows the requests.
    EXPECT_EQ(r.lines[r.lines.size() - 2], "KDSETMODE 0");
    // Frame 2 drew with packet 0: the start pose spun three times and pushed right once.
    alignas(16) static cube::Packet p;
    // Frame 2 used packet 0 again, so packet 0 holds its pose: ry 24 with three spins and one
    // kPadTurn from the right push.
    cube::build_packet(p, scene(), Pose{20, 24 + 3 + cube::kPadTurn});
    EXPECT_EQ(r.lines.back(), "pose " + std::to_string(p.v[0].xyz2));
}

} // namespace
