// The window's input and screenshots, in process on a virtual X server (ctest runs this
// under xvfb-run): SDL events pushed as the host would send them, a virtual game
// controller, and the events the window hands to the kernel.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gs_testing.h"
#include "session.h"
#include "window.h"

namespace {

using ps2sim::ScriptEvent;

struct Ev {
    int kind, pad, number, value;
    bool operator==(const Ev &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Ev &e) {
    return o << "{kind " << e.kind << ", pad " << e.pad << ", " << e.number << ", " << e.value
             << "}";
}

class WindowInput : public ::testing::Test {
  protected:
    std::unique_ptr<ps2sim::Window> win;

    void SetUp() override {
        const char *x = std::getenv("PS2_WINDOW_XVFB");
        if (!x || std::string(x) != "1")
            GTEST_SKIP() << "runs only under xvfb-run (Debian: xvfb), which was not found";
    }

    // Opens the window as if for the program at that path, with gamepad naming the pad a game
    // controller plays; the first frame() drains whatever opening produced, so each test starts
    // from no input. Its ASSERT aborts only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void open(int gamepad = 0) {
        std::string err;
        win = ps2sim::Window::open("/some/where/prog", gamepad, &err);
        ASSERT_TRUE(win) << err;
        frame();
    }

    // One vertical blank's input.
    std::vector<Ev> frame() {
        // Input is gathered by poll() and then handed out one event at a time by next() until it
        // returns false, so the vector keeps the order next() gives.
        win->poll();
        std::vector<Ev> out;
        ScriptEvent e;
        while (win->next(e))
            out.push_back({e.kind, e.pad, e.number, e.value});
        return out;
    }

    // Pushes a synthetic key event into SDL's own queue, as the host would; the scancode is
    // derived from the keycode, and mod carries Alt for the console switches.
    static void key(SDL_Keycode sym, bool down, Uint16 mod = 0) {
        SDL_Event ev{};
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ev.key.keysym.sym = sym;
        ev.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        ev.key.keysym.mod = mod;
        SDL_PushEvent(&ev);
    }
};

constexpr int B = ScriptEvent::button, A = ScriptEvent::axis, C = ScriptEvent::console;

// Digits are their own button numbers, Escape is button 8 and q to y are buttons 10 to 15; z,
// pushed last, maps to nothing.
TEST_F(WindowInput, KeysAreButtonsOfPadZero) {
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        SDL_Keycode sym;
        int button;
    } cases[] = {{SDLK_0, 0},  {SDLK_5, 5},  {SDLK_9, 9},  {SDLK_ESCAPE, 8}, {SDLK_q, 10},
                 {SDLK_w, 11}, {SDLK_e, 12}, {SDLK_r, 13}, {SDLK_t, 14},     {SDLK_y, 15}};
    for (const Case &c : cases) {
        key(c.sym, true);
        EXPECT_EQ(frame(), (std::vector<Ev>{{B, 0, c.button, 1}})) << SDL_GetKeyName(c.sym);
        key(c.sym, false);
        EXPECT_EQ(frame(), (std::vector<Ev>{{B, 0, c.button, 0}})) << SDL_GetKeyName(c.sym);
    }
    key(SDLK_z, true);
    EXPECT_EQ(frame(), std::vector<Ev>{});
}

// Press and release of 1 within one frame: the press shows in that frame and the release is held
// back to the next, beside the press of 2, so the tap lasts exactly one frame.
TEST_F(WindowInput, ATapWithinOneFrameLastsOneFrame) {
    ASSERT_NO_FATAL_FAILURE(open());
    key(SDLK_1, true);
    key(SDLK_1, false);
    key(SDLK_2, true);
    EXPECT_EQ(frame(), (std::vector<Ev>{{B, 0, 1, 1}}));
    EXPECT_EQ(frame(), (std::vector<Ev>{{B, 0, 1, 0}, {B, 0, 2, 1}}));
    EXPECT_EQ(frame(), std::vector<Ev>{});
}

TEST_F(WindowInput, SpacePausesNGivesOneFrameMoreAndSpaceGoesOn) {
    ASSERT_NO_FATAL_FAILURE(open());
    win->hold(); // not paused: at once
    key(SDLK_n, true);
    key(SDLK_n, false);
    key(SDLK_SPACE, true);
    key(SDLK_SPACE, false);
    EXPECT_EQ(frame(), std::vector<Ev>{}) << "no pad input";
    EXPECT_TRUE(win->paused());
    key(SDLK_n, true); // before the pause it asked for nothing; now one frame
    key(SDLK_n, false);
    win->hold();
    EXPECT_TRUE(win->paused());
    // Paused, the next vertical blank waits until the user goes on.
    std::thread user([] {
        ::usleep(300000);
        key(SDLK_PAUSE, true);
        key(SDLK_PAUSE, false);
    });
    // The user thread presses Pause after 300 ms; the bound of 250 ms leaves slack for scheduling
    // while still proving hold() blocked.
    auto t0 = std::chrono::steady_clock::now();
    win->hold();
    auto waited = std::chrono::steady_clock::now() - t0;
    user.join();
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_FALSE(win->paused());
}

TEST_F(WindowInput, ArrowsAreFullDeflectionsOfTheFirstTwoAxes) {
    ASSERT_NO_FATAL_FAILURE(open());
    key(SDLK_LEFT, true);
    EXPECT_EQ(frame(), (std::vector<Ev>{{A, 0, 0, -32767}}));
    key(SDLK_RIGHT, true); // both held: centred
    EXPECT_EQ(frame(), (std::vector<Ev>{{A, 0, 0, 0}}));
    key(SDLK_LEFT, false);
    key(SDLK_UP, true);
    // Releasing Left while Right stays held gives Right's full deflection, +32767 on axis 0; Up is
    // -32767 on axis 1.
    EXPECT_EQ(frame(), (std::vector<Ev>{{A, 0, 0, 32767}, {A, 0, 1, -32767}}));
    // Up to down within a frame: the axis centres for one frame on the way.
    key(SDLK_UP, false);
    key(SDLK_DOWN, true);
    EXPECT_EQ(frame(), (std::vector<Ev>{{A, 0, 1, 0}}));
    EXPECT_EQ(frame(), (std::vector<Ev>{{A, 0, 1, 32767}}));
}

// Left or right Alt with F3 or F12 gives console events whose number is the function key's, in the
// order pushed; SDL_QUIT is what sets closed().
TEST_F(WindowInput, AltFunctionKeysSwitchConsolesAndClosingHangsUp) {
    ASSERT_NO_FATAL_FAILURE(open());
    key(SDLK_F3, true, KMOD_LALT);
    key(SDLK_F12, true, KMOD_RALT);
    EXPECT_EQ(frame(), (std::vector<Ev>{{C, 0, 3, 0}, {C, 0, 12, 0}}));
    key(SDLK_F3, true); // without Alt: nothing
    EXPECT_EQ(frame(), std::vector<Ev>{});
    EXPECT_FALSE(win->closed());
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
    frame();
    EXPECT_TRUE(win->closed());
}

// Screenshots are written into a fresh directory made current, so the relative file name is found
// there; cwd is kept to go back.
TEST_F(WindowInput, ScreenshotIsThePictureShownNamedByItsFrame) {
    ASSERT_NO_FATAL_FAILURE(open());
    char tmpl[] = "/tmp/ps2sim-shot-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(tmpl), 0);
    // An odd size and a pattern whose every pixel differs from its neighbours.
    ps2sim::Frame f{123, 45, {}};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c)
                f.rgb.push_back(uint8_t(x * 7 + y * 13 + c * 101));
    // F12 pressed after frame 41 is taken at the next present, so the file carries frame 42's
    // number, zero-padded to six digits.
    win->present(f, 41);
    key(SDLK_F12, true);
    EXPECT_EQ(frame(), std::vector<Ev>{});
    win->present(f, 42);
    ps2sim::Frame got;
    bool read = ps2sim::read_png("ps2sim-000042.png", got);
    ::unlink("ps2sim-000042.png");
    // The file is removed and the old directory restored before the ASSERTs below, so a failure
    // leaves neither behind.
    EXPECT_NE(::chdir(cwd), -1);
    ::rmdir(tmpl);
    ASSERT_TRUE(read);
    ASSERT_EQ(got.width, f.width);
    ASSERT_EQ(got.height, f.height);
    EXPECT_TRUE(got.rgb == f.rgb);
}

// Runs once for pad 0 and once for pad 1; the window is reset at the end of each pass so the next
// open() starts anew.
TEST_F(WindowInput, AGameControllerPlaysThePadItIsGiven) {
    for (int pad : {0, 1}) {
        ASSERT_NO_FATAL_FAILURE(open(pad));
        ASSERT_TRUE(win);
        int index =
            SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                      SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick *joy = SDL_JoystickOpen(index);
        ASSERT_TRUE(joy) << SDL_GetError();
        frame(); // the controller arrives
        // Controller A comes out as button 0 and Start as button 9; events are sorted because
        // their order within a frame is not fixed.
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickUpdate();
        std::vector<Ev> got = frame();
        std::sort(got.begin(), got.end(),
                  [](const Ev &a, const Ev &b) { return a.number < b.number; });
        EXPECT_EQ(got, (std::vector<Ev>{{B, pad, 0, 1}, {B, pad, 9, 1}})) << "pad " << pad;
        // Full left on LEFTX (-32768) is expected as -32767 on axis 0, and the right trigger as
        // button 7.
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -32768);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
        SDL_JoystickUpdate();
        got = frame();
        std::sort(got.begin(), got.end(), [](const Ev &a, const Ev &b) { return a.kind < b.kind; });
        EXPECT_EQ(got, (std::vector<Ev>{{B, pad, 7, 1}, {A, pad, 0, -32767}})) << "pad " << pad;
        SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
        // Its buttons let go as it leaves.
        got = frame();
        // Detaching the controller is expected to bring four events, each a release.
        EXPECT_EQ(got.size(), 4u) << "pad " << pad;
        for (const Ev &e : got)
            EXPECT_EQ(e.value, 0);
        win.reset();
    }
}

// parse_options returns -1 when parsing succeeds, with o.gamepad set, and 2 on a bad value; "2"
// and a missing value are refused with a message naming --gamepad.
TEST(WindowOptions, GamepadNamesPadZeroOrOne) {
    struct Case {
        std::vector<std::string> args;
        int status, pad;
    } cases[] = {{{"ps2sim", "--", "prog"}, -1, 0},
                 {{"ps2sim", "--gamepad", "1", "--", "prog"}, -1, 1},
                 {{"ps2sim", "--gamepad=0", "--", "prog"}, -1, 0},
                 {{"ps2sim", "--gamepad", "2", "--", "prog"}, 2, 0},
                 {{"ps2sim", "--gamepad", "--", "prog"}, 2, 0}};
    for (Case &c : cases) {
        std::vector<char *> argv;
        for (std::string &a : c.args)
            argv.push_back(a.data());
        ps2sim::Options o;
        ::testing::internal::CaptureStderr();
        int st = ps2sim::parse_options(int(argv.size()), argv.data(), o);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(st, c.status) << c.args[1] << " " << err;
        if (st < 0)
            EXPECT_EQ(o.gamepad, c.pad) << c.args[1];
        else
            EXPECT_TRUE(err.find("--gamepad") != std::string::npos) << err;
    }
}

} // namespace
