#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "display.h"
#include "ps2sim/png.h"

namespace ps2sim {

namespace {

constexpr int kFull = HostInput::kFull;
constexpr int64_t kBehindNs = 100'000'000; // later than this: the clock starts afresh

int64_t now_ns() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The largest whole factor at which w x h fits in bw x bh, at least 1.
int fit(int w, int h, int bw, int bh) {
    if (w <= 0 || h <= 0) return 1;
    return std::max(1, std::min(bw / w, bh / h));
}

} // namespace

struct Window::Impl {
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
    int tex_w = 0, tex_h = 0;
    std::string program;
    char title[160] = {};
    // Pacing: wall-clock time of simulated time anchor_ps.
    bool anchored = false;
    int64_t anchor_ns = 0, anchor_ps = 0;
    // Frame rate over the last half second or so.
    int64_t rate_since = 0;
    int rate_frames = 0;
    double rate = 0;
    uint64_t shown = 0;
    // Host controllers: at most one per pad.
    struct Pad {
        SDL_GameController *gc = nullptr;
        SDL_JoystickID id = -1;
    } pads[2];
    int first_pad = 0;
    std::vector<uint8_t> readback; // screenshots only
    Frame shot;

    ~Impl() {
        for (Pad &p : pads)
            if (p.gc) SDL_GameControllerClose(p.gc);
        if (tex) SDL_DestroyTexture(tex);
        if (ren) SDL_DestroyRenderer(ren);
        if (win) SDL_DestroyWindow(win);
        SDL_Quit();
    }
};

bool Window::display_named() {
    return display_answers();
}

std::unique_ptr<Window> Window::open(const std::string &program, int gamepad, std::string *error) {
    auto fail = [&](const char *what) {
        if (error) *error = std::string(what) + ": " + SDL_GetError();
        return std::unique_ptr<Window>();
    };
    // ps2sim keeps its own handlers for ^C and the like, and a controller plays on while
    // another window has the focus.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    auto impl = std::make_unique<Impl>();
    // Without a desktop SDL falls back on drivers that take the machine's own screen or
    // show nothing; those only when asked for by name (SDL_VIDEODRIVER). A busy X
    // server can refuse a connection for a moment: a few tries.
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    std::string drv;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) ::usleep(100000);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) continue;
        drv = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        if ((asked && *asked) || drv == "x11" || drv == "wayland") break;
        SDL_Quit();
        drv.clear();
    }
    if (drv.empty()) {
        if (error)
            *error = "no desktop display: " +
                     std::string(*SDL_GetError() ? SDL_GetError() : "only SDL's fallback drivers");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) SDL_ClearError(); // keyboard only
    impl->program = program.substr(program.rfind('/') + 1);
    impl->first_pad = gamepad;
    // Sized for the usual 640 x 480 until the first picture says otherwise; some room is
    // left for the title bar.
    SDL_Rect usable{0, 0, 640, 480};
    SDL_GetDisplayUsableBounds(0, &usable);
    int k = fit(640, 480, usable.w, usable.h - 32);
    impl->win = SDL_CreateWindow(impl->program.c_str(), SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, 640 * k, 480 * k, SDL_WINDOW_RESIZABLE);
    if (!impl->win) return fail("window");
    impl->ren = SDL_CreateRenderer(impl->win, -1, 0);
    if (!impl->ren) return fail("renderer");
    SDL_SetRenderDrawColor(impl->ren, 0, 0, 0, 255);
    impl->rate_since = now_ns();
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() = default;

void Window::present(const Frame &f, uint64_t n) {
    Impl &m = *impl_;
    if (closed_) return;
    last_ = &f;
    SDL_RenderClear(m.ren);
    bool have =
        f.width > 0 && f.height > 0 && f.rgb.size() >= size_t(f.width) * size_t(f.height) * 3;
    if (have && (f.width != m.tex_w || f.height != m.tex_h)) {
        // A new mode: a texture of its size, and the window fitted to it.
        if (m.tex) SDL_DestroyTexture(m.tex);
        // A 32-bit format every renderer takes as it is: SDL converting 24-bit rows
        // itself would allocate on every frame.
        m.tex = SDL_CreateTexture(m.ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  f.width, f.height);
        if (!m.tex)
            std::fprintf(stderr, "ps2sim: window: %dx%d picture: %s\n", f.width, f.height,
                         SDL_GetError());
        // Not tried again until the size changes.
        m.tex_w = f.width;
        m.tex_h = f.height;
        SDL_Rect usable{0, 0, f.width, f.height};
        SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(m.win), &usable);
        int k = fit(f.width, f.height, usable.w, usable.h - 32);
        SDL_SetWindowSize(m.win, f.width * k, f.height * k);
    }
    if (have && m.tex) {
        void *px = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(m.tex, nullptr, &px, &pitch) == 0) {
            for (int y = 0; y < f.height; ++y) {
                uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(px) +
                                                             size_t(y) * size_t(pitch));
                const uint8_t *s = &f.rgb[size_t(y) * size_t(f.width) * 3];
                for (int x = 0; x < f.width; ++x, s += 3)
                    row[x] = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
            }
            SDL_UnlockTexture(m.tex);
        }
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(m.ren, &ow, &oh);
        int k = fit(f.width, f.height, ow, oh);
        SDL_Rect dst{(ow - f.width * k) / 2, (oh - f.height * k) / 2, f.width * k, f.height * k};
        SDL_RenderCopy(m.ren, m.tex, nullptr, &dst);
        if (shot_) {
            shot_ = false;
            m.readback.resize(size_t(dst.w) * size_t(dst.h) * 3);
            if (SDL_RenderReadPixels(m.ren, &dst, SDL_PIXELFORMAT_RGB24, m.readback.data(),
                                     dst.w * 3) == 0) {
                // One pixel from the middle of each k x k block: the picture as shown.
                m.shot.width = f.width;
                m.shot.height = f.height;
                m.shot.rgb.resize(size_t(f.width) * size_t(f.height) * 3);
                for (int y = 0; y < f.height; ++y)
                    for (int x = 0; x < f.width; ++x) {
                        const uint8_t *s = &m.readback[(size_t(y * k + k / 2) * size_t(dst.w) +
                                                        size_t(x * k + k / 2)) *
                                                       3];
                        std::copy(s, s + 3,
                                  &m.shot.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3]);
                    }
                screenshot(n);
            } else {
                std::fprintf(stderr, "ps2sim: window: screenshot: %s\n", SDL_GetError());
            }
        }
    }
    SDL_RenderPresent(m.ren);
    m.shown = n;
    ++m.rate_frames;
    int64_t t = now_ns();
    if (t - m.rate_since >= 500'000'000) {
        m.rate = m.rate_frames * 1e9 / double(t - m.rate_since);
        m.rate_since = t;
        m.rate_frames = 0;
    }
    // The title changes only as often as the rate does, or when nothing else shows progress.
    if (m.rate_frames == 0 || n % 30 == 0) title();
}

void Window::title() {
    Impl &m = *impl_;
    int len = std::snprintf(m.title, sizeof m.title, "%s - frame %llu - %.1f fps",
                            m.program.c_str(), static_cast<unsigned long long>(m.shown), m.rate);
    if (warnings_ && len > 0 && size_t(len) < sizeof m.title)
        len += std::snprintf(m.title + len, sizeof m.title - size_t(len),
                             " - %ld warning%s (see the end report)", warnings_,
                             warnings_ == 1 ? "" : "s");
    if (paused_ && len > 0 && size_t(len) < sizeof m.title)
        std::snprintf(m.title + len, sizeof m.title - size_t(len),
                      " - paused (Space: go on, N: one frame)");
    SDL_SetWindowTitle(m.win, m.title);
}

void Window::hold(bool (*interrupted)()) {
    while (paused_ && !closed_ && !(interrupted && interrupted())) {
        if (steps_ > 0) {
            --steps_;
            return;
        }
        ::usleep(10000);
        poll();
        // N then F12 in one poll: the step goes first, so the shot shows the next frame.
        if (steps_ > 0) continue;
        if (shot_ && last_) present(*last_, impl_->shown);
    }
}

void Window::set_warnings(long n) {
    if (n == warnings_) return;
    warnings_ = n;
    title();
}

void Window::screenshot(uint64_t n) {
    char name[64];
    std::snprintf(name, sizeof name, "ps2sim-%06llu.png", static_cast<unsigned long long>(n));
    std::string err;
    if (write_png(impl_->shot, name, &err))
        std::fprintf(stderr, "ps2sim: window: screenshot %s\n", name);
    else
        std::fprintf(stderr, "ps2sim: window: screenshot %s: %s\n", name, err.c_str());
}

void Window::pace(int64_t t_ps) {
    Impl &m = *impl_;
    if (closed_) return;
    int64_t t = now_ns();
    if (!m.anchored) {
        m.anchored = true;
        m.anchor_ns = t;
        m.anchor_ps = t_ps;
        return;
    }
    int64_t due = m.anchor_ns + (t_ps - m.anchor_ps) / 1000;
    if (due > t) {
        timespec ts{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
        // A signal to ps2sim cuts the wait short; the serving loop sees it at once.
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    } else if (t - due > kBehindNs) {
        m.anchor_ns = t;
        m.anchor_ps = t_ps;
    }
}

bool Window::next(ScriptEvent &e) {
    return input_.next(e);
}

void Window::key(int sym, int mod, bool down) {
    KeyHit k = find_key(sym, (mod & KMOD_ALT) != 0, down);
    switch (k.action) {
    case KeyAction::none:
        return;
    case KeyAction::console:
        input_.console(k.arg);
        return;
    case KeyAction::screenshot:
        if (down) shot_ = true;
        return;
    case KeyAction::pause:
        if (down) {
            paused_ = !paused_;
            steps_ = 0;
            title();
        }
        return;
    case KeyAction::step:
        if (down && paused_) ++steps_;
        return;
    case KeyAction::direction:
        input_.direction(k.arg, down);
        return;
    case KeyAction::button:
        // Escape and 8 share a button: it is up when neither holds it.
        if (!down && k.arg == 8) {
            const Uint8 *ks = SDL_GetKeyboardState(nullptr);
            if (ks[SDL_SCANCODE_ESCAPE] || ks[SDL_GetScancodeFromKey(SDLK_8)]) return;
        }
        input_.button(k.arg, down);
        return;
    }
}

void Window::poll() {
    // What waited since the last frame comes first.
    input_.begin(impl_->shown);
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE)
                closed_ = true;
            else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                input_.release_keys(); // no key stuck down
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (!ev.key.repeat) key(ev.key.keysym.sym, ev.key.keysym.mod, ev.type == SDL_KEYDOWN);
            break;
        default:
            controller(&ev);
            break;
        }
    }
    for (int p = 0; p < 2; ++p)
        if (impl_->pads[p].gc) input_.pad_axes(p);
}

// A game controller's event: plugged in, out, a button or an axis.
void Window::controller(const void *sdl_event) {
    Impl &m = *impl_;
    const SDL_Event &ev = *static_cast<const SDL_Event *>(sdl_event);
    if (ev.type == SDL_CONTROLLERDEVICEADDED) {
        int want = m.pads[m.first_pad].gc ? 1 - m.first_pad : m.first_pad;
        if (m.pads[want].gc) return;
        SDL_GameController *gc = SDL_GameControllerOpen(ev.cdevice.which);
        if (!gc) return;
        m.pads[want].gc = gc;
        m.pads[want].id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
        std::fprintf(stderr, "ps2sim: window: %s plays pad %d\n", SDL_GameControllerName(gc), want);
        return;
    }
    for (int p = 0; p < 2; ++p) {
        Impl::Pad &pd = m.pads[p];
        if (!pd.gc) continue;
        if (ev.type == SDL_CONTROLLERDEVICEREMOVED && pd.id == ev.cdevice.which) {
            input_.pad_removed(p);
            SDL_GameControllerClose(pd.gc);
            pd = Impl::Pad{};
        } else if ((ev.type == SDL_CONTROLLERBUTTONDOWN || ev.type == SDL_CONTROLLERBUTTONUP) &&
                   pd.id == ev.cbutton.which) {
            bool down = ev.type == SDL_CONTROLLERBUTTONDOWN;
            int d = down ? 1 : 0;
            switch (ev.cbutton.button) {
            case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
                input_.pad_dpad(p, 0, -d);
                break;
            case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
                input_.pad_dpad(p, 0, d);
                break;
            case SDL_CONTROLLER_BUTTON_DPAD_UP:
                input_.pad_dpad(p, 1, -d);
                break;
            case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
                input_.pad_dpad(p, 1, d);
                break;
            default:
                if (int b = controller_button(ev.cbutton.button); b >= 0)
                    input_.pad_button(p, b, down);
            }
        } else if (ev.type == SDL_CONTROLLERAXISMOTION && pd.id == ev.caxis.which) {
            int v = std::max(-kFull, int(ev.caxis.value));
            if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX ||
                ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY)
                input_.pad_stick(p, ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX ? 0 : 1, v);
            else if (ev.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT)
                input_.pad_trigger(p, 0, v);
            else if (ev.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
                input_.pad_trigger(p, 1, v);
        }
    }
}

} // namespace ps2sim
