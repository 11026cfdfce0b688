// What the virtual kernel needs of the GS: packets in, privileged registers, events out,
// and a scanned-out picture at every vertical blank. The kernel drives it; the GS model
// (sim/gs) implements it, and a null model stands in where no picture is wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ps2sim {

class GsWatcher; // ps2sim/gs_watch.h

// A scanned-out picture: width x height pixels, 3 bytes each (R, G, B), rows top first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The most one packet holds: one DMA transfer, whose quadword count is the channel's
// 16-bit QWC.
inline constexpr uint32_t kMaxPacketBytes = 0xffff * 16;

// GS events the kernel's event device reports (the driver's event mask bits).
enum GsEvent : unsigned { kEventVBlank = 0x001, kEventFinish = 0x200 };

class GsModel {
  public:
    virtual ~GsModel() = default;
    // Full reset (registers, CSR, pending events) or partial reset (drawing state only).
    virtual void reset(bool full) = 0;
    // One packet as the DMA delivers it, 16-byte aligned, a multiple of 16 bytes long.
    // Returns false when its length disagrees with its GIF tags; nothing is drawn past
    // the data the packet holds.
    virtual bool packet(std::span<const std::byte> data) = 0;
    // Privileged registers by driver number (0x00-0x0e, 0x40 CSR, 0x41 IMR, 0x48 ...).
    virtual void write_priv(int reg, uint64_t value) = 0;
    virtual uint64_t read_priv(int reg) = 0;
    // A privileged register value as people read it ("DISPFB2: FBP=150 FBW=10 ..."), for
    // the trace.
    virtual std::string describe_priv(int reg, uint64_t value) const = 0;
    // Events (kEventFinish, ...) raised since the last call; the call clears them.
    virtual unsigned take_events() = 0;
    // take_events() at this point of the model's work, its events kept for
    // collect_events(): a model that works on a thread of its own takes them there, in
    // order with the calls before, and only collect_events() waits for it.
    virtual void take_events_later() { later_ |= take_events(); }
    // The events of every take_events_later() since the last call.
    virtual unsigned collect_events() {
        unsigned e = later_;
        later_ = 0;
        return e;
    }
    // Waits until the work handed to the model so far is done (one that works on the
    // calling thread has none left); its watcher is then told all of it.
    virtual void settle() {}
    // Start of a vertical blank: the field toggles (interlaced modes) and the displayed
    // buffers as they are now become the frame.
    virtual void vblank() = 0;
    // A video mode set through the driver; the register writes it causes follow. Only
    // recorders care.
    virtual void mode_set(int /*mode*/, int /*res*/) {}
    // Tells w (nullptr: nobody) what the GS makes of its input, as it happens.
    virtual void set_watcher(GsWatcher * /*w*/) {}
    // The picture of the last vertical blank (empty before the first, and for the null
    // model). A model may scan it out only when asked: ask only when it is wanted.
    virtual const Frame &frame() const = 0;
    // The picture of this vertical blank will not be asked for: the model may skip it
    // (frame() then keeps an earlier picture until the next blank).
    virtual void picture_unwanted() {}

  private:
    unsigned later_ = 0;
};

// Accepts everything, draws nothing; CSR reads give REV 0x1B, ID 0x55; FINISH writes in
// packets are still reported so that programs waiting for them go on.
std::unique_ptr<GsModel> make_null_gs();

} // namespace ps2sim
