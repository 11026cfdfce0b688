// A recording taken apart for a frame debugger: its frames, each frame's packets, tags,
// register writes and draws, the GS state and the pictures at any draw, textures,
// local memory in any storage mode, and the history of one pixel.
//
// Frame N is what the GS is given between vertical blanks N and N + 1 (blank 0 being the
// start of the recording), as ps2sim dump numbers frames; it shows picture N, the one
// scanned out at blank N (what replay --png writes as frame N; frame 0 shows none).
// Draw K of a frame is its K-th vertex kick that completes a primitive (from 0), whether
// or not the primitive can touch a pixel.
//
// A draw is reached by replaying its frame from a snapshot of the GS taken at the frame's
// start: the recording's keyframes, the starts of the last few frames asked about, and,
// in a recording without keyframes, snapshots kept every few frames within a memory
// budget, so that any frame of a long recording is a short replay away once it has been
// passed. An Inspector is not thread-safe: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ps2sim {

// A picture: width x height pixels, 4 bytes each (R, G, B, A), rows top first.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;
};

// One decoded register: its name, raw value, and "FIELD=VALUE ..." text (gs_decode.h).
struct RegView {
    int addr = 0;
    std::string name;
    uint64_t value = 0;
    std::string text; // decoded_text
    std::string json; // decoded_json
};

// A vertex of a primitive as the rasteriser takes it.
struct VertexView {
    double x = 0, y = 0; // window coordinates in pixels (XYOFFSET removed)
    uint32_t z = 0;
    uint8_t rgba[4] = {};
    // Texture coordinates as the draw latched them: S, T, Q when it takes STQ, U, V (in
    // texels) when it takes UV (DrawInfo::fst); the other pair is what the registers last
    // held and the draw did not use.
    float s = 0, t = 0, q = 1;
    double u = 0, v = 0;
    int fog = 0;
};

// A draw: where it is, what it is and whether it can touch a pixel.
struct DrawInfo {
    int frame = 0;
    int index = 0;  // draw number in the frame
    int packet = 0; // packet of the frame that made it (-1: none)
    size_t qw = 0;  // quadword of the packet where its last vertex was read
    int prim = 0;   // PRIM field: 0 POINT ... 6 SPRITE
    std::string prim_name;
    int context = 0; // 0 or 1
    bool textured = false, fogged = false, blended = false;
    bool fst = false; // PRIM.FST: texture coordinates from UV, not STQ
    std::vector<VertexView> vertices;
    // Why no pixel can be drawn ("ZTST NEVER", "scissor empty", ...); empty when it may draw.
    std::string dropped;
    // The frame buffer it draws to: FBP (in 2048-word pages), FBW (64-pixel units), PSM.
    uint32_t fbp = 0, fbw = 0;
    int fpsm = 0;
    // Bounds of its vertices in window pixels (inclusive of the edges).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What happened in a frame, in order.
enum class EventKind {
    packet,         // a packet starts: a = its bytes
    tag,            // a GIF tag: value = low doubleword, value2 = high; text: its fields
    reg,            // a general register write: a = address, value
    image,          // IMAGE data: a = quadwords, b = 1 when a transfer took it
    draw,           // a draw: a = draw number (index into FrameEvents::draws)
    transfer_in,    // host-to-local transfer set up (TRXDIR 0): text tells where
    transfer_local, // local-to-local transfer (TRXDIR 2)
    clut_load,      // a TEX0/TEX2 write that loads the CLUT buffer
    priv,           // a privileged register write: a = register, value
    mode,           // a video mode set: a = mode, b = resolution word
    reset,          // a = 1 full, 0 partial
    warning,        // text: "kind: what"
    packet_end,     // the packet is done: a = quadwords read, b = EOP seen
};

struct Event {
    EventKind kind = EventKind::packet;
    int packet = -1; // packet of the frame (-1: between packets)
    size_t qw = 0;   // quadword of the packet
    int draws = 0;   // draws of the frame before this event
    int64_t a = 0, b = 0;
    uint64_t value = 0, value2 = 0;
    std::string name; // register or warning kind
    std::string text; // decoded, one line
};

struct FrameEvents {
    int frame = 0;
    int packets = 0;
    std::vector<Event> events;
    std::vector<DrawInfo> draws;
    int warnings = 0;
};

// The GS state a draw used: PRIM (or PRMODE), the registers of its context and the shared
// ones, decoded.
struct DrawState {
    DrawInfo draw;
    std::vector<RegView> regs;
};

// A buffer named as the GS names it: base in 256-byte blocks, width in 64-pixel units,
// storage mode.
struct BufferRef {
    uint32_t bp = 0, bw = 1;
    int psm = 0;
};

// A draw's drawing target around it.
struct TargetView {
    BufferRef buffer;             // FRAME of the draw (bp = FBP * 32)
    Rgba before, after;           // the buffer's visible part (scissor's extent) before and after
    std::vector<uint8_t> written; // width x height, 1 where the draw stored a pixel
};

// A texture as a draw samples it.
struct TextureView {
    bool present = false; // false: the draw samples no texture
    BufferRef buffer;     // TBP0, TBW, PSM
    int width = 0, height = 0;
    std::vector<Rgba> levels;     // level 0 first, through MXL, decoded through CLUT and TEXA
    std::vector<uint8_t> palette; // the CLUT in use as RGBA (16 or 256 entries); empty if none
};

// One draw in a pixel's history.
struct PixelStep {
    DrawInfo draw;
    bool scissored = false; // covered but outside the scissor: nothing else was tried
    // The colour the primitive brings to the pixel (after texture and fog), and its Z.
    uint8_t src[4] = {};
    uint32_t z = 0;
    bool depth_tested = false, depth_pass = true;
    uint32_t depth_stored = 0; // the depth it was compared with
    bool alpha_tested = false, alpha_pass = true;
    int afail = 0; // TEST.AFAIL applied when the alpha test failed
    bool dest_alpha_tested = false, dest_alpha_pass = true;
    uint8_t before[4] = {}; // the stored colour before, as RGBA
    bool blended = false;
    uint8_t blend[4] = {}; // the colour after blending (and dither, clamp, FBA), unmasked
    uint32_t fbmsk = 0;    // frame bits kept (FRAME.FBMSK in the stored format)
    bool zmask = false;    // ZBUF.ZMSK: depth not written
    bool written = false;  // anything of the colour stored
    bool z_written = false;
    uint8_t after[4] = {}; // the stored colour after, as RGBA
    std::string why;       // when nothing was written: why
    bool clear = false;    // a sprite that wrote the whole pixel, tests passed, no blend
};

struct PixelHistory {
    BufferRef buffer;
    int x = 0, y = 0;             // in the buffer
    int from_frame = 0;           // the window starts at the start of this frame
    uint8_t start[4] = {};        // the pixel at the window's start
    std::vector<PixelStep> steps; // from the last clear (or the window's start), in order
};

class Inspector {
  public:
    // Reads the recording's index (not its pictures); nullptr and *error for a file that
    // cannot be read or is damaged.
    static std::unique_ptr<Inspector> open(const std::string &path, std::string *error);
    ~Inspector();

    // Frames: vertical blanks + 1.
    int frames() const;
    // Vertical blanks of the recording (pictures 1 .. blanks).
    int blanks() const;

    // The events and draws of frame n; false and *error for n out of range.
    bool events(int frame, FrameEvents &out, std::string *error = nullptr);
    // The state, target, texture and memory around draw k of frame n; false and *error
    // when there is no such draw.
    bool state(int frame, int draw, DrawState &out, std::string *error = nullptr);
    bool target(int frame, int draw, TargetView &out, std::string *error = nullptr);
    bool texture(int frame, int draw, TextureView &out, std::string *error = nullptr);
    // Local memory as it is right after draw k of frame n (draw -1: at the frame's start;
    // a draw past the last: at its end) as a w x h picture of buffer b from (x, y). Colour
    // modes as their colours (alpha as stored: 0x80 for CT16's bit and for CT24), indexed
    // modes as a grey ramp of the index, depth modes as a grey ramp over their range (the
    // top 8 bits); alpha 255 for both ramps.
    bool memory(int frame, int draw, const BufferRef &b, int x, int y, int w, int h, Rgba &out,
                std::string *error = nullptr);
    // Picture n (what replay --png writes as frame n), 1 <= n <= blanks(): RGBA, alpha 255.
    bool picture(int frame, Rgba &out, std::string *error = nullptr);

    // Pixel (x, y) of the buffer draw k of frame n draws to: every draw up to k that
    // covered it, from the last clear: in frame n, or when frame n has none, in up to two
    // frames before (a double-buffered program draws a buffer in one frame and shows it in
    // the next). Only draws to the same buffer (base, width, storage mode) count.
    bool history(int frame, int draw, int x, int y, PixelHistory &out,
                 std::string *error = nullptr);
    // Pixel (x, y) of picture n, mapped through the display registers of blank n to its
    // frame buffer (circuit 1 where it covers the pixel, else circuit 2): its history up
    // to the end of frame n - 1, as above. false (and *error) for a frame without a
    // picture or a pixel outside it or showing the background.
    bool picture_history(int frame, int x, int y, PixelHistory &out, std::string *error = nullptr);

    // Keyframes the recording holds (the GS state at the start of some frames, written by
    // the recorder): with them any frame is a short replay away from the start.
    int keyframes() const;
    // Replays the whole recording once, keeping snapshots on the way (without keyframes),
    // so that any frame is a short replay away afterwards. Optional: queries do this as far
    // as they need.
    bool warm(std::string *error = nullptr);
    // Bytes the kept snapshots take.
    size_t snapshot_bytes() const;

    // JSON renderings for tools and the page.
    static std::string json(const DrawInfo &d);
    static std::string json(const PixelStep &s);
    static std::string json(const PixelHistory &h);

    struct Impl;

  private:
    explicit Inspector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> p_;
};

// Name of a PRIM type ("POINT", ..., "SPRITE"; "PRIM7" for 7).
const char *prim_name(int prim);
// Name of a storage mode ("PSMCT32", ...); nullptr for none.
const char *psm_name(int psm);
// Entries of the CLUT a storage mode's indices reach: 256 or 16; 0 for a mode of colours.
int psm_clut_entries(int psm);

} // namespace ps2sim
