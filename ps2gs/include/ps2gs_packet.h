/* ps2gs_packet.h - helpers for building GS packets in the program's own storage.
 *
 * A convenience on top of ps2gs.h, in the same library: an appender for A+D register
 * writes under GIF tags, builders of the 64-bit values of the registers set most, and an
 * image upload. Nothing here is needed to use ps2gs.h; nothing of ps2gs.h changes.
 *
 *     static uint64_t PS2_QWALIGN store[2 * 16];        16 quadwords, 16-byte aligned
 *     ps2_gs_packet pk;
 *     ps2_gs_packet_init(&pk, store, 16);
 *     ps2_gs_packet_begin(&pk);
 *     ps2_gs_packet_ad(&pk, PS2_GS_PRIM, ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, 0));
 *     ps2_gs_packet_ad(&pk, PS2_GS_RGBAQ, ps2_gs_make_rgbaq(0, 192, 0, 128, 1.0f));
 *     ps2_gs_packet_ad(&pk, PS2_GS_XYZ2, ps2_gs_make_xyz2(2000.0f, 2000.0f, 0));
 *     ps2_gs_packet_ad(&pk, PS2_GS_XYZ2, ps2_gs_make_xyz2(2064.0f, 2064.0f, 0));
 *     ps2_gs_packet_end(&pk);
 *     ps2_gs_packet_send(&pk);
 *
 * Units: quadwords (qw) of 16 bytes for storage; primitive coordinates in pixels (the
 * builders scale to sixteenths); graphics memory addresses in blocks of 256 bytes for
 * transfers and textures (a page of ps2gs.h is 32 blocks) and in pages for FRAME/ZBUF.
 * A packet that does not fit its storage is marked overflowed: nothing is written past
 * the storage and it is never sent.
 */
#ifndef PS2GS_PACKET_H
#define PS2GS_PACKET_H

#include <stdint.h>
#include <string.h>

#include "ps2gs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------
 * Constants ps2gs.h leaves out.
 * ------------------------------------------------------------------------------- */

#ifndef PS2_GS_TEX0_1
#define PS2_GS_TEX0_1 0x06
#define PS2_GS_TEX0_2 0x07
#define PS2_GS_CLAMP_1 0x08
#define PS2_GS_CLAMP_2 0x09
#define PS2_GS_TEX1_1 0x14
#define PS2_GS_TEX1_2 0x15
#define PS2_GS_TEXFLUSH 0x3f
#endif
#ifndef PS2_GS_TEXCLUT
#define PS2_GS_TEX2_1 0x16
#define PS2_GS_TEX2_2 0x17
#define PS2_GS_TEXCLUT 0x1c
#define PS2_GS_TEXA 0x3b
#define PS2_GS_FOGCOL 0x3d
#endif
#ifndef PS2_GS_PSMT8
#define PS2_GS_PSMT8 0x13
#define PS2_GS_PSMT4 0x14
#endif

/* Texture functions (TEX0 TFX): how the texel and the vertex colour combine. */
#define PS2_GS_TFX_MODULATE 0 /* texel x colour / 128 */
#define PS2_GS_TFX_DECAL 1    /* the texel as it is */
#define PS2_GS_TFX_HIGHLIGHT 2
#define PS2_GS_TFX_HIGHLIGHT2 3

/* Colour lookup tables (TEX0 CSM, CLD). */
#define PS2_GS_CSM1 0          /* the table is a rectangle at CBP (ps2_gs_packet_clut) */
#define PS2_GS_CSM2 1          /* the table is one line, placed by TEXCLUT */
#define PS2_GS_CLD_KEEP 0      /* the CLUT buffer keeps what it holds */
#define PS2_GS_CLD_LOAD 1      /* load the table when TEX0 is written */
#define PS2_GS_CLD_LOAD_CBP0 2 /* load, and remember CBP as CBP0 */
#define PS2_GS_CLD_LOAD_CBP1 3 /* load, and remember CBP as CBP1 */
#define PS2_GS_CLD_NEW_CBP0 4  /* load only when CBP differs from CBP0, and remember it */
#define PS2_GS_CLD_NEW_CBP1 5  /* load only when CBP differs from CBP1, and remember it */

/* PRIM attribute bits, OR-ed into the flags of ps2_gs_make_prim. */
#define PS2_GS_PRIM_IIP 0x008  /* Gouraud shading */
#define PS2_GS_PRIM_TME 0x010  /* texture mapping */
#define PS2_GS_PRIM_FGE 0x020  /* fogging */
#define PS2_GS_PRIM_ABE 0x040  /* alpha blending */
#define PS2_GS_PRIM_AA1 0x080  /* antialiasing */
#define PS2_GS_PRIM_FST 0x100  /* texture coordinates from UV, not STQ */
#define PS2_GS_PRIM_CTXT 0x200 /* drawing context 2 */
#define PS2_GS_PRIM_FIX 0x400  /* fragment value fixed */

/* ALPHA selectors: colour (A - B) * C / 128 + D. A, B and D take Cs, Cd or 0; C takes
 * As, Ad or FIX. */
#define PS2_GS_BLEND_CS 0
#define PS2_GS_BLEND_CD 1
#define PS2_GS_BLEND_ZERO 2
#define PS2_GS_BLEND_AS 0
#define PS2_GS_BLEND_AD 1
#define PS2_GS_BLEND_FIX 2

/* ---------------------------------------------------------------------------------
 * Register values. Arguments are taken modulo their field's width.
 * ------------------------------------------------------------------------------- */

/* Bits of a single-precision float, as RGBAQ.Q, ST and the like hold them. */
static inline uint32_t ps2_gs_float_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

/* A pixel coordinate in sixteenths, rounded to the nearest, in 16 bits. */
static inline uint64_t ps2_gs_sixteenths(float pixels) {
    return (uint64_t)((int32_t)(pixels * 16.0f + (pixels < 0 ? -0.5f : 0.5f)) & 0xffff);
}

/* PRIM: type PS2_GS_PRIM_POINT..PS2_GS_PRIM_SPRITE, flags PS2_GS_PRIM_IIP | ... */
static inline uint64_t ps2_gs_make_prim(int type, unsigned flags) {
    return ((uint64_t)type & 7) | ((uint64_t)flags & 0x7f8);
}

/* RGBAQ: colour 0-255 (alpha 128 = 1.0) and q, the divisor of STQ texturing (1.0f). */
static inline uint64_t ps2_gs_make_rgbaq(int r, int g, int b, int a, float q) {
    return ((uint64_t)r & 0xff) | ((uint64_t)g & 0xff) << 8 | ((uint64_t)b & 0xff) << 16 |
           ((uint64_t)a & 0xff) << 24 | (uint64_t)ps2_gs_float_bits(q) << 32;
}

/* XYZ2 (and XYZ3): vertex at primitive pixel (x, y), depth z. */
static inline uint64_t ps2_gs_make_xyz2(float x, float y, uint32_t z) {
    return ps2_gs_sixteenths(x) | ps2_gs_sixteenths(y) << 16 | (uint64_t)z << 32;
}

/* XYZF2 (and XYZF3): vertex at primitive pixel (x, y), 24-bit depth z, fog f. */
static inline uint64_t ps2_gs_make_xyzf2(float x, float y, uint32_t z, int f) {
    return ps2_gs_sixteenths(x) | ps2_gs_sixteenths(y) << 16 | ((uint64_t)z & 0xffffff) << 32 |
           ((uint64_t)f & 0xff) << 56;
}

/* XYZ2 (and XYZ3) of a vertex already in sixteenths of a primitive pixel, as
 * ps2Samp0RotTransPers writes x and y (and, in its mode 1, the depth z):
 * ps2_gs_make_xyz2_16(v[0], v[1], v[2]). */
static inline uint64_t ps2_gs_make_xyz2_16(int x16, int y16, uint32_t z) {
    return ((uint64_t)x16 & 0xffff) | ((uint64_t)y16 & 0xffff) << 16 | (uint64_t)z << 32;
}

/* XYZF2 (and XYZF3) of a vertex in sixteenths of a primitive pixel, 24-bit depth z, fog f. */
static inline uint64_t ps2_gs_make_xyzf2_16(int x16, int y16, uint32_t z, int f) {
    return ((uint64_t)x16 & 0xffff) | ((uint64_t)y16 & 0xffff) << 16 |
           ((uint64_t)z & 0xffffff) << 32 | ((uint64_t)f & 0xff) << 56;
}

/* UV: texel coordinates (u, v), in sixteenths of a texel, 14 bits each. */
static inline uint64_t ps2_gs_make_uv(float u, float v) {
    return (ps2_gs_sixteenths(u) & 0x3fff) | (ps2_gs_sixteenths(v) & 0x3fff) << 16;
}

/* ST: texture coordinates s, t as floats (divided by RGBAQ.Q when drawn). */
static inline uint64_t ps2_gs_make_st(float s, float t) {
    return (uint64_t)ps2_gs_float_bits(s) | (uint64_t)ps2_gs_float_bits(t) << 32;
}

/* ST for perspective-correct texturing: texture coordinates (s, t), 0 to 1 across the
 * texture, at a vertex whose 1/W is divw (what ps2Samp0RotTransPers returns). The GS
 * divides the interpolated S = s divw and T = t divw by the interpolated Q, so the vertex's
 * RGBAQ carries Q = divw: ps2_gs_make_rgbaq(r, g, b, a, divw). */
static inline uint64_t ps2_gs_make_st_divw(float s, float t, float divw) {
    return ps2_gs_make_st(s * divw, t * divw);
}

/* ALPHA_1/2: selectors PS2_GS_BLEND_*, fix the alpha of C = FIX (128 = 1.0). */
static inline uint64_t ps2_gs_make_alpha(int a, int b, int c, int d, int fix) {
    return ((uint64_t)a & 3) | ((uint64_t)b & 3) << 2 | ((uint64_t)c & 3) << 4 |
           ((uint64_t)d & 3) << 6 | ((uint64_t)fix & 0xff) << 32;
}

/* TEST_1/2: alpha test (ate, method atst, reference aref, afail), destination alpha
 * test (date, datm), depth test (zte, method ztst PS2_GS_Z*). */
static inline uint64_t ps2_gs_make_test(int ate, int atst, int aref, int afail, int date, int datm,
                                        int zte, int ztst) {
    return ((uint64_t)ate & 1) | ((uint64_t)atst & 7) << 1 | ((uint64_t)aref & 0xff) << 4 |
           ((uint64_t)afail & 3) << 12 | ((uint64_t)date & 1) << 14 | ((uint64_t)datm & 1) << 15 |
           ((uint64_t)zte & 1) << 16 | ((uint64_t)ztst & 3) << 17;
}

/* TEX0_1/2: texture at block tbp, tbw x 64 texels wide, mode psm, 2^tw x 2^th texels;
 * tcc 1 takes alpha from the texture; tfx 0 modulate, 1 decal, 2 highlight, 3 highlight2.
 * No colour lookup table: ps2_gs_make_tex0_clut has one. */
static inline uint64_t ps2_gs_make_tex0(uint32_t tbp, int tbw, int psm, int tw, int th, int tcc,
                                        int tfx) {
    return ((uint64_t)tbp & 0x3fff) | ((uint64_t)tbw & 0x3f) << 14 | ((uint64_t)psm & 0x3f) << 20 |
           ((uint64_t)tw & 0xf) << 26 | ((uint64_t)th & 0xf) << 30 | ((uint64_t)tcc & 1) << 34 |
           ((uint64_t)tfx & 3) << 35;
}

/* TEX0_1/2 of an indexed texture (psm PS2_GS_PSMT8 or PS2_GS_PSMT4), the first seven
 * arguments as for ps2_gs_make_tex0, with its colour lookup table: at block cbp in mode
 * cpsm (PS2_GS_PSMCT32, PS2_GS_PSMCT16, PS2_GS_PSMCT16S), stored as csm (PS2_GS_CSM1 or
 * PS2_GS_CSM2), from entry 16 x csa of the CLUT buffer (0 for 256-entry tables), loaded
 * into the GS's CLUT buffer as cld says (PS2_GS_CLD_*). */
static inline uint64_t ps2_gs_make_tex0_clut(uint32_t tbp, int tbw, int psm, int tw, int th,
                                             int tcc, int tfx, uint32_t cbp, int cpsm, int csm,
                                             int csa, int cld) {
    return ps2_gs_make_tex0(tbp, tbw, psm, tw, th, tcc, tfx) | ((uint64_t)cbp & 0x3fff) << 37 |
           ((uint64_t)cpsm & 0xf) << 51 | ((uint64_t)csm & 1) << 55 | ((uint64_t)csa & 0x1f) << 56 |
           ((uint64_t)cld & 7) << 61;
}

/* TEXCLUT: where a PS2_GS_CSM2 table lies in the buffer at TEX0's CBP, cbw x 64 pixels
 * wide: entry 0 at pixel (cou x 16, cov), the entries along that line. */
static inline uint64_t ps2_gs_make_texclut(int cbw, int cou, int cov) {
    return ((uint64_t)cbw & 0x3f) | ((uint64_t)cou & 0x3f) << 6 | ((uint64_t)cov & 0x3ff) << 12;
}

/* TEX1_1/2: lcm, mxl, filters mmag (0 nearest, 1 linear) and mmin, mtba, l, and k in
 * sixteenths. */
static inline uint64_t ps2_gs_make_tex1(int lcm, int mxl, int mmag, int mmin, int mtba, int l,
                                        int k) {
    return ((uint64_t)lcm & 1) | ((uint64_t)mxl & 7) << 2 | ((uint64_t)mmag & 1) << 5 |
           ((uint64_t)mmin & 7) << 6 | ((uint64_t)mtba & 1) << 9 | ((uint64_t)l & 3) << 19 |
           ((uint64_t)k & 0xfff) << 32;
}

/* CLAMP_1/2: wrap modes wms, wmt (0 repeat, 1 clamp, 2 region clamp, 3 region repeat)
 * and the region's bounds in texels. */
static inline uint64_t ps2_gs_make_clamp(int wms, int wmt, int minu, int maxu, int minv, int maxv) {
    return ((uint64_t)wms & 3) | ((uint64_t)wmt & 3) << 2 | ((uint64_t)minu & 0x3ff) << 4 |
           ((uint64_t)maxu & 0x3ff) << 14 | ((uint64_t)minv & 0x3ff) << 24 |
           ((uint64_t)maxv & 0x3ff) << 34;
}

/* FRAME_1/2: frame buffer at page fbp, fbw x 64 pixels wide, mode psm; fbmsk bits kept. */
static inline uint64_t ps2_gs_make_frame(int fbp, int fbw, int psm, uint32_t fbmsk) {
    return ((uint64_t)fbp & 0x1ff) | ((uint64_t)fbw & 0x3f) << 16 | ((uint64_t)psm & 0x3f) << 24 |
           (uint64_t)fbmsk << 32;
}

/* ZBUF_1/2: depth buffer at page zbp in mode psm (PS2_GS_PSMZ*), zmsk 1 = not written. */
static inline uint64_t ps2_gs_make_zbuf(int zbp, int psm, int zmsk) {
    return ((uint64_t)zbp & 0x1ff) | ((uint64_t)psm & 0xf) << 24 | ((uint64_t)zmsk & 1) << 32;
}

/* SCISSOR_1/2: window pixels x0..x1, y0..y1, bounds included. */
static inline uint64_t ps2_gs_make_scissor(int x0, int x1, int y0, int y1) {
    return ((uint64_t)x0 & 0x7ff) | ((uint64_t)x1 & 0x7ff) << 16 | ((uint64_t)y0 & 0x7ff) << 32 |
           ((uint64_t)y1 & 0x7ff) << 48;
}

/* XYOFFSET_1/2: the primitive pixel (x, y) of window pixel (0, 0). */
static inline uint64_t ps2_gs_make_xyoffset(float x, float y) {
    return ps2_gs_sixteenths(x) | ps2_gs_sixteenths(y) << 32;
}

/* BITBLTBUF: source and destination buffers at block bp, bw x 64 pixels wide, mode psm. */
static inline uint64_t ps2_gs_make_bitbltbuf(uint32_t sbp, int sbw, int spsm, uint32_t dbp, int dbw,
                                             int dpsm) {
    return ((uint64_t)sbp & 0x3fff) | ((uint64_t)sbw & 0x3f) << 16 | ((uint64_t)spsm & 0x3f) << 24 |
           ((uint64_t)dbp & 0x3fff) << 32 | ((uint64_t)dbw & 0x3f) << 48 |
           ((uint64_t)dpsm & 0x3f) << 56;
}

/* TRXPOS: source and destination corners in pixels; dir, the order of a local copy. */
static inline uint64_t ps2_gs_make_trxpos(int sx, int sy, int dx, int dy, int dir) {
    return ((uint64_t)sx & 0x7ff) | ((uint64_t)sy & 0x7ff) << 16 | ((uint64_t)dx & 0x7ff) << 32 |
           ((uint64_t)dy & 0x7ff) << 48 | ((uint64_t)dir & 3) << 59;
}

/* TRXREG: w x h pixels. */
static inline uint64_t ps2_gs_make_trxreg(int w, int h) {
    return ((uint64_t)w & 0xfff) | ((uint64_t)h & 0xfff) << 32;
}

/* TRXDIR: 0 host to local memory (starts the transfer), 1 local to host, 2 local copy. */
static inline uint64_t ps2_gs_make_trxdir(int xdir) {
    return (uint64_t)xdir & 3;
}

/* ---------------------------------------------------------------------------------
 * Local memory.
 * ------------------------------------------------------------------------------- */

/* The block (256 bytes: the unit of TBP, CBP and BITBLTBUF) where page `page` (8 KB: the
 * unit of FRAME, ZBUF and ps2_gs_set_dbuff's result) starts. Free local memory starts at
 * ps2_gs_page_block(ps2_gs_set_dbuff(...)). */
static inline uint32_t ps2_gs_page_block(int page) {
    return (uint32_t)page * 32;
}

/* The quadwords ps2_gs_packet_image appends for w x h pixels of `bits` bits each, as a
 * constant expression for sizing static storage (ps2_gs_image_qwords takes the mode):
 * the transfer set-up (5), the data in IMAGE tags of at most 32767 qw, TEXFLUSH (2). */
#define PS2_GS_IMAGE_DATA_QWORDS(bits, w, h) (((w) * (h) * (bits) + 127) / 128)
#define PS2_GS_IMAGE_QWORDS(bits, w, h)                                                            \
    (7 + (PS2_GS_IMAGE_DATA_QWORDS(bits, w, h) + 32766) / 32767 +                                  \
     PS2_GS_IMAGE_DATA_QWORDS(bits, w, h))

/* ---------------------------------------------------------------------------------
 * Packets.
 * ------------------------------------------------------------------------------- */

typedef struct {
    uint64_t *qw;  /* the caller's storage, two words a quadword */
    unsigned size; /* its length, qw */
    unsigned len;  /* qw written */
    unsigned open; /* qw of the open A+D tag; size when none is open */
    unsigned last; /* qw of the last tag written; size when none */
    int overflow;  /* 1 once something did not fit (or the storage was unusable) */
} ps2_gs_packet;

/* Attaches qwords quadwords of 16-byte aligned storage and empties the packet. 0, or -1
 * (and the packet overflowed) for storage that is not aligned or has no room. */
int ps2_gs_packet_init(ps2_gs_packet *p, void *storage, unsigned qwords);
/* Empties the packet for building it again; the storage stays. */
void ps2_gs_packet_clear(ps2_gs_packet *p);
/* Opens a tag of A+D writes after what the packet holds (closing one still open).
 * 0, or -1 when no room is left. */
int ps2_gs_packet_begin(ps2_gs_packet *p);
/* Appends one write of value to general register addr under the open tag (opened here
 * when none is). 0, or -1 when no room is left. */
int ps2_gs_packet_ad(ps2_gs_packet *p, int addr, uint64_t value);
/* Closes the open tag; the last tag of a packet ends the transfer (EOP). The packet's
 * length in qw, or -1 when it overflowed. */
int ps2_gs_packet_end(ps2_gs_packet *p);
/* Appends an upload of w x h pixels of mode psm from pixels (rows of w, top first, packed
 * as the mode stores them) to (x, y) of the buffer at block dbp, dbw x 64 pixels wide:
 * the transfer registers, the data in IMAGE tags of at most 32767 qw, then TEXFLUSH.
 * Nothing is appended (-1) when it does not fit or psm is not a storage mode. */
int ps2_gs_packet_image(ps2_gs_packet *p, const void *pixels, uint32_t dbp, int dbw, int psm, int x,
                        int y, int w, int h);
/* The quadwords ps2_gs_packet_image appends for w x h pixels of mode psm (what storage a
 * caller needs for it); 0 when psm is not a storage mode or w or h is below 1. */
unsigned ps2_gs_image_qwords(int psm, int w, int h);
/* Appends the upload of a colour lookup table of count 16 or 256 entries, given in natural
 * order (entry i is the colour of index i), to block cbp as PS2_GS_CSM1 reads it: a
 * rectangle of 8 x 2 or 16 x 16 pixels of mode cpsm, the 256-entry table with bits 3 and 4
 * of each entry's number swapped; then TEXFLUSH. Entries are uint32_t for PS2_GS_PSMCT32
 * (R in the low byte, A in the high one, 0x80 opaque) and uint16_t for PS2_GS_PSMCT16 and
 * PS2_GS_PSMCT16S. It takes ps2_gs_image_qwords(cpsm, 8, 2) or (cpsm, 16, 16). 0, or -1
 * with nothing appended for another count or mode, or when it does not fit. A PS2_GS_CSM2
 * table is a line of count entries in natural order: ps2_gs_packet_image of count x 1. */
int ps2_gs_packet_clut(ps2_gs_packet *p, const void *colours, int count, int cpsm, uint32_t cbp);
/* Closes an open tag and starts the transfer of the whole packet on the graphics device
 * opened by ps2_gs_open, without waiting; the storage must stay unchanged until the
 * transfer has ended. 0, or -1: an empty or overflowed packet is not sent (perror line
 * "ps2_gs_packet_send"), and a refused transfer is reported by the DMA module. */
int ps2_gs_packet_send(ps2_gs_packet *p);

#ifdef __cplusplus
}
#endif

#endif /* PS2GS_PACKET_H */
