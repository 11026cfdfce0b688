// The software GS: 4 MB of local memory, the GIF unpacker, the general and privileged
// registers, a rasteriser for plain and textured primitives and the scan-out of both read
// circuits. make_gs() is what the virtual kernel drives; tests and tools use Gs directly
// to look into local memory and registers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ps2sim/gs_model.h"

namespace ps2sim {

// Pixel storage modes of local memory.
enum Psm : int {
    kPsmCT32 = 0x00,
    kPsmCT24 = 0x01,
    kPsmCT16 = 0x02,
    kPsmCT16S = 0x0A,
    kPsmT8 = 0x13,
    kPsmT4 = 0x14,
    kPsmT8H = 0x1B,
    kPsmT4HL = 0x24,
    kPsmT4HH = 0x2C,
    kPsmZ32 = 0x30,
    kPsmZ24 = 0x31,
    kPsmZ16 = 0x32,
    kPsmZ16S = 0x3A,
};

// Address of pixel (x, y) in a buffer at block bp (256-byte units) of width bw (64-pixel
// units), in pixels of the mode: 32-bit words for CT32/CT24/Z32/Z24 and for T8H/T4HL/T4HH
// (indices in the top bits of a word), 16-bit halfwords for the 16-bit modes, bytes for
// T8, nibbles for T4 (the even nibble is the low half of its byte); wrapped to 4 MB.
// Unsupported modes answer 0.
uint32_t pixel_address(int psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);

class Gs final : public GsModel {
  public:
    struct State; // registers, memory, unpacker; defined in the implementation

    // draw = false puts the null rasteriser in place: primitives are resolved and
    // counted but no pixel is touched.
    explicit Gs(bool draw = true);
    ~Gs() override;

    void reset(bool full) override;
    bool packet(std::span<const std::byte> data) override;
    void write_priv(int reg, uint64_t value) override;
    uint64_t read_priv(int reg) override;
    std::string describe_priv(int reg, uint64_t value) const override;
    unsigned take_events() override;
    void vblank() override;
    const Frame &frame() const override;
    void set_watcher(GsWatcher *w) override;
    void picture_unwanted() override;

    // Direct register access, as an A+D write would do.
    void write_reg(int addr, uint64_t value);
    uint64_t reg(int addr) const;
    // Raw pixel of a buffer (the stored bits: 32 for 32/24-bit modes, 16 for 16-bit, the
    // index for the 8- and 4-bit modes); a write of an index keeps the rest of its word.
    uint32_t read_pixel(int psm, uint32_t bp, uint32_t bw, int x, int y) const;
    void write_pixel(int psm, uint32_t bp, uint32_t bw, int x, int y, uint32_t value);
    // 4 MB of local memory as of the call: pending clears are written first, so call it
    // again after drawing rather than keep the pointer.
    const uint8_t *memory() const;
    // Clears of whole pages are recorded and written when the page is next used (on by
    // default); off writes them at once. Tests compare the two.
    void lazy_clear(bool on);
    // Primitives handed to the rasteriser since construction.
    uint64_t primitives() const;
    // The drawing done while counting is on (off at first), counted the same on every run:
    // each primitive's box within the scissor in pixels (four a pixel when it samples a
    // texture), plus 64.
    uint64_t work() const;
    void count_work(bool on);

    // Snapshot of everything the picture depends on, for the record file.
    void save_state(std::vector<uint8_t> &out) const;
    // false, changing nothing, for a snapshot that is cut short or holds what no register
    // write leaves (*why, when given, says which).
    bool load_state(const std::vector<uint8_t> &in, std::string *why = nullptr);

    // Register names and a decoded description ("FRAME_1 FBP=150 FBW=10 PSM=0x0").
    static const char *reg_name(int addr);
    static std::string describe(int addr, uint64_t value);
    static const char *priv_name(int reg);

    // The hardware layer's state, for the tools built into the GS library (inspection).
    State &state() { return *s_; }

  private:
    std::unique_ptr<State> s_;
};

std::unique_ptr<GsModel> make_gs();

} // namespace ps2sim
