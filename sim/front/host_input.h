// The host's keys and game controllers as the pads: one key table drives the window's
// handling and the key list of --help (the README and the man page say the same), and
// the input queue turns presses into scenario events (script.h), so that a key and a
// script line reach the kernel through the same entry points.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "script.h"

namespace ps2sim {

enum class KeyAction {
    none,       // a row of --help only (the game controller)
    direction,  // a full deflection: 0 left, 1 right, 2 up, 3 down
    button,     // pad 0's button arg
    console,    // bring console arg to the front
    screenshot, // the picture shown, to ps2sim-NNNNNN.png
    pause,      // pause before the next vertical blank, and go on
    step,       // while paused: one frame more
};

struct KeyRow {
    const char *keys; // "arrow keys", as --help, the README and the man page name them
    const char *does;
    KeyAction action;
    int base;     // the n-th key of syms acts with arg base + n
    bool alt;     // only with Alt held, and only as it goes down
    int syms[16]; // SDL key codes; 0 ends the list
};

std::span<const KeyRow> key_table();

struct KeyHit {
    KeyAction action = KeyAction::none;
    int arg = 0;
};
// What key code sym does with Alt held or not.
KeyHit find_key(int sym, bool alt, bool down);

// The pad button a game controller's button (SDL's number) plays; -1: none.
int controller_button(int sdl_button);

// --help's list of keys, one row a line.
std::string key_help();

// Presses in the order they came, as scenario events of the frame shown.
class HostInput {
  public:
    static constexpr int kFull = 32767;

    // Input of a new poll: what waited since the last frame comes first.
    void begin(uint64_t frame);
    bool next(ScriptEvent &e);
    void console(int n) { push(ScriptEvent::console, 0, n, 0); }
    // The keyboard: pad 0.
    void direction(int dir, bool down);
    void button(int b, bool down);
    void release_keys(); // the window lost the focus: no key stuck down
    // Game controllers: pad p's buttons, d-pad (-1, 0, 1), stick and triggers.
    void pad_button(int p, int b, bool down);
    void pad_dpad(int p, int axis, int v) { pads_[p].dpad[axis] = v; }
    void pad_stick(int p, int axis, int v) { pads_[p].stick[axis] = v; }
    void pad_trigger(int p, int t, int v);
    void pad_removed(int p);
    // Axes once per poll: a stick sends far more motion than a frame can use.
    void pad_axes(int p);

  private:
    void push(ScriptEvent::Kind kind, int pad, int number, int value);
    void arrows();

    static constexpr int kQueue = 256;
    ScriptEvent queue_[kQueue];
    int head_ = 0, tail_ = 0;
    int batch_ = 0;      // first event of this frame's input
    bool defer_ = false; // the rest of this frame's input waits a frame
    ScriptEvent deferred_[kQueue], carry_[kQueue];
    int deferred_n_ = 0;
    int frame_ = 0;
    int axis_[2] = {};  // the keyboard's axes as last sent
    bool dir_[4] = {};  // left, right, up, down held
    uint32_t held_ = 0; // buttons the keyboard holds down
    struct Pad {
        uint32_t held = 0;
        int axis[2] = {};  // last sent
        int stick[2] = {}; // left stick now
        int dpad[2] = {};  // d-pad now: -1, 0, 1
        bool trigger[2] = {};
    } pads_[2];
};

} // namespace ps2sim
