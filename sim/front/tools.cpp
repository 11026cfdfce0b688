// ps2sim dump and ps2sim replay: a record file fed to a GS of its own, printed as the GS
// takes it apart (dump) or shown and written as pictures (replay).
#include "tools.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options.h"
#include "pictures.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_inspect.h"
#include "ps2sim/gs_record.h"
#include "ps2sim/gs_watch.h"
#include "window.h"

namespace ps2sim {

namespace {

// Options shared by dump and replay: FILE, a frame range, and the command's own ones.
struct Args {
    // file is the record file given right after the command name; png is the --png pattern and
    // stays empty when no pictures are to be written.
    std::string file, png;
    // The defaults keep every frame: from 0 up to the same bound that the number options allow, so
    // a run without --from or --to shows all of them. every starts at 1, so each picture is kept.
    long from = 0, to = 0x7fffffff, every = 1;
    bool json = false, headless = false;
    bool frame = false;    // --frame given
    // pixel holds the text as typed; parse() turns it into px and py, and leaves both at -1 when
    // --pixel is not given.
    std::string pixel;     // --pixel X,Y
    long px = -1, py = -1; // and its numbers
};

// --frame N sets both ends of the range to N, so shown() and the replay range test match that one
// frame only. It also marks frame as given, which --pixel requires.
void store_frame(void *target, const OptionValue &v) {
    Args &a = *static_cast<Args *>(target);
    a.from = a.to = long(v.number);
    a.frame = true;
}

// Upper bound for every number option, and the same value as the default of Args::to.
constexpr double kMax = 0x7fffffff;
const Option kFrom{"--from",
                   "N",
                   Value::number,
                   0,
                   kMax,
                   store<&Args::from>,
                   "keep pictures or frames N on",
                   "needs a number",
                   "is not a number"};
const Option kTo{"--to",
                 "M",
                 Value::number,
                 0,
                 kMax,
                 store<&Args::to>,
                 "keep pictures or frames up to M",
                 "needs a number",
                 "is not a number"};

const Option kFrame{"--frame",
                    "N",
                    Value::number,
                    0,
                    kMax,
                    store_frame,
                    "picture or frame N only",
                    "needs a number",
                    "is not a number"};

// dump's options; --pixel is only a text option here, and parse() checks its shape after the whole
// line has been read.
const Option kDumpOptions[] = {
    kFrame,
    kFrom,
    kTo,
    {"--json", nullptr, Value::none, 0, 0, store<&Args::json>, "one JSON object a line", "", ""},
    {"--pixel", "X,Y", Value::text, 0, 0, store<&Args::pixel>,
     "with --frame N: the history of pixel X,Y of picture N", "needs X,Y", ""},
};

// --every has a lower bound of 1, so a value of zero is refused before parse() ever sees it.
const Option kReplayOptions[] = {
    {"--png", "PATTERN", Value::text, 0, 0, store<&Args::png>,
     "the pictures to files, as the run's --png", "needs a file pattern", ""},
    {"--every", "K", Value::number, 1, kMax, store<&Args::every>,
     "with a numbered pattern, every K-th picture only", "needs a number",
     "is not a number of frames (1 or more)"},
    kFrame,
    kFrom,
    kTo,
    {"--headless", nullptr, Value::none, 0, 0, store<&Args::headless>, "no window: --png is needed",
     "", ""},
};

const Command kReplay{
    "replay",
    "FILE [--png PATTERN [--every K]] [--frame N | --from N --to M]\n"
    "                     [--headless]",
    "replay renders a record file again (--record) without the program: in the window\n"
    "when a display answers and no --png is given, else to PNG files; --from/--to pick\n"
    "pictures by number (picture N is the one of vertical blank N, as in the live run).\n",
    kReplayOptions};

const Command kDump{
    "dump", "FILE [--frame N [--pixel X,Y] | --from N --to M] [--json]",
    "dump prints a record file as the GS takes it apart: per frame (the vertical blanks\n"
    "before it, as the trace's \"frame\") each packet's GIF tags, every register write by\n"
    "name with its fields, privileged register writes, mode sets, and the warnings.\n"
    "With --pixel X,Y: every draw that covered pixel X,Y of picture N since the last\n"
    "clear, its tests and colours, and why nothing was written when nothing was.\n",
    kDumpOptions};

// FILE, then the command's options.
int parse(const Command &c, int argc, char **argv, Args &a) {
    // argv[1] is the command name, so argv[2] must be the file. A word starting with '-' in that
    // place counts as a missing file, not as a file name.
    if (argc < 3 || argv[2][0] == '-')
        return usage_error(c, std::string(c.name) + " needs a record file");
    a.file = argv[2];
    int i = 3;
    // A status of 0 or more from parse_command (help or bad usage) ends the command with that
    // status; -1 means keep going with argument i.
    if (int st = parse_command(c, argc, argv, i, &a); st >= 0) return st;
    if (i < argc) return usage_error(c, "unknown option '" + std::string(argv[i]) + "'");
    // --every only filters numbered picture files, so it is refused when no --png pattern is
    // given.
    if (a.every != 1 && a.png.empty()) return usage_error(c, "--every needs --png");
    if (!a.pixel.empty()) {
        char *end = nullptr;
        const char *s = a.pixel.c_str();
        // The text must start with a digit, so a sign or a space is refused. Example: "12,34"
        // gives px 12, then end points at ',', and the digit after it allows py to be read as 34.
        a.px = std::isdigit(static_cast<unsigned char>(*s)) ? std::strtol(s, &end, 10) : -1;
        if (a.px >= 0 && *end == ',' && std::isdigit(static_cast<unsigned char>(end[1])))
            a.py = std::strtol(end + 1, &end, 10);
        // The check fails when either number is missing, or when text is left after Y. Examples:
        // "12," leaves py at -1, and "12,34x" leaves end on 'x'. The upper bounds keep both values
        // within the int casts in pixel_history.
        if (a.px < 0 || a.py < 0 || *end || a.px > 0x7fffffff || a.py > 0x7fffffff)
            return usage_error(c, "--pixel needs X,Y (two numbers from 0), not '" + a.pixel + "'");
        // pixel_history reads the picture number from a.from, and only --frame sets it there.
        if (!a.frame) return usage_error(c, "--pixel needs --frame N");
    }
    if (a.from > a.to)
        return usage_error(c, "--from " + std::to_string(a.from) + " is after --to " +
                                  std::to_string(a.to));
    // -1 tells run_dump and run_replay that a is complete and they should go on.
    return -1;
}

// Names for the 4-bit register descriptors of a GIF tag's REGS field, indexed by the descriptor
// value.
const char *kDescriptors[16] = {"PRIM",   "RGBAQ",  "ST",      "UV",      "XYZF2", "XYZ2",
                                "TEX0_1", "TEX0_2", "CLAMP_1", "CLAMP_2", "FOG",   "-",
                                "XYZF3",  "XYZ3",   "A+D",     "NOP"};
// Names for the 2-bit FLG field of a GIF tag; values 2 and 3 are both printed as IMAGE.
const char *kFlg[4] = {"PACKED", "REGLIST", "IMAGE", "IMAGE"};

// Prints a record file frame by frame as a GS of its own takes it apart.
class Dumper final : public RecordVisitor {
  public:
    // The GS reports what it finds to tap_, and tap_ passes it to this Dumper. The warnings sink
    // prints only inside the chosen range, and counts only the warnings it shows, for finish().
    explicit Dumper(const Args &a) : a_(a), gs_(false), tap_(*this) {
        gs_.set_watcher(&tap_);
        warnings_.set_sink([this](const char *kind, const std::string &what) {
            if (!shown()) return;
            ++shown_warnings_;
            if (a_.json)
                line("\"warning\":\"" + std::string(kind) + "\",\"what\":" + json_quote(what));
            else
                std::printf("    warning: %s: %s\n", kind, what.c_str());
        });
    }

    // Prints the file's header and the heading for frame 0, then loads the initial state into gs_.
    // The result of that load is returned as the visitor's answer.
    bool state(const std::vector<uint8_t> &snapshot) override {
        if (!a_.json)
            std::printf("%s: initial state of %zu bytes%s\n", a_.file.c_str(), snapshot.size(),
                        snapshot.empty() ? " (a full reset)" : "");
        head();
        return load_initial_state(gs_, snapshot, &why);
    }
    void packet(std::span<const std::byte> data) override {
        // Every packet is counted, including those in frames outside the range, because finish()
        // reports the total.
        ++packets_;
        gs_.packet(data);
    }
    void priv(int reg, uint64_t value) override {
        // Printed before the write reaches gs_, so any warning the write raises appears after it.
        if (shown()) {
            const Decoded d = decode_priv(reg, value);
            if (a_.json)
                line("\"priv\":" + decoded_json(d, reg, true));
            else
                std::printf("  privileged %s\n", decoded_text(d, reg, true).c_str());
        }
        gs_.write_priv(reg, value);
    }
    void mode(int mode, int res) override {
        char b[64];
        if (!shown()) return;
        if (a_.json)
            std::snprintf(b, sizeof b, "\"mode\":%d,\"res\":\"0x%x\"", mode, unsigned(res));
        else
            std::snprintf(b, sizeof b, "  video mode %d, resolution 0x%x\n", mode, unsigned(res));
        // Both branches are cast to void so the conditional operator can choose between them.
        a_.json ? line(b) : void(std::fputs(b, stdout));
    }
    void reset(bool full) override {
        if (shown())
            a_.json ? line(std::string("\"reset\":\"") + (full ? "full" : "partial") + "\"")
                    : void(std::printf("  reset, %s\n", full ? "full" : "partial"));
        gs_.reset(full);
    }
    void vblank() override {
        // take_events clears what the GS gathered during the frame before the next frame begins.
        gs_.vblank();
        gs_.take_events();
        ++frame_;
        // Packet numbers restart with each frame: the next packet_start raises -1 to 0.
        packet_ = -1;
        head();
    }

    int finish() {
        if (!a_.json)
            std::printf("%d vertical blanks, %ld packets; %ld warnings in the frames shown\n",
                        frame_, packets_, shown_warnings_);
        return 0;
    }

  private:
    // What the GS makes of a packet, as it goes.
    void packet_start(size_t bytes) {
        // The counter moves even when the frame is not shown, so packet numbers are the same with
        // or without --from/--to.
        ++packet_;
        // Warnings hears about every packet, shown or not, so its state carries correctly across
        // frames; only the sink filters by range.
        warnings_.packet(bytes);
        if (!shown()) return;
        if (a_.json)
            line("\"packet\":" + std::to_string(packet_) + ",\"bytes\":" + std::to_string(bytes));
        else
            std::printf("  packet %d: %zu quadwords\n", packet_, bytes / 16);
    }
    void tag(size_t qw, uint64_t lo, uint64_t hi) {
        warnings_.tag(qw, lo, hi);
        if (!shown()) return;
        // Fields of the tag's low 64 bits: NLOOP is bits 0–14, EOP bit 15, PRE bit 46, FLG bits
        // 58–59, NREG bits 60–63. An NREG of 0 means 16 registers, so a tag with those bits clear
        // lists all sixteen descriptors.
        const unsigned nloop = unsigned(lo & 0x7FFF), eop = unsigned(lo >> 15 & 1),
                       pre = unsigned(lo >> 46 & 1);
        const unsigned flg = unsigned(lo >> 58 & 3),
                       nreg = unsigned(lo >> 60) ? unsigned(lo >> 60) : 16;
        std::string regs;
        // Register r's descriptor sits at bits 4r to 4r+3 of hi. An IMAGE tag (FLG 2) has no
        // register list, so nothing is printed for it.
        for (unsigned r = 0; flg != 2 && r < nreg; ++r) {
            if (r) regs += a_.json ? "," : " ";
            if (a_.json) regs += '"';
            regs += kDescriptors[hi >> (4 * r) & 0xF];
            if (a_.json) regs += '"';
        }
        char b[160];
        if (a_.json) {
            std::snprintf(b, sizeof b,
                          "\"packet\":%d,\"qw\":%zu,\"tag\":{\"flg\":\"%s\",\"nloop\":%u,\"nreg\":%"
                          "u,\"eop\":%u,\"pre\":%u,\"prim\":%u,\"regs\":[",
                          packet_, qw, kFlg[flg], nloop, nreg, eop, pre,
                          unsigned(lo >> 47 & 0x7FF));
            // regs already holds the quoted names separated by commas; this closes the array and
            // the tag object.
            line(b + regs + "]}");
        } else {
            std::snprintf(b, sizeof b, "    qw %zu: GIF tag %s NLOOP=%u NREG=%u EOP=%u", qw,
                          kFlg[flg], nloop, nreg, eop);
            // With PRE set, bits 47–57 are decoded as register 0 (PRIM), to show the primitive the
            // tag sets.
            std::printf("%s%s%s%s\n", b,
                        pre ? (" PRE " + decoded_text(decode_reg(0, lo >> 47 & 0x7FF), 0)).c_str()
                            : "",
                        regs.empty() ? "" : " REGS=", regs.c_str());
        }
    }
    // The write is printed before Warnings sees it, so any warning it causes comes after it.
    void reg(int addr, uint64_t value) {
        if (shown()) {
            const Decoded d = decode_reg(addr, value);
            if (a_.json)
                line("\"packet\":" + std::to_string(packet_) +
                     ",\"write\":" + decoded_json(d, addr));
            else
                std::printf("      %s\n", decoded_text(d, addr).c_str());
        }
        warnings_.reg(addr, value);
    }
    void image(size_t qwords, bool taken) {
        if (shown()) {
            if (a_.json)
                line("\"packet\":" + std::to_string(packet_) + ",\"image\":" +
                     std::to_string(qwords) + ",\"taken\":" + (taken ? "true" : "false"));
            else
                std::printf("      IMAGE: %zu quadwords%s\n", qwords,
                            taken ? "" : " with no transfer set up");
        }
        warnings_.image(qwords, taken);
    }
    // The range includes both ends: with --frame 3, from and to are both 3, and only frame 3
    // passes.
    bool shown() const { return frame_ >= a_.from && frame_ <= a_.to; }
    void head() {
        if (shown() && !a_.json) std::printf("frame %d\n", frame_);
    }
    // Every JSON line is a single object that starts with the frame number; fields are the members
    // that follow it, given without braces.
    void line(const std::string &fields) {
        std::printf("{\"frame\":%d,%s}\n", frame_, fields.c_str());
    }

    // Links the GS's watcher calls to the Dumper. Calls that need printing go through Dumper's
    // methods; those that only matter to warnings go straight to warnings_.
    struct Tap final : GsWatcher {
        Dumper &d;
        explicit Tap(Dumper &dumper) : d(dumper) {}
        void packet(size_t bytes) override { d.packet_start(bytes); }
        void tag(size_t qw, uint64_t lo, uint64_t hi) override { d.tag(qw, lo, hi); }
        void reg(int addr, uint64_t value) override { d.reg(addr, value); }
        void image(size_t qwords, bool taken) override { d.image(qwords, taken); }
        void quadword(size_t qw) override { d.warnings_.quadword(qw); }
        void primitive(const PrimitiveBounds &b) override { d.warnings_.primitive(b); }
        void mistake(Warning w, const std::string &what) override { d.warnings_.mistake(w, what); }
        void packet_end(size_t read, size_t total, bool eop) override {
            d.warnings_.packet_end(read, total, eop);
        }
        void vblank() override { d.warnings_.vblank(); }
    };

    // Refers to the caller's Args, which must outlive the Dumper; in run_dump both are locals, and
    // a is declared before d.
    const Args &a_;
    Gs gs_;
    Tap tap_;
    Warnings warnings_;
    // Frame 0 is what comes before the first vertical blank.
    int frame_ = 0, packet_ = -1;
    long packets_ = 0, shown_warnings_ = 0;
};

} // namespace

const Command &dump_command() {
    return kDump;
}

const Command &replay_command() {
    return kReplay;
}

namespace {

// --no-browser takes no value; it only clears the flag, which defaults to true.
void no_browser(void *target, const OptionValue &) {
    static_cast<InspectArgs *>(target)->browser = false;
}

// InspectArgs keeps -1 for --from and --to that were not given. Both options have a lower bound of
// 0, so -1 cannot be typed and still marks "not given".
const Option kInspectOptions[] = {
    {"--port", "N", Value::number, 0, 65535, store<&InspectArgs::port>,
     "serve on 127.0.0.1:N (0, the default: a free port)", "needs a number",
     "is not a port (0 to 65535)"},
    {"--no-browser", nullptr, Value::none, 0, 0, no_browser,
     "print the address only; else a desktop's browser opens it", "", ""},
    {"--html", "DIR", Value::text, 0, 0, store<&InspectArgs::html>,
     "write the inspector as a folder to open from disk instead", "needs a directory", ""},
    {"--from", "N", Value::number, 0, kMax, store<&InspectArgs::from>,
     "with --html: frames N on (the first ten without --from/--to)", "needs a number",
     "is not a number"},
    {"--to", "M", Value::number, 0, kMax, store<&InspectArgs::to>, "with --html: frames up to M",
     "needs a number", "is not a number"},
};

const Command kInspect{
    "inspect", "FILE [--port N] [--no-browser] | FILE --html DIR [--from N --to M]",
    "inspect serves a record file's frame inspector to the local browser on 127.0.0.1\n"
    "(every draw, its state, target, texture, memory and the history of any pixel) until\n"
    "Ctrl-C; with --html it writes the same page and the frames' data as a folder.\n",
    kInspectOptions};

} // namespace

const Command &inspect_command() {
    return kInspect;
}

int parse_inspect(int argc, char **argv, InspectArgs &a) {
    const Command &c = kInspect;
    if (argc < 3 || argv[2][0] == '-') return usage_error(c, "inspect needs a record file");
    a.file = argv[2];
    int i = 3;
    if (int st = parse_command(c, argc, argv, i, &a); st >= 0) return st;
    if (i < argc) return usage_error(c, "unknown option '" + std::string(argv[i]) + "'");
    // Serving does not use a frame range, so --from and --to are refused without --html.
    if (a.html.empty() && (a.from >= 0 || a.to >= 0))
        return usage_error(c, "--from and --to go with --html");
    // The order is only checked when both are given; one alone is left for the export to handle.
    if (a.from >= 0 && a.to >= 0 && a.from > a.to)
        return usage_error(c, "--from " + std::to_string(a.from) + " is after --to " +
                                  std::to_string(a.to));
    return -1;
}

namespace {

// dump --frame N --pixel X,Y: the history of a pixel of picture N.
int pixel_history(const Args &a) {
    std::string err;
    auto in = Inspector::open(a.file, &err);
    if (!in) {
        std::fprintf(stderr, "ps2sim: dump: %s\n", err.c_str());
        return 1;
    }
    PixelHistory h;
    if (!in->picture_history(int(a.from), int(a.px), int(a.py), h, &err)) {
        std::fprintf(stderr, "ps2sim: dump: %s\n", err.c_str());
        return 2;
    }
    if (a.json) {
        for (const PixelStep &s : h.steps)
            std::printf("%s\n", Inspector::json(s).c_str());
        return 0;
    }
    // Shows a pixel's four channels, R, G, B and A, joined by commas.
    auto c = [](const uint8_t *v) {
        return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) +
               "," + std::to_string(v[3]);
    };
    std::printf("pixel %ld,%ld of picture %ld: %s buffer at block %u, width %u, pixel %d,%d\n",
                a.px, a.py, a.from, psm_name(h.buffer.psm), h.buffer.bp, h.buffer.bw, h.x, h.y);
    std::printf("  frame %d starts with RGBA %s; %zu draw%s covered it%s\n", h.from_frame,
                c(h.start).c_str(), h.steps.size(), h.steps.size() == 1 ? "" : "s",
                !h.steps.empty() && h.steps[0].clear ? ", from the last clear" : "");
    // A test that was not made prints as "off", kept apart from one that was made and failed.
    auto test = [](bool tested, bool pass) { return !tested ? "off" : pass ? "pass" : "fail"; };
    for (const PixelStep &s : h.steps) {
        std::printf("  frame %d packet %d draw %d %s: source RGBA %s Z %u\n", s.draw.frame,
                    s.draw.packet, s.draw.index, s.draw.prim_name.c_str(), c(s.src).c_str(), s.z);
        std::printf("    scissor %s, alpha %s, destination alpha %s, depth %s",
                    s.scissored ? "fail" : "pass", test(s.alpha_tested, s.alpha_pass),
                    test(s.dest_alpha_tested, s.dest_alpha_pass),
                    test(s.depth_tested, s.depth_pass));
        if (s.depth_tested) std::printf(" (Z %u against %u)", s.z, s.depth_stored);
        std::printf("\n    before %s", c(s.before).c_str());
        if (s.blended) std::printf(", blended %s", c(s.blend).c_str());
        std::printf(", FBMSK 0x%x%s, after %s%s%s%s\n", s.fbmsk, s.zmask ? ", ZMSK" : "",
                    c(s.after).c_str(), s.written ? ", written" : ", not written",
                    s.why.empty() ? "" : ": ", s.why.c_str());
    }
    return 0;
}

} // namespace

int run_dump(int argc, char **argv) {
    Args a;
    if (int st = parse(kDump, argc, argv, a); st >= 0) return st;
    // px is at least 0 only after --pixel passed parse(), which also required --frame.
    if (a.px >= 0) return pixel_history(a);
    Dumper d(a);
    std::string err;
    if (!read_records(a.file, d, &err)) {
        // Output already printed is flushed first, so the error line comes after it.
        std::fflush(stdout);
        std::fprintf(stderr, "ps2sim: dump: %s\n", err.c_str());
        return 2; // a bad input file
    }
    return d.finish();
}

int run_replay(int argc, char **argv) {
    Args a;
    if (int st = parse(kReplay, argc, argv, a); st >= 0) return st;
    std::unique_ptr<Window> win;
    // Without pictures to write, the recording is for looking at: in a window.
    if (a.png.empty()) {
        std::string err;
        if (!a.headless && Window::display_named()) win = Window::open(a.file, 0, &err);
        if (!win) {
            if (!err.empty()) std::fprintf(stderr, "ps2sim: replay: window: %s\n", err.c_str());
            // If no window opened, whether because of --headless or because there is no display,
            // replay has nowhere to show pictures, so it is a usage error.
            return usage_error(kReplay, "replay needs --png PATTERN without a display");
        }
    }
    Gs gs;
    Pictures pics;
    std::string err;
    if (!a.png.empty() && !pics.open(a.png, unsigned(a.every), &err)) {
        std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
        return 2;
    }
    uint64_t frames = 0, shown = 0;
    const Frame *last = nullptr;
    // Numbered as in the live run: picture n is the one of the n-th vertical blank.
    // A picture nobody looks at is not scanned out.
    bool ok = replay(
        a.file, gs,
        [&](const GsModel &m, uint64_t n) {
            // n counts from 0, so frames counts from 1: the first picture has frames 1 and is kept
            // by --frame 1.
            frames = n + 1;
            const bool view = win && !win->closed();
            const bool in = long(frames) >= a.from && long(frames) <= a.to;
            shown += in;
            // A picture outside the range, or one that neither an open window nor pics.wants
            // takes, is marked unwanted before returning, so the GS does not scan it out.
            if (!in || (!view && !pics.wants(frames))) {
                gs.picture_unwanted();
                return;
            }
            last = &m.frame();
            pics.frame(m, frames);
            if (view) {
                // The time to pace to grows in step with the picture number, so the window's rate
                // follows the count of pictures, not how fast replay reads them.
                win->pace(int64_t(frames) * 16683333333);
                win->present(m.frame(), frames);
                win->poll();
                win->hold();
                // Events from the window are read and dropped, so they do not build up.
                for (ScriptEvent e; win->next(e);) {
                } // no program plays the pads
            }
        },
        &err);
    if (!ok) std::fprintf(stderr, "ps2sim: replay: %s\n", err.c_str());
    // finish runs even when the replay failed, so the pictures already kept are still completed.
    bool written = pics.finish(last, &err);
    if (!written) std::fprintf(stderr, "ps2sim: png: %s\n", err.c_str());
    if (ok && written)
        std::fprintf(stderr, "ps2sim: replay: %llu frames, %llu shown\n",
                     static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(shown));
    // Exit status 2 means the record file could not be replayed; 1 means pictures could not be
    // written; 0 means success.
    return !ok ? 2 : written ? 0 : 1; // 2: a bad input file
}

} // namespace ps2sim
