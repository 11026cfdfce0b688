// The inspector: a recording mapped into memory and indexed by frame, replayed into a GS of
// its own from snapshots; a draw hook and a watcher pick out what a query asks for on the
// way.
#include "ps2sim/gs_inspect.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "depth.h"
#include "fields.h"
#include "gs_state.h"
#include "probe.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_record.h"
#include "ps2sim/gs_watch.h"
#include "psm.h"
#include "texture.h"

namespace ps2sim {

// Masks to the low three bits, so any int yields one of the eight names: 11 & 7 = 3 gives
// TRIANGLE, and a negative value is masked the same way.
const char *prim_name(int prim) {
    static const char *const kNames[8] = {"POINT",    "LINE",           "LINE_STRIP",
                                          "TRIANGLE", "TRIANGLE_STRIP", "TRIANGLE_FAN",
                                          "SPRITE",   "PRIM7"};
    return kNames[prim & 7];
}

// Built once on the first call as a function-local static, so the returned c_str() pointers stay
// valid for the rest of the program; each slot is "PSM" plus the mode's own name from gs::kPsms.
const char *psm_name(int psm) {
    // The hardware manual's names: "PSM" and the mode's own.
    static const auto names = [] {
        std::array<std::string, 64> n;
        for (const gs::PsmInfo &m : gs::kPsms)
            n[size_t(m.psm)] = std::string("PSM") + m.name;
        return n;
    }();
    // Only modes known_psm accepts read the table; any other gives nullptr, which callers print as
    // "?" and Inspector::memory uses to refuse a storage mode.
    return gs::known_psm(psm) ? names[size_t(psm)].c_str() : nullptr;
}

// Zero for a mode psm_info does not know; otherwise the mode's own count of CLUT entries.
int psm_clut_entries(int psm) {
    const gs::PsmInfo *p = gs::psm_info(psm);
    return p ? p->clut_entries() : 0;
}

namespace {

using gs::get;
using gs::Reg;
namespace f = gs::f;

// memcpy avoids an unaligned load through a cast, since record fields sit at any byte offset of
// the mapping; the value comes in host byte order.
uint32_t rd32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t rd64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The modes a drawing context reads and writes: colours and depths of 16 bits or more.
bool is_frame_psm(int psm) {
    // A mode psm_info does not know is never drawable, so the null check comes first.
    const gs::PsmInfo *p = gs::psm_info(psm);
    return p && p->drawable();
}

// A stored frame-format pixel as RGBA (alpha as stored; CT16's bit as 0x80, CT24 0x80).
void colour_rgba(int psm, uint32_t v, uint8_t out[4]) {
    const gs::PsmInfo *p = gs::psm_info(psm);
    // 16-bit pixels hold three 5-bit channels and one alpha bit; each channel is shifted up by 3,
    // so 0x1F becomes 248, not 255: v = 0x801F gives [248,0,0,0x80].
    if (p && p->bits == 16) {
        out[0] = uint8_t((v & 0x1F) << 3), out[1] = uint8_t(((v >> 5) & 0x1F) << 3);
        out[2] = uint8_t(((v >> 10) & 0x1F) << 3), out[3] = (v & 0x8000) ? 0x80 : 0;
        return;
    }
    // Wider modes keep R, G, B in the low three bytes; a 24-bit mode stores no alpha, so it reads
    // as 0x80, and a mode psm_info does not know takes the top byte as alpha.
    out[0] = uint8_t(v), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v >> 16);
    out[3] = p && p->value_bits == 24 ? 0x80 : uint8_t(v >> 24);
}

// 24 bytes holds the longest result, "[255,255,255,255]", which is 17 characters plus the
// terminator.
std::string rgba_json(const uint8_t c[4]) {
    char b[24];
    std::snprintf(b, sizeof b, "[%d,%d,%d,%d]", c[0], c[1], c[2], c[3]);
    return b;
}

// Why a primitive whose registers were refused draws nothing (the checks of resolve and
// resolve_texture, in words).
std::string drop_reason(const gs::State &s) {
    // The attributes come from PRIM when PRMODECONT.AC is set and from PRMODE otherwise; their
    // context bit picks which FRAME, TEST, SCISSOR, ZBUF and TEX0 registers are checked below.
    const uint64_t prim = s.regs[Reg::PRIM];
    const uint64_t attrs =
        get(s.regs[Reg::PRMODECONT], f::PRMODECONT_AC) ? prim : s.regs[Reg::PRMODE];
    const int ctx = int(get(attrs, f::PRIM_CTXT));
    const uint64_t frame = s.regs[Reg::FRAME_1 + ctx], test = s.regs[Reg::TEST_1 + ctx],
                   sc = s.regs[Reg::SCISSOR_1 + ctx];
    char b[128];
    // The checks run in a fixed order and the first one that matches is reported, so a draw
    // refused for several reasons names only the earliest.
    const int fpsm = int(get(frame, f::FRAME_PSM));
    if (!is_frame_psm(fpsm)) {
        std::snprintf(b, sizeof b, "FRAME_%d.PSM 0x%x is no frame buffer format", ctx + 1, fpsm);
        return b;
    }
    // With the depth test on, ZTST 0 rejects every pixel, so the draw can touch nothing.
    if (get(test, f::TEST_ZTE) && get(test, f::TEST_ZTST) == 0)
        return "TEST_" + std::to_string(ctx + 1) + ".ZTST is NEVER";
    // The ZBUF register's PSM field is widened with 0x30 before the same drawable check the frame
    // format gets.
    const int zpsm = 0x30 | int(get(s.regs[Reg::ZBUF_1 + ctx], f::ZBUF_PSM));
    if (get(test, f::TEST_ZTE) && !is_frame_psm(zpsm)) {
        std::snprintf(b, sizeof b, "ZBUF_%d.PSM 0x%x is no depth format", ctx + 1, zpsm);
        return b;
    }
    // A scissor whose minimum is above its maximum on either axis holds no pixel; equal bounds
    // still hold one row or column.
    if (get(sc, f::SCISSOR_SCAX0) > get(sc, f::SCISSOR_SCAX1) ||
        get(sc, f::SCISSOR_SCAY0) > get(sc, f::SCISSOR_SCAY1))
        return "SCISSOR_" + std::to_string(ctx + 1) + " is empty";
    // psm_info cannot be null here: the frame check above has already returned for any mode it
    // does not know.
    if (get(test, f::TEST_DATE) && gs::psm_info(fpsm)->value_bits == 24)
        return "destination alpha test on a 24-bit frame buffer";
    // Reached with texturing on only after every earlier check passed; the texture's mode is then
    // named as the reason, without being tested here.
    if (get(attrs, f::PRIM_TME)) {
        const int tpsm = int(get(s.regs[Reg::TEX0_1 + ctx], f::TEX0_PSM));
        std::snprintf(b, sizeof b, "TEX0_%d.PSM 0x%x is no texture format", ctx + 1, tpsm);
        return b;
    }
    // The fallback when none of the checks explains the refusal.
    return "nothing to draw";
}

// What a draw is, from the registers and its vertices.
void describe_draw(const gs::State &s, DrawInfo &d) {
    const uint64_t prim = s.regs[Reg::PRIM];
    const uint64_t attrs =
        get(s.regs[Reg::PRMODECONT], f::PRMODECONT_AC) ? prim : s.regs[Reg::PRMODE];
    // The primitive type is always read from PRIM itself, even when PRMODE supplies the
    // attributes.
    d.prim = int(get(prim, f::PRIM_PRIM));
    d.prim_name = prim_name(d.prim);
    d.context = int(get(attrs, f::PRIM_CTXT));
    d.textured = get(attrs, f::PRIM_TME);
    d.fogged = get(attrs, f::PRIM_FGE);
    d.fst = get(attrs, f::PRIM_FST);
    // AA1 counts as blending only for types 1 to 5, the lines and triangles; points (0), sprites
    // (6) and type 7 are blended only through ABE.
    d.blended = get(attrs, f::PRIM_ABE) || (get(attrs, f::PRIM_AA1) && d.prim >= 1 && d.prim <= 5);
    const uint64_t frame = s.regs[Reg::FRAME_1 + d.context];
    // FBP and FBW stay in the register's own units; callers multiply FBP by 32 to get the block
    // address a BufferRef holds.
    d.fbp = uint32_t(get(frame, f::FRAME_FBP));
    d.fbw = uint32_t(get(frame, f::FRAME_FBW));
    d.fpsm = int(get(frame, f::FRAME_PSM));
}

void set_bounds(DrawInfo &d) {
    // With no vertices the bounds keep whatever DrawInfo already holds.
    if (d.vertices.empty()) return;
    double x0 = d.vertices[0].x, x1 = x0, y0 = d.vertices[0].y, y1 = y0;
    for (const VertexView &v : d.vertices)
        x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y),
        y1 = std::max(y1, v.y);
    // The minimum is floored and the maximum ceiled, so fractional positions are taken in: x from
    // 10.25 to 20.5 gives bounds 10 to 21.
    d.x0 = int(std::floor(x0)), d.y0 = int(std::floor(y0));
    d.x1 = int(std::ceil(x1)), d.y1 = int(std::ceil(y1));
}

VertexView view_of(const gs::Vertex &v) {
    VertexView o;
    // Positions and U, V are in sixteenths of a pixel, hence the division: x = 168 becomes 10.5; z
    // keeps its integer value.
    o.x = v.x / 16.0, o.y = v.y / 16.0, o.z = v.z;
    o.rgba[0] = v.r, o.rgba[1] = v.g, o.rgba[2] = v.b, o.rgba[3] = v.a;
    o.s = v.s, o.t = v.t, o.q = v.q;
    o.u = v.u / 16.0, o.v = v.v / 16.0;
    o.fog = v.f;
    return o;
}

// Reinterprets the bits, as the queue's S, T and Q are kept, rather than converting a number.
float float_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Registers a draw's state shows, by context.
std::vector<int> state_regs(int ctx) {
    // Context registers are addressed as the _1 register plus ctx, so ctx 1 picks each _2
    // register; the second list holds the registers both contexts share.
    std::vector<int> r = {Reg::PRIM, Reg::PRMODECONT, Reg::PRMODE};
    for (int base : {Reg::FRAME_1, Reg::ZBUF_1, Reg::TEST_1, Reg::ALPHA_1, Reg::SCISSOR_1,
                     Reg::XYOFFSET_1, Reg::TEX0_1, Reg::TEX1_1, Reg::TEX2_1, Reg::CLAMP_1,
                     Reg::MIPTBP1_1, Reg::MIPTBP2_1, Reg::FBA_1})
        r.push_back(base + ctx);
    for (int a : {Reg::TEXA, Reg::FOGCOL, Reg::TEXCLUT, Reg::FOG, Reg::DTHE, Reg::DIMX,
                  Reg::COLCLAMP, Reg::PABE, Reg::RGBAQ, Reg::ST, Reg::UV})
        r.push_back(a);
    return r;
}

} // namespace

// ---- The replay engine -------------------------------------------------------------------

struct Inspector::Impl final : gs::DrawHook {
    // path prefixes every error message; map and size are the read-only mapping of the whole file,
    // which the Inspector destructor unmaps.
    std::string path;
    const uint8_t *map = nullptr;
    size_t size = 0;
    // The recording's initial state as stored in the file, before frame 0's first record.
    std::vector<uint8_t> initial;
    struct FrameSpan {
        uint64_t begin, end; // records of the frame; the blank that ends it is at end
    };
    // One span per frame; the last frame has no blank after it, so frames() is idx.size() and
    // blanks() one less.
    std::vector<FrameSpan> idx;
    // The GS every query replays into and reads; the hook and watcher set in the constructor point
    // back at this Impl.
    Gs gs;

    // Snapshots at the start of frames: the recording's keyframes (where in the file), and
    // kept on the way: without keyframes every spacing-th frame, deflated, within the
    // budget; and the starts of the last few frames asked about as they are (a frame's
    // draws are asked about one after another).
    struct Key {
        // Offset of the keyframe body (past the 'K' tag and the u32 record length); the body
        // starts with the u32 state length.
        uint64_t at;  // the u32 state length, then the deflated state
        uint32_t len; // bytes from at
    };
    // Frame number to keyframe, filled only from the file by index(); when it holds any entry,
    // keep_snapshot keeps nothing.
    std::map<int, Key> keys;
    // Deflated snapshots by frame number; frame 0 is stored by index() and is a multiple of every
    // spacing, so it is never dropped.
    std::map<int, std::vector<uint8_t>> snaps;
    size_t snap_bytes = 0;
    // Frames between kept snapshots; it doubles whenever the kept snapshots exceed the budget.
    int spacing = 4;
    // 192 MiB for the deflated snapshots in snaps; the raw states in recent are not counted
    // against it.
    size_t budget = size_t(192) << 20;
    static constexpr size_t kRecent = 8;
    // Raw, not deflated, states at frame starts; at most kRecent entries, the least recently used
    // at the front.
    std::vector<std::pair<int, std::vector<uint8_t>>> recent; // last used at the back
    // start_of returns at once when cur already equals the frame asked for; a failed load or a run
    // that ends mid-frame sets it to -1, so the next start_of loads or replays.
    int cur = -1; // frame whose start the GS is at; -1 within a frame

    // What the current run looks for.
    struct Run {
        int frame = 0;
        // Incremented before each packet is sent, so the first packet of a frame is 0 and packet +
        // 1 is the frame's packet count.
        int packet = -1;
        size_t qw = 0;
        // Counts every primitive kicked in the frame, dropped ones included; it is the draw index
        // k the queries use.
        int draws = 0;
        // Set by the hook; records() finishes the record it is in and returns.
        bool stop = false;
        FrameEvents *events = nullptr; // collect events and draws
        // Capture around draw `at`.
        int at = -1;
        DrawState *state = nullptr;
        TargetView *target = nullptr;
        TextureView *texture = nullptr;
        bool captured = false;
        // Memory right after draw `at`.
        struct Region {
            BufferRef b;
            int x = 0, y = 0, w = 0, h = 0;
            Rgba *out = nullptr;
        } mem;
        // Pixel history: the buffer, pixel and last draw.
        PixelHistory *history = nullptr;
        // FBP in register units, the BufferRef block address divided by 32.
        uint32_t hbase = 0; // FBP
        uint32_t hbw = 0;
        // The last draw a history runs to; the run stops once a draw at or past it is drawn.
        int hpsm = 0, hx = 0, hy = 0, hlast = -1;
        gs::PixelProbe probe;
        // Filled by drawing() and consumed by drawn() of the same primitive, either into a history
        // step or the frame's list of draws.
        DrawInfo pending; // the draw being drawn
        // The watched pixel as RGBA, read just before the draw.
        uint8_t hbefore[4] = {};
    } run;

    // Tags, register writes, IMAGE data and warnings as events.
    struct Tap final : Warnings {
        Impl &m;
        explicit Tap(Impl &impl) : m(impl) {}
        // Each caller here checks run.events first; every event is stamped with the packet,
        // quadword and draw count current when it is added, which places it among the frame's
        // draws.
        Event &add(EventKind k) {
            FrameEvents &fe = *m.run.events;
            fe.events.emplace_back();
            Event &e = fe.events.back();
            e.kind = k, e.packet = m.run.packet, e.qw = m.run.qw, e.draws = m.run.draws;
            return e;
        }
        void packet(size_t bytes) override {
            // Each override calls the Warnings base first, so warnings run on every replay; events
            // are only kept while a run collects them.
            Warnings::packet(bytes);
            if (m.run.events) add(EventKind::packet).a = int64_t(bytes);
        }
        void tag(size_t qw, uint64_t lo, uint64_t hi) override {
            Warnings::tag(qw, lo, hi);
            // qw is kept even without collecting, so draws stamped later carry their quadword
            // position.
            m.run.qw = qw;
            if (!m.run.events) return;
            Event &e = add(EventKind::tag);
            e.value = lo, e.value2 = hi;
            // FLG is two bits and both 2 and 3 print as IMAGE; an NREG field of 0 prints as 16,
            // NLOOP is the low 15 bits.
            static const char *const kFlg[4] = {"PACKED", "REGLIST", "IMAGE", "IMAGE"};
            char b[128];
            std::snprintf(b, sizeof b, "GIF tag %s NLOOP=%u NREG=%u EOP=%u%s", kFlg[lo >> 58 & 3],
                          unsigned(lo & 0x7FFF), unsigned(lo >> 60) ? unsigned(lo >> 60) : 16,
                          unsigned(lo >> 15 & 1), (lo >> 46 & 1) ? " PRE" : "");
            e.text = b;
        }
        void reg(int addr, uint64_t value) override {
            Warnings::reg(addr, value);
            if (!m.run.events) return;
            Event &e = add(EventKind::reg);
            e.a = addr, e.value = value;
            e.name = gs_reg_name(addr) ? gs_reg_name(addr) : "";
            e.text = decoded_text(decode_reg(addr, value), addr);
            const gs::State &s = m.gs.state();
            // Only TRXDIR 0 (host to local) and 2 (local to local) add a transfer event, described
            // from the BITBLTBUF, TRXPOS and TRXREG values held in the state.
            if (addr == Reg::TRXDIR) {
                const int xdir = int(get(value, f::TRXDIR_XDIR));
                if (xdir == 0 || xdir == 2) {
                    Event &t = add(xdir == 0 ? EventKind::transfer_in : EventKind::transfer_local);
                    const uint64_t bb = s.regs[Reg::BITBLTBUF], pos = s.regs[Reg::TRXPOS],
                                   rg = s.regs[Reg::TRXREG];
                    char b[200];
                    if (xdir == 0)
                        std::snprintf(
                            b, sizeof b, "host to local: %ux%u to DBP=%u DBW=%u %s at %u,%u",
                            unsigned(get(rg, f::TRXREG_RRW)), unsigned(get(rg, f::TRXREG_RRH)),
                            unsigned(get(bb, f::BITBLTBUF_DBP)),
                            unsigned(get(bb, f::BITBLTBUF_DBW)),
                            psm_name(int(get(bb, f::BITBLTBUF_DPSM)))
                                ? psm_name(int(get(bb, f::BITBLTBUF_DPSM)))
                                : "?",
                            unsigned(get(pos, f::TRXPOS_DSAX)), unsigned(get(pos, f::TRXPOS_DSAY)));
                    else
                        std::snprintf(
                            b, sizeof b, "local to local: %ux%u from SBP=%u %u,%u to DBP=%u %u,%u",
                            unsigned(get(rg, f::TRXREG_RRW)), unsigned(get(rg, f::TRXREG_RRH)),
                            unsigned(get(bb, f::BITBLTBUF_SBP)), unsigned(get(pos, f::TRXPOS_SSAX)),
                            unsigned(get(pos, f::TRXPOS_SSAY)), unsigned(get(bb, f::BITBLTBUF_DBP)),
                            unsigned(get(pos, f::TRXPOS_DSAX)), unsigned(get(pos, f::TRXPOS_DSAY)));
                    t.text = b;
                }
            }
            if (addr == Reg::TEX0_1 || addr == Reg::TEX0_2 || addr == Reg::TEX2_1 ||
                addr == Reg::TEX2_2) {
                // The TEX0 this write leaves (TEX2 replaces its CLUT fields and PSM).
                uint64_t tex0 = value;
                // TEX2 addresses are the higher pair; the offset from TEX2_1 picks the same
                // context's TEX0, whose bits outside kFields are kept.
                if (addr >= Reg::TEX2_1) {
                    constexpr uint64_t kFields = 0xFFFFFFE003F00000ull;
                    tex0 =
                        (s.regs[Reg::TEX0_1 + addr - Reg::TEX2_1] & ~kFields) | (value & kFields);
                }
                const uint32_t cbp = uint32_t(get(tex0, f::TEX0_CBP));
                const int cld = int(get(tex0, f::TEX0_CLD));
                // A load happens only for an indexed mode: CLD 1 to 3 always, CLD 4 or 5 only when
                // CBP differs from the CBP0 or CBP1 held in the state, and any other CLD never.
                const bool loads = gs::indexed_psm(int(get(tex0, f::TEX0_PSM))) &&
                                   (cld == 1 || cld == 2 || cld == 3 ||
                                    (cld == 4 && cbp != s.cbp0) || (cld == 5 && cbp != s.cbp1));
                if (loads) {
                    Event &c = add(EventKind::clut_load);
                    c.value = tex0;
                    c.text = "CLUT load from CBP=" + std::to_string(cbp) +
                             " (CLD=" + std::to_string(cld) + ")";
                }
            }
        }
        void image(size_t qwords, bool taken) override {
            Warnings::image(qwords, taken);
            if (!m.run.events) return;
            Event &e = add(EventKind::image);
            // taken false means the quadwords arrived with no transfer set up to take them.
            e.a = int64_t(qwords), e.b = taken;
            e.text = "IMAGE: " + std::to_string(qwords) + " quadwords" +
                     (taken ? "" : " with no transfer set up");
        }
        void packet_end(size_t read, size_t total, bool eop) override {
            Warnings::packet_end(read, total, eop);
            if (!m.run.events) return;
            Event &e = add(EventKind::packet_end);
            // Records how many bytes the packet read and whether it ended on EOP; total goes only
            // to the base.
            e.a = int64_t(read), e.b = eop;
        }
    } tap{*this};

    // The watcher stays on: what wrote memory is kept only while one is (for the warnings
    // about textures), and the snapshots kept on the way carry it.
    Impl() {
        // The GS holds raw pointers to this Impl as hook and watcher, so it must not move; open()
        // allocates it with make_unique and it stays behind Inspector's pointer.
        gs.state().hook = this;
        gs.set_watcher(&tap);
    }

    // The watcher's count of frames set so that its warnings name frame n; its events are
    // kept for a run that collects them only.
    void tap_on(int n) {
        // Assigning a default Warnings to the base subobject starts the watcher afresh while Tap
        // keeps its reference to this Impl.
        static_cast<Warnings &>(tap) = Warnings();
        // Warnings become events only while a run collects them, and each one also adds to the
        // frame's warning total.
        tap.set_sink([this](const char *kind, const std::string &what) {
            if (!run.events) return;
            Event &e = tap.add(EventKind::warning);
            e.name = kind;
            e.text = what;
            ++run.events->warnings;
        });
        // The base's vblank is called n times to move its frame count to n, so warnings name frame
        // n; the GS sees no blank from this.
        for (int i = 0; i < n; ++i)
            tap.Warnings::vblank();
        gs.set_watcher(&tap);
    }

    // ---- Index --------------------------------------------------------------------------

    bool index(int fd, std::string *error) {
        auto fail = [&](const std::string &what) {
            if (error) *error = path + ": " + what;
            return false;
        };
        // A file needs the 8-byte magic, the u32 version and the u32 initial-state length: 16
        // bytes before any record.
        if (size < 16 || std::memcmp(map, "PS2GSREC", 8) != 0) return fail("not a GS record file");
        const uint32_t version = rd32(map + 8);
        if (version < 1 || version > kRecordVersion)
            return fail("record format version " + std::to_string(version) +
                        ", this reader knows 1 to " + std::to_string(kRecordVersion));
        const uint32_t state_len = rd32(map + 12);
        if (state_len > kMaxStateBytes)
            return fail("initial state of " + std::to_string(state_len) + " bytes, more than " +
                        std::to_string(kMaxStateBytes));
        // size - 16 cannot wrap here, since size is at least 16.
        if (size - 16 < state_len) return fail("initial state cut short");
        initial.assign(map + 16, map + 16 + state_len);
        // An empty state still reaches load_initial_state; when it fails, the message tells an
        // empty state from a malformed one.
        if (!load_initial_state(gs, initial))
            return fail(state_len ? "initial state malformed" : "no initial state");
        uint64_t pos = 16 + uint64_t(state_len);
        // Frame 0 begins right after the initial state; its end is set at the first blank.
        idx.push_back({pos, 0});
        // The record heads are read through a small window of the file: touching them in
        // the mapping costs a page fault and a TLB miss each, and a large window copies
        // the packets between them for nothing. A window holds a run of small records.
        std::vector<uint8_t> window(512);
        uint64_t wbegin = 0, wend = 0;
        // Returns at least the 13 bytes the longest fixed head needs ('W': tag and 12), fewer near
        // the end of the file; a window read at `at` serves the heads after it until one runs past
        // it, and a pread that fails or falls short (fd -1 included) falls back to the mapping.
        auto head = [&](uint64_t at) -> const uint8_t * {
            const size_t n = size_t(std::min<uint64_t>(13, size - at));
            if (at < wbegin || at + n > wend) {
                const ssize_t got =
                    fd >= 0 ? ::pread(fd, window.data(), window.size(), off_t(at)) : -1;
                if (got < ssize_t(n)) return map + at; // the mapping has it all the same
                wbegin = at, wend = at + uint64_t(got);
            }
            return window.data() + (at - wbegin);
        };
        while (pos < size) {
            const uint8_t *h = head(pos);
            const uint8_t tag = h[0];
            // left counts the bytes after the tag; every case checks it before reading, so a
            // truncated record fails instead of reading past the mapping.
            const uint64_t left = size - pos - 1;
            switch (tag) {
            case 'P': {
                // A packet record is the tag, a u32 length and that many bytes.
                if (left < 4) return fail("packet record cut short");
                const uint32_t len = rd32(h + 1);
                if (len > kMaxPacketBytes)
                    return fail("packet of " + std::to_string(len) + " bytes at byte " +
                                std::to_string(pos) + ", more than one transfer carries (" +
                                std::to_string(kMaxPacketBytes) + ")");
                // left - 4 cannot wrap, since left is at least 4 here.
                if (left - 4 < len) return fail("packet record cut short");
                pos += 5 + len;
                break;
            }
            // A register record is the tag, a u32 register number and a u64 value: 13 bytes.
            case 'W':
                if (left < 12) return fail("register record cut short");
                pos += 13;
                break;
            // A mode record is the tag and two u32 values: 9 bytes.
            case 'M':
                if (left < 8) return fail("mode record cut short");
                pos += 9;
                break;
            // A reset record is the tag and one flag byte, nonzero for a full reset.
            case 'R':
                if (left < 1) return fail("reset record cut short");
                pos += 2;
                break;
            case 'V':
                // The blank byte belongs to no frame: the current frame ends at it and the next
                // begins after it, so records() never meets a 'V'.
                idx.back().end = pos;
                ++pos;
                idx.push_back({pos, 0});
                break;
            case 'K': {
                // Version 1 files have no keyframes; a keyframe must open a frame after at least
                // one blank, so frame 0 never has one.
                if (version < 2)
                    return fail("unknown record tag 75 at byte " + std::to_string(pos));
                if (idx.size() < 2 || idx.back().begin != pos)
                    return fail("keyframe at byte " + std::to_string(pos) +
                                " not at a frame's start");
                if (left < 4) return fail("keyframe record cut short");
                const uint32_t len = rd32(h + 1);
                // A body under 4 bytes cannot hold its u32 state length.
                if (len > kMaxKeyframeBytes || len < 4)
                    return fail("keyframe of " + std::to_string(len) + " bytes at byte " +
                                std::to_string(pos));
                if (left - 4 < len) return fail("keyframe record cut short");
                // Keyed by the frame being opened (idx.size() - 1); the frame's records then begin
                // past the keyframe, so replay skips it, and a second keyframe at the new start is
                // allowed and replaces it.
                keys[int(idx.size()) - 1] = Key{pos + 5, len};
                pos += 5 + len;
                idx.back().begin = pos;
                break;
            }
            default:
                return fail("unknown record tag " + std::to_string(tag) + " at byte " +
                            std::to_string(pos));
            }
        }
        // The last frame runs to the end of the file with no blank.
        idx.back().end = size;
        std::vector<uint8_t> s0;
        // The state after the initial load becomes snapshot 0, so start_of always finds a base at
        // or before any frame; a deflate failure leaves s0 empty.
        pack(s0);
        if (s0.empty()) return fail("out of memory");
        snap_bytes = s0.size();
        snaps[0] = std::move(s0);
        cur = 0;
        return true;
    }

    // ---- Running ------------------------------------------------------------------------

    struct alignas(16) Qword {
        std::byte b[16];
    };
    // Sized in whole quadwords, rounded up (a 20-byte packet takes 2), so gs.packet gets 16-byte
    // aligned data, which a record at an arbitrary file offset in the mapping is not.
    std::vector<Qword> buf; // a packet, aligned as the DMA delivers it

    // The records of frame n from the GS's place (the frame's start), without its blank;
    // stops after the record where run.stop was set.
    void records(int n) {
        // The hooks number packets and draws from these, and a stop from an earlier run is
        // cleared.
        run.frame = n, run.packet = -1, run.qw = 0, run.draws = 0, run.stop = false;
        // Walks the layout index() has already checked, so lengths are not checked again here.
        for (uint64_t pos = idx[size_t(n)].begin, end = idx[size_t(n)].end; pos < end;) {
            const uint8_t *r = map + pos;
            switch (r[0]) {
            case 'P': {
                const uint32_t len = rd32(r + 1);
                buf.resize((len + 15) / 16);
                if (len) std::memcpy(buf.data(), r + 5, len);
                ++run.packet;
                run.qw = 0;
                // Only len bytes are passed, not the padding of the last quadword.
                gs.packet(std::span<const std::byte>(buf.data()->b, len));
                pos += 5 + len;
                break;
            }
            case 'W': {
                const int reg = int(rd32(r + 1));
                const uint64_t v = rd64(r + 5);
                if (run.events) {
                    Event &e = tap.add(EventKind::priv);
                    e.a = reg, e.value = v;
                    e.name = gs_priv_name(reg) ? gs_priv_name(reg) : "";
                    e.text = decoded_text(decode_priv(reg, v), reg, true);
                }
                // The write reaches the GS after its event is added, so the event carries the draw
                // count before the write.
                gs.write_priv(reg, v);
                pos += 13;
                break;
            }
            case 'M':
                if (run.events) {
                    Event &e = tap.add(EventKind::mode);
                    e.a = int32_t(rd32(r + 1)), e.b = int32_t(rd32(r + 5));
                    e.text = "video mode " + std::to_string(e.a) + ", resolution word " +
                             std::to_string(e.b);
                }
                pos += 9;
                break;
            case 'R':
                if (run.events) {
                    Event &e = tap.add(EventKind::reset);
                    e.a = r[1] != 0;
                    e.text = r[1] ? "reset, full" : "reset, partial";
                }
                // A nonzero flag byte is a full reset.
                gs.reset(r[1] != 0);
                pos += 2;
                break;
            default:
                // index() leaves blanks and keyframes outside every span, so this only steps over
                // any other byte one at a time.
                pos += 1;
                break;
            }
            // Checked after each record, so the record in which the hook set stop is finished
            // before returning.
            if (run.stop) return;
        }
    }

    void blank(bool picture) {
        // take_events drains what the blank raised; without a wanted picture, the GS is told so
        // through picture_unwanted.
        gs.vblank();
        gs.take_events();
        if (!picture) gs.picture_unwanted();
    }

    // Kept snapshots are deflated (level 1): the frame buffers of a picture with large
    // plain areas shrink several times, so many more fit the budget.
    std::vector<uint8_t> raw_state, packed;
    // Layout: a u64 raw length in host byte order, then the zlib stream at level 1; a compress
    // failure leaves out empty, which callers take as no snapshot.
    void pack(std::vector<uint8_t> &out) {
        gs.save_state(raw_state);
        uLongf n = compressBound(uLong(raw_state.size()));
        out.resize(8 + n);
        const uint64_t len = raw_state.size();
        std::memcpy(out.data(), &len, 8);
        // compressBound gives the worst-case size, so the buffer is resized down to n afterwards.
        if (compress2(out.data() + 8, &n, raw_state.data(), uLong(raw_state.size()), 1) != Z_OK) {
            out.clear();
            return;
        }
        out.resize(8 + n);
        out.shrink_to_fit();
    }
    bool unpack(const std::vector<uint8_t> &in) {
        uint64_t len = 0;
        // Refuses input too short for the length word, and any stream that does not inflate to
        // exactly the stated length, before load_state sees it.
        if (in.size() < 8) return false;
        std::memcpy(&len, in.data(), 8);
        raw_state.resize(len);
        uLongf n = uLongf(len);
        if (uncompress(raw_state.data(), &n, in.data() + 8, uLong(in.size() - 8)) != Z_OK ||
            n != len)
            return false;
        return gs.load_state(raw_state);
    }

    // A keyframe of the file into the GS, as a replay leaves the GS after the blank.
    bool load_key(const Key &k) {
        // A keyframe body is a u32 raw length and then a zlib stream of k.len - 4 bytes; a length
        // above kMaxStateBytes is refused before allocating.
        const uint32_t len = rd32(map + k.at);
        if (len > kMaxStateBytes) return false;
        raw_state.resize(len);
        uLongf n = len;
        if (uncompress(raw_state.data(), &n, map + k.at + 4, uLong(k.len - 4)) != Z_OK ||
            n != len || !gs.load_state(raw_state))
            return false;
        // Events pending in the loaded state are drained, as blank() does after a replayed blank.
        gs.take_events();
        return true;
    }

    const std::vector<uint8_t> *recent_start(int n) {
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->first == n) {
                // A hit is rotated to the back, so the front always holds the least recently used
                // entry; a miss returns nullptr.
                std::rotate(it, it + 1, recent.end());
                return &recent.back().second;
            }
        return nullptr;
    }
    void keep_recent(int n) {
        if (recent_start(n)) return;
        // When full, the front (least recent) entry is rotated to the back and reused for n, its
        // buffer overwritten by save_state.
        if (recent.size() >= kRecent) {
            std::rotate(recent.begin(), recent.begin() + 1, recent.end());
            recent.back().first = n;
        } else {
            recent.emplace_back(n, std::vector<uint8_t>());
        }
        // Saved raw so a frame whose draws are asked about one after another reloads without
        // inflating.
        gs.save_state(recent.back().second);
    }

    void keep_snapshot(int n) {
        // Kept only without keyframes, only on multiples of spacing, and once per frame.
        if (!keys.empty() || n % spacing != 0 || snaps.count(n)) return;
        std::vector<uint8_t> s;
        pack(s);
        if (s.empty()) return;
        snap_bytes += s.size();
        snaps[n] = std::move(s);
        // Over budget, spacing doubles and snapshots off the new spacing go until it fits or one
        // remains: from 4 to 8, frames 4, 12 and 20 go while 0, 8 and 16 stay.
        while (snap_bytes > budget && snaps.size() > 1) {
            spacing *= 2;
            for (auto it = snaps.begin(); it != snaps.end();) {
                if (it->first % spacing != 0) {
                    snap_bytes -= it->second.size();
                    it = snaps.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // Every query sets its targets on a fresh Run after this, so nothing of an earlier query's
    // targets is reused.
    void reset_run() { run = Run{}; }

    // The GS at the start of frame n.
    bool start_of(int n) {
        // The cheap cases first: the GS is already there, or a raw recent state of frame n is
        // kept.
        if (cur == n) return true;
        if (const std::vector<uint8_t> *r = recent_start(n)) {
            // cur is -1 while loading, so a failed load leaves no position claimed.
            cur = -1;
            if (!gs.load_state(*r)) return false;
            cur = n;
            return true;
        }
        // The nearest start at or before n: the GS where it is, a kept snapshot, a keyframe.
        auto it = snaps.upper_bound(n);
        // snaps always holds frame 0, so for n >= 0 upper_bound has a predecessor.
        --it;
        int base = it->first;
        const std::vector<uint8_t> *from = &it->second;
        const Key *key = nullptr;
        // A keyframe later than the nearest snapshot wins as the base.
        if (auto k = keys.upper_bound(n); k != keys.begin() && std::prev(k)->first > base)
            base = std::prev(k)->first, key = &std::prev(k)->second, from = nullptr;
        // Replaying on from the GS's own frame start is preferred when it lies between that base
        // and n: base 8, cur 10 and n 12 replay only frames 10 and 11.
        if (cur >= 0 && cur <= n && cur >= base) {
            base = cur;
            from = nullptr, key = nullptr;
        }
        // Both null means base is cur and nothing is loaded.
        if (from || key) {
            cur = -1;
            if (from ? !unpack(*from) : !load_key(*key)) return false;
        }
        reset_run();
        // Each frame is replayed whole with its blank, and only the blank into n scans out its
        // picture: from 8 to 11, frames 8, 9 and 10 are replayed and the picture is kept at 11.
        for (cur = base; cur < n;) {
            records(cur);
            blank(cur + 1 == n);
            ++cur;
            if (cur == n) keep_picture(n);
            keep_snapshot(cur);
        }
        // The start of n is kept raw, so the next query on n reloads it directly.
        keep_recent(n);
        return true;
    }

    // Pictures met on the way (the one of the blank a replay ends at), the last few.
    std::map<int, Frame> pictures;
    // At most 16 pictures; the lowest frame number goes first, not the least recently used.
    void keep_picture(int n) {
        if (pictures.count(n)) return;
        if (pictures.size() >= 16) pictures.erase(pictures.begin());
        pictures[n] = gs.frame();
    }

    // Frame n from its start with what run asks for; the GS ends at the start of frame
    // n + 1 unless the run stopped early.
    void play(int n, bool to_end) {
        // A stopped run, a run not to the end, or the last frame (which has no blank) leaves the
        // GS mid-frame, marked by cur = -1.
        records(n);
        if (run.stop || !to_end || size_t(n) + 1 >= idx.size()) {
            cur = -1;
            return;
        }
        // The blank ends the frame, and its picture is kept for Inspector::picture of frame n + 1.
        blank(true);
        cur = n + 1;
        keep_picture(cur);
        keep_snapshot(cur);
    }

    // ---- Reading memory -----------------------------------------------------------------

    // The raw value of pixel (x, y) of buffer b (bp in blocks).
    uint32_t raw_pixel(const BufferRef &b, int x, int y) {
        gs::State &s = gs.state();
        // Pages cleared but not yet written are filled in before reading, so a read sees the
        // clear.
        s.pending.settle_all(s.mem);
        // Coordinates wrap at 2048 in each direction.
        return gs::read_texel(s.mem, b.psm, b.bp, b.bw, uint32_t(x) & 2047, uint32_t(y) & 2047);
    }

    void region(const BufferRef &b, int x0, int y0, int w, int h, Rgba &out) {
        gs::State &s = gs.state();
        s.pending.settle_all(s.mem);
        out.width = w, out.height = h;
        // Every pixel starts as 0, so a mode psm_info does not know yields a transparent black
        // image of the size asked for.
        out.px.assign(size_t(w) * size_t(h) * 4, 0);
        const gs::PsmInfo *m = gs::psm_info(b.psm);
        const bool known = m != nullptr, depth = m && m->depth;
        const int bits = m ? m->value_bits : 32;
        uint8_t *p = out.px.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, p += 4) {
                if (!known) continue;
                const uint32_t v = gs::read_texel(s.mem, b.psm, b.bp, b.bw, uint32_t(x0 + x) & 2047,
                                                  uint32_t(y0 + y) & 2047);
                // Depth shows as grey from its top 8 bits: with value_bits 24, v >> 16, so
                // 0x123456 shows as 0x12.
                if (depth) {
                    const uint8_t g = uint8_t(v >> (bits - 8));
                    p[0] = p[1] = p[2] = g, p[3] = 255;
                } else if (m->clut) {
                    // Indexed modes show their index as grey; a 4-bit index times 17 spans 0 to
                    // 255 (15 × 17 = 255).
                    const uint8_t g = uint8_t(m->value_bits == 4 ? v * 17 : v);
                    p[0] = p[1] = p[2] = g, p[3] = 255;
                } else {
                    colour_rgba(b.psm, v, p);
                }
            }
    }

    // ---- The draw hook ------------------------------------------------------------------

    DrawInfo info(gs::State &s) {
        DrawInfo d;
        // Stamped with the run's frame, draw count, packet and quadword; describe_draw fills the
        // rest from the registers.
        d.frame = run.frame, d.index = run.draws, d.packet = run.packet, d.qw = run.qw;
        describe_draw(s, d);
        return d;
    }

    void dropped(gs::State &s, int n, const gs::State::Raw *q,
                 const gs::State::RawTex *qt) override {
        // A memory query at a dropped draw takes the region here, since drawn() does not follow a
        // drop, and ends the run.
        if (run.at == run.draws && run.mem.out) {
            region(run.mem.b, run.mem.x, run.mem.y, run.mem.w, run.mem.h, *run.mem.out);
            run.captured = true, run.stop = true;
        }
        // Only events and a capture at this draw need its description; otherwise the draw is just
        // counted.
        if (run.events || run.at == run.draws) {
            DrawInfo d = info(s);
            d.dropped = drop_reason(s);
            const uint64_t off = s.regs[Reg::XYOFFSET_1 + d.context];
            const bool flat = !get(s.regs[Reg::PRIM], f::PRIM_IIP) || d.prim == 6;
            for (int i = 0; i < n; ++i) {
                VertexView v;
                // Vertices are rebuilt from the raw queue: XYOFFSET is subtracted and sixteenths
                // divided out, so x 2216 with OFX 2048 gives 10.5.
                v.x = (int32_t(q[i].x) - int32_t(get(off, f::XYOFFSET_OFX))) / 16.0;
                v.y = (int32_t(q[i].y) - int32_t(get(off, f::XYOFFSET_OFY))) / 16.0;
                v.z = q[i].z;
                // Flat shading (IIP off, or a sprite) gives every vertex the colour of the last
                // one.
                std::memcpy(v.rgba, flat ? q[n - 1].rgba : q[i].rgba, 4);
                // S, T and Q are float bits, U and V sixteenths of a texel, and fog the raw value.
                v.s = float_bits(qt[i].s), v.t = float_bits(qt[i].t), v.q = float_bits(qt[i].q);
                v.u = qt[i].u / 16.0, v.v = qt[i].v / 16.0, v.fog = int(qt[i].f);
                d.vertices.push_back(v);
            }
            set_bounds(d);
            if (run.at == run.draws) {
                capture_state(s, d);
                run.captured = true, run.stop = true;
            }
            if (run.events) {
                tap.add(EventKind::draw).a = run.draws;
                run.events->draws.push_back(std::move(d));
            }
        }
        ++run.draws;
    }

    void drawing(gs::State &s, gs::DrawEnv &e, const gs::Vertex *v, int n) override {
        // Nothing is done unless events are collected, a capture asks for this draw, or a history
        // wants it: no later than hlast and possibly covering the pixel.
        const bool here_k = run.at == run.draws;
        const bool probe = run.history && run.draws <= run.hlast && covers(e, v, n);
        if (!run.events && !here_k && !probe) return;
        DrawInfo d = info(s);
        for (int i = 0; i < n; ++i)
            d.vertices.push_back(view_of(v[i]));
        set_bounds(d);
        if (here_k) {
            capture_state(s, d);
            if (run.target) {
                TargetView &t = *run.target;
                // The target is the frame buffer this draw writes, FBP times 32 as a block
                // address.
                t.buffer = {d.fbp * 32, d.fbw, d.fpsm};
                // Captured from the origin to the scissor's far corner, capped at 2048: SCAX1 639
                // and SCAY1 447 give a 640×448 image.
                const int w = std::min(e.sx1 + 1, 2048), h = std::min(e.sy1 + 1, 2048);
                region(t.buffer, 0, 0, w, h, t.before);
                run.probe = gs::PixelProbe{};
                // One mask entry per pixel of that area; drawn() moves it into the target's
                // written mask.
                run.probe.mask.assign(size_t(w) * size_t(h), 0);
                run.probe.mx = 0, run.probe.my = 0, run.probe.mw = w, run.probe.mh = h;
                // -1, -1 names no single pixel, so the scissor is left as it is.
                watch(e, -1, -1);
            }
            if (run.texture && e.tex && e.tex->tme) capture_texture(s, *e.tex, d.context);
        } else if (probe) {
            run.probe = gs::PixelProbe{};
            // For a history, a fresh probe is put on the draw and the scissor widened to the
            // watched pixel.
            watch(e, run.hx, run.hy);
        }
        if (probe) {
            const BufferRef b{run.hbase * 32, run.hbw, run.hpsm};
            // The pixel before the draw, for the step's before colour.
            colour_rgba(run.hpsm, raw_pixel(b, run.hx, run.hy), run.hbefore);
        }
        run.pending = std::move(d);
    }

    void drawn(gs::State &, const gs::DrawEnv &e, const gs::Vertex *, int) override {
        const bool here_k = run.at == run.draws;
        // A step is recorded only when this draw carried the probe and the probe reached the
        // watched pixel.
        if (e.probe && run.history && run.probe.x >= 0 && run.probe.reached) step(e);
        if (here_k) {
            if (run.target) {
                TargetView &t = *run.target;
                region(t.buffer, 0, 0, t.before.width, t.before.height, t.after);
                t.written = std::move(run.probe.mask);
            }
            if (run.mem.out)
                region(run.mem.b, run.mem.x, run.mem.y, run.mem.w, run.mem.h, *run.mem.out);
            run.captured = true;
            run.stop = true;
        }
        // The run ends once the history's last draw is drawn.
        if (run.history && run.draws >= run.hlast) run.stop = true;
        if (run.events) {
            tap.add(EventKind::draw).a = run.draws;
            run.events->draws.push_back(std::move(run.pending));
        }
        ++run.draws;
    }

    // Whether primitive v may cover the watched pixel of the history's buffer: same
    // buffer, and the pixel within its vertices' bounds (two pixels wider for AA1 edges,
    // points and lines).
    bool covers(const gs::DrawEnv &e, const gs::Vertex *v, int n) const {
        // The watched buffer's base is turned into the same units as e.fbase: FBP times 32 blocks,
        // times 64 per block, or 128 when e.f16.
        const uint32_t base = run.hbase * 32 * (e.f16 ? 128u : 64u);
        if (e.fbase != base || e.fpsm != run.hpsm || e.fl->bw != run.hbw) return false;
        int32_t x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
        for (int i = 1; i < n; ++i) {
            x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
            y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
        }
        // Bounds are in sixteenths, shifted down to pixels and widened by 2: a span of x 160 to
        // 320 (pixels 10 to 20) takes hx from 8 to 22.
        return run.hx >= (x0 >> 4) - 2 && run.hx <= (x1 >> 4) + 2 && run.hy >= (y0 >> 4) - 2 &&
               run.hy <= (y1 >> 4) + 2;
    }

    // Puts the probe on e: the general path, the scissor widened to take in (x, y).
    void watch(gs::DrawEnv &e, int x, int y) {
        gs::PixelProbe &p = run.probe;
        p.x = x, p.y = y;
        // The draw's own scissor is kept in the probe before it is widened.
        p.sx0 = e.sx0, p.sx1 = e.sx1, p.sy0 = e.sy0, p.sy1 = e.sy1;
        if (x >= 0) {
            e.sx0 = std::min(e.sx0, x), e.sx1 = std::max(e.sx1, x);
            e.sy0 = std::min(e.sy0, y), e.sy1 = std::max(e.sy1, y);
        }
        // The probe is put on the general path, with simple turned off.
        e.simple = false;
        e.probe = &p;
    }

    void step(const gs::DrawEnv &e) {
        const gs::PixelProbe &p = run.probe;
        PixelStep st;
        st.draw = run.pending;
        st.scissored = p.scissored;
        for (int k = 0; k < 4; ++k)
            st.src[k] = uint8_t(std::clamp(p.src[k], 0, 255));
        st.z = p.z;
        st.depth_tested = p.depth_tested, st.depth_pass = p.depth_pass;
        st.depth_stored = p.depth_stored;
        st.alpha_tested = p.alpha_tested, st.alpha_pass = p.alpha_pass, st.afail = e.afail;
        st.dest_alpha_tested = p.dest_tested, st.dest_alpha_pass = p.dest_pass;
        std::memcpy(st.before, run.hbefore, 4);
        // With PABE, a source alpha below 0x80 is not blended.
        st.blended = e.blend && !(e.pabe && p.src[3] < 0x80);
        // For 16-bit frames only the low 16 bits of FBMSK count; written means stored with at
        // least one bit not masked.
        const uint32_t full = e.f16 ? 0xFFFFu : 0xFFFFFFFFu;
        st.fbmsk = e.fbmsk & full;
        st.zmask = e.zk != gs::Zk::kNone && !e.zwrite;
        st.written = p.stored && (e.fbmsk & full) != full;
        st.z_written = p.z_written;
        if (p.stored) colour_rgba(e.fpsm, p.blended, st.blend);
        const BufferRef b{run.hbase * 32, run.hbw, run.hpsm};
        colour_rgba(run.hpsm, raw_pixel(b, run.hx, run.hy), st.after);
        // The first matching reason is given: scissor, depth, alpha (only when nothing was
        // stored), destination alpha, then a mask keeping every bit.
        if (st.scissored)
            st.why = "outside the scissor";
        else if (p.depth_tested && !p.depth_pass)
            st.why = "depth test failed";
        else if (p.alpha_tested && !p.alpha_pass && !p.stored)
            st.why = e.afail == 0 ? "alpha test failed (AFAIL KEEP)"
                                  : "alpha test failed (AFAIL ZB_ONLY: depth only)";
        else if (p.dest_tested && !p.dest_pass)
            st.why = "destination alpha test failed";
        else if (p.stored && !st.written)
            st.why = "the frame mask keeps every bit";
        // A clear is a sprite (type 6) that wrote the pixel unblended and unmasked and passed or
        // skipped the alpha test; history() starts from the last one.
        st.clear = st.draw.prim == 6 && st.written && !st.blended && st.fbmsk == 0 &&
                   (!p.alpha_tested || p.alpha_pass);
        run.history->steps.push_back(std::move(st));
    }

    void capture_state(gs::State &s, const DrawInfo &d) {
        // Does nothing without a state target; each register of the context is recorded with its
        // decoded text and JSON.
        if (!run.state) return;
        run.state->draw = d;
        run.state->regs.clear();
        for (int a : state_regs(d.context)) {
            RegView r;
            r.addr = a, r.value = s.regs[a];
            r.name = gs_reg_name(a) ? gs_reg_name(a) : "";
            const Decoded dec = decode_reg(a, r.value);
            r.text = decoded_text(dec, a), r.json = decoded_json(dec, a);
            run.state->regs.push_back(std::move(r));
        }
    }

    void capture_texture(gs::State &s, const gs::TexEnv &t, int ctx) {
        TextureView &tv = *run.texture;
        const uint64_t tex0 = s.regs[Reg::TEX0_1 + ctx];
        tv.present = true;
        tv.buffer = {uint32_t(get(tex0, f::TEX0_TBP0)), uint32_t(get(tex0, f::TEX0_TBW)),
                     int(get(tex0, f::TEX0_PSM))};
        tv.width = t.lv[0].w, tv.height = t.lv[0].h;
        // The palette is 16 entries for the 4-bit kinds and 256 for the others; kinds from kT8 on
        // in TexKind's order count as indexed.
        const bool four = t.kind == gs::TexKind::kT4 || t.kind == gs::TexKind::kT4HL ||
                          t.kind == gs::TexKind::kT4HH;
        const bool indexed = t.kind >= gs::TexKind::kT8;
        if (indexed && t.palette)
            for (int i = 0; i < (four ? 16 : 256); ++i)
                for (int k = 0; k < 4; ++k)
                    tv.palette.push_back(uint8_t(t.palette[i] >> (8 * k)));
        // Pending clears are filled in before the texels are read.
        s.pending.settle_all(s.mem);
        // Levels past the base are shown only when MXL is above 0 and MMIN is 2 to 5; otherwise
        // only level 0.
        const int levels = t.mxl > 0 && t.mmin >= 2 && t.mmin <= 5 ? t.mxl : 0;
        for (int n = 0; n <= levels; ++n) {
            const gs::TexLevel &lv = t.lv[n];
            const gs::Layout &l = *lv.l; // held by the primitive being drawn
            Rgba img;
            img.width = lv.w, img.height = lv.h;
            img.px.resize(size_t(lv.w) * size_t(lv.h) * 4);
            uint8_t *p = img.px.data();
            for (int y = 0; y < lv.h; ++y)
                for (int x = 0; x < lv.w; ++x, p += 4) {
                    const uint32_t c = texel(t, s.mem, l, lv.base, x, y);
                    p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
                    p[3] = uint8_t(c >> 24);
                }
            tv.levels.push_back(std::move(img));
        }
    }

    // A texel as the sampler sees it: RGBA after the CLUT and TEXA.
    static uint32_t texel(const gs::TexEnv &t, const uint32_t *mem, const gs::Layout &l,
                          uint32_t base, int x, int y) {
        // The unit of a depends on the kind: a word for k32, k24 and the H kinds, a halfword for
        // k16, a byte for kT8 and a nibble for kT4.
        const uint32_t a = gs::layout_address(l, base, uint32_t(x) & 2047, uint32_t(y) & 2047);
        // Without a palette an indexed texel reads as 0.
        auto pal = [&](uint32_t i) { return t.palette ? t.palette[i] : 0; };
        switch (t.kind) {
        case gs::TexKind::k32:
            return mem[a];
        case gs::TexKind::k24: {
            const uint32_t v = mem[a] & 0xFFFFFF;
            // 24-bit: alpha is TA0, or 0 for a black texel when AEM is set.
            return v | uint32_t(t.aem && v == 0 ? 0 : t.ta0) << 24;
        }
        case gs::TexKind::k16: {
            // 16-bit: each 5-bit channel moves to the top of its byte; alpha is TA1 with the top
            // bit set, else TA0, or 0 for an all-zero colour with AEM.
            const uint32_t v = gs::read16(mem, a);
            const uint32_t rgb =
                (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19;
            const uint32_t al =
                (v & 0x8000) ? uint32_t(t.ta1) : (t.aem && (v & 0x7FFF) == 0 ? 0 : uint32_t(t.ta0));
            return rgb | al << 24;
        }
        case gs::TexKind::kT8:
            // For kT8, a >> 2 is the word and a & 3 the byte in it; for kT4, a = 13 is word 1,
            // nibble 5.
            return pal((mem[a >> 2] >> (8 * (a & 3))) & 0xFF);
        case gs::TexKind::kT4:
            return pal((mem[a >> 3] >> (4 * (a & 7))) & 0xF);
        case gs::TexKind::kT8H:
            // The H kinds take the index from the top of a word: 8 bits at 24, 4 bits at 24
            // (kT4HL) or at 28 for any other kind.
            return pal(mem[a] >> 24);
        case gs::TexKind::kT4HL:
            return pal((mem[a] >> 24) & 0xF);
        default:
            return pal(mem[a] >> 28);
        }
    }

    // ---- Queries ------------------------------------------------------------------------

    bool frame_ok(int n, std::string *error) const {
        // Frames are 0 to idx.size() - 1; the last is the one left open at the end of the file.
        if (n >= 0 && size_t(n) < idx.size()) return true;
        if (error)
            *error = "frame " + std::to_string(n) +
                     " is out of range (the recording has frames 0 to " +
                     std::to_string(idx.size() - 1) + ")";
        return false;
    }

    std::map<int, FrameEvents> event_cache;

    const FrameEvents *events(int n, std::string *error) {
        if (!frame_ok(n, error)) return nullptr;
        // Cached for eight frames, the lowest frame number dropped first.
        if (auto it = event_cache.find(n); it != event_cache.end()) return &it->second;
        if (event_cache.size() >= 8) event_cache.erase(event_cache.begin());
        if (!start_of(n)) return fail_load(error);
        FrameEvents &fe = event_cache[n];
        fe.frame = n;
        reset_run();
        run.events = &fe;
        // Set before play so warnings name frame n.
        tap_on(n);
        // Played to its end, so the GS is left at the next frame's start for a following query.
        play(n, true);
        // packet is the last packet's index, so one more is the count.
        fe.packets = run.packet + 1;
        run.events = nullptr;
        return &fe;
    }

    // Always nullptr, so `fail_load(error) != nullptr` returns false from the bool queries.
    const FrameEvents *fail_load(std::string *error) {
        if (error) *error = path + ": a snapshot did not load";
        cur = -1;
        return nullptr;
    }

    bool draw_ok(int n, int k, std::string *error) {
        const FrameEvents *fe = events(n, error);
        if (!fe) return false;
        // Checked against the events run, which counts dropped draws too.
        if (k >= 0 && size_t(k) < fe->draws.size()) return true;
        if (error)
            *error = "frame " + std::to_string(n) + " has no draw " + std::to_string(k) +
                     " (it has " + std::to_string(fe->draws.size()) + ")";
        return false;
    }

    // State, target and texture of draw k of frame n, one run for the three.
    int cap_frame = -1, cap_draw = -1;
    DrawState cap_state;
    TargetView cap_target;
    TextureView cap_texture;

    bool capture(int n, int k, std::string *error) {
        if (!draw_ok(n, k, error)) return false;
        // One run fills state, target and texture; the last draw captured is cached by frame and
        // draw.
        if (cap_frame == n && cap_draw == k) return true;
        if (!start_of(n)) return fail_load(error) != nullptr;
        reset_run();
        cap_state = {}, cap_target = {}, cap_texture = {};
        run.at = k;
        run.state = &cap_state, run.target = &cap_target, run.texture = &cap_texture;
        // play stops at draw k, leaving the GS mid-frame with cur = -1.
        play(n, false);
        reset_run();
        cap_frame = n, cap_draw = k;
        return true;
    }

    // Memory right after draw k of frame n (-1: the frame's start; past the last: its end).
    bool memory(int n, int k, const BufferRef &b, int x, int y, int w, int h, Rgba &out,
                std::string *error) {
        if (!frame_ok(n, error)) return false;
        if (!start_of(n)) return fail_load(error) != nullptr;
        if (k < 0) {
            // k below 0 reads the frame's start, where start_of left the GS.
            region(b, x, y, w, h, out);
            return true;
        }
        reset_run();
        run.at = k;
        run.mem.b = b, run.mem.x = x, run.mem.y = y, run.mem.w = w, run.mem.h = h;
        run.mem.out = &out;
        play(n, false);
        const bool captured = run.captured;
        reset_run();
        // Without a capture the run played every record but not the blank, so the GS holds the
        // frame's end.
        if (!captured) region(b, x, y, w, h, out); // past the last draw: the frame's end
        return true;
    }

    // The draws of frame n up to draw k that covered pixel (x, y) of buffer b.
    bool frame_history(int n, int k, const BufferRef &b, int x, int y, PixelHistory &out) {
        if (!start_of(n)) return false;
        // The pixel at the frame's start becomes the history's start colour.
        colour_rgba(b.psm, raw_pixel(b, x, y), out.start);
        reset_run();
        run.history = &out;
        run.hbase = b.bp / 32, run.hbw = b.bw, run.hpsm = b.psm, run.hx = x, run.hy = y;
        run.hlast = k;
        play(n, false);
        reset_run();
        return true;
    }

    // Frames a history looks back for a clear: a double-buffered program draws the
    // buffer a picture shows in the frame before.
    static constexpr int kLookback = 2;

    // From the last clear up to draw k of frame n, looking back as far as kLookback frames
    // when frame n has none.
    bool history(int n, int k, const BufferRef &b, int x, int y, PixelHistory &out) {
        out = {};
        out.buffer = b, out.x = x, out.y = y;
        // At most kLookback + 1 frames, n back to n - 2, never below frame 0.
        for (int f = n; f >= 0 && f >= n - kLookback; --f) {
            PixelHistory part;
            // Earlier frames run to their end (1 << 30 as hlast passes every draw), and each
            // part's steps go before those found so far; from_frame and start follow the earliest
            // frame read.
            if (!frame_history(f, f == n ? k : 1 << 30, b, x, y, part)) return false;
            out.steps.insert(out.steps.begin(), part.steps.begin(), part.steps.end());
            out.from_frame = f;
            std::memcpy(out.start, part.start, 4);
            if (std::any_of(part.steps.begin(), part.steps.end(),
                            [](const PixelStep &s) { return s.clear; }))
                break;
        }
        // Steps before the last clear are dropped: A, clear C, B becomes C, B.
        for (size_t i = out.steps.size(); i-- > 0;)
            if (out.steps[i].clear) {
                out.steps.erase(out.steps.begin(), out.steps.begin() + long(i));
                break;
            }
        return true;
    }
};

Inspector::Inspector(std::unique_ptr<Impl> impl) : p_(std::move(impl)) {}

Inspector::~Inspector() {
    // Unmaps only when a mapping was made; an empty file has none.
    if (p_ && p_->map) munmap(const_cast<uint8_t *>(p_->map), p_->size);
}

std::unique_ptr<Inspector> Inspector::open(const std::string &path, std::string *error) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // O_CLOEXEC keeps the descriptor from passing into a program started with exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = path + ": not a regular file";
        ::close(fd);
        return nullptr;
    }
    impl->size = size_t(st.st_size);
    // A zero-length file is not mapped, since mmap refuses length 0; index() then rejects it as
    // shorter than 16 bytes.
    if (impl->size) {
        void *m = mmap(nullptr, impl->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            if (error) *error = path + ": " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        impl->map = static_cast<const uint8_t *>(m);
    }
    std::unique_ptr<Inspector> in(new Inspector(std::move(impl)));
    // The descriptor stays open for index()'s pread window and is closed after; the mapping stays
    // valid without it.
    const bool ok = in->p_->index(fd, error);
    ::close(fd);
    if (!ok) return nullptr;
    return in;
}

int Inspector::frames() const {
    return int(p_->idx.size());
}
int Inspector::blanks() const {
    // Each blank ends one frame, so a recording has one more frame than blanks.
    return int(p_->idx.size()) - 1;
}

bool Inspector::events(int frame, FrameEvents &out, std::string *error) {
    const FrameEvents *fe = p_->events(frame, error);
    if (!fe) return false;
    out = *fe;
    return true;
}

bool Inspector::state(int frame, int draw, DrawState &out, std::string *error) {
    if (!p_->capture(frame, draw, error)) return false;
    out = p_->cap_state;
    return true;
}

bool Inspector::target(int frame, int draw, TargetView &out, std::string *error) {
    if (!p_->capture(frame, draw, error)) return false;
    // A dropped draw has no target; its drop reason is returned as the error.
    if (!p_->cap_state.draw.dropped.empty()) {
        if (error)
            *error =
                "draw " + std::to_string(draw) + " draws nothing: " + p_->cap_state.draw.dropped;
        return false;
    }
    out = p_->cap_target;
    return true;
}

bool Inspector::texture(int frame, int draw, TextureView &out, std::string *error) {
    if (!p_->capture(frame, draw, error)) return false;
    out = p_->cap_texture;
    return true;
}

bool Inspector::memory(int frame, int draw, const BufferRef &b, int x, int y, int w, int h,
                       Rgba &out, std::string *error) {
    if (!psm_name(b.psm)) {
        if (error) *error = "storage mode " + std::to_string(b.psm) + " is none the GS has";
        return false;
    }
    // x + w and y + h stay within 2048, BP below 16384 and BW below 64.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 2048 || y + h > 2048 || b.bp >= 16384 ||
        b.bw > 63) {
        if (error)
            *error = "region out of range (x, y, w, h within 2048; BP below 16384; BW below 64)";
        return false;
    }
    return p_->memory(frame, draw, b, x, y, w, h, out, error);
}

bool Inspector::picture(int frame, Rgba &out, std::string *error) {
    // Picture p is scanned out at the blank ending frame p - 1, so frame 0 has none.
    if (frame < 1 || frame > blanks()) {
        if (error)
            *error = "frame " + std::to_string(frame) + " shows no picture (pictures are 1 to " +
                     std::to_string(blanks()) + ")";
        return false;
    }
    // Not kept yet: replaying frame - 1 to its end keeps it through keep_picture.
    if (!p_->pictures.count(frame)) {
        // From the frame before: its replay ends at this picture's blank.
        if (!p_->start_of(frame - 1)) return p_->fail_load(error) != nullptr;
        p_->reset_run();
        p_->play(frame - 1, true);
    }
    const Frame &f = p_->pictures[frame];
    out.width = f.width, out.height = f.height;
    out.px.resize(size_t(f.width) * size_t(f.height) * 4);
    // RGB to RGBA, alpha always 255.
    for (size_t i = 0, n = size_t(f.width) * size_t(f.height); i < n; ++i) {
        std::memcpy(&out.px[4 * i], &f.rgb[3 * i], 3);
        out.px[4 * i + 3] = 255;
    }
    return true;
}

bool Inspector::history(int frame, int draw, int x, int y, PixelHistory &out, std::string *error) {
    if (!p_->draw_ok(frame, draw, error)) return false;
    // draw_ok has just run events(frame), so the cache holds this frame.
    const DrawInfo &d = p_->event_cache[frame].draws[size_t(draw)];
    if (x < 0 || y < 0 || x > 2047 || y > 2047) {
        if (error)
            *error =
                "pixel " + std::to_string(x) + "," + std::to_string(y) + " is outside the buffer";
        return false;
    }
    // The buffer is the draw's own frame buffer.
    const BufferRef b{d.fbp * 32, d.fbw, d.fpsm};
    if (!p_->history(frame, draw, b, x, y, out)) return p_->fail_load(error) != nullptr;
    return true;
}

bool Inspector::picture_history(int frame, int x, int y, PixelHistory &out, std::string *error) {
    Rgba pic;
    if (!picture(frame, pic, error)) return false;
    if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) {
        if (error)
            *error = "pixel " + std::to_string(x) + "," + std::to_string(y) +
                     " is outside picture " + std::to_string(frame) + " (" +
                     std::to_string(pic.width) + "x" + std::to_string(pic.height) + ")";
        return false;
    }
    // The display registers at the blank: as the frame starts.
    if (!p_->start_of(frame)) return p_->fail_load(error) != nullptr;
    gs::State &s = p_->gs.state();
    int psm = 0, bx = 0, by = 0;
    uint32_t fbp = 0, fbw = 0;
    if (!gs::picture_source(s, s.priv, x, y, &psm, &fbp, &fbw, &bx, &by)) {
        if (error)
            *error = "pixel " + std::to_string(x) + "," + std::to_string(y) + " of picture " +
                     std::to_string(frame) + " shows the background, no buffer";
        return false;
    }
    // The buffer shown was drawn in frame - 1, searched through all its draws.
    if (!p_->history(frame - 1, 1 << 30, BufferRef{fbp * 32, fbw, psm}, bx, by, out))
        return p_->fail_load(error) != nullptr;
    return true;
}

int Inspector::keyframes() const {
    return int(p_->keys.size());
}

bool Inspector::warm(std::string *error) {
    const int last = frames() - 1;
    // Replays to the last frame's start, keeping snapshots on the way so later queries start
    // nearer.
    if (!p_->start_of(last)) return p_->fail_load(error) != nullptr;
    return true;
}

size_t Inspector::snapshot_bytes() const {
    // Deflated snapshots plus the raw recent states.
    size_t n = p_->snap_bytes;
    for (const auto &r : p_->recent)
        n += r.second.size();
    return n;
}

// ---- JSON ----------------------------------------------------------------------------------

std::string Inspector::json(const DrawInfo &d) {
    // The context prints 1-based, as the register names are numbered.
    std::string o = "{\"frame\":" + std::to_string(d.frame) +
                    ",\"draw\":" + std::to_string(d.index) +
                    ",\"packet\":" + std::to_string(d.packet) + ",\"qw\":" + std::to_string(d.qw) +
                    ",\"primitive\":" + json_quote(d.prim_name) +
                    ",\"context\":" + std::to_string(d.context + 1) +
                    ",\"textured\":" + (d.textured ? "true" : "false") +
                    ",\"fogged\":" + (d.fogged ? "true" : "false") +
                    ",\"blended\":" + (d.blended ? "true" : "false") +
                    ",\"frame_buffer\":{\"fbp\":" + std::to_string(d.fbp) +
                    ",\"fbw\":" + std::to_string(d.fbw) +
                    ",\"psm\":" + json_quote(psm_name(d.fpsm) ? psm_name(d.fpsm) : "?") +
                    "},\"bounds\":[" + std::to_string(d.x0) + "," + std::to_string(d.y0) + "," +
                    std::to_string(d.x1) + "," + std::to_string(d.y1) + "],\"vertices\":[";
    char b[256];
    for (size_t i = 0; i < d.vertices.size(); ++i) {
        const VertexView &v = d.vertices[i];
        // %g prints 10.5 as 10.5 and 10.0 as 10.
        std::snprintf(b, sizeof b, "%s{\"x\":%g,\"y\":%g,\"z\":%u,\"rgba\":[%d,%d,%d,%d]",
                      i ? "," : "", v.x, v.y, v.z, v.rgba[0], v.rgba[1], v.rgba[2], v.rgba[3]);
        o += b;
        // Only the coordinates the draw used: the other registers hold what an earlier
        // draw left.
        if (d.textured && d.fst)
            std::snprintf(b, sizeof b, ",\"u\":%g,\"v\":%g", v.u, v.v);
        else if (d.textured)
            std::snprintf(b, sizeof b, ",\"s\":%g,\"t\":%g,\"q\":%g", double(v.s), double(v.t),
                          double(v.q));
        else
            b[0] = 0;
        o += b;
        std::snprintf(b, sizeof b, ",\"fog\":%d}", v.fog);
        o += b;
    }
    o += "]";
    if (d.textured) o += std::string(",\"coordinates\":") + (d.fst ? "\"UV\"" : "\"STQ\"");
    if (!d.dropped.empty()) o += ",\"dropped\":" + json_quote(d.dropped);
    return o + "}";
}

std::string Inspector::json(const PixelStep &s) {
    // Returns string literals, so the lambda's return type is const char *.
    auto flag = [](bool v) { return v ? "true" : "false"; };
    std::string o = "{\"frame\":" + std::to_string(s.draw.frame) +
                    ",\"packet\":" + std::to_string(s.draw.packet) +
                    ",\"draw\":" + std::to_string(s.draw.index) +
                    ",\"primitive\":" + json_quote(s.draw.prim_name) +
                    ",\"written\":" + flag(s.written) + ",\"rgba\":" + rgba_json(s.after) +
                    ",\"source\":" + rgba_json(s.src) + ",\"z\":" + std::to_string(s.z) +
                    ",\"before\":" + rgba_json(s.before) +
                    ",\"tests\":{\"scissor\":" + (s.scissored ? "\"fail\"" : "\"pass\"");
    auto test = [&](const char *name, bool tested, bool pass) {
        // A test prints off, pass or fail.
        o += std::string(",\"") + name + "\":" +
             (!tested ? "\"off\""
              : pass  ? "\"pass\""
                      : "\"fail\"");
    };
    test("alpha", s.alpha_tested, s.alpha_pass);
    test("destination_alpha", s.dest_alpha_tested, s.dest_alpha_pass);
    test("depth", s.depth_tested, s.depth_pass);
    o += "}";
    if (s.depth_tested)
        o += ",\"depth\":{\"z\":" + std::to_string(s.z) +
             ",\"stored\":" + std::to_string(s.depth_stored) + "}";
    if (s.alpha_tested && !s.alpha_pass) o += ",\"afail\":" + std::to_string(s.afail);
    o += std::string(",\"blended\":") + flag(s.blended);
    // blend is present only when the pixel was written or blended.
    if (s.written || s.blended) o += ",\"blend\":" + rgba_json(s.blend);
    char b[64];
    std::snprintf(b, sizeof b, ",\"fbmsk\":\"0x%x\"", s.fbmsk);
    o += b;
    o += std::string(",\"zmsk\":") + flag(s.zmask) + ",\"z_written\":" + flag(s.z_written) +
         ",\"clear\":" + flag(s.clear);
    if (!s.why.empty()) o += ",\"why\":" + json_quote(s.why);
    return o + "}";
}

std::string Inspector::json(const PixelHistory &h) {
    std::string o =
        "{\"buffer\":{\"bp\":" + std::to_string(h.buffer.bp) +
        ",\"bw\":" + std::to_string(h.buffer.bw) +
        ",\"psm\":" + json_quote(psm_name(h.buffer.psm) ? psm_name(h.buffer.psm) : "?") +
        "},\"x\":" + std::to_string(h.x) + ",\"y\":" + std::to_string(h.y) +
        ",\"from_frame\":" + std::to_string(h.from_frame) + ",\"start\":" + rgba_json(h.start) +
        ",\"steps\":[";
    for (size_t i = 0; i < h.steps.size(); ++i) {
        // Steps are comma-separated; each is the object json(PixelStep) gives.
        if (i) o += ',';
        o += json(h.steps[i]);
    }
    return o + "]}";
}

} // namespace ps2sim
