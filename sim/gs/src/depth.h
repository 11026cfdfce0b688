// Depth stage: read, test and write of the depth buffer in its format.
#pragma once

#include "raster.h"

namespace ps2sim::gs {

inline uint32_t read16(const uint32_t *mem, uint32_t hw) {
    return (mem[hw >> 1] >> ((hw & 1) * 16)) & 0xFFFF;
}
inline void write16(uint32_t *mem, uint32_t hw, uint32_t v) {
    uint32_t &w = mem[hw >> 1];
    const unsigned sh = (hw & 1) * 16;
    w = (w & ~(0xFFFFu << sh)) | ((v & 0xFFFF) << sh);
}

template <Zk K> inline uint32_t z_read(const uint32_t *mem, uint32_t addr) {
    if constexpr (K == Zk::k32)
        return mem[addr];
    else if constexpr (K == Zk::k24)
        return mem[addr] & 0xFFFFFF;
    else
        return read16(mem, addr);
}

// The upper byte of a 24-bit depth word is left as it was.
template <Zk K> inline void z_write(uint32_t *mem, uint32_t addr, uint32_t z) {
    if constexpr (K == Zk::k32)
        mem[addr] = z;
    else if constexpr (K == Zk::k24)
        mem[addr] = (mem[addr] & 0xFF000000u) | z;
    else
        write16(mem, addr, z);
}

// ZTST 2 GEQUAL, 3 GREATER (1 ALWAYS passes; 0 NEVER never reaches here).
inline bool z_pass(int ztst, uint32_t z, uint32_t stored) {
    return ztst == 1 || (ztst == 2 ? z >= stored : z > stored);
}

inline uint32_t z_read_any(Zk k, const uint32_t *mem, uint32_t addr) {
    switch (k) {
    case Zk::k32:
        return z_read<Zk::k32>(mem, addr);
    case Zk::k24:
        return z_read<Zk::k24>(mem, addr);
    default:
        return z_read<Zk::k16>(mem, addr);
    }
}
inline void z_write_any(Zk k, uint32_t *mem, uint32_t addr, uint32_t z) {
    switch (k) {
    case Zk::k32:
        z_write<Zk::k32>(mem, addr, z);
        break;
    case Zk::k24:
        z_write<Zk::k24>(mem, addr, z);
        break;
    default:
        z_write<Zk::k16>(mem, addr, z);
        break;
    }
}

} // namespace ps2sim::gs
