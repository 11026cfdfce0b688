// Functions and state shared by the modules of the graphics library only.
#pragma once

#include <linux/vt.h>

#include "ps2gs.h"

extern "C" {

// Copy of the graphics descriptor for the console manager; -1 while not open.
extern int __ps2_gs_vc_ps2gs_fd;

// Console manager (gs_vc).
// Descriptor of the program's virtual console; -1 until it has been found.
extern int __ps2_gs_vc_tty_fd;
// The one signal for both the release and the acquisition request of VT_PROCESS switching.
extern int __ps2_gs_vc_signum;
// Release and acquisition callbacks of process-controlled switching; null when unset.
extern int (*__ps2_gs_vc_go_to_background)(void);
extern int (*__ps2_gs_vc_come_from_background)(void);
// The console's switching mode and the screen set-up saved on entering graphics mode.
extern struct vt_mode __ps2_gs_vc_oldvtmode;
extern ps2_screeninfo __ps2_gs_vc_screeninfo;
// Finds the program's console, or allocates one; __ps2_gs_vc_tty_fd stays -1 on failure.
void __ps2_gs_vc_open_devconsole(void);
// Returns once the program's console is in front; exits with status 1 if it cannot wait.
void __ps2_gs_vc_waitvtactive(void);
// Tests only: back to the state of a fresh process (the saved fatal-signal actions are
// reinstated first when graphics mode is on).
void __ps2_gs_vc_reset_for_test(void);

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
inline bool is_16bit(int psm) {
    return (psm & 2) != 0;
}

// The tag every packet of the library starts with: packed A+D pairs, nloop of them.
inline void set_ad_tag(ps2_giftag *tag, int nloop) {
    *tag = ps2_giftag{};
    tag->NLOOP = static_cast<unsigned>(nloop);
    tag->EOP = 1;
    tag->NREG = 1;
    tag->REGS0 = PS2_GIFTAG_REGS_AD;
}

// ZTST written for a depth-test selector: 0 means always pass.
inline unsigned ztst_of(int ztest) {
    return ztest != 0 ? unsigned(ztest) & 3 : PS2_GS_ZALWAYS;
}

} // namespace ps2gs
