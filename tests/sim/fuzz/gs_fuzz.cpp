// Fuzz target: arbitrary packets through the unpacker, the rasteriser and the texture stage
// (gs.dict leads mutations there), and arbitrary display registers through the scan-out.
// Input: one byte of flags, then (flag 2) DISPFB1, DISPLAY1, DISPFB2, DISPLAY2, PMODE,
// SMODE2 as six little-endian 64-bit words, then one packet. Flag 1 asks for a full reset
// first (else only the drawing state is reset), flag 2 for a scan-out after the packet: both
// cost more than most packets, so an execution pays for them only when its input asks, and
// the display areas are kept within 256 pixels (their offsets and sizes cut to 8 bits) so
// that a picture costs little.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz.h"
#include "ps2sim/gs.h"

int fuzz_gs(const uint8_t *data, size_t size) {
    static ps2sim::Gs gs;
    static std::vector<uint64_t> buf;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    ++data, --size;
    gs.reset((flags & 1) != 0);
    constexpr size_t kHead = 6 * 8;
    if (flags & 2) {
        if (size < kHead) return 0;
        uint64_t head[6];
        std::memcpy(head, data, kHead);
        static constexpr int kRegs[6] = {0x07, 0x08, 0x09, 0x0A, 0x00, 0x02};
        constexpr uint64_t kAreaBits = 0x7ffull << 44 | 0xfffull << 32 | 0x7ffull << 12 | 0xfff;
        constexpr uint64_t kSmall = 0xffull << 44 | 0xffull << 32 | 0xffull << 12 | 0xff;
        for (int i : {1, 3})
            head[i] &= ~kAreaBits | kSmall;
        for (int i = 0; i < 6; ++i)
            gs.write_priv(kRegs[i], head[i]);
        data += kHead, size -= kHead;
    }
    buf.assign((size + 7) / 8, 0);
    if (size) std::memcpy(buf.data(), data, size);
    gs.packet({reinterpret_cast<const std::byte *>(buf.data()), size});
    gs.take_events();
    if (flags & 2) {
        gs.vblank();
        const ps2sim::Frame &f = gs.frame();
        if (f.rgb.size() != size_t(f.width) * size_t(f.height) * 3) __builtin_trap();
    }
    return 0;
}
