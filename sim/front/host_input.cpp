/*
 * Maps the host's keys and game controllers onto the pads. One table of key rows serves find_key,
 * which turns a key code into an action and its argument, and key_help, which prints the same rows
 * for --help; controller buttons go through a second table. HostInput keeps a ring of scenario
 * events: the input methods track what is held and push only changes, begin opens a frame's batch
 * and replays what was deferred from the last one, and next drains the ring from its tail. Within
 * one frame a second change of the same control, and everything after it, waits for the next
 * begin.
 */
#include "host_input.h"

#include <SDL.h>

#include <algorithm>
#include <string_view>

namespace ps2sim {

namespace {

// In the order of --help, the README and the man page, with their words.
const KeyRow kKeys[] = {
    {"arrow keys",
     "pad 0, axes 0 (left/right) and 1 (up/down), full deflection",
     KeyAction::direction,
     0,
     false,
     {SDLK_LEFT, SDLK_RIGHT, SDLK_UP, SDLK_DOWN}},
    {"0-9, Q W E R T Y",
     "pad 0, buttons 0-9 and 10-15",
     KeyAction::button,
     0,
     false,
     {SDLK_0, SDLK_1, SDLK_2, SDLK_3, SDLK_4, SDLK_5, SDLK_6, SDLK_7, SDLK_8, SDLK_9, SDLK_q,
      SDLK_w, SDLK_e, SDLK_r, SDLK_t, SDLK_y}},
    {"Escape", "pad 0, button 8 (the demo's quit)", KeyAction::button, 8, false, {SDLK_ESCAPE}},
    {"Alt+F1 ... Alt+F12",
     "bring console 1-12 to the front",
     KeyAction::console,
     1,
     true,
     {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5, SDLK_F6, SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10,
      SDLK_F11, SDLK_F12}},
    {"F12",
     "screenshot ps2sim-NNNNNN.png (NNNNNN: the frame number) in the current directory",
     KeyAction::screenshot,
     0,
     false,
     {SDLK_F12}},
    {"Space, Pause",
     "pause before the next vertical blank (the program waits in it), and go on",
     KeyAction::pause,
     0,
     false,
     {SDLK_SPACE, SDLK_PAUSE}},
    {"N", "while paused, one frame more", KeyAction::step, 0, false, {SDLK_n}},
    {"game controller",
     "pad 0 (--gamepad 1: pad 1; a second controller plays the other pad): left stick and "
     "d-pad axes 0/1, A B X Y buttons 0-3, shoulders 4 5, triggers 6 7, Back 8, Start 9, "
     "stick clicks 14 15",
     KeyAction::none,
     0,
     false,
     {}},
};

// Game controller buttons, by SDL's number; the d-pad and triggers are axes or handled apart.
const int kControllerButtons[][2] = {
    {SDL_CONTROLLER_BUTTON_A, 0},
    {SDL_CONTROLLER_BUTTON_B, 1},
    {SDL_CONTROLLER_BUTTON_X, 2},
    {SDL_CONTROLLER_BUTTON_Y, 3},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 4},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 5},
    {SDL_CONTROLLER_BUTTON_BACK, 8},
    {SDL_CONTROLLER_BUTTON_START, 9},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 14},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 15},
};

} // namespace

std::span<const KeyRow> key_table() {
    return kKeys;
}

KeyHit find_key(int sym, bool alt, bool down) {
    for (const KeyRow &r : kKeys) {
        // Rows without alt still match with Alt held, so Alt+Space pauses; Alt+F12 meets the
        // console row before the screenshot row and brings console 12 forward, while a plain F12
        // skips that row and takes the screenshot.
        if (r.alt && !alt) continue;
        // A row's codes end at the first 0 or after 16.
        for (int n = 0; n < 16 && r.syms[n]; ++n) {
            if (r.syms[n] != sym) continue;
            // Alt+F12 going up is nothing, not a screenshot.
            if (r.alt && !down) return {};
            // The n-th code acts on base + n: W is the twelfth code of the button row, so button
            // 11; Alt+F3 is console 1 + 2 = 3.
            return {r.action, r.base + n};
        }
    }
    return {};
}

int controller_button(int sdl_button) {
    for (const auto &b : kControllerButtons)
        if (b[0] == sdl_button) return b[1];
    return -1;
}

std::string key_help() {
    // "  KEYS                WHAT IT DOES", wrapped at 88 columns.
    constexpr size_t kIndent = 22, kWidth = 88;
    std::string out;
    for (const KeyRow &r : kKeys) {
        std::string line = std::string("  ") + r.keys;
        // The key column is 22 wide; a shorter name is padded with spaces.
        line.resize(kIndent, ' ');
        std::string_view rest = r.does;
        for (size_t room = kWidth - kIndent; rest.size() > room;) {
            // Each line breaks at the last space within the 66 columns left after the indent.
            size_t cut = rest.rfind(' ', room);
            line += std::string(rest.substr(0, cut)) + "\n" + std::string(kIndent, ' ');
            rest.remove_prefix(cut + 1);
        }
        out += line + std::string(rest) + "\n";
    }
    return out;
}

void HostInput::begin(uint64_t frame) {
    // batch_ marks where this frame's events begin, so push compares only against them.
    frame_ = int(frame);
    batch_ = head_;
    defer_ = false;
    int n = deferred_n_;
    deferred_n_ = 0;
    // Replaying can defer events again into deferred_, so they are copied out to carry_ before the
    // loop.
    std::copy(deferred_, deferred_ + n, carry_);
    for (int i = 0; i < n; ++i)
        push(carry_[i].kind, carry_[i].pad, carry_[i].number, carry_[i].value);
}

void HostInput::push(ScriptEvent::Kind kind, int pad, int number, int value) {
    ScriptEvent e;
    e.kind = kind;
    e.frame = frame_;
    e.pad = pad;
    e.number = number;
    e.value = value;
    // A control changes once a frame at most: a tap shorter than a frame is still seen
    // by a program that samples the pad once a frame. Later changes, and all that
    // follows them, wait for the next frame.
    if (!defer_ && kind != ScriptEvent::console)
        for (int i = batch_; i != head_; i = (i + 1) % kQueue) {
            const ScriptEvent &q = queue_[i];
            if (q.kind == kind && q.pad == pad && q.number == number) defer_ = true;
        }
    if (defer_) {
        // When deferred_ is full, further input of the frame is dropped.
        if (deferred_n_ < kQueue) deferred_[deferred_n_++] = e;
        return;
    }
    int next = (head_ + 1) % kQueue;
    // One slot stays empty so that head_ == tail_ means empty: the ring holds at most 255 events.
    if (next == tail_) return; // a full queue drops input rather than grow
    queue_[head_] = e;
    head_ = next;
}

bool HostInput::next(ScriptEvent &e) {
    if (tail_ == head_) return false;
    e = queue_[tail_];
    tail_ = (tail_ + 1) % kQueue;
    return true;
}

void HostInput::arrows() {
    // Right minus left on axis 0, down minus up on axis 1: up alone gives -32767, left and right
    // together give 0.
    int v[2] = {(dir_[1] ? kFull : 0) - (dir_[0] ? kFull : 0),
                (dir_[3] ? kFull : 0) - (dir_[2] ? kFull : 0)};
    for (int a = 0; a < 2; ++a)
        if (v[a] != axis_[a]) push(ScriptEvent::axis, 0, a, axis_[a] = v[a]);
}

void HostInput::direction(int dir, bool down) {
    dir_[dir] = down;
    arrows();
}

void HostInput::button(int b, bool down) {
    uint32_t bit = 1u << b;
    held_ = down ? held_ | bit : held_ & ~bit;
    push(ScriptEvent::button, 0, b, down ? 1 : 0);
}

void HostInput::release_keys() {
    // Sends a release for each button the keyboard held, so none stays down on the pad once the
    // focus is lost.
    for (int b = 0; b < 16; ++b)
        if (held_ & (1u << b)) push(ScriptEvent::button, 0, b, 0);
    held_ = 0;
    if (dir_[0] || dir_[1] || dir_[2] || dir_[3]) {
        std::fill(dir_, dir_ + 4, false);
        // With every direction cleared, arrows sends 0 for each axis that was deflected.
        arrows();
    }
}

void HostInput::pad_button(int p, int b, bool down) {
    Pad &pd = pads_[p];
    pd.held = down ? pd.held | 1u << b : pd.held & ~(1u << b);
    push(ScriptEvent::button, p, b, down ? 1 : 0);
}

void HostInput::pad_trigger(int p, int t, int v) {
    // Triggers play buttons 6 and 7: down above 16383, and pushed only when that changes.
    bool down = v > kFull / 2;
    if (down == pads_[p].trigger[t]) return;
    pads_[p].trigger[t] = down;
    pad_button(p, 6 + t, down);
}

void HostInput::pad_removed(int p) {
    Pad &pd = pads_[p];
    // Releases the gone controller's buttons and centres its axes before the pad's state is reset.
    for (int b = 0; b < 16; ++b)
        if (pd.held & (1u << b)) push(ScriptEvent::button, p, b, 0);
    for (int a = 0; a < 2; ++a)
        if (pd.axis[a]) push(ScriptEvent::axis, p, a, 0);
    pd = Pad{};
}

void HostInput::pad_axes(int p) {
    // The d-pad, when held, is a full deflection.
    Pad &pd = pads_[p];
    for (int a = 0; a < 2; ++a) {
        // A held d-pad overrides the stick: -1 becomes -32767 whatever the stick says.
        int v = pd.dpad[a] ? pd.dpad[a] * kFull : pd.stick[a];
        if (v == pd.axis[a]) continue;
        pd.axis[a] = v;
        push(ScriptEvent::axis, p, a, v);
    }
}

} // namespace ps2sim
