// The window of a live run (SDL2): the scanned-out picture, scaled by a whole factor and
// paced to the wall clock, with the host's keyboard and game controllers as the pads.
//
// The host's keys and controllers play the pads as host_input.h's table has it.
// Closing the window is a hang-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host_input.h"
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
    void key(int sym, int mod, bool down);
    void controller(const void *sdl_event);
    void screenshot(uint64_t n);
    void title();

    std::unique_ptr<Impl> impl_;
    HostInput input_;
    bool closed_ = false;
    bool shot_ = false;
    long warnings_ = 0;
    bool paused_ = false;
    int steps_ = 0;               // frames asked for while paused
    const Frame *last_ = nullptr; // the frame shown, for screenshots while paused
};

} // namespace ps2sim
