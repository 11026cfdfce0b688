// The graphics library's device access, video reset, environments and double buffering,
// run against the fake kernel.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "gs_internal.h"
#include "ps2gs.h"
#include "testing.h"

namespace {

using ps2fake::RecordedCall;

// Turns a register struct into its packed 64-bit value, so tests can compare whole registers
// against literal constants.
template <class R> uint64_t word(const R &r) {
    return ps2gs::word(r);
}

// The fixture starts from a library opened on descriptors 3 (graphics) and 4 (events),
// with the demo's video mode in the parameter record.
class Gs : public FakeKernelTest {
  protected:
    // The centre 2048,2048 and size 640x480 give offsets 2048 - 320 = 1728 and 2048 - 240 = 1808.
    // ff_mode 0x10000 matters to the pixel ratio and depth-buffer placement checked below.
    void SetUp() override {
        FakeKernelTest::SetUp();
        gp = ps2_gs_get_gparam();
        *gp = ps2_gs_gparam{};
        gp->fd_gs = 3;
        gp->fd_event = 4;
        gp->ff_mode = 0x10000;
        __ps2_gs_vc_ps2gs_fd = -1;
        ps2_gs_set_center(2048, 2048);
        __ps2_gs_set_screen_size(640, 480);
    }
    // Points at the library's single parameter record; ps2_gs_get_gparam returns the same pointer
    // every time.
    ps2_gs_gparam *gp = nullptr;
};

// Every ioctl recorded so far, in call order; tests index it to check the order of requests.
std::vector<RecordedCall> ioctls() {
    return ps2fake::calls("ioctl");
}

// Packets as the driver received them: address, length and bytes at the time of the call.
struct Sent {
    const void *ptr;
    unsigned len;
    // Holds len / 8 words copied from ptr during the call, so later changes to the buffer do not
    // alter what the test sees.
    std::vector<uint64_t> words;
};
std::vector<Sent> sent;
// Answers every SPLIST with 0 and appends one Sent per packet entry. It clears sent first, so call
// it again after each ps2fake::reset.
void capture_packets() {
    sent.clear();
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([](RecordedCall &, void *arg) {
        auto *pl = static_cast<ps2_plist *>(arg);
        for (int i = 0; i < pl->num; ++i) {
            const ps2_packet &p = pl->packet[i];
            auto *w = static_cast<const uint64_t *>(p.ptr);
            sent.push_back({p.ptr, p.len, std::vector<uint64_t>(w, w + p.len / 8)});
        }
        return 0L;
    });
}

// ---------------------------------------------------------------------------------
// Device access and global parameters

// Defined first so that it also runs first when the whole executable runs in one process.
TEST(GsParams, BeforeAnyOpenTheRecordIsClosed) {
    // Before any open, fd_gs is -1 while fd_event is 0, every geometry field is zero, and the
    // virtual-console descriptor is -1.
    const ps2_gs_gparam *g = ps2_gs_get_gparam();
    EXPECT_EQ(g, ps2_gs_get_gparam());
    EXPECT_EQ(g->fd_gs, -1);
    EXPECT_EQ(g->fd_event, 0);
    EXPECT_EQ(g->width, 0);
    EXPECT_EQ(g->height, 0);
    EXPECT_EQ(g->center_x, 0);
    EXPECT_EQ(g->offset_y, 0);
    EXPECT_EQ(g->pixel_ratio, 0.0f);
    EXPECT_EQ(__ps2_gs_vc_ps2gs_fd, -1);
}

// With -1 as its argument, open opens /dev/ps2gs and then /dev/ps2event, both O_RDWR, and sends
// ENABLEEVENT 0x201 on the event descriptor. fd_event_open = 1 marks an event descriptor the
// library opened itself. The virtual-console descriptor copies fd_gs.
TEST_F(Gs, OpenOpensBothDevicesAndEnablesEvents) {
    EXPECT_EQ(ps2_gs_open(-1), 3);
    auto c = ps2fake::calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].fn, "open");
    EXPECT_EQ(c[0].path, "/dev/ps2gs");
    EXPECT_EQ(c[0].flags, O_RDWR);
    EXPECT_EQ(c[1].path, "/dev/ps2event");
    EXPECT_EQ(c[1].flags, O_RDWR);
    EXPECT_EQ(c[2].req, ENABLEEVENT);
    EXPECT_EQ(c[2].fd, 4);
    EXPECT_EQ(c[2].value, 0x201);
    EXPECT_EQ(gp->fd_gs, 3);
    EXPECT_EQ(gp->fd_event, 4);
    EXPECT_EQ(gp->fd_event_open, 1);
    EXPECT_EQ(__ps2_gs_vc_ps2gs_fd, 3);
}

// A caller-supplied event descriptor is used as given: ENABLEEVENT goes to 5, and fd_event_open
// stays 0.
TEST_F(Gs, OpenWithAnEventDescriptorOpensOnlyTheGraphicsDevice) {
    EXPECT_EQ(ps2_gs_open(5), 3);
    EXPECT_EQ(ps2fake::calls("open").size(), 1u);
    auto io = ioctls();
    ASSERT_EQ(io.size(), 1u);
    EXPECT_EQ(io[0].fd, 5);
    EXPECT_EQ(gp->fd_event, 5);
    EXPECT_EQ(gp->fd_event_open, 0);

    // A second open replaces the descriptors without closing the old ones.
    EXPECT_EQ(ps2_gs_open(3), 4);
    EXPECT_EQ(gp->fd_gs, 4);
    EXPECT_EQ(__ps2_gs_vc_ps2gs_fd, 4);
    EXPECT_EQ(gp->fd_event, 3);
    EXPECT_TRUE(ps2fake::calls("close").empty());
}

// Each row scripts one failing step and gives the descriptors it should leave behind. A failed
// graphics open leaves fd_gs and the console descriptor at -1 and fd_event at the fixture's 4. A
// failed event open keeps 3 but sets fd_event to -1. A failed ENABLEEVENT keeps both descriptors.
TEST_F(Gs, OpenFailures) {
    struct Case {
        const char *what;
        void (*script)();
        const char *message;
        int err;
        int fd_gs, fd_event, vc_fd;
    } cases[] = {
        {"graphics device", [] { ps2fake::on("open").path("/dev/ps2gs").fails(ENOENT); },
         "ps2_gs_open, gs", ENOENT, -1, 4, -1},
        {"event device", [] { ps2fake::on("open").path("/dev/ps2event").fails(EACCES); },
         "ps2_gs_open, event", EACCES, 3, -1, 3},
        {"ENABLEEVENT", [] { ps2fake::on("ioctl").req(ENABLEEVENT).fails(ENOTTY); },
         "ps2_gs_open, ENABLEEVENT", ENOTTY, 3, 4, 3},
    };
    for (const Case &c : cases) {
        // SetUp is rerun by hand so every case starts from the fixture's record rather than the
        // previous case's result.
        SetUp();
        c.script();
        std::string err = stderr_of([] { EXPECT_EQ(ps2_gs_open(-1), -1); });
        EXPECT_EQ(err, perror_line(c.message, c.err)) << c.what;
        EXPECT_EQ(gp->fd_gs, c.fd_gs) << c.what;
        EXPECT_EQ(gp->fd_event, c.fd_event) << c.what;
        EXPECT_EQ(__ps2_gs_vc_ps2gs_fd, c.vc_fd) << c.what;
    }
}

// The offset is the centre minus half the size, with integer halving, so width 641 still gives
// 2048 - 320 = 1728. A new centre of 100,200 gives 100 - 320 and 200 - 240.
TEST_F(Gs, GeometryFollowsTheCentreAndTheSize) {
    EXPECT_EQ(gp->offset_x, 1728);
    EXPECT_EQ(gp->offset_y, 1808);
    __ps2_gs_set_screen_size(641, 480);
    EXPECT_EQ(gp->offset_x, 1728);
    ps2_gs_set_center(100, 200);
    EXPECT_EQ(gp->offset_x, 100 - 320);
    EXPECT_EQ(gp->offset_y, 200 - 240);

    struct Case {
        int out_mode, interlace_format, interlace_mode, ff_mode;
        float ratio;
    } cases[] = {
        {0, 0, 0, 0, 1.0f},  {2, 1, 1, 0, 0.94f}, {2, 1, 1, 0x10000, 0.47f},
        {3, 1, 0, 0, 0.47f}, {1, 0, 1, 0, 0.94f},
    };
    // Every row uses the same 640x448 size, so differences in pixel_ratio come only from out_mode,
    // the interlace fields and ff_mode. For example, out_mode 2 gives 0.94 when ff_mode is 0 and
    // 0.47 when it is 0x10000.
    for (const Case &c : cases) {
        gp->out_mode = c.out_mode;
        gp->interlace_format = c.interlace_format;
        gp->interlace_mode = c.interlace_mode;
        gp->ff_mode = c.ff_mode;
        __ps2_gs_set_screen_size(640, 448);
        EXPECT_FLOAT_EQ(gp->pixel_ratio, c.ratio) << "out_mode " << c.out_mode;
    }
}

// In a progressive mode, sync clears event 1 and then waits for it on the event descriptor 4, and
// returns 1.
TEST_F(Gs, SyncWaitsForTheNextVerticalBlank) {
    EXPECT_EQ(ps2_gs_sync_v(0), 1);
    auto io = ioctls();
    ASSERT_EQ(io.size(), 2u) << "progressive modes read no register";
    EXPECT_EQ(io[0].req, CLEAREVENT);
    EXPECT_EQ(io[0].value, 1);
    EXPECT_EQ(io[1].req, WAITEVENT);
    EXPECT_EQ(io[1].value, 1);
    EXPECT_EQ(io[1].fd, 4);
}

// When interlace_mode is set, sync also reads register 0x40 on descriptor 3 after the wait and
// returns 1 if bit 13 of the value is set, 0 otherwise. The value 0x1B0000 has no bit 13, so it
// gives 0. A refused read prints a perror line and returns 0.
TEST_F(Gs, SyncReportsTheFieldInInterlacedModes) {
    gp->interlace_mode = 1;
    for (uint64_t csr : {uint64_t(1) << 13, uint64_t(0x1B0000)}) {
        ps2fake::reset();
        ps2_gssreg r{.val = csr, .reg = 0x40, .pad = 0};
        ps2fake::on("ioctl").req(PS2IOC_GGSSREG).writes(r);
        EXPECT_EQ(ps2_gs_sync_v(0), csr & (1 << 13) ? 1 : 0);
        auto io = ioctls();
        ASSERT_EQ(io.size(), 3u);
        EXPECT_EQ(io[2].fd, 3);
        EXPECT_EQ(io[2].rec<ps2_gssreg>().reg, 0x40);
    }
    ps2fake::reset();
    ps2fake::on("ioctl").req(PS2IOC_GGSSREG).fails(EIO);
    std::string err = stderr_of([] { EXPECT_EQ(ps2_gs_sync_v(0), 0); });
    EXPECT_EQ(err, perror_line("ps2_gs_sync_v, ioctl", EIO));
}

// Start-display reads PMODE, changes only sw to 2 while keeping mmod, slbg and alp, and returns
// the SPMODE result (7 here). If the read fails, it returns -1 silently and sends no SPMODE.
TEST_F(Gs, StartDisplaySwitchesReadCircuitTwoOn) {
    ps2_pmode cur{.sw = 0, .mmod = 1, .amod = 0, .slbg = 1, .alp = 0x80};
    ps2fake::on("ioctl").req(PS2IOC_GPMODE).writes(cur);
    ps2fake::on("ioctl").req(PS2IOC_SPMODE).returns(7);
    EXPECT_EQ(ps2_gs_start_display(1), 7);
    auto io = ioctls();
    ASSERT_EQ(io.size(), 2u);
    ps2_pmode set = io[1].rec<ps2_pmode>();
    EXPECT_EQ(set.sw, 2);
    EXPECT_EQ(set.mmod, 1);
    EXPECT_EQ(set.slbg, 1);
    EXPECT_EQ(set.alp, 0x80);

    ps2fake::reset();
    ps2fake::on("ioctl").req(PS2IOC_GPMODE).fails(EIO);
    std::string err = stderr_of([] { EXPECT_EQ(ps2_gs_start_display(1), -1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(ioctls().size(), 1u);
}

// put_sreg sends SGSSREG with the register and value on descriptor 3. get_sreg returns the value
// the driver writes back, or 0 when the request is refused.
TEST_F(Gs, PrivilegedRegisters) {
    __ps2_gs_put_sreg(9, 0x1496);
    ps2_gssreg back{.val = 0x55000000, .reg = 0, .pad = 0};
    ps2fake::on("ioctl").req(PS2IOC_GGSSREG).once().writes(back);
    EXPECT_EQ(__ps2_gs_get_sreg(0x40), 0x55000000u);
    ps2fake::on("ioctl").req(PS2IOC_GGSSREG).once().fails(EIO);
    EXPECT_EQ(__ps2_gs_get_sreg(0x40), 0u) << "a refused read gives 0";
    auto io = ioctls();
    ASSERT_EQ(io.size(), 3u);
    EXPECT_EQ(io[0].req, PS2IOC_SGSSREG);
    EXPECT_EQ(io[0].fd, 3);
    EXPECT_EQ(io[0].rec<ps2_gssreg>().reg, 9);
    EXPECT_EQ(io[0].rec<ps2_gssreg>().val, 0x1496u);
    EXPECT_EQ(io[1].rec<ps2_gssreg>().reg, 0x40);
}

// ---------------------------------------------------------------------------------
// Video mode reset

struct ResetCase {
    // The inputs to ps2_gs_reset come first; the rest are the expected record fields, the CRT mode
    // request and the displayed height.
    int inter, omode, ffmode, resolution, refresh;
    int w, h, iformat;
    float ratio;
    int crt_mode, crt_res, disp_h;
};

// A full reset makes six requests in a fixed order: a full RESETGS; a PMODE read; a PMODE write
// with output off that keeps alp; a read of register 0x40, whose 0x551B0000 yields version 0x1B
// from bits 16 to 23; SCRTMODE; and SDISPLAY on channel 1. With NTSC interlaced and ff_mode
// 0x10000, the drawn height halves to 224 while the display stays 448, and res becomes 0x10001.
TEST_F(Gs, FullResetSetsUpTheMode) {
    const ResetCase cases[] = {
        {0, 0, 0x10000, 0, 0x100, 640, 480, 0, 1.0f, 0, 0x100, 480},
        {1, 2, 0x10000, 0, 0, 640, 224, 1, 0.47f, 2, 0x10001, 448},
        {1, 2, 0, 0, 0, 640, 448, 1, 0.94f, 2, 1, 448},
        {0, 3, 0, 0, 0, 640, 256, 1, 0.47f, 3, 0, 256},
        {0, 1, 0, 1, 0, 1920, 540, 1, 0.47f, 1, 0, 540},
        {1, 1, 0, 2, 0, 1024, 720, 0, 0.94f, 1, 1, 720},
        {0, 0, 0, 3, 0x200, 1280, 1024, 0, 1.0f, 0, 0x203, 1024},
    };
    // In the VESA rows, res combines refresh and resolution, for example 0x200 | 3 = 0x203. The
    // drawing offsets are recomputed from the new size: 2048 - 1280 / 2 for the widest row.
    for (const ResetCase &c : cases) {
        SetUp();
        ps2_pmode cur{.sw = 2, .mmod = 1, .amod = 1, .slbg = 0, .alp = 0xFF};
        ps2fake::on("ioctl").req(PS2IOC_GPMODE).writes(cur);
        ps2_gssreg csr{.val = 0x551B0000, .reg = 0, .pad = 0};
        ps2fake::on("ioctl").req(PS2IOC_GGSSREG).writes(csr);
        ASSERT_EQ(ps2_gs_reset(0, c.inter, c.omode, c.ffmode, c.resolution, c.refresh), 0);

        auto io = ioctls();
        ASSERT_EQ(io.size(), 6u);
        EXPECT_EQ(io[0].req, PS2IOC_RESETGS);
        EXPECT_EQ(io[0].value, PS2_GSRESET_FULL);
        EXPECT_EQ(io[1].req, PS2IOC_GPMODE);
        EXPECT_EQ(io[2].req, PS2IOC_SPMODE);
        EXPECT_EQ(io[2].rec<ps2_pmode>().sw, 0) << "output off";
        EXPECT_EQ(io[2].rec<ps2_pmode>().alp, 0xFF);
        EXPECT_EQ(io[3].req, PS2IOC_GGSSREG);
        EXPECT_EQ(io[3].rec<ps2_gssreg>().reg, 0x40);
        EXPECT_EQ(io[4].req, PS2IOC_SCRTMODE);
        EXPECT_EQ(io[4].rec<ps2_crtmode>().mode, c.crt_mode);
        EXPECT_EQ(io[4].rec<ps2_crtmode>().res, c.crt_res);
        EXPECT_EQ(io[5].req, PS2IOC_SDISPLAY);
        ps2_display d = io[5].rec<ps2_display>();
        EXPECT_EQ(d.ch, 1);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.disp_h);
        EXPECT_EQ(d.dx, 0);
        EXPECT_EQ(d.dy, 0);

        EXPECT_EQ(gp->width, c.w);
        EXPECT_EQ(gp->height, c.h);
        EXPECT_EQ(gp->interlace_format, c.iformat);
        EXPECT_FLOAT_EQ(gp->pixel_ratio, c.ratio);
        EXPECT_EQ(gp->center_x, 2048);
        EXPECT_EQ(gp->offset_x, 2048 - c.w / 2);
        EXPECT_EQ(gp->offset_y, 2048 - c.h / 2);
        EXPECT_EQ(gp->version, 0x1B);
        EXPECT_EQ(gp->interlace_mode, c.inter);
        EXPECT_EQ(gp->out_mode, c.omode);
        EXPECT_EQ(gp->ff_mode, c.ffmode);
        EXPECT_EQ(gp->resolution, c.resolution);
        EXPECT_EQ(gp->refresh_rate, c.refresh);
    }
}

// The named arguments against the reset table's rows: each row's names give its size, its
// CRT mode and the displayed height, as the numbers do.
TEST_F(Gs, NamedVideoModesAreTheRowsOfTheResetTable) {
    struct Case {
        const char *what;
        int inter, omode, ffmode, resolution, refresh;
        int w, h, crt_mode, crt_res, disp_h;
    } cases[] = {
        {"VESA 640x480 60 Hz", PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_640X480,
         PS2_GS_60HZ, 640, 480, 0, 0x100, 480},
        {"VESA 800x600 75 Hz", PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FIELD, PS2_GS_800X600,
         PS2_GS_75HZ, 800, 600, 0, 0x201, 600},
        {"VESA 1024x768 60 Hz", PS2_GS_INTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_1024X768,
         PS2_GS_60HZ, 1024, 768, 0, 0x102, 768},
        {"VESA 1280x1024 75 Hz", PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME, PS2_GS_1280X1024,
         PS2_GS_75HZ, 1280, 1024, 0, 0x203, 1024},
        {"DTV 480p", PS2_GS_NOINTERLACE, PS2_GS_DTV, PS2_GS_FRAME, PS2_GS_480P, 0, 720, 480, 1,
         0x10000, 480},
        {"DTV 1080i field", PS2_GS_INTERLACE, PS2_GS_DTV, PS2_GS_FIELD, PS2_GS_1080I, 0, 1920, 1080,
         1, 1, 1080},
        {"DTV 720p", PS2_GS_INTERLACE, PS2_GS_DTV, PS2_GS_FIELD, PS2_GS_720P, 0, 1024, 720, 1, 1,
         720},
        {"NTSC field", PS2_GS_INTERLACE, PS2_GS_NTSC, PS2_GS_FIELD, 0, 0, 640, 448, 2, 1, 448},
        {"NTSC frame", PS2_GS_INTERLACE, PS2_GS_NTSC, PS2_GS_FRAME, 0, 0, 640, 224, 2, 0x10001,
         448},
        {"PAL non-interlaced", PS2_GS_NOINTERLACE, PS2_GS_PAL, PS2_GS_FIELD, 0, 0, 640, 256, 3, 0,
         256},
    };
    // Mode PS2_GS_RESET_VIDEO behaves as the full reset above: the first request is
    // PS2_GSRESET_FULL, and six requests go out.
    for (const Case &c : cases) {
        SetUp();
        ASSERT_EQ(
            ps2_gs_reset(PS2_GS_RESET_VIDEO, c.inter, c.omode, c.ffmode, c.resolution, c.refresh),
            0)
            << c.what;
        auto io = ioctls();
        ASSERT_EQ(io.size(), 6u) << c.what;
        EXPECT_EQ(io[0].value, PS2_GSRESET_FULL) << c.what;
        EXPECT_EQ(io[4].rec<ps2_crtmode>().mode, c.crt_mode) << c.what;
        EXPECT_EQ(io[4].rec<ps2_crtmode>().res, c.crt_res) << c.what;
        EXPECT_EQ(io[5].rec<ps2_display>().h, c.disp_h) << c.what;
        EXPECT_EQ(gp->width, c.w) << c.what;
        EXPECT_EQ(gp->height, c.h) << c.what;
    }
    // PS2_GS_RESET_ONLY sends just a partial RESETGS and returns its result.
    SetUp();
    ps2fake::on("ioctl").req(PS2IOC_RESETGS).once().returns(0);
    EXPECT_EQ(ps2_gs_reset(PS2_GS_RESET_ONLY, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(ioctls().size(), 1u);
    EXPECT_EQ(ioctls()[0].value, PS2_GSRESET_PARTIAL);
}

// The check accepts mode 1 with any other arguments and rejects modes 2 and -1. A rejected
// combination makes ps2_gs_reset return -1 before any request, and it prints nothing.
TEST_F(Gs, ResetParameterCheck) {
    struct Case {
        int mode, inter, omode, ffmode, resolution, refresh;
        bool ok;
    } cases[] = {
        {0, 0, 0, 0x10000, 0, 0x100, true}, {0, 7, 0, 5, 3, 0x200, true},
        {0, 0, 0, 0, 0, 0, false},          {0, 0, 0, 0, 4, 0x100, false},
        {0, 2, 2, 0, 0, 0, false},          {0, 1, 2, 5, 0, 0, false},
        {0, 1, 3, 0x10000, 9, 9, true},     {0, 0, 1, 0, 3, 0, false},
        {0, 1, 1, 0x10000, 2, 0, true},     {0, 0, 4, 0, 0, 0x100, false},
        {1, 9, 9, 9, 9, 9, true},           {2, 0, 0, 0, 0, 0x100, false},
        {-1, 0, 0, 0, 0, 0x100, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            __ps2_gs_reset_check_param(c.mode, c.inter, c.omode, c.ffmode, c.resolution, c.refresh),
            c.ok ? 0 : -1)
            << c.mode << "," << c.inter << "," << c.omode << "," << c.ffmode << "," << c.resolution
            << "," << c.refresh;
        if (!c.ok) {
            ps2fake::reset();
            std::string err = stderr_of([&] {
                EXPECT_EQ(ps2_gs_reset(c.mode, c.inter, c.omode, c.ffmode, c.resolution, c.refresh),
                          -1);
            });
            EXPECT_EQ(err, "");
            EXPECT_TRUE(ps2fake::calls().empty()) << "a rejected combination sends nothing";
        }
    }
}

// Mode 1 ignores the other arguments, returns the RESETGS result (5, or -1 on failure) and leaves
// the record as SetUp made it.
TEST_F(Gs, PartialResetSendsOnlyTheResetAndReturnsItsResult) {
    ps2fake::on("ioctl").req(PS2IOC_RESETGS).once().returns(5);
    EXPECT_EQ(ps2_gs_reset(1, 7, 9, 3, 99, 0), 5);
    ps2fake::on("ioctl").req(PS2IOC_RESETGS).once().fails(EIO);
    EXPECT_EQ(ps2_gs_reset(1, 0, 0, 0, 0, 0), -1);
    auto io = ioctls();
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0].value, PS2_GSRESET_PARTIAL);
    EXPECT_EQ(gp->width, 640) << "the record is not touched";
    EXPECT_EQ(gp->out_mode, 0);
}

// The number of requests shows where a failure stops the sequence: 1, 5 or 6. A refused RESETGS
// leaves out_mode 0 and height 480. Once SCRTMODE is reached, the new mode is already stored:
// out_mode 2, interlaced field drawing, height 448. Each failure prints the perror line given in
// its row.
TEST_F(Gs, ResetFailures) {
    struct Case {
        unsigned long req;
        const char *message;
        bool mode_stored;
        int requests;
    } cases[] = {
        {PS2IOC_RESETGS, "ps2_gs_reset, ioctl PS2_GSRESET_FULL", false, 1},
        {PS2IOC_SCRTMODE, "ps2_gs_reset, PS2IOC_SSCREENINFO", true, 5},
        {PS2IOC_SDISPLAY, "ps2_gs_reset, PS2IOC_SDISPLAY", true, 6},
    };
    for (const Case &c : cases) {
        SetUp();
        ps2fake::on("ioctl").req(c.req).fails(EINVAL);
        std::string err = stderr_of([] { EXPECT_EQ(ps2_gs_reset(0, 1, 2, 0, 0, 0), -1); });
        EXPECT_EQ(err, perror_line(c.message, EINVAL));
        EXPECT_EQ(int(ioctls().size()), c.requests) << c.message;
        EXPECT_EQ(gp->out_mode, c.mode_stored ? 2 : 0) << c.message;
        EXPECT_EQ(gp->height, c.mode_stored ? 448 : 480) << c.message;
    }
}

// ---------------------------------------------------------------------------------
// Memory layout, environments and packets

TEST_F(Gs, DepthBufferPages) {
    // For 640x480, 49 gives 150 pages and 50 gives 80. A height of 448 gives 10 * 14, which halves
    // to 10 * 7 for format 2, and even a 1x1 area takes one page. The depth address of 300 is the
    // two 150-page frame buffers before it.
    EXPECT_EQ(__ps2_gs_zbuf_addr(0, 640, 480), 300);
    EXPECT_EQ(__ps2_gs_zbuf_size(49, 640, 480), 150);
    EXPECT_EQ(__ps2_gs_zbuf_size(50, 640, 480), 80);
    EXPECT_EQ(__ps2_gs_zbuf_size(0, 600, 448), 10 * 14);
    EXPECT_EQ(__ps2_gs_zbuf_size(2, 600, 448), 10 * 7);
    EXPECT_EQ(__ps2_gs_zbuf_size(0, 1, 1), 1);

    struct Case {
        int interlace_mode, ff_mode, out_mode, resolution, expected;
    } cases[] = {
        {1, 0, 2, 0, 150}, {1, 0, 3, 0, 150}, {1, 0, 1, 1, 150}, {1, 0x10000, 2, 0, 300},
        {0, 0, 2, 0, 300}, {1, 0, 1, 0, 300}, {1, 0, 0, 1, 300},
    };
    // In these rows the address drops to 150 only when interlace_mode is 1 and ff_mode is 0 with
    // out_mode 2 or 3, or with out_mode 1 and resolution 1.
    for (const Case &c : cases) {
        gp->interlace_mode = c.interlace_mode;
        gp->ff_mode = c.ff_mode;
        gp->out_mode = c.out_mode;
        gp->resolution = c.resolution;
        EXPECT_EQ(__ps2_gs_zbuf_addr(0, 640, 480), c.expected)
            << c.interlace_mode << " " << c.ff_mode << " " << c.out_mode << " " << c.resolution;
    }
}

// set_drawenv returns 8, the number of address/value pairs checked below. xyoffset1 holds the
// offsets times 16: 1728 * 16 = 0x6C00 and 1808 * 16 = 0x7100. The scissor ends at 639 and 479.
// zbuf1 points at page 300.
TEST_F(Gs, DrawingEnvironment) {
    alignas(16) static ps2_gs_drawenv1 d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(ps2_gs_set_drawenv(&d, 0, 640, 480, 3, 49), 8);
    EXPECT_EQ(word(d.frame1), 0x000A0000u);
    EXPECT_EQ(word(d.zbuf1), 0x000000000100012Cu);
    EXPECT_EQ(word(d.xyoffset1), 0x0000710000006C00u);
    EXPECT_EQ(word(d.scissor1), 0x01DF0000027F0000u);
    EXPECT_EQ(word(d.prmodecont), 1u);
    EXPECT_EQ(word(d.colclamp), 1u);
    EXPECT_EQ(word(d.dthe), 0u);
    EXPECT_EQ(word(d.test1), (1u << 16) | (3u << 17));
    const uint64_t addrs[] = {d.frame1addr,     d.zbuf1addr,    d.xyoffset1addr, d.scissor1addr,
                              d.prmodecontaddr, d.colclampaddr, d.dtheaddr,      d.test1addr};
    const uint64_t expected[] = {0x4C, 0x4E, 0x18, 0x40, 0x1A, 0x46, 0x45, 0x47};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(addrs[i], expected[i]) << "pair " << i;

    struct Case {
        int ztest;
        unsigned ztst, zmsk;
    } cases[] = {{0, 1, 1}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {6, 2, 0}, {4, 0, 0}};
    // In these rows ZTST follows ztest & 3, except that ztest 0 gives ZTST 1 with ZMSK set. Format
    // 2 turns on dithering and moves the depth buffer to 160, after two 80-page buffers.
    for (const Case &c : cases) {
        ps2_gs_set_drawenv(&d, 2, 640, 480, c.ztest, 0x32);
        EXPECT_EQ(d.test1.ZTE, 1u);
        EXPECT_EQ(d.test1.ZTST, c.ztst) << "ztest " << c.ztest;
        EXPECT_EQ(d.zbuf1.ZMSK, c.zmsk) << "ztest " << c.ztest;
        EXPECT_EQ(d.dthe.DTHE, 1u) << "16-bit modes dither";
        EXPECT_EQ(d.zbuf1.ZBP, 160u) << "16-bit frame buffers take 80 pages each";
    }
}

// Filling the struct with 0xFF shows that set_dispenv rewrites every bit of dispfb and bgcolor.
// Width 640 gives 10 << 9 = 0x1400, and width 100 gives 2. put_dispenv writes register 9 with
// dispfb and then register 14 with bgcolor, where B = 0x80 becomes 0x800000.
TEST_F(Gs, DisplayEnvironment) {
    alignas(16) ps2_gs_dispenv disp;
    std::memset(&disp, 0xFF, sizeof disp);
    ps2_gs_set_dispenv(&disp, 0, 640);
    EXPECT_EQ(word(disp.dispfb), 0x1400u);
    EXPECT_EQ(word(disp.bgcolor), 0u);
    ps2_gs_set_dispenv(&disp, 0x3A, 100);
    EXPECT_EQ(word(disp.dispfb), (2u << 9) | (0x1Au << 15)) << "PSM keeps 5 bits";

    disp.bgcolor.B = 0x80;
    ps2_gs_put_dispenv(&disp);
    auto io = ioctls();
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0].rec<ps2_gssreg>().reg, 9);
    EXPECT_EQ(io[0].rec<ps2_gssreg>().val, word(disp.dispfb));
    EXPECT_EQ(io[1].rec<ps2_gssreg>().reg, 14);
    EXPECT_EQ(io[1].rec<ps2_gssreg>().val, 0x800000u);
}

// The packet length in 16-byte units is 1 + NLOOP * NREG, with NREG 0 counted as 16: 1 + 14 = 15,
// 1 + 2 * 16 = 33, 1 + 3 * 4 = 13. A refused list prints one perror line from ps2_dma_start and
// one from ps2_gs_put_drawenv, and the call returns -1.
TEST_F(Gs, PutDrawenvSendsTheLengthTheTagDescribes) {
    alignas(16) static uint64_t buf[2 * 40];
    auto *tag = reinterpret_cast<ps2_giftag *>(buf);
    struct Case {
        unsigned nloop, nreg, qwc;
    } cases[] = {{14, 1, 15}, {2, 0, 33}, {1, 1, 2}, {3, 4, 13}, {0, 1, 1}};
    for (const Case &c : cases) {
        capture_packets();
        *tag = ps2_giftag{};
        tag->NLOOP = c.nloop;
        tag->NREG = c.nreg;
        tag->FLG = 2; // not consulted
        EXPECT_EQ(ps2_gs_put_drawenv(tag), 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ptr, buf) << "sent in place, not copied";
        EXPECT_EQ(sent[0].len, c.qwc * 16) << "NLOOP " << c.nloop << " NREG " << c.nreg;
        EXPECT_EQ(ioctls().back().fd, 3);
        ps2fake::reset();
    }

    ps2fake::on("ioctl").req(PS2IOC_SPLIST).fails(EFAULT);
    std::string err = stderr_of([&] { EXPECT_EQ(ps2_gs_put_drawenv(tag), -1); });
    EXPECT_EQ(err,
              perror_line("ps2_dma_start", EFAULT) + perror_line("ps2_gs_put_drawenv", EFAULT));
}

// The fence is 32 bytes and is sent unchanged as one packet. The library then waits for DMA on
// descriptor 3 with value 1 and for event 0x200 on descriptor 4; 0x200 is one of the bits enabled
// by the 0x201 at open.
TEST_F(Gs, FinishFence) {
    alignas(16) static ps2_gs_finish f;
    std::memset(&f, 0xAB, sizeof f);
    ps2_gs_set_finish(&f);
    uint64_t w[4];
    std::memcpy(w, &f, sizeof w);
    EXPECT_EQ(w[0], 0x1000000000008001u);
    EXPECT_EQ(w[1], 0xEu);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 0x61u);

    capture_packets();
    ps2_gs_wait_finish(&f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].len, 32u);
    EXPECT_EQ(sent[0].words, std::vector<uint64_t>(w, w + 4));
    auto io = ioctls();
    ASSERT_EQ(io.size(), 3u);
    EXPECT_EQ(io[1].req, PS2IOC_WAITDMA);
    EXPECT_EQ(io[1].fd, 3);
    EXPECT_EQ(io[1].value, 1);
    EXPECT_EQ(io[2].req, WAITEVENT);
    EXPECT_EQ(io[2].fd, 4);
    EXPECT_EQ(io[2].value, 0x200);
}

TEST_F(Gs, RefusedFinishPacketIsNotWaitedFor) {
    alignas(16) static ps2_gs_finish f;
    ps2_gs_set_finish(&f);
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).fails(EINVAL);
    std::string err = stderr_of([] { ps2_gs_wait_finish(&f); });
    EXPECT_EQ(err,
              perror_line("ps2_dma_start", EINVAL) + perror_line("ps2_gs_put_drawenv", EINVAL));
    EXPECT_EQ(ps2fake::requests(), (std::vector<unsigned long>{PS2IOC_SPLIST, PS2IOC_WAITDMA}))
        << "no finish event can come for a packet the driver refused";
}

// ---------------------------------------------------------------------------------
// Double buffering and clear

TEST_F(Gs, DemoDoubleBuffer) {
    // The setup returns 450 pages: two 150-page frame buffers and 150 for depth at page 300. Each
    // display environment shows the buffer that the other drawing environment draws into. NLOOP 14
    // counts the 8 environment pairs plus the 6 clear pairs. The clear rectangle runs from the
    // offsets to the offsets plus the size, times 16: (1728 + 640) * 16 = 37888.
    alignas(16) static ps2_gs_dbuff db;
    std::memset(&db, 0, sizeof db);
    EXPECT_EQ(ps2_gs_set_dbuff(&db, 0, 640, 480, 3, 49, 1), 450);
    EXPECT_EQ(db.giftag0.NLOOP, 14u);
    EXPECT_EQ(db.giftag1.NLOOP, 14u);
    EXPECT_EQ(db.draw0.frame1.FBP, 150u);
    EXPECT_EQ(db.draw1.frame1.FBP, 0u);
    EXPECT_EQ(db.disp[0].dispfb.FBP, 0u);
    EXPECT_EQ(db.disp[1].dispfb.FBP, 150u);
    EXPECT_EQ(word(db.disp[1].dispfb), 0x1496u);
    EXPECT_EQ(db.draw0.zbuf1.ZBP, 300u);
    for (const ps2_gs_clear *c : {&db.clear0, &db.clear1}) {
        EXPECT_EQ(c->xyz2a.X, 27648u);
        EXPECT_EQ(c->xyz2a.Y, 28928u);
        EXPECT_EQ(c->xyz2b.X, 37888u);
        EXPECT_EQ(c->xyz2b.Y, 36608u);
        EXPECT_EQ(c->xyz2a.Z, 0u);
        EXPECT_EQ(c->testa.ZTST, 1u);
        EXPECT_EQ(word(c->testb), word(db.draw0.test1)) << "the clear restores the test";
        EXPECT_EQ(word(c->prim), 6u);
        EXPECT_EQ(word(c->rgbaq), 0x3F80000000000000u);
    }
    // The two packets are the tag, environment and clear in one piece.
    uint64_t w[2];
    std::memcpy(w, &db.giftag0, 16);
    EXPECT_EQ(w[0], 0x100000000000800Eu);
    EXPECT_EQ(w[1], 0xEu);
}

TEST_F(Gs, DoubleBufferVariants) {
    alignas(16) static ps2_gs_dbuff db;
    std::memset(&db, 0, sizeof db);
    // With ztest 0, no depth pages are reserved, leaving 2 * 150.
    EXPECT_EQ(ps2_gs_set_dbuff(&db, 0, 640, 480, 0, 49, 1), 300) << "no depth pages without a test";

    std::memset(&db, 0, sizeof db);
    db.clear0.rgbaq.R = 0x42;
    // With clearing off, NLOOP is 8, and neither clear is written.
    EXPECT_EQ(ps2_gs_set_dbuff(&db, 0, 640, 480, 3, 49, 0), 450);
    EXPECT_EQ(db.giftag0.NLOOP, 8u);
    EXPECT_EQ(db.giftag1.NLOOP, 8u);
    EXPECT_EQ(db.clear0.rgbaq.R, 0x42u) << "clears untouched without clearing";
    EXPECT_EQ(word(db.clear1.prim), 0u);

    // Interlaced output drawn as whole frames: one buffer, depth after it.
    std::memset(&db, 0, sizeof db);
    gp->out_mode = 2;
    gp->interlace_format = 1;
    gp->interlace_mode = 1;
    gp->ff_mode = 0;
    EXPECT_EQ(ps2_gs_set_dbuff(&db, 0, 640, 448, 3, 49, 1), 140 + 140);
    EXPECT_EQ(db.draw0.frame1.FBP, 0u);
    EXPECT_EQ(db.disp[1].dispfb.FBP, 0u);
    EXPECT_EQ(db.draw0.zbuf1.ZBP, 140u);
}

TEST_F(Gs, SwapShowsOneBufferAndDrawsTheOther) {
    alignas(16) static ps2_gs_dbuff db;
    std::memset(&db, 0, sizeof db);
    ps2_gs_set_dbuff(&db, 0, 640, 480, 3, 49, 1);
    struct Case {
        int id;
        unsigned shown_fbp;
        const ps2_giftag *drawn;
    } cases[] = {{0, 0, &db.giftag0},   {1, 150, &db.giftag1}, {2, 0, &db.giftag0},
                 {3, 150, &db.giftag1}, {7, 150, &db.giftag1}, {-2, 0, &db.giftag0}};
    // The parity of the id picks the pair: even ids, including -2, show page 0 and send giftag0;
    // odd ids, including 7, show page 150 and send giftag1. Registers 9 and 14 are written before
    // the 15 * 16-byte packet.
    for (const Case &c : cases) {
        ps2fake::reset();
        capture_packets();
        EXPECT_EQ(ps2_gs_swap_dbuff(&db, c.id), 0);
        auto io = ioctls();
        ASSERT_EQ(io.size(), 3u);
        EXPECT_EQ(io[0].rec<ps2_gssreg>().reg, 9);
        EXPECT_EQ(io[0].rec<ps2_gssreg>().val & 0x1FF, c.shown_fbp) << "id " << c.id;
        EXPECT_EQ(io[1].rec<ps2_gssreg>().reg, 14);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ptr, c.drawn) << "id " << c.id;
        EXPECT_EQ(sent[0].len, 15u * 16);
    }

    // When the packet is refused, the display registers have already been written, so the shown
    // buffer still changes even though the call returns -1.
    ps2fake::reset();
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).fails(ENOMEM);
    std::string err = stderr_of([&] { EXPECT_EQ(ps2_gs_swap_dbuff(&db, 1), -1); });
    EXPECT_EQ(err,
              perror_line("ps2_dma_start", ENOMEM) + perror_line("ps2_gs_put_drawenv", ENOMEM));
    EXPECT_EQ(ioctls()[0].rec<ps2_gssreg>().val & 0x1FF, 150u) << "the display changed already";
}

// set_clear returns 6 pairs. The corners (10,20) and (10 + 30, 20 + 40) are scaled by 16 to
// 160,320 and 640,960, with Z at bit 32. Colour keeps the low 8 bits of each component: 0x110
// becomes 0x10 and 0x333 becomes 0x33. The word 0x3F800000 in the top half is the float 1.0.
TEST_F(Gs, ClearBody) {
    alignas(16) static ps2_gs_clear c;
    std::memset(&c, 0xFF, sizeof c);
    EXPECT_EQ(ps2_gs_set_clear(&c, 2, 10, 20, 30, 40, 0x110, 0x22, 0x333, 0x80, 0xABCDEF), 6);
    EXPECT_EQ(word(c.testa), (1u << 16) | (1u << 17));
    EXPECT_EQ(word(c.prim), 6u);
    EXPECT_EQ(word(c.rgbaq), 0x3F80000080332210u);
    EXPECT_EQ(word(c.xyz2a), (0xABCDEFull << 32) | (320u << 16) | 160u);
    EXPECT_EQ(word(c.xyz2b), (0xABCDEFull << 32) | (960u << 16) | 640u);
    EXPECT_EQ(word(c.testb), (1u << 16) | (2u << 17));
    const uint64_t addrs[] = {c.testaaddr, c.primaddr,  c.rgbaqaddr,
                              c.xyz2aaddr, c.xyz2baddr, c.testbaddr};
    const uint64_t expected[] = {0x47, 0x00, 0x01, 0x05, 0x05, 0x47};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(addrs[i], expected[i]) << "pair " << i;
    ps2_gs_set_clear(&c, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(c.testb.ZTST, 1u) << "ztest 0 restores always-pass";
}

// Argument 0 leaves the computed offsets as they are, while 1 adds 8 to OFY only: 1808 * 16 + 8 =
// 28936. The offsets are recomputed from the current centre on each call, as the last two checks
// show after set_center.
TEST_F(Gs, HalfOffset) {
    alignas(16) static ps2_gs_drawenv1 d;
    std::memset(&d, 0, sizeof d);
    ps2_gs_set_drawenv(&d, 0, 640, 480, 3, 49);
    const uint64_t before = word(d.xyoffset1);
    ps2_gs_set_half_offset(&d, 0);
    EXPECT_EQ(word(d.xyoffset1), before);
    ps2_gs_set_half_offset(&d, 1);
    EXPECT_EQ(d.xyoffset1.OFX, 27648u);
    EXPECT_EQ(d.xyoffset1.OFY, 28936u);
    ps2_gs_set_center(1000, 1500);
    ps2_gs_set_half_offset(&d, 0);
    EXPECT_EQ(d.xyoffset1.OFX, (1000u - 320) * 16);
    EXPECT_EQ(d.xyoffset1.OFY, (1500u - 240) * 16);
}

} // namespace
