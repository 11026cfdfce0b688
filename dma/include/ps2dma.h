/* ps2dma.h - hands packets in the program's memory to the graphics device.
 *
 * Packets are never copied: the memory stays the caller's and must stay unchanged until
 * the transfer has ended (ps2_dma_wait). Lengths are in quadwords of 16 bytes.
 */
#ifndef PS2DMA_H
#define PS2DMA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the transfer of one packet of qwc quadwords at ptr with one PS2IOC_SPLIST
 * request on the graphics descriptor fd; does not wait. Returns 0, or -1 after the
 * perror line "ps2_dma_start". */
int ps2_dma_start_n(int fd, void *ptr, int qwc);
/* Waits (PS2IOC_WAITDMA with n) until the started transfers have ended. Returns the
 * request's result; a negative one after the perror line "ps2_dma_wait". */
int ps2_dma_wait(int fd, int n);

#ifdef __cplusplus
}
#endif

#endif /* PS2DMA_H */
