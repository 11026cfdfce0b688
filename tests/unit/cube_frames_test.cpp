// The cube's frames: the whole program, through the real libraries and the scripted
// kernel, drawing into the GS model; pictures compared exactly with baselines.
#include <cstring>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cube.h"
#include "gs_testing.h"
#include "ps2gs.h"
#include "ps2sys/fake.h"

namespace {

using ps2sim::Frame;

// Wires the scripted kernel's graphics requests to the GS model, turning the mode
// requests into the register writes the kernel makes for VESA 640x480; every vertical
// blank's picture is kept.
void attach(ps2sim::Gs &gs, std::vector<Frame> &frames) {
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&gs](ps2fake::Call &, void *arg) -> long {
        const auto *pl = static_cast<const ps2_plist *>(arg);
        for (int i = 0; i < pl->num; ++i)
            if (!gs.packet({static_cast<const std::byte *>(pl->packet[i].ptr), pl->packet[i].len}))
                return -1;
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SGSSREG).does([&gs](ps2fake::Call &, void *arg) -> long {
        const auto *r = static_cast<const ps2_gssreg *>(arg);
        gs.write_priv(r->reg, r->val);
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_GGSSREG).does([&gs](ps2fake::Call &, void *arg) -> long {
        auto *r = static_cast<ps2_gssreg *>(arg);
        r->val = gs.read_priv(r->reg);
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_RESETGS).does([&gs](ps2fake::Call &c, void *) -> long {
        gs.reset(c.value == PS2_GSRESET_FULL);
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SCRTMODE).does([&gs](ps2fake::Call &, void *) -> long {
        gs.write_priv(PS2_GSSREG_SMODE2, 0); // progressive
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SDISPLAY).does([&gs](ps2fake::Call &, void *arg) -> long {
        const auto *d = static_cast<const ps2_display *>(arg);
        const uint64_t dw = uint64_t(d->w) * 2 - 1, dh = uint64_t(d->h) - 1;
        gs.write_priv(d->ch == 0 ? PS2_GSSREG_DISPLAY1 : PS2_GSSREG_DISPLAY2,
                      276 | uint64_t(34) << 12 | uint64_t(1) << 23 | dw << 32 | dh << 44);
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SPMODE).does([&gs](ps2fake::Call &, void *arg) -> long {
        const auto *p = static_cast<const ps2_pmode *>(arg);
        gs.write_priv(PS2_GSSREG_PMODE,
                      uint64_t(p->sw == 2 ? 2 : 0) | 1 << 2 | uint64_t(p->mmod & 1) << 5 |
                          uint64_t(p->amod & 1) << 6 | uint64_t(p->slbg & 1) << 7 |
                          uint64_t(p->alp & 0xFF) << 8);
        return 0;
    });
    ps2fake::on("ioctl").req(WAITEVENT).does([&gs, &frames](ps2fake::Call &c, void *) -> long {
        if (c.value & PS2_GSEVENT_VBSTART) {
            gs.vblank();
            frames.push_back(gs.frame());
        }
        gs.take_events();
        return 0;
    });
}

constexpr int kPad0 = 5; // descriptor of /dev/js0 in a run

js_event event(uint8_t type, int number, int value) {
    return {.time = 0, .value = int16_t(value), .type = type, .number = uint8_t(number)};
}

// The program with pad 0's events, one list per frame, then the quit button. In a child
// (the console manager keeps process state); it sends back the pictures of the vertical
// blanks numbered in keep.
std::vector<Frame> run_cube(const std::vector<std::vector<js_event>> &pad,
                            const std::vector<size_t> &keep) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ps2fake::reset();
        struct stat st {};
        st.st_mode = S_IFCHR | 0620;
        st.st_rdev = 4 * 256 + 7;
        ps2fake::on("fstat").fd(0).writes(st);
        for (const auto &frame : pad) {
            for (const js_event &e : frame)
                ps2fake::on("read").fd(kPad0).once().writes(e);
            ps2fake::on("read").fd(kPad0).once().fails(EAGAIN);
        }
        const js_event quit = event(JS_EVENT_BUTTON, 8, 1);
        ps2fake::on("read").fd(kPad0).once().writes(quit);
        ps2sim::Gs gs;
        std::vector<Frame> frames;
        attach(gs, frames);
        const int rc = cube::run();
        for (size_t k : keep) {
            if (k >= frames.size()) _exit(98);
            const Frame &f = frames[k];
            const int head[2] = {f.width, f.height};
            if (::write(fds[1], head, sizeof head) != ssize_t(sizeof head)) _exit(99);
            for (size_t at = 0; at < f.rgb.size();) {
                const ssize_t n = ::write(fds[1], f.rgb.data() + at, f.rgb.size() - at);
                if (n <= 0) _exit(99);
                at += size_t(n);
            }
        }
        _exit(rc);
    }
    ::close(fds[1]);
    std::vector<Frame> out;
    for (;;) {
        int head[2];
        if (::read(fds[0], head, sizeof head) != ssize_t(sizeof head)) break;
        Frame f{head[0], head[1], std::vector<uint8_t>(size_t(head[0]) * size_t(head[1]) * 3)};
        size_t at = 0;
        for (ssize_t n;
             at < f.rgb.size() && (n = ::read(fds[0], f.rgb.data() + at, f.rgb.size() - at)) > 0;)
            at += size_t(n);
        if (at != f.rgb.size()) break;
        out.push_back(std::move(f));
    }
    ::close(fds[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return out;
}

// Start-up waits for one vertical blank; the loop's frame k then shows the buffer drawn
// in frame k - 1.
constexpr size_t kStartup = 1;

TEST(CubeFrames, PicturesMatchBaselines) {
    // 40 frames: spinning, then the pad held left (frames 10-19) and down (20-29).
    std::vector<std::vector<js_event>> pad(40);
    pad[10] = {event(JS_EVENT_AXIS, 0, -30000)};
    pad[20] = {event(JS_EVENT_AXIS, 0, 0), event(JS_EVENT_AXIS, 1, 30000)};
    pad[30] = {event(JS_EVENT_AXIS, 1, 0)};
    const std::vector<Frame> f =
        run_cube(pad, {kStartup + 0, kStartup + 1, kStartup + 10, kStartup + 31});
    ASSERT_EQ(f.size(), 4u);
    ASSERT_EQ(f[0].width, 640);
    ASSERT_EQ(f[0].height, 480);
    // The first frame shows buffer A as start-up cleared it: the background alone.
    for (size_t i = 0; i < f[0].rgb.size(); i += 3)
        ASSERT_EQ(gstest::hex_rgb(&f[0].rgb[i]), "#202430") << "pixel " << i / 3;
    gstest::expect_frame(f[1], CUBE_GOLDEN_DIR, "cube_first");
    gstest::expect_frame(f[2], CUBE_GOLDEN_DIR, "cube_spun");
    gstest::expect_frame(f[3], CUBE_GOLDEN_DIR, "cube_turned");
}

} // namespace
