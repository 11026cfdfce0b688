// The demo's frames, produced by the real graphics library through the scripted kernel
// into the GS model, against baselines; and replay of a record of the same run.
#include <bit>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "demo.h"
#include "gs_testing.h"
#include "ps2gs.h"
#include "ps2sim/gs_record.h"
#include "ps2sys/fake.h"

namespace {

using ps2sim::Frame;
using ps2sim::GsModel;

// Wires the scripted kernel's graphics requests to a GS model, translating the mode
// requests into register writes as the kernel does for VESA 640x480.
void attach(GsModel &gs, std::vector<Frame> &frames) {
    ps2fake::reset();
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&gs](ps2fake::RecordedCall &, void *arg) -> long {
        const auto *pl = static_cast<const ps2_plist *>(arg);
        for (int i = 0; i < pl->num; ++i)
            if (!gs.packet({static_cast<const std::byte *>(pl->packet[i].ptr), pl->packet[i].len}))
                return -1;
        return 0;
    });
    ps2fake::on("ioctl")
        .req(PS2IOC_SGSSREG)
        .does([&gs](ps2fake::RecordedCall &, void *arg) -> long {
            const auto *r = static_cast<const ps2_gssreg *>(arg);
            gs.write_priv(r->reg, r->val);
            return 0;
        });
    ps2fake::on("ioctl")
        .req(PS2IOC_GGSSREG)
        .does([&gs](ps2fake::RecordedCall &, void *arg) -> long {
            auto *r = static_cast<ps2_gssreg *>(arg);
            r->val = gs.read_priv(r->reg);
            return 0;
        });
    ps2fake::on("ioctl").req(PS2IOC_RESETGS).does([&gs](ps2fake::RecordedCall &c, void *) -> long {
        gs.reset(c.value == PS2_GSRESET_FULL);
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SCRTMODE).does([&gs](ps2fake::RecordedCall &, void *) -> long {
        gs.write_priv(PS2_GSSREG_SMODE2, 0); // progressive
        return 0;
    });
    ps2fake::on("ioctl")
        .req(PS2IOC_SDISPLAY)
        .does([&gs](ps2fake::RecordedCall &, void *arg) -> long {
            const auto *d = static_cast<const ps2_display *>(arg);
            const uint64_t dw = uint64_t(d->w) * 2 - 1, dh = uint64_t(d->h) - 1;
            gs.write_priv(d->ch == 0 ? PS2_GSSREG_DISPLAY1 : PS2_GSSREG_DISPLAY2,
                          276 | uint64_t(34) << 12 | uint64_t(1) << 23 | dw << 32 | dh << 44);
            return 0;
        });
    ps2fake::on("ioctl").req(PS2IOC_SPMODE).does([&gs](ps2fake::RecordedCall &, void *arg) -> long {
        const auto *p = static_cast<const ps2_pmode *>(arg);
        gs.write_priv(PS2_GSSREG_PMODE,
                      uint64_t(p->sw == 2 ? 2 : 0) | 1 << 2 | uint64_t(p->mmod & 1) << 5 |
                          uint64_t(p->amod & 1) << 6 | uint64_t(p->slbg & 1) << 7 |
                          uint64_t(p->alp & 0xFF) << 8);
        return 0;
    });
    ps2fake::on("ioctl").req(WAITEVENT).does(
        [&gs, &frames](ps2fake::RecordedCall &c, void *) -> long {
            if (c.value & PS2_GSEVENT_VBSTART) {
                gs.vblank();
                frames.push_back(gs.frame());
            }
            gs.take_events();
            return 0;
        });
}

// Pad bits of the demo: left 0x0400 (x += 16), up 0x1000 (y += 16).
constexpr int kLeft = 0x0400, kUp = 0x1000;

// The demo's start-up and frame loop, with one pad word per frame. Returns the frames of
// every vertical blank: two during start-up, then one per frame.
std::vector<Frame> run_demo(GsModel &gs, const std::vector<int> &pad) {
    std::vector<Frame> frames;
    attach(gs, frames);
    ps2fake::console_on(0, 1); // so that the demo's start-up runs as it is
    init_all();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_set_half_offset(&g_db.draw0, 0);
    int x = 0, y = 0;
    for (size_t frame = 0; frame < pad.size(); ++frame) {
        ps2_gs_swap_dbuff(&g_db, int(frame));
        // The demo's own frame step: pad bits to displacements, the packet, its send.
        draw_frame(pad[frame], x, y);
        ps2_gs_sync_v(0);
    }
    return frames;
}

// Frames 0 and 1 of start-up are blank (output off); the loop's frame k shows the buffer
// drawn in frame k - 1.
constexpr size_t kStartup = 2;
const std::vector<int> kScript = {0, 0, kLeft | kUp, kLeft | kUp, kLeft, 0, 0};

TEST(GsFrames, DemoFramesMatchBaselines) {
    ps2sim::Gs gs;
    const std::vector<Frame> f = run_demo(gs, kScript);
    ASSERT_EQ(f.size(), kStartup + kScript.size());
    EXPECT_EQ(f[0].width, 640);
    EXPECT_EQ(f[0].height, 480);
    // Frame 0 of the loop shows buffer A, cleared during start-up.
    const Frame &cleared = f[kStartup + 0];
    ASSERT_EQ(cleared.rgb.size(), size_t(640 * 480 * 3));
    for (size_t i = 0; i < cleared.rgb.size(); i += 3)
        ASSERT_EQ(gstest::hex_rgb(&cleared.rgb[i]), "#101080") << "pixel " << i / 3;
    gstest::expect_frame(cleared, GS_GOLDEN_DIR, "demo_cleared");
    gstest::expect_frame(f[kStartup + 1], GS_GOLDEN_DIR, "demo_triangle_rest");
    // Frames 2-4 move the triangle; frame 5 was drawn after the last move.
    gstest::expect_frame(f[kStartup + 5], GS_GOLDEN_DIR, "demo_triangle_moved");
}

TEST(GsFrames, ReplayGivesTheLiveFrames) {
    const std::string path = testing::TempDir() + "gs_demo.rec";
    std::vector<Frame> live;
    {
        std::string err;
        auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err);
        ASSERT_TRUE(rec) << err;
        live = run_demo(*rec, kScript);
        ASSERT_TRUE(rec->flush());
    }
    ps2sim::Gs replayed;
    std::vector<Frame> again;
    std::string err;
    ASSERT_TRUE(ps2sim::replay(
        path, replayed,
        [&](const ps2sim::GsModel &m, uint64_t n) {
            EXPECT_EQ(n, again.size());
            again.push_back(m.frame());
        },
        &err))
        << err;
    ASSERT_EQ(again.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(again[i].width, live[i].width) << "frame " << i;
        EXPECT_TRUE(again[i].rgb == live[i].rgb) << "frame " << i;
    }
}

TEST(GsFrames, ReplayRefusesForeignAndCutFiles) {
    const std::string path = testing::TempDir() + "gs_bad.rec";
    ps2sim::Gs gs;
    std::string err;
    {
        auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err);
        ASSERT_TRUE(rec) << err;
        const uint64_t q[4] = {0x8001, 0xE, 0, 0x61}; // FINISH
        rec->packet({reinterpret_cast<const std::byte *>(q), sizeof q});
        rec->vblank();
        ASSERT_TRUE(rec->flush());
    }
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    ASSERT_EQ(truncate(path.c_str(), size - 3), 0); // cuts into the packet record
    auto none = [](const ps2sim::GsModel &, uint64_t) {};
    EXPECT_FALSE(ps2sim::replay(path, gs, none, &err));
    EXPECT_NE(err.find("cut short"), std::string::npos) << err;
    {
        FILE *g = std::fopen(path.c_str(), "wb");
        const char head[16] = {'P', 'S', '2', 'G', 'S', 'R', 'E', 'C', 3};
        std::fwrite(head, 1, sizeof head, g);
        std::fclose(g);
    }
    EXPECT_FALSE(ps2sim::replay(path, gs, none, &err));
    EXPECT_NE(err.find("version 3"), std::string::npos) << err;

    // Lengths are checked before anything is allocated or read.
    const std::string head("PS2GSREC\x01\0\0\0", 12), head2("PS2GSREC\x02\0\0\0\0\0\0\0", 16);
    struct Case {
        std::string bytes;
        const char *want; // "" for a good file
    } cases[] = {
        {head + std::string("\0\0\0\0P\0\0\0\0V", 10), ""}, // an empty packet first
        // Keyframes: passed over by a replay, only in version 2, only after a blank.
        {head2 + std::string("VK\x06\0\0\0\0\0\0\0xyV", 13), ""},
        {head + std::string("\0\0\0\0VK\x06\0\0\0\0\0\0\0xyV", 13), "unknown record tag 75"},
        {head2 + std::string("K\x04\0\0\0\0\0\0\0", 9),
         "keyframe at byte 16 not at a frame's start"},
        {head2 + std::string("VK\xff\xff\xff\xff", 6), "keyframe of 4294967295 bytes at byte 17"},
        {head2 + std::string("VK\x06\0\0\0\0\0", 8), "keyframe record cut short"},
        {head + std::string("\0\0\0\0P\xf0\xff\xff\xff", 9),
         "packet of 4294967280 bytes at byte 16, more than"},
        {head + std::string("\0\0\0\0P\0\0\x10\0", 9), "packet of 1048576 bytes"},
        {head + "\xff\xff\xff\xff", "initial state of 4294967295 bytes, more than 16777216"},
        {std::string(4096, '\0'), "not a GS record file"},
    };
    for (const Case &c : cases) {
        FILE *m = fmemopen(const_cast<char *>(c.bytes.data()), c.bytes.size(), "rb");
        ASSERT_NE(m, nullptr);
        err.clear();
        bool ok = ps2sim::replay(m, "mem", gs, none, &err);
        std::fclose(m);
        EXPECT_EQ(ok, !*c.want) << err;
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
    }
}

} // namespace

namespace {

TEST(GsRecord, EveryRecordKindReplays) {
    const std::string path = testing::TempDir() + "gs_kinds.rec";
    std::string err;
    {
        auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err);
        ASSERT_TRUE(rec) << err;
        rec->mode_set(0, 0x100);
        rec->write_priv(PS2_GSSREG_BGCOLOR, 0x123456);
        rec->reset(false);
        const uint64_t q[4] = {0x8001, 0xE, 7, 0x61};
        rec->packet({reinterpret_cast<const std::byte *>(q), sizeof q});
        rec->vblank();
        rec->vblank();
        ASSERT_TRUE(rec->flush());
    }
    ps2sim::Gs gs;
    uint64_t frames = 0;
    ASSERT_TRUE(ps2sim::replay(
        path, gs, [&](const ps2sim::GsModel &, uint64_t) { ++frames; }, &err))
        << err;
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(gs.read_priv(PS2_GSSREG_BGCOLOR), 0x123456u); // kept by the partial reset
    EXPECT_EQ(gs.reg(0x61), 7u);
}

// A write that fails (here: past the file size limit) ends the recording after the last
// record that reached the file whole, and nothing after it is written. The limit falls
// inside the first buffer's worth: the records of it that fitted are kept.
TEST(GsRecord, AWriteErrorLeavesTheRecordsBeforeItWhole) {
    const std::string path = testing::TempDir() + "gs_full_" + std::to_string(getpid()) + ".rec";
    std::string err;
    auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err,
                                           ps2sim::KeyframeBudget{1e9, 0});
    ASSERT_TRUE(rec) << err;
    ASSERT_TRUE(rec->flush());
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
    const off_t start = [&] {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_size;
    }();
    struct rlimit lim = old;
    lim.rlim_cur = rlim_t(start) + 100000; // room for two frames of the packets below
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    // Packets of 40 KB: NOPs under one A+D tag.
    std::vector<uint64_t> q(2 * 2500);
    q[0] = 2499 | 1ull << 15 | 1ull << 60, q[1] = 0xE;
    for (size_t i = 2; i < q.size(); i += 2)
        q[i] = 0, q[i + 1] = 0x7F;
    int frames = 0;
    for (; frames < 40 && rec->error() == 0; ++frames) {
        rec->packet({reinterpret_cast<const std::byte *>(q.data()), q.size() * 8});
        rec->vblank();
    }
    const bool flushed = rec->flush();
    rec->packet({reinterpret_cast<const std::byte *>(q.data()), q.size() * 8});
    rec->vblank();
    rec->flush();
    rec.reset();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    EXPECT_FALSE(flushed);
    ps2sim::Gs gs;
    int replayed = 0;
    EXPECT_TRUE(ps2sim::replay(
        path, gs, [&](const ps2sim::GsModel &, uint64_t) { ++replayed; }, &err))
        << err;
    EXPECT_EQ(replayed, 2);
    EXPECT_LT(replayed, frames);
    unlink(path.c_str());
}

// A recording whose start cannot be written fails, and takes away the file it made; a file
// that was there before is left where it was.
TEST(GsRecord, AStartThatCannotBeWrittenLeavesNoFileBehind) {
    const std::string path = testing::TempDir() + "gs_start_" + std::to_string(getpid()) + ".rec";
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 4096; // the start is ~41 KB of state
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "the file was there" : "a new file");
        unlink(path.c_str());
        if (existed) {
            FILE *f = fopen(path.c_str(), "w");
            ASSERT_TRUE(f);
            fclose(f);
        }
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        std::string err;
        auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), path, &err);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(rec);
        EXPECT_EQ(err, path + ": " + std::strerror(EFBIG));
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st) == 0, existed);
    }
    std::signal(SIGXFSZ, was);
    unlink(path.c_str());
}

} // namespace
