// Every point the hardware notes leave open, decided here and nowhere else. Each choice
// names the behaviour picked and why. A constant is a switch the code reads; a choice
// whose other way was never built is a comment, and the code follows it.
// tests/sim/gs_raster_test.cpp, gs_state_test.cpp and gs_scanout_test.cpp check each one;
// the texture choices are checked in gs_texture_test.cpp.
#pragma once

#include <cstdint>

namespace ps2sim::gs::choice {

// Points: a vertex at a fractional position lights pixel (floor(x + 0.5), floor(y + 0.5)),
// the rounding of the hardware-tested software renderer rather than plain truncation.
inline constexpr int kPointRoundBias = 8; // sixteenths added before the floor

// Lines: the major axis runs from round(a0) up to, not including, round(a1), so a line
// strip lights each joint once; the minor coordinate is rounded to the nearest pixel.
inline constexpr bool kLineDrawsLastPixel = false;

// Gouraud colour and Z: interpolated linearly in window space and truncated. Each row
// starts from the value at x = 0 rounded up and adds x steps rounded up, all with 16
// fraction bits: a value is never below the exact one and at most 1/16 above it, so a
// pixel whose exact value is whole (a vertex, a midpoint) gets exactly that value.
inline constexpr int kColourFraction = 16;
inline constexpr int kDepthFraction = 16;

// ZTE = 0: no depth test and no depth write (the reading of the emulators; the hardware
// documents the setting as prohibited).
inline constexpr bool kZteOffWritesDepth = false;

// Destination alpha test on a PSMCT24 frame buffer: the primitive is dropped (a hardware
// test of one emulator), not drawn as if every pixel passed.
inline constexpr bool kDateOnCt24DropsPrimitive = true;

// AA1 with ABE = 1: the coverage replaces the source alpha only where that alpha is
// exactly 0x80; other alphas are kept and blended normally.
inline constexpr bool kAa1WithAbeReplacesOnlyOpaque = true;

// AA1 coverage of an edge pixel: 1 - d, d the distance in pixels from its centre to the
// edge along the edge's minor axis (0 < d <= 1), kept as 16 bits and reduced to alpha
// 0..127 by >> 9.
inline constexpr int kCoverageToAlphaShift = 9;

// AFAIL = RGB_ONLY keeps the frame-buffer alpha and Z only for PSMCT32; elsewhere it
// acts as FB_ONLY.
inline constexpr bool kRgbOnlyOnlyForCt32 = true;

// Register values after a reset: every drawing register 0, as both emulators model it.
// That makes PRMODECONT.AC 0, COLCLAMP 0 (wrap), DIMX all zero and ALPHA_1 0
// (A = B = D = Cs: a blend that returns Cs), so an AA1 triangle drawn before anyone sets
// ALPHA_1 paints its edge pixels in full source colour and stores coverage as alpha.
inline constexpr uint64_t kDrawingRegisterReset = 0;

// A second SIGNAL while CSR.SIGNAL is still set would stall the hardware until the host
// clears it; the model has no host to wait for, so it applies the new ID and goes on.

// Read-circuit merge: out = (C1 * a + C2 * (255 - a) + 127) / 255 per channel, with
// a = ALP (MMOD 1) or min(2 * A1, 255) (MMOD 0): exact rounding of the 0..255 ratio.
inline constexpr int kMergeScale = 255;

// Progressive modes hold CSR.FIELD at 1; interlaced modes toggle it at every blank.
inline constexpr bool kProgressiveField = true;

// Local memory survives every reset (the hardware leaves most of it corrupted; a
// simulator keeps it, so a reset shows the same picture on every run). False clears it
// at a full reset.
inline constexpr bool kResetKeepsMemory = true;

// With both read circuits off the frame is black, of the size the enabled-or-not
// DISPLAY2 (or DISPLAY1) describes; with neither described it is empty.

// A packet whose tags run past its end is executed up to its last quadword and refused;
// data after the tag marked EOP is not executed and the packet is refused.
inline constexpr bool kTrailingDataRefused = true;

// IMR is kept and readable, but every event is reported to the kernel, whose event
// device applies its own masks. True drops the events IMR masks (VSMSK, FINISHMSK).
inline constexpr bool kImrFiltersEvents = false;

// ---- Textures --------------------------------------------------------------------------

// TW or TH above 10: the texture is 1024 texels on that side for wrapping and limits, but
// S/Q and T/Q are scaled by 2^TW and 2^TH as written (what one emulator keeps for a game).
inline constexpr int kTexMaxLog2 = 10;

// Q = 0 or a non-finite S/Q: no replacement of Q at the register. A quotient that is not
// a number samples coordinate 0; an infinite one is held at +-kTexCoordLimit (texture.h)
// and then wrapped or clamped like any other coordinate.

// T8 and T4 buffers span TBW >> 1 pages a row (pages are 128 texels wide): an odd TBW
// loses its half page, TBW = 1 gives a stride of no pages.

// Host-to-local transfers of 4- and 8-bit data take any RRW: texels in transfer order,
// two 4-bit texels a byte (low nibble first); a 4-bit transfer of an odd number of texels
// ignores the high nibble of its last byte.

// CSM2 loads CT32 CLUTs as well as CT16 ones (two of three emulators); false loads
// nothing for a CT32 CLUT under CSM2.
inline constexpr bool kCsm2LoadsCt32 = true;

// CSA on 256-entry CLUTs. CT32: the load fills slots 16 CSA .. 255 from the grid positions
// of those entries, and index i reads slot group min((i >> 4) + CSA, 15) (CSA bit 4
// ignored): the emulators' common rule; false wraps the group, ((i >> 4) + CSA) & 15.
// CT16/CT16S: 256 consecutive slots from 16 CSA, wrapping at the end of the 512-slot
// buffer.
inline constexpr bool kClut32CsaClampsGroup = true;

// S and T keep 24 bits of float (sign, exponent and the top 15 mantissa bits) as the
// hardware's ST inputs do: the low 8 bits of what is written are dropped.
inline constexpr int kStFloatBits = 24;

// Texture coordinates: UV interpolated exactly and floored to 1/16 texel; S, T and Q
// interpolated in double precision, S/Q and T/Q floored to 1/16 texel (4 fraction bits
// everywhere: texture.h's to16 and the >> 4 of the sampler).
//
// Sprites: u = U1 + (x - X1) (U2 - U1) / (X2 - X1), X1 the left corner, evaluated exactly
// and floored, then rounded as the hardware's stepping does (tested on hardware by an
// emulator's authors): where the step (U2 - U1) / (X2 - X1) is not a finite binary
// fraction (X2 - X1 over the common factor with U2 - U1 is no power of two: a scale whose
// size is not a power of two) and U grows with X, a pixel whose exact u falls on a
// sixteenth of a texel samples the sixteenth below; the sprite's first column keeps the
// exact value, and a U running opposite to X rounds up (the exact value). Likewise v with
// Y, for STQ sprites (corners S/Q and T/Q with the second vertex's Q) and for bilinear.
// A 1:1 copy, an integer scale or a power-of-two size stays exact. False evaluates every
// pixel exactly.
inline constexpr bool kSpriteStepRoundsDown = true;

// LOD: LOD <= 0 selects MMAG, LOD > 0 MMIN (with MXL > 0; MXL = 0 always uses MMAG).
// LOD = log2(1 / |Q|) 2^L + K / 16 for LCM = 0 with STQ, K / 16 with LCM = 1 and for every
// UV primitive; floored to 1/16; not finite -> 0. Nearest level = floor(LOD + 0.5);
// between levels, weights in sixteenths. MMIN 6 and 7 (reserved) act as NEAREST.

// Mip level n is 2^(TW - n) x 2^(TH - n) texels but never less than kMinLevelSize on a
// side; bilinear filtering stays on at every size.
inline constexpr int kMinLevelSize = 1;

// Bilinear: taps at u - 0.5, weights the 4-bit fraction; per channel two horizontal
// lerps then one vertical, each a + ((b - a) w >> 4) with an arithmetic shift.

// MTBA: levels 1-3 sized from the width alone (square levels), as the game-tuned emulator
// does; only for TW 5..10 (..9 for the 32-bit swizzled formats) and non-Z formats.

// REGION_REPEAT: the AND mask MINU (MINV) is cut to the texture size, (u & MINU & (W - 1))
// | MAXU; REGION_CLAMP ignores the size. False uses MINU whole.
inline constexpr bool kRegionRepeatMaskCutToSize = true;

// TEXA: a 16-bit texel with bit 15 set takes TA1 even when its RGB is 0; AEM = 1 makes only
// the all-zero texel (and a CT24 texel of RGB 0) transparent. False makes AEM = 1 turn
// every texel of RGB 0 transparent, bit 15 or not.
inline constexpr bool kTa1ForBlackWithBit15 = true;

// Fog: C' = FOGCOL + ((C - FOGCOL) F + 128) >> 8 (round half up), so F = 255 keeps a
// colour of 128 over a fog colour of 128.
inline constexpr int kFogRound = 128;

// No texture cache: every texel is read from local memory when its pixel is drawn, so a
// primitive that samples what it has just drawn sees the new pixels, and a texture read
// during a host-to-local transfer sees the texels transferred so far. TEXFLUSH has
// nothing to flush; a primitive that samples texels transferred since the last one is
// warned about (no-texflush), as the console would draw it from stale texels.

// Z formats as textures use the depth buffer's own layout (block XOR applied inside the
// page, before the base is added).

// A texture storage mode that does not exist: the primitive is not drawn. False draws it
// untextured (with fog where FGE asks).
inline constexpr bool kUnknownTexturePsmDrawsNothing = true;

// Local-to-local transfers copy pixel by pixel in the order DIR gives, also when source
// and destination overlap within a page.

} // namespace ps2sim::gs::choice
