/* ps2gs.h - graphics library for the GS of the PS2 running Linux.
 *
 * The library drives the GS through the kernel's graphics device /dev/ps2gs and
 * event device /dev/ps2event. Programs build packets (a GIF tag and A+D register
 * writes) in their own 16-byte aligned storage; the library fills the records in place
 * and hands them to the driver without copying.
 *
 * Units: a quadword (qw) is 16 bytes; graphics memory is counted in pages of 2048
 * 32-bit words (8 KB); buffer widths in units of 64 pixels; primitive coordinates in
 * sixteenths of a pixel, with the screen centre at (2048, 2048) pixels.
 * Results: 0 (or a descriptor, or a count) on success, -1 on failure. A failed driver
 * request prints one perror line naming the operation and the failing step; a refused
 * argument prints nothing (ps2_gs_reset's combinations).
 */
#ifndef PS2GS_H
#define PS2GS_H

#include <stdint.h>

#include "ps2gs_ioctl.h" /* the driver's requests and records */

#ifdef __cplusplus
extern "C" {
#endif

#define PS2_QWALIGN __attribute__((aligned(16)))

/* ---------------------------------------------------------------------------------
 * Register and packet formats. Records are bit fields over one 64-bit word, fields
 * named after the hardware; padNN fields are reserved and always zero.
 * ------------------------------------------------------------------------------- */

typedef uint64_t ps2_gsreg_addr; /* address half of an A+D pair */

/* GIF tag: heads every packet; NLOOP x NREG data quadwords follow it (NREG 0 = 16). */
typedef struct {
    uint64_t NLOOP : 15; /* loops over the register list */
    uint64_t EOP : 1;    /* last tag of the transfer */
    uint64_t pad : 30;
    uint64_t PRE : 1; /* write PRIM before the data */
    uint64_t PRIM : 11;
    uint64_t FLG : 2;  /* 0 packed, 1 reglist, 2 image */
    uint64_t NREG : 4; /* register descriptors per loop; 0 = 16 */
    uint64_t REGS0 : 4;
    uint64_t REGS1 : 4;
    uint64_t REGS2 : 4;
    uint64_t REGS3 : 4;
    uint64_t REGS4 : 4;
    uint64_t REGS5 : 4;
    uint64_t REGS6 : 4;
    uint64_t REGS7 : 4;
    uint64_t REGS8 : 4;
    uint64_t REGS9 : 4;
    uint64_t REGS10 : 4;
    uint64_t REGS11 : 4;
    uint64_t REGS12 : 4;
    uint64_t REGS13 : 4;
    uint64_t REGS14 : 4;
    uint64_t REGS15 : 4;
} PS2_QWALIGN ps2_giftag;

#define PS2_GIFTAG_FLG_PACKED 0
#define PS2_GIFTAG_FLG_REGLIST 1
#define PS2_GIFTAG_FLG_IMAGE 2
#define PS2_GIFTAG_REGS_AD 0xE /* descriptor of an A+D pair */

/* General register addresses. */
#define PS2_GS_PRIM 0x00
#define PS2_GS_RGBAQ 0x01
#define PS2_GS_ST 0x02
#define PS2_GS_UV 0x03
#define PS2_GS_XYZF2 0x04
#define PS2_GS_XYZ2 0x05
#define PS2_GS_FOG 0x0a
#define PS2_GS_XYZF3 0x0c
#define PS2_GS_XYZ3 0x0d
#define PS2_GS_XYOFFSET_1 0x18
#define PS2_GS_XYOFFSET_2 0x19
#define PS2_GS_PRMODECONT 0x1a
#define PS2_GS_PRMODE 0x1b
#define PS2_GS_SCISSOR_1 0x40
#define PS2_GS_SCISSOR_2 0x41
#define PS2_GS_ALPHA_1 0x42
#define PS2_GS_ALPHA_2 0x43
#define PS2_GS_DIMX 0x44
#define PS2_GS_DTHE 0x45
#define PS2_GS_COLCLAMP 0x46
#define PS2_GS_TEST_1 0x47
#define PS2_GS_TEST_2 0x48
#define PS2_GS_PABE 0x49
#define PS2_GS_FBA_1 0x4a
#define PS2_GS_FBA_2 0x4b
#define PS2_GS_FRAME_1 0x4c
#define PS2_GS_FRAME_2 0x4d
#define PS2_GS_ZBUF_1 0x4e
#define PS2_GS_ZBUF_2 0x4f
#define PS2_GS_BITBLTBUF 0x50
#define PS2_GS_TRXPOS 0x51
#define PS2_GS_TRXREG 0x52
#define PS2_GS_TRXDIR 0x53
#define PS2_GS_HWREG 0x54
#define PS2_GS_SIGNAL 0x60
#define PS2_GS_FINISH 0x61
#define PS2_GS_LABEL 0x62

/* Pixel storage modes. Bit 1 set means 16 bits per pixel (64 x 64-pixel pages). */
#define PS2_GS_PSMCT32 0x00
#define PS2_GS_PSMCT24 0x01
#define PS2_GS_PSMCT16 0x02
#define PS2_GS_PSMCT16S 0x0a
#define PS2_GS_PSMZ32 0x30
#define PS2_GS_PSMZ24 0x31
#define PS2_GS_PSMZ16 0x32
#define PS2_GS_PSMZ16S 0x3a

/* Depth test methods (ZTST). */
#define PS2_GS_ZNEVER 0
#define PS2_GS_ZALWAYS 1
#define PS2_GS_ZGEQUAL 2
#define PS2_GS_ZGREATER 3

/* Primitive types (PRIM). */
#define PS2_GS_PRIM_POINT 0
#define PS2_GS_PRIM_LINE 1
#define PS2_GS_PRIM_LINESTRIP 2
#define PS2_GS_PRIM_TRI 3
#define PS2_GS_PRIM_TRISTRIP 4
#define PS2_GS_PRIM_TRIFAN 5
#define PS2_GS_PRIM_SPRITE 6

typedef struct {
    uint64_t FBP : 9; /* page of the frame buffer */
    uint64_t pad09 : 7;
    uint64_t FBW : 6; /* width / 64 */
    uint64_t pad22 : 2;
    uint64_t PSM : 6;
    uint64_t pad30 : 2;
    uint64_t FBMSK : 32; /* bits not written */
} ps2_gsreg_frame;

typedef struct {
    uint64_t ZBP : 9; /* page of the depth buffer */
    uint64_t pad09 : 15;
    uint64_t PSM : 4; /* low 4 bits of the depth mode */
    uint64_t pad28 : 4;
    uint64_t ZMSK : 1; /* 1 = depth not written */
    uint64_t pad33 : 31;
} ps2_gsreg_zbuf;

typedef struct {
    uint64_t OFX : 16; /* primitive x (pixels x 16) of window column 0 */
    uint64_t pad16 : 16;
    uint64_t OFY : 16; /* primitive y (pixels x 16) of window row 0 */
    uint64_t pad48 : 16;
} ps2_gsreg_xyoffset;

typedef struct { /* window pixels, bounds inclusive */
    uint64_t SCAX0 : 11;
    uint64_t pad11 : 5;
    uint64_t SCAX1 : 11;
    uint64_t pad27 : 5;
    uint64_t SCAY0 : 11;
    uint64_t pad43 : 5;
    uint64_t SCAY1 : 11;
    uint64_t pad59 : 5;
} ps2_gsreg_scissor;

typedef struct {
    uint64_t AC : 1; /* 1 = attributes from PRIM */
    uint64_t pad01 : 63;
} ps2_gsreg_prmodecont;

typedef struct {
    uint64_t CLAMP : 1; /* 1 = clamp colours to 0-255 */
    uint64_t pad01 : 63;
} ps2_gsreg_colclamp;

typedef struct {
    uint64_t DTHE : 1; /* 1 = dithering on */
    uint64_t pad01 : 63;
} ps2_gsreg_dthe;

typedef struct {
    uint64_t ATE : 1;
    uint64_t ATST : 3;
    uint64_t AREF : 8;
    uint64_t AFAIL : 2;
    uint64_t DATE : 1;
    uint64_t DATM : 1;
    uint64_t ZTE : 1;  /* depth test enable */
    uint64_t ZTST : 2; /* PS2_GS_Z* */
    uint64_t pad19 : 45;
} ps2_gsreg_test;

typedef struct {
    uint64_t PRIM : 3; /* PS2_GS_PRIM_* */
    uint64_t IIP : 1;  /* Gouraud shading */
    uint64_t TME : 1;
    uint64_t FGE : 1;
    uint64_t ABE : 1;
    uint64_t AA1 : 1; /* antialiasing */
    uint64_t FST : 1;
    uint64_t CTXT : 1;
    uint64_t FIX : 1;
    uint64_t pad11 : 53;
} ps2_gsreg_prim;

typedef struct {
    uint64_t R : 8;
    uint64_t G : 8;
    uint64_t B : 8;
    uint64_t A : 8;
    uint64_t Q : 32; /* single-precision float bits */
} ps2_gsreg_rgbaq;

typedef struct {
    uint64_t X : 16; /* primitive coordinates, pixels x 16 */
    uint64_t Y : 16;
    uint64_t Z : 32;
} ps2_gsreg_xyz;

typedef struct {
    uint64_t X : 16;
    uint64_t Y : 16;
    uint64_t Z : 24;
    uint64_t F : 8; /* fog coefficient */
} ps2_gsreg_xyzf;

typedef struct {
    uint64_t pad00; /* value ignored */
} ps2_gsreg_finish;

/* Privileged registers, written and read through the driver (PS2_GSSREG_* numbers). */
typedef struct { /* the frame buffer a read circuit shows */
    uint64_t FBP : 9;
    uint64_t FBW : 6;
    uint64_t PSM : 5;
    uint64_t pad20 : 12;
    uint64_t DBX : 11;
    uint64_t DBY : 11;
    uint64_t pad54 : 10;
} ps2_gssreg_dispfb;

typedef struct {
    uint64_t R : 8;
    uint64_t G : 8;
    uint64_t B : 8;
    uint64_t pad24 : 40;
} ps2_gssreg_bgcolor;

typedef struct {
    uint64_t SIGNAL : 1;
    uint64_t FINISH : 1;
    uint64_t HSINT : 1;
    uint64_t VSINT : 1;
    uint64_t reserved04 : 3;
    uint64_t pad07 : 1;
    uint64_t FLUSH : 1;
    uint64_t RESET : 1;
    uint64_t pad10 : 2;
    uint64_t NFIELD : 1;
    uint64_t FIELD : 1; /* field being displayed */
    uint64_t FIFO : 2;
    uint64_t REV : 8; /* GS revision */
    uint64_t ID : 8;
    uint64_t pad32 : 32;
} ps2_gssreg_csr;

/* ---------------------------------------------------------------------------------
 * Environment records: ready-to-send A+D pairs, each value followed by its address.
 * ------------------------------------------------------------------------------- */

typedef struct { /* written through privileged registers, not sent as a packet */
    ps2_gssreg_dispfb dispfb;
    ps2_gssreg_bgcolor bgcolor;
} PS2_QWALIGN ps2_gs_dispenv;

typedef struct { /* drawing environment of context 1: 8 A+D pairs */
    ps2_gsreg_frame frame1;
    ps2_gsreg_addr frame1addr;
    ps2_gsreg_zbuf zbuf1;
    ps2_gsreg_addr zbuf1addr;
    ps2_gsreg_xyoffset xyoffset1;
    ps2_gsreg_addr xyoffset1addr;
    ps2_gsreg_scissor scissor1;
    ps2_gsreg_addr scissor1addr;
    ps2_gsreg_prmodecont prmodecont;
    ps2_gsreg_addr prmodecontaddr;
    ps2_gsreg_colclamp colclamp;
    ps2_gsreg_addr colclampaddr;
    ps2_gsreg_dthe dthe;
    ps2_gsreg_addr dtheaddr;
    ps2_gsreg_test test1;
    ps2_gsreg_addr test1addr;
} PS2_QWALIGN ps2_gs_drawenv1;

typedef struct { /* clear body: 6 A+D pairs drawing one sprite */
    ps2_gsreg_test testa;
    ps2_gsreg_addr testaaddr;
    ps2_gsreg_prim prim;
    ps2_gsreg_addr primaddr;
    ps2_gsreg_rgbaq rgbaq;
    ps2_gsreg_addr rgbaqaddr;
    ps2_gsreg_xyz xyz2a;
    ps2_gsreg_addr xyz2aaddr;
    ps2_gsreg_xyz xyz2b;
    ps2_gsreg_addr xyz2baddr;
    ps2_gsreg_test testb;
    ps2_gsreg_addr testbaddr;
} PS2_QWALIGN ps2_gs_clear;

typedef struct { /* complete 2-qw packet: tag and a FINISH write */
    ps2_giftag giftag;
    ps2_gsreg_finish finish;
    ps2_gsreg_addr finishaddr;
} PS2_QWALIGN ps2_gs_finish;

typedef struct {            /* double buffer: 32 qw */
    ps2_gs_dispenv disp[2]; /* [0] shows buffer A (page 0), [1] buffer B */
    ps2_giftag giftag0;     /* packet drawing into buffer B */
    ps2_gs_drawenv1 draw0;
    ps2_gs_clear clear0;
    ps2_giftag giftag1; /* packet drawing into buffer A */
    ps2_gs_drawenv1 draw1;
    ps2_gs_clear clear1;
} PS2_QWALIGN ps2_gs_dbuff;

/* ---------------------------------------------------------------------------------
 * Global parameters and device access.
 * ------------------------------------------------------------------------------- */

typedef struct {
    int fd_gs;            /* graphics device; -1 while not open */
    int fd_event;         /* descriptor used for event requests */
    int fd_event_open;    /* 1 when ps2_gs_open opened the event device itself */
    int version;          /* GS revision (CSR.REV), read by the full reset */
    int interlace_mode;   /* inter of the last full reset */
    int out_mode;         /* omode of the last full reset */
    int ff_mode;          /* ffmode of the last full reset */
    int interlace_format; /* 1 for the interlaced output formats */
    int resolution;
    int refresh_rate;
    int width, height;      /* drawing size, pixels */
    int center_x, center_y; /* primitive pixel at the screen centre */
    int offset_x, offset_y; /* primitive pixel of the upper-left corner */
    float pixel_ratio;
} ps2_gs_gparam;

/* Opens /dev/ps2gs and, when fd_event < 0, /dev/ps2event; enables the vertical-blank
 * and finish events. Returns the graphics descriptor, or -1. */
int ps2_gs_open(int fd_event);
/* The library's one parameter record; valid before ps2_gs_open. */
ps2_gs_gparam *ps2_gs_get_gparam(void);
/* Puts the screen centre at primitive pixel (cx, cy) and recomputes the offsets. */
void ps2_gs_set_center(int cx, int cy);
/* Waits for the next vertical blank; returns the field displayed (1 when progressive). */
int ps2_gs_sync_v(int mode);
/* Switches the video output on; negative on failure. */
int ps2_gs_start_display(int start);

/* ps2_gs_reset's arguments by name. A video mode is a row of this table:
 *
 *   omode        resolution          refreshRate              drawing size
 *   PS2_GS_VESA  PS2_GS_640X480      PS2_GS_60HZ, PS2_GS_75HZ 640 x 480
 *                PS2_GS_800X600                               800 x 600
 *                PS2_GS_1024X768                              1024 x 768
 *                PS2_GS_1280X1024                             1280 x 1024
 *   PS2_GS_DTV   PS2_GS_480P         (not read)               720 x 480
 *                PS2_GS_1080I                                 1920 x 1080, interlaced
 *                PS2_GS_720P                                  1024 x 720
 *   PS2_GS_NTSC  (not read)          (not read)               640 x 448, interlaced
 *   PS2_GS_PAL   (not read)          (not read)               640 x 512, interlaced
 *
 * inter and ffmode are not read with PS2_GS_VESA and must be valid with the others;
 * they change the picture of the interlaced rows only: the drawing height is halved unless
 * inter is PS2_GS_INTERLACE and ffmode PS2_GS_FIELD, and with PS2_GS_INTERLACE and
 * PS2_GS_FRAME the halved picture is shown at full height. gparam's width and height
 * say what the reset chose. The 640 x 480 monitor mode at 60 Hz:
 *
 *     ps2_gs_reset(PS2_GS_RESET_VIDEO, PS2_GS_NOINTERLACE, PS2_GS_VESA, PS2_GS_FRAME,
 *                  PS2_GS_640X480, PS2_GS_60HZ);
 */
#define PS2_GS_RESET_VIDEO 0 /* mode: reset and set up the video mode */
#define PS2_GS_RESET_ONLY 1  /* mode: reset the GS; the other arguments are not read */
#define PS2_GS_NOINTERLACE 0 /* inter */
#define PS2_GS_INTERLACE 1
#define PS2_GS_VESA 0  /* omode: computer monitor */
#define PS2_GS_DTV 1   /* omode: digital television */
#define PS2_GS_NTSC 2  /* omode: television, 60 fields a second */
#define PS2_GS_PAL 3   /* omode: television, 50 fields a second */
#define PS2_GS_FIELD 0 /* ffmode */
#define PS2_GS_FRAME 0x10000
#define PS2_GS_640X480 0 /* resolution with PS2_GS_VESA */
#define PS2_GS_800X600 1
#define PS2_GS_1024X768 2
#define PS2_GS_1280X1024 3
#define PS2_GS_480P 0 /* resolution with PS2_GS_DTV */
#define PS2_GS_1080I 1
#define PS2_GS_720P 2
#define PS2_GS_60HZ 0x100 /* refreshRate with PS2_GS_VESA */
#define PS2_GS_75HZ 0x200

/* Resets the GS (mode PS2_GS_RESET_ONLY: returns the reset request's result), or resets
 * it and sets up the video mode of a row above (PS2_GS_RESET_VIDEO); the output stays off
 * until ps2_gs_start_display. Returns 0; -1 with no message and nothing sent for a
 * combination the table lacks; -1 after one perror line when a request fails. */
int ps2_gs_reset(int mode, int inter, int omode, int ffmode, int resolution, int refreshRate);

/* ---------------------------------------------------------------------------------
 * Environments, packets and double buffering. Records live in zero-filled, 16-byte
 * aligned caller storage; set operations fill them, put operations send them.
 * ------------------------------------------------------------------------------- */

/* Display environment showing page 0, w pixels wide, in mode psm, on black. */
void ps2_gs_set_dispenv(ps2_gs_dispenv *disp, int psm, int w);
/* Writes DISPFB2 and BGCOLOR. */
void ps2_gs_put_dispenv(ps2_gs_dispenv *disp);
/* Drawing environment of a w x h buffer at page 0; ztest 0 = no depth test and no
 * depth writes, 1-3 = ZTST with depth writes. Returns 8 (A+D pairs). */
int ps2_gs_set_drawenv(ps2_gs_drawenv1 *draw, int psm, int w, int h, int ztest, int zpsm);
/* Starts the transfer of the packed packet headed by the tag at p (1 + NLOOP x NREG
 * qw); does not wait. Returns 0, or -1. */
int ps2_gs_put_drawenv(ps2_giftag *p);
/* Fills the finish packet. */
void ps2_gs_set_finish(ps2_gs_finish *p);
/* Sends the finish packet and waits until the GS has done everything sent before it. */
void ps2_gs_wait_finish(ps2_gs_finish *p);

/* Prepares both buffers and their packets; clear != 0 makes every swap clear the buffer
 * it draws into. Returns the first page after the buffers in use: free local memory
 * starts there (ps2_gs_page_block of ps2gs_packet.h gives its block, for TBP). */
int ps2_gs_set_dbuff(ps2_gs_dbuff *db, int psm, int w, int h, int ztest, int zpsm, int clear);
/* Shows buffer (id & 1) and sends the packet drawing into the other. 0, or -1. */
int ps2_gs_swap_dbuff(ps2_gs_dbuff *db, int id);
/* Clear body: a w x h sprite at primitive pixel (x, y) in colour r,g,b,a and depth z.
 * Returns 6 (A+D pairs). */
int ps2_gs_set_clear(ps2_gs_clear *cp, int ztest, int x, int y, int w, int h, int r, int g, int b,
                     int a, uint32_t z);
/* Recomputes the offset from the centre and the scissor; halfoff shifts y by half a pixel. */
void ps2_gs_set_half_offset(ps2_gs_drawenv1 *draw, int halfoff);

/* ---------------------------------------------------------------------------------
 * Virtual console manager.
 * ------------------------------------------------------------------------------- */

/* Takes the program's console into graphics mode (finding or allocating it on the first
 * call). 0, or -1 when the graphics device is not open or graphics mode is on. */
int ps2_gs_vc_graphicsmode(void);
/* Back to text mode with the saved settings. 0, or -1 when not in graphics mode. */
int ps2_gs_vc_textmode(void);
/* Brackets a frame: lock waits until the program's console is in front. */
void ps2_gs_vc_lock(void);
void ps2_gs_vc_unlock(void);
/* Process-controlled console switching with acquisition and release callbacks. */
int ps2_gs_vc_enablevcswitch(int (*acqfunc)(void), int (*relfunc)(void));
int ps2_gs_vc_disablevcswitch(void);

#ifdef __cplusplus
}
#endif

#endif /* PS2GS_H */
