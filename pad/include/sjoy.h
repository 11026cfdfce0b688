/* sjoy.h - non-blocking reader of the Linux joystick devices /dev/js0 and /dev/js1.
 *
 * Pads are numbered 0 and 1, axes 0 and 1; the functions do not check these numbers.
 * Use: sjoy_open once, then each frame sjoy_poll followed by any number of reads, and
 * sjoy_close at the end. The reads only look at the state the last poll left.
 *
 * The pad word: bit n is joystick button n (0 to 31), with the pad's first two axes
 * OR-ed on as direction bits when beyond +-16384 (strictly):
 *   0x0400 axis 0 < -16384, 0x2000 axis 0 > 16384,
 *   0x1000 axis 1 < -16384, 0x0800 axis 1 > 16384.
 */
#ifndef SJOY_H
#define SJOY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the pad word. */
#define SJOY_BUTTON(n) (1 << (n)) /* joystick button n, 0 to 30 */
#define SJOY_LEFT 0x0400          /* axis 0 below -16384 */
#define SJOY_DOWN 0x0800          /* axis 1 above 16384 */
#define SJOY_UP 0x1000            /* axis 1 below -16384 */
#define SJOY_RIGHT 0x2000         /* axis 0 above 16384 */

/* Opens both pads non-blocking. 0, or -1 after a message; pads opened before stay open. */
int sjoy_open(void);
/* Closes the open pads, keeping their state. 0, or -1 when a close failed (all count as closed). */
int sjoy_close(void);
/* Applies every event queued on the open pads since the last poll; never waits. */
void sjoy_poll(void);
/* Button word of pad joy: bit n set while button n is down. */
int sjoy_get_button(int joy);
/* Last reported position of axis 0 or 1 of pad joy, a 16-bit signed value. */
int sjoy_get_axis(int joy, int axis);
/* Pad word of pad joy: the button word with the four direction bits OR-ed on. */
int sjoy_get_ps2_button(int joy);

#ifdef __cplusplus
}
#endif

#endif /* SJOY_H */
