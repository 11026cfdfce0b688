// Functions and state shared by the modules of the graphics library only.
#pragma once

#include "ps2gs.h"

extern "C" {

// Copy of the graphics descriptor for the console manager; -1 while not open.
extern int __ps2_gs_vc_ps2gs_fd;

void __ps2_gs_set_screen_size(int w, int h);
void __ps2_gs_put_sreg(int reg, uint64_t val);
uint64_t __ps2_gs_get_sreg(int reg);
int __ps2_gs_reset_check_param(int mode, int inter, int omode, int ffmode, int resolution,
                               int refreshRate);
// First page of the depth buffer behind the frame buffers of a w x h mode-psm screen.
int __ps2_gs_zbuf_addr(int psm, int w, int h);
// Pages taken by a w x h depth buffer in mode zpsm.
int __ps2_gs_zbuf_size(int zpsm, int w, int h);

} // extern "C"

namespace ps2gs {

// A register record as its raw 64-bit word, and back.
template <class Reg> inline uint64_t word(const Reg &r) {
    static_assert(sizeof(Reg) == 8);
    return __builtin_bit_cast(uint64_t, r);
}
template <class Reg> inline Reg reg(uint64_t w) {
    static_assert(sizeof(Reg) == 8);
    return __builtin_bit_cast(Reg, w);
}

// Bit 1 of a storage mode number tells 16-bit modes (64 x 64-pixel pages) apart.
inline bool is_16bit(int psm) { return (psm & 2) != 0; }

// The tag every packet of the library starts with: packed A+D pairs, nloop of them.
inline void set_ad_tag(ps2_giftag *tag, int nloop) {
    *tag = ps2_giftag{};
    tag->NLOOP = static_cast<unsigned>(nloop);
    tag->EOP = 1;
    tag->NREG = 1;
    tag->REGS0 = PS2_GIFTAG_REGS_AD;
}

// ZTST written for a depth-test selector: 0 means always pass.
inline unsigned ztst_of(int ztest) { return ztest != 0 ? unsigned(ztest) & 3 : PS2_GS_ZALWAYS; }

} // namespace ps2gs
