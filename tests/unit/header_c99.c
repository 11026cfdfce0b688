/* The public headers compile as C99. */
#include <string.h>

#include "ps2gs_ioctl.h" /* first: it stands alone */

#include "ps2dma.h"
#include "ps2gs.h"

#define CHECK(name, cond) typedef char name[(cond) ? 1 : -1]
CHECK(tag_is_a_quadword, sizeof(ps2_giftag) == 16);
CHECK(dbuff_is_32_quadwords, sizeof(ps2_gs_dbuff) == 32 * 16);
CHECK(frame_is_one_word, sizeof(ps2_gsreg_frame) == 8);

/* Builds the demo's clear colour from C; the C++ test compares it with the C++ build. */
unsigned long long header_c99_rgbaq(void) {
    ps2_gsreg_rgbaq c = {0};
    c.R = 0x10;
    c.G = 0x10;
    c.B = 0x80;
    c.A = 0x80;
    c.Q = 0x3F800000;
    unsigned long long w;
    memcpy(&w, &c, sizeof w);
    return w;
}
