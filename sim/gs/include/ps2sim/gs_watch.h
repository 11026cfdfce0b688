// What the GS makes of what it is given, told as it happens: the tags of a packet, each
// register write, IMAGE data, primitives, texture and transfer mistakes, vertical blanks.
// ps2sim dump prints it; Warnings picks out what is probably a program's mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ps2sim {

// The kinds of probable mistakes a run is warned about.
enum class Warning {
    undefined_register,     // a write to an address no register has
    image_without_transfer, // IMAGE data while no host-to-local transfer is set up
    data_after_eop,         // quadwords after the tag that ended the transfer
    no_eop,                 // a packet whose last tag does not end the transfer
    outside,                // primitives that miss the drawing area for want of XYOFFSET, or
                            // a frame whose primitives all miss it
    switch_refused,         // a console switch refused by the program's console
    texflush,               // texels sampled that a transfer wrote since the last TEXFLUSH
    tbw,                    // a texture read with another TBW than its transfer's DBW
    never_written,          // a texture or CLUT read from memory nothing has written
    no_clut,                // an indexed texture drawn while no CLUT was ever loaded
    transfer_size,          // a transfer of width or height 0, or IMAGE data too short or long
    count
};

// A primitive handed to the rasteriser: the window pixels its vertices span, the
// scissor's, and whether its context's XYOFFSET is other than 0.
struct PrimitiveBounds {
    int x0, y0, x1, y1;
    int sx0, sy0, sx1, sy1;
    bool offset_set;
};

class GsWatcher {
  public:
    virtual ~GsWatcher() = default;
    // A packet of bytes starts.
    virtual void packet(size_t /*bytes*/) {}
    // A GIF tag at quadword qw of the packet (its two doublewords).
    virtual void tag(size_t /*qw*/, uint64_t /*lo*/, uint64_t /*hi*/) {}
    // A general register write, whichever form of data made it.
    virtual void reg(int /*addr*/, uint64_t /*value*/) {}
    // IMAGE data of qwords quadwords; taken: a host-to-local transfer was set up for it.
    virtual void image(size_t /*qwords*/, bool /*taken*/) {}
    // The quadword of the packet whose data is being taken (PACKED and REGLIST: each one
    // before its register writes; IMAGE: the first of the data).
    virtual void quadword(size_t /*qw*/) {}
    // Every primitive drawn.
    virtual void primitive(const PrimitiveBounds & /*b*/) {}
    // A mistake only the GS can see (texture and transfer state), in words without its
    // place.
    virtual void mistake(Warning /*w*/, const std::string & /*what*/) {}
    // The packet is done: quadwords read of all it had, and whether the last tag read
    // ended the transfer (EOP).
    virtual void packet_end(size_t /*read*/, size_t /*total*/, bool /*eop*/) {}
    virtual void vblank() {}
    // Asked before each primitive is drawn: true when the drawing that is left of this
    // packet is to be skipped (its registers are still written), because whoever runs the
    // GS must act now.
    virtual bool abandon() { return false; }
};

// Counts warnings by kind, keeping the first of each with where it happened (frame,
// packet of the frame, quadword of the packet), and passes every one to a sink (the
// trace, the dump).
class Warnings : public GsWatcher {
  public:
    // kind: a short name ("undefined-register"); what: the warning in words, with its
    // place.
    using Sink = std::function<void(const char *kind, const std::string &what)>;
    void set_sink(Sink sink) { sink_ = std::move(sink); }

    // A warning the front finds itself (a refused console switch).
    void note(Warning w, const std::string &what);
    long count(Warning w) const { return kinds_[int(w)].count; }
    long total() const;
    // The end report: one line per kind seen, with the count and the first example.
    std::string report() const;
    static const char *name(Warning w);

    // Where the GS is: vertical blanks so far, packets of this frame so far; a warning's
    // place is "frame F, packet P, quadword Q (REGISTER)".
    int frame() const { return frame_; }
    int packet_index() const { return packet_; }

    void packet(size_t bytes) override;
    void tag(size_t qw, uint64_t lo, uint64_t hi) override;
    void reg(int addr, uint64_t value) override;
    void image(size_t qwords, bool taken) override;
    void quadword(size_t qw) override { qw_ = qw; }
    void primitive(const PrimitiveBounds &b) override;
    void mistake(Warning w, const std::string &what) override;
    void packet_end(size_t read, size_t total, bool eop) override;
    void vblank() override;
    // What abandon() asks; none by default.
    void set_abandon(bool (*f)(void *), void *arg) { abandon_ = f, abandon_arg_ = arg; }
    bool abandon() override { return abandon_ && abandon_(abandon_arg_); }

  private:
    void warn(Warning w, const std::string &what);
    std::string here() const;

    struct Kind {
        long count = 0;
        std::string first;
    } kinds_[int(Warning::count)];
    Sink sink_;
    bool (*abandon_)(void *) = nullptr;
    void *abandon_arg_ = nullptr;
    int frame_ = 0;
    int packet_ = -1;
    size_t qw_ = 0;                   // quadword of the data being read
    int reg_ = -1;                    // the register last written in it; -1: none yet (the GIF tag)
    static constexpr int kImage = -2; // IMAGE data
    static constexpr int kNoRegister = -3; // quadwords no tag describes
    size_t tag_qw_ = 0;                    // the last tag's quadword
    // Primitives of this frame, and those of them inside the drawing area.
    long frame_prims_ = 0, frame_inside_ = 0;
    PrimitiveBounds first_out_{};
    bool offset_warned_ = false; // this frame
};

} // namespace ps2sim
