// libFuzzer target: arbitrary packets through the unpacker, the rasteriser and the texture
// stage (a seed and a dictionary of the texture registers lead it there), and arbitrary
// display registers through the scan-out. Input: DISPFB1, DISPLAY1, DISPFB2, DISPLAY2,
// PMODE, SMODE2 (six little-endian 64-bit words), then one packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ps2sim/gs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ps2sim::Gs gs;
    static std::vector<uint64_t> buf;
    constexpr size_t kHead = 6 * 8;
    if (size < kHead) return 0;
    uint64_t head[6];
    std::memcpy(head, data, kHead);
    gs.reset(true);
    static constexpr int kRegs[6] = {0x07, 0x08, 0x09, 0x0A, 0x00, 0x02};
    for (int i = 0; i < 6; ++i)
        gs.write_priv(kRegs[i], head[i]);
    const size_t n = size - kHead;
    buf.assign((n + 7) / 8, 0);
    if (n) std::memcpy(buf.data(), data + kHead, n);
    gs.packet({reinterpret_cast<const std::byte *>(buf.data()), n});
    gs.vblank();
    gs.take_events();
    const ps2sim::Frame &f = gs.frame();
    if (f.rgb.size() != size_t(f.width) * size_t(f.height) * 3) __builtin_trap();
    return 0;
}
