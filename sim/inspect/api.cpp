/*
 * Answers the routes of the recording inspector page with JSON or PNG replies, built from what an
 * Inspector replays out of a recording file. Every request goes through get(), which takes the
 * mutex, so answer() and its caches run on one thread at a time. Frame events, draw states, draw
 * targets and thumbnails are kept in small caches, because the page asks for the same frame and
 * draw many times. For a recording without keyframes, a background thread replays forward in steps
 * of a few frames and backs off while a request waits. Query checks each parameter and keeps the
 * first fault, which becomes the refusal sent back.
 */
#include "api.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>

#include "ps2sim/gs_decode.h"

namespace ps2sim::inspect {

namespace {

// libpng's write callback: the io pointer is the std::string that png_set_write_fn was given, and
// the encoded bytes are appended to it.
void png_append(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), n);
}

// A mode without a name shows as "PSM" and its number, for example "PSM12".
std::string psm_text(int psm) {
    const char *n = psm_name(psm);
    return n ? n : "PSM" + std::to_string(psm);
}

// Six significant digits: 0.1234567 gives "0.123457" and 10000000 gives "1e+07".
std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// c points to four bytes in R, G, B, A order.
std::string rgba_json(const uint8_t *c) {
    char b[32];
    std::snprintf(b, sizeof b, "[%d,%d,%d,%d]", c[0], c[1], c[2], c[3]);
    return b;
}

Reply json_reply(std::string body) {
    return {200, "application/json", std::move(body)};
}
Reply png_reply(const Rgba &img) {
    return {200, "image/png", encode_png(img)};
}

// The query's numbers, each checked against its range; the first fault is kept for the
// answer.
class Query {
  public:
    // Only the first parameter that is not in known is reported, with status 400.
    Query(const Params &p, std::initializer_list<const char *> known) : p_(p) {
        for (const auto &[k, v] : p) {
            if (std::none_of(known.begin(), known.end(), [&](const char *n) { return k == n; })) {
                fail(400, "unknown parameter '" + k + "'");
                break;
            }
        }
    }
    bool has(const char *name) const { return p_.count(name) != 0; }
    // A decimal (or 0x hexadecimal) number in [lo, hi]; status 400 for a missing or
    // malformed one, 404 for one out of range (no such frame, draw, pixel).
    long get(const char *name, long lo, long hi, int range_status = 404) {
        // Once a fault is kept, every later get() returns lo without looking, so a caller can read
        // several parameters and check ok() once.
        if (!ok()) return lo;
        auto it = p_.find(name);
        if (it == p_.end()) return fail(400, std::string("missing parameter '") + name + "'"), lo;
        const std::string &s = it->second;
        long v = 0;
        // from_chars does not accept a "0x" prefix, so it is skipped here; "0x" on its own is read
        // as decimal and fails.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char *b = s.data() + (hex ? 2 : 0), *e = s.data() + s.size();
        auto [end, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
        // Trailing characters leave end short of e, so "12px" fails with 400 rather than being
        // read as 12.
        if (s.empty() || ec != std::errc() || end != e)
            return fail(400, std::string("parameter '") + name + "' is not a number: '" +
                                 s.substr(0, 40) + "'"),
                   lo;
        // Callers pass 400 for parameters that only describe a view, keeping 404 for ones that
        // name a frame, draw or pixel.
        if (v < lo || v > hi)
            return fail(range_status, std::string(name) + "=" + s + " is out of range (" +
                                          std::to_string(lo) + " to " + std::to_string(hi) + ")"),
                   lo;
        return v;
    }
    // Later faults are dropped, so the reply names the first problem found.
    void fail(int status, const std::string &why) {
        if (ok()) err_ = refuse(status, why);
    }
    // No fault while err_ keeps the empty body it was built with.
    bool ok() const { return err_.body.empty(); }
    const Reply &error() const { return err_; }

  private:
    const Params &p_;
    Reply err_{200, "", ""};
};

// Both transfer kinds share one label, and a register write is shown as "write"; the return after
// the switch covers any value it has no case for.
std::string event_kind(EventKind k) {
    switch (k) {
    case EventKind::packet:
        return "packet";
    case EventKind::tag:
        return "tag";
    case EventKind::reg:
        return "write";
    case EventKind::image:
        return "image";
    case EventKind::draw:
        return "draw";
    case EventKind::transfer_in:
    case EventKind::transfer_local:
        return "transfer";
    case EventKind::clut_load:
        return "clut";
    case EventKind::priv:
        return "priv";
    case EventKind::mode:
        return "mode";
    case EventKind::reset:
        return "reset";
    case EventKind::warning:
        return "warning";
    case EventKind::packet_end:
        return "end";
    }
    return "other";
}

// The draw's bounds followed by a word for each feature it uses, then the reason when it draws
// nothing.
std::string draw_text(const DrawInfo &d) {
    char b[64];
    std::snprintf(b, sizeof b, "(%d,%d)-(%d,%d)", d.x0, d.y0, d.x1, d.y1);
    std::string t = b;
    if (d.textured) t += " tex";
    if (d.blended) t += " blend";
    if (d.fogged) t += " fog";
    if (!d.dropped.empty()) t += " \xe2\x80\x94 draws nothing: " + d.dropped;
    return t;
}

// Packet events are described from their length in bytes (e.a of 256 gives "16 quadwords"); draw
// events index the frame's draws by e.a with at(), which throws when the index is out of range.
// IMAGE and end events keep recorded text when there is some.
std::string event_json(const Event &e, const FrameEvents &fr) {
    std::string j = "{\"kind\":\"";
    j += event_kind(e.kind);
    j += "\",\"packet\":";
    j += std::to_string(e.packet);
    std::string text = e.text;
    switch (e.kind) {
    case EventKind::packet:
        text = "packet ";
        text += std::to_string(e.packet) + ": " + std::to_string(e.a / 16) + " quadwords";
        break;
    case EventKind::draw: {
        const auto &d = fr.draws.at(size_t(e.a));
        j += ",\"draw\":" + std::to_string(e.a) + ",\"prim\":" + json_quote(d.prim_name);
        text = draw_text(d);
        break;
    }
    case EventKind::image:
        if (text.empty())
            text = "IMAGE " + std::to_string(e.a) + " quadwords" +
                   (e.b ? "" : " with no transfer set up");
        break;
    case EventKind::packet_end:
        if (text.empty())
            text = "end of packet: " + std::to_string(e.a) + " quadwords read" +
                   (e.b ? ", EOP" : ", no EOP");
        break;
    default:
        break;
    }
    // A register name, when there is one, goes into a one-element "regs" array.
    if (!e.name.empty()) j += ",\"regs\":[" + json_quote(e.name) + "]";
    return j + ",\"text\":" + json_quote(text) + "}";
}

// Downscales by whole steps (a box filter) to at most max_w wide.
Rgba shrink(const Rgba &src, int max_w) {
    // k is the width divided by max_w, rounded up: 640 with max_w 160 gives k = 4 and a 160-wide
    // result, while 641 gives k = 5 and 128 wide. Columns and rows past a whole step are dropped,
    // and each of the four channels, alpha included, is averaged over k by k pixels.
    const int k = std::max(1, (src.width + max_w - 1) / max_w);
    if (k == 1) return src;
    Rgba out;
    out.width = src.width / k;
    out.height = src.height / k;
    out.px.resize(size_t(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        sum += src.px[(size_t(y * k + j) * src.width + x * k + i) * 4 + c];
                out.px[(size_t(y) * out.width + x) * 4 + c] = uint8_t(sum / (k * k));
            }
    return out;
}

// n bits of v starting at bit lo; n must stay below 64, since 1 shifted by 64 is undefined.
uint64_t bits(uint64_t v, int lo, int n) {
    return v >> lo & ((uint64_t(1) << n) - 1);
}

} // namespace

// Returns an empty string for an empty image or when libpng fails; libpng reports failure by
// longjmp back to the setjmp below, which frees its structures.
std::string encode_png(const Rgba &img) {
    std::string out;
    if (img.width <= 0 || img.height <= 0) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    // About one byte per pixel is reserved as a first guess; the string still grows past it if
    // needed.
    out.reserve(size_t(img.width) * img.height);
    png_set_write_fn(png, &out, png_append, nullptr);
    // Compression level 1 and the SUB filter favour speed over size, since every image is encoded
    // anew for its reply.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&img.px[size_t(y) * img.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The last few answers of the Inspector the page asks for again and again: a frame's
// events (every draw needs its frame's), and a draw's target (its picture, the written
// pixels and the before/after toggle all come from one).
struct RecordingApi::Cache {
    // At most 8 entries; the oldest goes first.
    std::deque<FrameEvents> frames;
    // Keyed by frame and draw, with at most 4 entries.
    std::deque<std::tuple<int, int, TargetView>> targets;
    // Keyed by frame and draw, with at most 8 entries.
    std::deque<std::tuple<int, int, DrawState>> states;
    std::map<int, std::string> thumbs; // a few KB each; the strip asks for them again
};

// The name shown is the part after the last '/'; a path without one is kept whole, since npos + 1
// wraps to 0.
RecordingApi::RecordingApi(const std::string &path) : cache_(std::make_unique<Cache>()) {
    file_ = path.substr(path.find_last_of('/') + 1);
    in_ = Inspector::open(path, &error_);
    // The Inspector's own error text is kept when it gave one.
    if (!in_ && error_.empty()) error_ = path + ": cannot be read";
}

// stop_ is set before the join so that the warming loop leaves at its next check instead of
// running to the last frame.
RecordingApi::~RecordingApi() {
    stop_ = true;
    if (warmer_.joinable()) warmer_.join();
}

// Nothing is done without a recording, or when the thread was already started. warmed_ is reported
// by the info route.
void RecordingApi::warm_in_background() {
    if (!in_ || warmer_.joinable()) return;
    // A recording with keyframes needs no walk: any frame is a short replay from one.
    if (in_->keyframes() > 0) {
        warmed_ = in_->frames();
        return;
    }
    warmer_ = std::thread([this] {
        constexpr int kStep = 8; // frames a turn: a few milliseconds of replay
        const int frames = in_->frames();
        // Visits frames 8, 16, 24 and so on, below the frame count, and sets warmed_ to the count
        // only when the walk was not stopped.
        for (int n = kStep; n < frames && !stop_; n += kStep) {
            // A request that is waiting for the mutex gets it first; the thread checks again every
            // millisecond.
            while (waiting_ > 0 && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mu_);
            Rgba px; // the start of frame n, reached from the last snapshot
            // Asking for one pixel at the start of frame n (draw -1) makes the Inspector replay up
            // to there. If that fails, the thread ends and warmed_ keeps the last frame reached.
            if (!in_->memory(n, -1, BufferRef{}, 0, 0, 1, 1, px, nullptr)) return;
            warmed_ = n;
        }
        if (!stop_) warmed_ = frames;
    });
}

int RecordingApi::frames() const {
    return in_ ? in_->frames() : 0;
}

Reply RecordingApi::get(std::string_view route, const Params &params) {
    // waiting_ is raised before the lock is taken, so the warming thread yields between its steps,
    // and lowered as soon as the lock is held.
    ++waiting_;
    std::lock_guard lock(mu_);
    --waiting_;
    return answer(route, params);
}

Reply RecordingApi::answer(std::string_view route, const Params &params) {
    // info answers even when the recording could not be opened, reporting the error; every other
    // route then gets 503.
    if (route == "info") {
        if (!params.empty()) return refuse(400, "info takes no parameters");
        std::string j = "{\"file\":" + json_quote(file_) +
                        ",\"frames\":" + std::to_string(frames()) +
                        ",\"blanks\":" + std::to_string(in_ ? in_->blanks() : 0) +
                        ",\"warmed\":" + std::to_string(warmed_);
        if (!error_.empty()) j += ",\"error\":" + json_quote(error_);
        return json_reply(j + "}\n");
    }
    if (!in_) return refuse(503, "the recording could not be read: " + error_);
    const long last_frame = in_->frames() - 1;
    std::string err;

    // A linear search of at most 8 frames. The returned pointer stays valid until eight other
    // frames have been loaded, because a deque's push_back and pop_front leave references to its
    // other elements in place.
    auto frame_events = [&](int f) -> const FrameEvents * {
        auto &fs = cache_->frames;
        for (auto &fr : fs)
            if (fr.frame == f) return &fr;
        FrameEvents fr;
        if (!in_->events(f, fr, &err)) return nullptr;
        fr.frame = f;
        if (fs.size() >= 8) fs.pop_front();
        fs.push_back(std::move(fr));
        return &fs.back();
    };
    auto state = [&](int f, int d) -> const DrawState * {
        auto &ss = cache_->states;
        for (auto &[sf, sd, sv] : ss)
            if (sf == f && sd == d) return &sv;
        DrawState sv;
        if (!in_->state(f, d, sv, &err)) return nullptr;
        if (ss.size() >= 8) ss.pop_front();
        ss.emplace_back(f, d, std::move(sv));
        return &std::get<2>(ss.back());
    };
    // A failed lookup leaves its message in err for failed() to report.
    auto target = [&](int f, int d) -> const TargetView * {
        auto &ts = cache_->targets;
        for (auto &[tf, td, tv] : ts)
            if (tf == f && td == d) return &tv;
        TargetView tv;
        if (!in_->target(f, d, tv, &err)) {
            // A draw that can touch no pixel still has a target to look at: the buffer its
            // FRAME names as it stands, over the scissor's extent, unchanged by it.
            const DrawState *s = state(f, d);
            if (!s || s->draw.dropped.empty()) return nullptr;
            // Contexts are numbered from 0 here and from 1 in register names, so context 0 reads
            // SCISSOR_1.
            const std::string scissor = "SCISSOR_" + std::to_string(s->draw.context + 1);
            // The base is FBP times 32, and a zero FBW is raised to 1 so that the buffer has a
            // width.
            tv.buffer = {s->draw.fbp * 32, std::max<uint32_t>(s->draw.fbw, 1), s->draw.fpsm};
            // Without that scissor register, the size is the whole buffer width (FBW 10 gives 640)
            // by 480 rows.
            int w = int(tv.buffer.bw) * 64, h = 480;
            for (const RegView &r : s->regs)
                if (r.name == scissor) {
                    // Bits 16 to 26 and 48 to 58 hold the last column and row, so 639 gives 640;
                    // the width is also capped at the buffer width.
                    w = std::min<int>(w, int(bits(r.value, 16, 11)) + 1);
                    h = int(bits(r.value, 48, 11)) + 1;
                }
            if (!in_->memory(f, d, tv.buffer, 0, 0, w, h, tv.after, &err)) return nullptr;
            // Before and after are the same and no pixel is marked written, so the draw shows as
            // changing nothing; err is cleared because this target is a valid answer.
            tv.before = tv.after;
            tv.written.assign(size_t(w) * h, 0);
            err.clear();
        }
        if (ts.size() >= 4) ts.pop_front();
        ts.emplace_back(f, d, std::move(tv));
        return &std::get<2>(ts.back());
    };
    // 422 for an inspector failure, with its own message when it gave one.
    auto failed = [&] { return refuse(422, err.empty() ? "the inspector could not answer" : err); };
    // Frame f and draw d of it, checked; d may be absent where allowed (-1).
    auto frame_draw = [&](Query &q, bool draw_optional, int &f, int &d) -> const FrameEvents * {
        // f is required. d is read when it is given or when a draw is required, and a frame
        // without draws fails with 404 before d is parsed; otherwise d stays -1.
        f = int(q.get("f", 0, last_frame));
        if (!q.ok()) return nullptr;
        const FrameEvents *fr = frame_events(f);
        if (!fr) {
            q.fail(422, err);
            return nullptr;
        }
        d = -1;
        if (q.has("d") || !draw_optional) {
            if (fr->draws.empty()) {
                q.fail(404, "frame " + std::to_string(f) + " has no draws");
                return nullptr;
            }
            d = int(q.get("d", 0, long(fr->draws.size()) - 1));
        }
        return q.ok() ? fr : nullptr;
    };

    if (route == "frames") {
        Query q(params, {"from", "to"});
        // Both ends are required, and to's range starts at from, so a to below from is refused
        // with 404.
        const long from = q.get("from", 0, last_frame), to = q.get("to", from, last_frame);
        // from 0 and to 255 covers 256 frames and passes; to 256 is refused.
        if (q.ok() && to - from >= 256) q.fail(400, "at most 256 frames at a time");
        if (!q.ok()) return q.error();
        std::string j = "{\"frames\":[";
        for (long n = from; n <= to; ++n) {
            const FrameEvents *fr = frame_events(int(n));
            if (!fr) return failed();
            // The comma goes before every object but the first.
            j += (n > from ? ",{\"n\":" : "{\"n\":") + std::to_string(n) +
                 ",\"draws\":" + std::to_string(fr->draws.size()) +
                 ",\"packets\":" + std::to_string(fr->packets) +
                 ",\"warnings\":" + std::to_string(fr->warnings) + "}";
        }
        return json_reply(j + "]}\n");
    }
    if (route == "frame") {
        Query q(params, {"f"});
        int f, d;
        const FrameEvents *fr = frame_draw(q, true, f, d);
        if (!fr) return q.error();
        std::string j = "{\"frame\":" + std::to_string(f) +
                        ",\"packets\":" + std::to_string(fr->packets) +
                        ",\"warnings\":" + std::to_string(fr->warnings) + ",\"draws\":[";
        for (size_t i = 0; i < fr->draws.size(); ++i)
            j += (i ? "," : "") + json_quote(fr->draws[i].prim_name);
        j += "],\"events\":[";
        bool first = true;
        for (const Event &e : fr->events) {
            // End-of-packet events are left out of this list; the remaining events are joined with
            // ",\n".
            if (e.kind == EventKind::packet_end) continue;
            j += (first ? "" : ",\n") + event_json(e, *fr);
            first = false;
        }
        return json_reply(j + "]}\n");
    }
    if (route == "draw") {
        Query q(params, {"f", "d"});
        int f, d;
        if (!frame_draw(q, false, f, d)) return q.error();
        const DrawState *s = state(f, d);
        if (!s) return failed();
        const TargetView *t = target(f, d);
        if (!t) return failed();
        const DrawInfo &di = s->draw;
        size_t written = 0;
        // Counts the target's nonzero entries in its written mask.
        for (uint8_t w : t->written)
            written += w != 0;
        std::string j =
            "{\"frame\":" + std::to_string(f) + ",\"draw\":" + std::to_string(d) +
            ",\"prim\":" + json_quote(di.prim_name) + ",\"packet\":" + std::to_string(di.packet) +
            ",\"context\":" + std::to_string(di.context + 1) +
            ",\"textured\":" + (di.textured ? "true" : "false") +
            ",\"dropped\":" + json_quote(di.dropped) + ",\"written\":" + std::to_string(written);
        j += ",\"target\":{\"name\":\"FRAME_" + std::to_string(di.context + 1) +
             "\",\"base\":" + std::to_string(t->buffer.bp) +
             ",\"bw\":" + std::to_string(t->buffer.bw) +
             ",\"psm\":" + std::to_string(t->buffer.psm) +
             ",\"psm_name\":" + json_quote(psm_text(t->buffer.psm)) +
             ",\"width\":" + std::to_string(t->after.width) +
             ",\"height\":" + std::to_string(t->after.height) + "}";
        j += ",\"bounds\":[" + std::to_string(di.x0) + "," + std::to_string(di.y0) + "," +
             std::to_string(di.x1) + "," + std::to_string(di.y1) + "]";
        j += ",\"vertices\":[";
        for (size_t i = 0; i < di.vertices.size(); ++i) {
            const VertexView &v = di.vertices[i];
            j += (i ? "," : "") + std::string("{\"x\":") + num(v.x) + ",\"y\":" + num(v.y) +
                 ",\"z\":" + std::to_string(v.z) + ",\"rgba\":" + rgba_json(v.rgba);
            // The coordinates the draw took (PRIM.FST): the other pair is stale.
            if (di.textured && di.fst)
                j += ",\"uv\":[" + num(v.u) + "," + num(v.v) + "]";
            else if (di.textured)
                j += ",\"stq\":[" + num(v.s) + "," + num(v.t) + "," + num(v.q) + "]";
            if (di.fogged) j += ",\"fog\":" + std::to_string(v.fog);
            j += "}";
        }
        j += "],\"state\":[";
        // Buffers worth a look in the memory view, from the registers the draw used.
        std::string presets =
            "{\"name\":\"frame buffer\",\"base\":" + std::to_string(t->buffer.bp) +
            ",\"bw\":" + std::to_string(t->buffer.bw) +
            ",\"psm\":" + std::to_string(t->buffer.psm) +
            ",\"width\":" + std::to_string(std::max(1, t->after.width)) +
            ",\"height\":" + std::to_string(std::max(1, t->after.height)) + "}";
        for (size_t i = 0; i < s->regs.size(); ++i) {
            const RegView &r = s->regs[i];
            j += (i ? ",\n" : "") +
                 (r.json.empty() ? "{\"reg\":" + json_quote(r.name) + "}" : r.json);
            // The register name up to its first '_': "TEX0_1" gives "TEX0" and "ZBUF_2" gives
            // "ZBUF".
            const std::string base = r.name.substr(0, r.name.find('_'));
            const auto pre = [&](const char *name, uint64_t bp, uint64_t bw, uint64_t psm,
                                 uint64_t w, uint64_t h) {
                presets += ",{\"name\":\"" + std::string(name) +
                           "\",\"base\":" + std::to_string(bp) +
                           ",\"bw\":" + std::to_string(std::max<uint64_t>(bw, 1)) +
                           ",\"psm\":" + std::to_string(psm) + ",\"width\":" + std::to_string(w) +
                           ",\"height\":" + std::to_string(h) + "}";
            };
            // The depth buffer uses bits 0 to 8 times 32 as its base, the frame buffer's width and
            // size, and 0x30 combined with bits 24 to 27 as its mode: 1 there gives 0x31.
            if (base == "ZBUF")
                pre("depth buffer", bits(r.value, 0, 9) * 32, t->buffer.bw,
                    0x30 | bits(r.value, 24, 4), std::max(1, t->after.width),
                    std::max(1, t->after.height));
            if (base == "TEX0" && di.textured) {
                // Width and height are 1 shifted by bits 26 to 29 and 30 to 33, capped at 1024: 8
                // gives 256, and 11 gives 1024 rather than 2048.
                pre("texture", bits(r.value, 0, 14), bits(r.value, 14, 6), bits(r.value, 20, 6),
                    std::min<uint64_t>(1024, uint64_t(1) << bits(r.value, 26, 4)),
                    std::min<uint64_t>(1024, uint64_t(1) << bits(r.value, 30, 4)));
                const uint64_t psm = bits(r.value, 20, 6);
                // Only modes with palette entries get a CLUT preset, read from bits 37 to 50 and
                // 51 to 54: 16 entries are shown as 8 by 2, any other count as 16 by 16.
                if (const int entries = psm_clut_entries(int(psm))) {
                    const bool c16 = entries == 16;
                    pre("CLUT", bits(r.value, 37, 14), 1, bits(r.value, 51, 4), c16 ? 8 : 16,
                        c16 ? 2 : 16);
                }
            }
        }
        return json_reply(j + "],\"presets\":[" + presets + "]}\n");
    }
    if (route == "target.png" || route == "written.png") {
        const bool is_target = route == "target.png";
        Query q(params, is_target ? std::initializer_list<const char *>{"f", "d", "when"}
                                  : std::initializer_list<const char *>{"f", "d"});
        int f, d;
        if (!frame_draw(q, false, f, d)) return q.error();
        // "when" is accepted only by target.png and defaults to "after".
        std::string when = is_target && params.count("when") ? params.at("when") : "after";
        if (when != "after" && when != "before")
            return refuse(400, "when is 'before' or 'after', not '" + when.substr(0, 20) + "'");
        const TargetView *t = target(f, d);
        if (!t) return failed();
        if (is_target) return png_reply(when == "after" ? t->after : t->before);
        Rgba mask;
        mask.width = t->after.width;
        mask.height = t->after.height;
        // Unwritten pixels stay fully transparent; each written pixel gets one opaque colour. The
        // bound on i also stops the loop when the written mask is longer than the image.
        mask.px.assign(size_t(mask.width) * mask.height * 4, 0);
        for (size_t i = 0; i < t->written.size() && i * 4 < mask.px.size(); ++i)
            if (t->written[i]) std::memcpy(&mask.px[i * 4], "\xff\x3c\xd2\xff", 4);
        return png_reply(mask);
    }
    if (route == "texture" || route == "texture.png") {
        const bool json = route == "texture";
        Query q(params, json ? std::initializer_list<const char *>{"f", "d"}
                             : std::initializer_list<const char *>{"f", "d", "level"});
        int f, d;
        if (!frame_draw(q, false, f, d)) return q.error();
        TextureView tv;
        if (!in_->texture(f, d, tv, &err)) return failed();
        if (!tv.present) return refuse(404, "draw " + std::to_string(d) + " samples no texture");
        if (!json) {
            // With no levels the range is 0 to -1, so any level is refused with 404.
            const long level = q.get("level", 0, long(tv.levels.size()) - 1);
            if (!q.ok()) return q.error();
            return png_reply(tv.levels[size_t(level)]);
        }
        std::string j = "{\"base\":" + std::to_string(tv.buffer.bp) +
                        ",\"bw\":" + std::to_string(tv.buffer.bw) +
                        ",\"psm\":" + std::to_string(tv.buffer.psm) +
                        ",\"psm_name\":" + json_quote(psm_text(tv.buffer.psm)) +
                        ",\"width\":" + std::to_string(tv.width) +
                        ",\"height\":" + std::to_string(tv.height) + ",\"levels\":[";
        for (size_t i = 0; i < tv.levels.size(); ++i)
            j += (i ? "," : "") + std::string("{\"level\":") + std::to_string(i) +
                 ",\"width\":" + std::to_string(tv.levels[i].width) +
                 ",\"height\":" + std::to_string(tv.levels[i].height) + "}";
        j += "],\"clut\":";
        if (tv.palette.empty()) {
            j += "null";
        } else {
            j += "[";
            // Four bytes per entry; a partial entry at the end is skipped.
            for (size_t i = 0; i + 3 < tv.palette.size(); i += 4)
                j += (i ? "," : "") + rgba_json(&tv.palette[i]);
            j += "]";
        }
        return json_reply(j + "}\n");
    }
    if (route == "memory.png") {
        Query q(params, {"f", "d", "base", "bw", "psm", "w", "h", "x", "y"});
        int f, d;
        if (!frame_draw(q, true, f, d)) return q.error();
        if (d < 0) d = 1 << 30; // the end of the frame
        BufferRef b;
        // Every range fault here is 400, since these values describe a view rather than name
        // something recorded.
        b.bp = uint32_t(q.get("base", 0, 16383, 400));
        b.bw = uint32_t(q.get("bw", 1, 63, 400));
        b.psm = int(q.get("psm", 0, 63, 400));
        // x and y are optional and default to 0; w and h are required.
        const int x = q.has("x") ? int(q.get("x", 0, 2047, 400)) : 0;
        const int y = q.has("y") ? int(q.get("y", 0, 2047, 400)) : 0;
        const int w = int(q.get("w", 1, 2048, 400)), h = int(q.get("h", 1, 2048, 400));
        if (!q.ok()) return q.error();
        if (!psm_name(b.psm)) // the memory view takes every storage mode
            return refuse(400, "psm " + std::to_string(b.psm) + " is no storage mode");
        Rgba out;
        if (!in_->memory(f, d, b, x, y, w, h, out, &err)) return failed();
        return png_reply(out);
    }
    if (route == "picture.png" || route == "thumb.png") {
        Query q(params, {"f"});
        // The picture of frame f is the one scanned out at blank f + 1, so with 10 blanks only
        // frames 0 to 9 have one.
        const int f = int(q.get("f", 0, last_frame));
        if (!q.ok()) return q.error();
        // The picture scanned out at the blank that ends frame f: the frame's own drawing.
        if (f + 1 > in_->blanks())
            return refuse(404, "frame " + std::to_string(f) +
                                   " ends without a vertical blank: no picture");
        // Thumbnails are served from the cache without replaying; full pictures are encoded anew
        // for each request.
        const bool thumb = route == "thumb.png";
        if (auto it = cache_->thumbs.find(f); thumb && it != cache_->thumbs.end())
            return {200, "image/png", it->second};
        Rgba pic;
        if (!in_->picture(f + 1, pic, &err)) return failed();
        if (!thumb) return png_reply(pic);
        Reply r = png_reply(shrink(pic, 160));
        // At 4096 entries the lowest frame number is dropped, since std::map's begin() holds the
        // smallest key.
        if (cache_->thumbs.size() >= 4096) cache_->thumbs.erase(cache_->thumbs.begin());
        cache_->thumbs[f] = r.body;
        return r;
    }
    if (route == "pixel") {
        Query q(params, {"f", "d", "x", "y"});
        int f, d;
        const FrameEvents *fr = frame_draw(q, true, f, d);
        if (!fr) return q.error();
        if (fr->draws.empty()) return refuse(404, "frame " + std::to_string(f) + " has no draws");
        // Without d, the pixel's history runs up to the frame's last draw.
        if (d < 0) d = int(fr->draws.size()) - 1;
        const TargetView *t = target(f, d);
        if (!t) return failed();
        // x and y are checked against the target's size, so a zero-width target still allows x =
        // 0.
        const int x = int(q.get("x", 0, std::max(0, t->after.width - 1)));
        const int y = int(q.get("y", 0, std::max(0, t->after.height - 1)));
        if (!q.ok()) return q.error();
        PixelHistory h;
        if (!in_->history(f, d, x, y, h, &err)) return failed();
        return json_reply(Inspector::json(h) + "\n");
    }
    // At most 40 characters of the unknown route are echoed back.
    return refuse(404, "no such route: /api/" + std::string(route.substr(0, 40)));
}

} // namespace ps2sim::inspect
