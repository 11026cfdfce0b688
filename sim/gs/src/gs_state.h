// The hardware layer's state: local memory, general and privileged registers, the GIF
// unpacker, the vertex queue and the host-to-local transfer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fields.h"
#include "pending.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_watch.h"
#include "raster.h"
#include "regs.h"
#include "texture.h"
#include "track.h"

namespace ps2sim {

namespace gs {
struct DrawHook;
}

struct Gs::State {
    alignas(64) uint32_t mem[gs::kMemWords];
    gs::PendingFills pending; // whole pages of mem cleared but not yet written
    uint64_t regs[gs::kRegCount];
    uint64_t priv[gs::kPrivCount]; // by driver number
    uint32_t csr_events;           // CSR bits 0-4
    bool field;
    unsigned events;

    // Vertex queue.
    struct Raw {
        uint32_t x, y, z;
        uint8_t rgba[4];
    };
    Raw queue[3];
    int queued;
    uint32_t gif_q; // internal Q of the PACKED unpacker (float bits)
    // Texture attributes of the queued vertices: S, T, Q (float bits), U, V, fog.
    struct RawTex {
        uint32_t s, t, q;
        uint32_t u, v;
        uint32_t f;
    };
    RawTex qtex[3];

    // CLUT buffer: 512 16-bit slots; CBP0/CBP1 of the conditional loads.
    uint16_t clut[512];
    uint32_t cbp0, cbp1;
    uint32_t clut_gen; // counts loads, so the palette below knows when it is stale
    struct Palette {
        bool valid;
        uint32_t gen;
        uint64_t key;
        uint32_t rgba[256];
    } pal;

    // Host-to-local transfer.
    struct Transfer {
        bool active;
        int psm, bpp;
        uint32_t bp, bw;
        uint32_t x0, y0, w, h, done; // done: pixels written
        uint8_t pend[4];
        int npend;
    } xfer;

    // Buffer layouts, built on first use of a (psm, width) pair.
    static constexpr int kLayouts = 16; // frame, depth, display and seven texture levels
    gs::Layout layouts[kLayouts];
    uint64_t layout_used[kLayouts]; // when each was last looked up
    uint64_t layout_clock;

    gs::TexEnv tex; // the texture state of the primitive being drawn
    std::unique_ptr<gs::Rasteriser> raster;
    GsWatcher *watch = nullptr;   // told what the GS makes of its input, when set
    gs::Tracker track;            // what wrote local memory, while watched
    gs::DrawHook *hook = nullptr; // told of every primitive, when set (inspection)
    uint64_t prims;
    uint64_t work;   // see Gs::work()
    bool count_work; // off: work stays where it is (drawing pays nothing for it)
    Frame frame;

    // The picture of a vertical blank is scanned out when it is asked for, or before the
    // first write that could reach the memory it shows: the display registers are kept as
    // they were at the blank, with the words the circuits read (inclusive, up to two ranges).
    bool scan_due = false;
    uint64_t shown[gs::Priv::BGCOLOR + 1]; // PMODE to BGCOLOR
    gs::WordRange shown_words[2];
    int shown_n = 0;
    // The words the last checked drawing environment can write, and what it was.
    struct Target {
        int fpsm = -1, zpsm = -1;
        uint32_t fbw = 0, fbase = 0, zbase = 0;
        int sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
        bool operator==(const Target &) const = default;
    } target;
    gs::WordRange target_words[2];

    const gs::Layout &layout(int psm, uint32_t bw);

    // The last drawing environment resolved from the registers, and the register values it
    // came from: primitives in a row mostly share them.
    struct Resolved {
        static constexpr int kKeys = 12;
        bool valid = false, ok = false;
        uint64_t key[kKeys];
        gs::DrawEnv env;
    } resolved;
};

namespace gs {

using State = Gs::State;

// Every primitive a vertex kick completes, for inspection: the ones that cannot touch a
// pixel, and the others before and after they are drawn (drawing may set e.probe and
// widen e's scissor to take in the probe's pixel).
struct DrawHook {
    virtual ~DrawHook() = default;
    virtual void dropped(State &s, int n, const State::Raw *q, const State::RawTex *qt) = 0;
    virtual void drawing(State &s, DrawEnv &e, const Vertex *v, int n) = 0;
    virtual void drawn(State &s, const DrawEnv &e, const Vertex *v, int n) = 0;
};

void reset_state(State &s, bool full);
void write_register(State &s, int addr, uint64_t value);
// write_register(s, XYZ2, value) without a watcher (the unpacker's common case).
void write_xyz2(State &s, uint64_t value);
bool run_packet(State &s, const uint8_t *data, size_t size);
// Transfers (transfer.cpp): TRXDIR written (a host-to-local transfer set up, or a
// local-to-local one run), and IMAGE data for the transfer in progress.
void start_transfer(State &s, uint64_t trxdir);
void transfer_data(State &s, const uint8_t *p, size_t n);
// Whether a loaded vertex queue (with the PRIM it is queued for) and transfer in progress
// are what register writes can leave: field widths, counts, a pixel size that fits the
// format.
bool plausible_queue(uint64_t prim, const State::Raw *queue, const State::RawTex *qtex, int queued);
bool plausible_transfer(const State::Transfer &t);
void scan_out(State &s);
// The same picture a pixel at a time through the layout tables, with the merge's exact
// division: what every block-wise path of scan_out must equal (tests).
void scan_out_reference(State &s);
// One channel of the read-circuit merge, as scan_out computes it (tests).
uint32_t merge_channel_of(uint32_t top, uint32_t under, uint32_t factor);
// Eight circuit-1 pixels merged over eight beneath (plain: over under[0], the background
// colour, alone) with factor, or each pixel's own where it is -1, to 24 bytes of RGB, as
// scan_out's groups do it (tests).
void merge8_of(const uint32_t *top, const uint32_t *under, int factor, bool plain, uint8_t *rgb);
// At a vertical blank: the picture is due. Before a write: the picture is scanned out if
// it is due and the words may overlap what it shows (settle_picture: whatever they are).
void latch_picture(State &s);
void settle_picture(State &s);
void before_write(State &s, const WordRange *ranges, int n);
void before_draw(State &s, const DrawEnv &e);
std::unique_ptr<Rasteriser> make_software_rasteriser();

// A general register's name and the fields shown of it; no name for an address without
// a register.
struct RegInfo {
    const char *name = nullptr;
    Field fields[14] = {};
};
const RegInfo &reg_info(int addr);
std::unique_ptr<Rasteriser> make_null_rasteriser();
// Texture side of the hardware layer (tex_state.cpp): a TEX0 or TEX2 write (CLUT load and
// MIPTBP1 generation), and the primitive's texture state.
void tex0_written(State &s, int ctx, bool tex2);
bool resolve_texture(State &s, int ctx, uint64_t attrs, TexEnv &t);
// A local-to-local transfer as BITBLTBUF, TRXPOS and TRXREG describe it (transfer.cpp).
void local_to_local(State &s);
// Tells the watcher of every primitive, with its bounds and the drawing area's.
void watch_primitive(const State &s, const DrawEnv &e, const Vertex *v, int n, int ctx);

// What wrote local memory (track.cpp), for the warnings about textures and transfers,
// kept while a watcher is set; a snapshot carries it: track_bytes() of it, written by
// track_save, checked by track_plausible and taken by track_load. Construction: nothing
// written. Memory written while no watcher is set (track_unwatched, once), or a snapshot
// of a format without it (track_clear(s, true)): what wrote it is not known, so all of it
// counts as written.
void track_clear(State &s, bool all_written);
void track_unwatched(State &s);
size_t track_bytes();
void track_save(const State &s, uint8_t *out);
bool track_plausible(const uint8_t *in);
void track_load(State &s, const uint8_t *in);
// TRXDIR written, before the transfer starts: a transfer left short, a size of 0, and the
// new transfer's rectangle.
void track_trxdir(State &s, uint64_t trxdir);
// IMAGE data left over, in whole quadwords, after the transfer took all it needed.
void track_image_left(State &s, size_t qwords);
// A vertical blank with a transfer still waiting for data.
void track_vblank(State &s);
void track_texflush(State &s);
// A primitive about to be drawn in e; with a texture (t.tme), the checks of what it
// samples.
void track_draw(State &s, const DrawEnv &e, const Vertex *v, int n, uint64_t tex0);
// A CLUT load as TEX0 asks for it.
void track_clut(State &s, uint64_t tex0);
// The buffer pixel (*x, *y) of buffer *b that pixel (px, py) of the picture the display
// registers r (by driver number) describe shows; false where it shows none (outside, or
// the background).
bool picture_source(State &s, const uint64_t *r, int px, int py, int *psm, uint32_t *fbp,
                    uint32_t *fbw, int *x, int *y);

} // namespace gs
} // namespace ps2sim
