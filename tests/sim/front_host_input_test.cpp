// The host's keys and controllers as pad input: the key table and the input queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include "host_input.h"

using ps2sim::HostInput;
using ps2sim::KeyAction;
using ps2sim::ScriptEvent;

TEST(HostInput, KeysDoWhatTheTableSays) {
    struct Case {
        int sym;
        bool alt, down;
        KeyAction action;
        int arg;
    } cases[] = {
        {SDLK_LEFT, false, true, KeyAction::direction, 0},
        {SDLK_DOWN, false, false, KeyAction::direction, 3},
        {SDLK_0, false, true, KeyAction::button, 0},
        {SDLK_9, false, true, KeyAction::button, 9},
        {SDLK_q, false, true, KeyAction::button, 10},
        {SDLK_y, false, false, KeyAction::button, 15},
        {SDLK_ESCAPE, false, true, KeyAction::button, 8},
        {SDLK_F3, true, true, KeyAction::console, 3},
        {SDLK_F12, true, true, KeyAction::console, 12},
        {SDLK_F12, true, false, KeyAction::none, 0}, // Alt+F12 going up is no screenshot
        {SDLK_F12, false, true, KeyAction::screenshot, 0},
        {SDLK_F1, false, true, KeyAction::none, 0},
        {SDLK_SPACE, false, true, KeyAction::pause, 0},
        {SDLK_PAUSE, false, true, KeyAction::pause, 0},
        {SDLK_n, false, true, KeyAction::step, 0},
        {SDLK_z, false, true, KeyAction::none, 0},
        {SDLK_q, true, true, KeyAction::button, 10}, // Alt matters for the F keys only
    };
    for (const Case &c : cases) {
        ps2sim::KeyHit k = ps2sim::find_key(c.sym, c.alt, c.down);
        EXPECT_EQ(k.action, c.action) << SDL_GetKeyName(c.sym) << " alt " << c.alt;
        if (c.action == KeyAction::direction || c.action == KeyAction::button ||
            c.action == KeyAction::console) {
            EXPECT_EQ(k.arg, c.arg) << SDL_GetKeyName(c.sym);
        }
    }
    EXPECT_EQ(ps2sim::controller_button(SDL_CONTROLLER_BUTTON_A), 0);
    EXPECT_EQ(ps2sim::controller_button(SDL_CONTROLLER_BUTTON_START), 9);
    EXPECT_EQ(ps2sim::controller_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), 15);
    EXPECT_EQ(ps2sim::controller_button(SDL_CONTROLLER_BUTTON_DPAD_UP), -1);
}

namespace {
struct Ev {
    ScriptEvent::Kind kind;
    int frame, pad, number, value;
    bool operator==(const Ev &) const = default;
};
std::vector<Ev> take(HostInput &in) {
    std::vector<Ev> out;
    for (ScriptEvent e; in.next(e);)
        out.push_back({e.kind, e.frame, e.pad, e.number, e.value});
    return out;
}
constexpr int kFull = HostInput::kFull;
} // namespace

// A control changes once a frame at most: a tap shorter than a frame reaches the program
// as a press in one frame and a release in the next, and what follows a deferred change
// waits with it.
TEST(HostInput, ATapShorterThanAFrameSpansTwoFrames) {
    HostInput in;
    in.begin(5);
    in.button(3, true);
    in.button(3, false);
    in.button(4, true);
    in.console(2);
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::button, 5, 0, 3, 1}}));
    in.begin(6);
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::button, 6, 0, 3, 0},
                                         {ScriptEvent::button, 6, 0, 4, 1},
                                         {ScriptEvent::console, 6, 0, 2, 0}}));
    in.begin(7);
    EXPECT_TRUE(take(in).empty());
}

TEST(HostInput, ArrowsAreFullDeflectionsAndNothingStaysDown) {
    HostInput in;
    in.begin(1);
    in.direction(0, true); // left
    in.direction(2, true); // up
    in.button(8, true);
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::axis, 1, 0, 0, -kFull},
                                         {ScriptEvent::axis, 1, 0, 1, -kFull},
                                         {ScriptEvent::button, 1, 0, 8, 1}}));
    in.begin(2);
    in.direction(1, true); // right as well: the two cancel
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::axis, 2, 0, 0, 0}}));
    in.begin(3);
    in.release_keys(); // the focus went
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::button, 3, 0, 8, 0},
                                         {ScriptEvent::axis, 3, 0, 1, 0}}));
}

TEST(HostInput, ControllersPlayTheirPadAndLetGoWhenUnplugged) {
    HostInput in;
    in.begin(1);
    in.pad_button(1, 2, true);
    in.pad_trigger(1, 0, kFull / 2); // not past half way
    in.pad_trigger(1, 1, kFull);
    in.pad_stick(1, 0, 1000);
    in.pad_dpad(1, 1, -1); // the d-pad wins over the stick, in full
    in.pad_axes(1);
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::button, 1, 1, 2, 1},
                                         {ScriptEvent::button, 1, 1, 7, 1},
                                         {ScriptEvent::axis, 1, 1, 0, 1000},
                                         {ScriptEvent::axis, 1, 1, 1, -kFull}}));
    in.begin(2);
    in.pad_axes(1);
    EXPECT_TRUE(take(in).empty()) << "axes are sent when they change";
    in.pad_removed(1);
    EXPECT_EQ(take(in), (std::vector<Ev>{{ScriptEvent::button, 2, 1, 2, 0},
                                         {ScriptEvent::button, 2, 1, 7, 0},
                                         {ScriptEvent::axis, 2, 1, 0, 0},
                                         {ScriptEvent::axis, 2, 1, 1, 0}}));
}
