/* ps2gs_ioctl.h - the driver interface of the console kernel's graphics device /dev/ps2gs
 * and event device /dev/ps2event: request codes and argument records. Codes are those of
 * the console's kernel (MIPS ioctl numbering, type 0xEE) on every host.
 *
 * ps2gs.h includes it for programs; the kernel seam and the virtual console, which lie
 * below the graphics library, include it alone.
 */
#ifndef PS2GS_IOCTL_H
#define PS2GS_IOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ENABLEEVENT 0x2000EE00u        /* int mask: record events of the mask from now on */
#define CLEAREVENT 0x2000EE01u         /* int mask: forget recorded events of the mask */
#define WAITEVENT 0x2000EE02u          /* int mask: wait until an event of the mask is recorded */
#define PS2IOC_SPLIST 0x8008EE12u      /* ps2_plist in: start the transfer of up to 32 packets */
#define PS2IOC_WAITDMA 0x2000EE13u     /* int: wait until started transfers have ended */
#define PS2IOC_RESETGS 0x2000EE21u     /* int: PS2_GSRESET_FULL or PS2_GSRESET_PARTIAL */
#define PS2IOC_SGSSREG 0x8010EE24u     /* ps2_gssreg in: write a privileged register */
#define PS2IOC_GGSSREG 0xC010EE25u     /* ps2_gssreg in/out: read a privileged register */
#define PS2IOC_SSCREENINFO 0x8018EE29u /* ps2_screeninfo in: restore the screen set-up */
#define PS2IOC_GSCREENINFO 0x4018EE2Au /* ps2_screeninfo out: the screen set-up */
#define PS2IOC_SCRTMODE 0x8008EE2Bu    /* ps2_crtmode in: set the video mode */
#define PS2IOC_SDISPLAY 0x8014EE2Du    /* ps2_display in: set the displayed area */
#define PS2IOC_SPMODE 0x8014EE31u      /* ps2_pmode in: new output settings */
#define PS2IOC_GPMODE 0x4014EE32u      /* ps2_pmode out: current output settings */

#define PS2_GSRESET_PARTIAL 1
#define PS2_GSRESET_FULL 2

/* Event mask bits. */
#define PS2_GSEVENT_VBSTART 0x001 /* start of vertical blanking */
#define PS2_GSEVENT_FINISH 0x200  /* drawing finished (FINISH register) */

/* Privileged register numbers of the driver. */
#define PS2_GSSREG_PMODE 0x00
#define PS2_GSSREG_SMODE1 0x01
#define PS2_GSSREG_SMODE2 0x02
#define PS2_GSSREG_SRFSH 0x03
#define PS2_GSSREG_SYNCH1 0x04
#define PS2_GSSREG_SYNCH2 0x05
#define PS2_GSSREG_SYNCV 0x06
#define PS2_GSSREG_DISPFB1 0x07
#define PS2_GSSREG_DISPLAY1 0x08
#define PS2_GSSREG_DISPFB2 0x09
#define PS2_GSSREG_DISPLAY2 0x0a
#define PS2_GSSREG_EXTBUF 0x0b
#define PS2_GSSREG_EXTDATA 0x0c
#define PS2_GSSREG_EXTWRITE 0x0d
#define PS2_GSSREG_BGCOLOR 0x0e
#define PS2_GSSREG_CSR 0x40
#define PS2_GSSREG_IMR 0x41
#define PS2_GSSREG_BUSDIR 0x44
#define PS2_GSSREG_SIGLBLID 0x48

typedef struct {
    void *ptr;        /* packet data, 16-byte aligned */
    unsigned int len; /* bytes, a multiple of 16 */
} ps2_packet;

typedef struct {
    int num;            /* number of packets, 0 to 32 */
    ps2_packet *packet; /* array of num packets */
} ps2_plist;

typedef struct {
    uint64_t val; /* register value */
    int reg;      /* privileged register number (PS2_GSSREG_*) */
    int pad;
} ps2_gssreg;

typedef struct {
    int mode, res, w, h, fbp, psm; /* the console's screen set-up; opaque */
} ps2_screeninfo;

typedef struct {
    int mode; /* output family */
    int res;  /* resolution and refresh, or interlace and field/frame mode */
} ps2_crtmode;

typedef struct {
    int ch;     /* read circuit, 0-based */
    int w, h;   /* pixels */
    int dx, dy; /* position */
} ps2_display;

typedef struct {
    int sw; /* 0 output off; 2 read circuit 2 on */
    int mmod, amod, slbg, alp;
} ps2_pmode;

#ifdef __cplusplus
}
#endif

#endif /* PS2GS_IOCTL_H */
