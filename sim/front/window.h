// The window of a live run (SDL2): the scanned-out picture, scaled by a whole factor and
// paced to the wall clock, with the host's keyboard and game controllers as the pads.
//
// Input arrives as scenario events (script.h), so a key and a script line reach the
// kernel through the same entry points:
//   arrow keys            full deflections of axes 0 (left/right) and 1 (up/down), pad 0
//   0-9                   buttons 0-9 of pad 0
//   Q W E R T Y           buttons 10-15 of pad 0
//   Escape                button 8 of pad 0 (the demo's quit button)
//   Alt+F1 .. Alt+F12     bring console 1-12 to the front
//   F12                   screenshot: ps2sim-NNNNNN.png (frame number) in the current directory
//   Space, Pause          pause before the next vertical blank, and go on
//   N                     while paused, one frame more
//   a game controller     the pad given (0 or 1; a second one plays the other pad): left
//                         stick and d-pad axes 0/1; A B X Y 0-3, shoulders 4 5, triggers
//                         6 7, Back 8, Start 9, stick clicks 14 15
// Closing the window is a hang-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ps2sim/gs_model.h"
#include "script.h"

namespace ps2sim {

class Window {
  public:
    // Whether the environment names a display whose server answers: without one the
    // run is headless, without a word.
    static bool display_named();
    // A window titled after program, the host controllers feeding pad `gamepad` first;
    // nullptr with one line in *error when it cannot be made.
    static std::unique_ptr<Window> open(const std::string &program, int gamepad,
                                        std::string *error);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Shows frame n (an empty frame shows black) and takes a screenshot asked for.
    void present(const Frame &f, uint64_t n);
    // Waits until the wall clock reaches simulated time t_ps (one run's start is time
    // zero); a run that falls far behind starts counting afresh instead of rushing.
    void pace(int64_t t_ps);
    // Takes the host's input.
    void poll();
    // The next input event, in order.
    bool next(ScriptEvent &e);
    // While paused, waits (taking input, screenshots included) until the user goes on,
    // asks for one frame more or closes the window, or until interrupted() says so;
    // returns at once when not paused.
    void hold(bool (*interrupted)() = nullptr);
    bool paused() const { return paused_; }
    // The user closed the window.
    bool closed() const { return closed_; }
    // Warnings of the run so far, shown in the title.
    void set_warnings(long n);

  private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    void push(ScriptEvent::Kind kind, int pad, int number, int value);
    void key(int sym, int mod, bool down);
    void arrows();
    void release_keys();
    void screenshot(uint64_t n);
    void title();

    std::unique_ptr<Impl> impl_;
    static constexpr int kQueue = 256;
    ScriptEvent queue_[kQueue];
    int head_ = 0, tail_ = 0;
    int batch_ = 0;      // first event of this frame's input
    bool defer_ = false; // the rest of this frame's input waits a frame
    ScriptEvent deferred_[kQueue], carry_[kQueue];
    int deferred_n_ = 0;
    int axis_[2] = {}; // the keyboard's axes as last sent
    bool closed_ = false;
    bool shot_ = false;
    bool left_ = false, right_ = false, up_ = false, down_ = false;
    uint32_t held_ = 0; // buttons the keyboard holds down
    long warnings_ = 0;
    bool paused_ = false;
    int steps_ = 0;               // frames asked for while paused
    const Frame *last_ = nullptr; // the frame shown, for screenshots while paused
};

} // namespace ps2sim
