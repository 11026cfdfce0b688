// Every point the hardware notes leave open, decided here and nowhere else. Each choice
// names the behaviour picked and why; the code reads the constant where there is a
// switch, and follows the text where the other way was never built.
// tests/sim/gs_raster_test.cpp, gs_state_test.cpp and gs_scanout_test.cpp check each one.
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
inline constexpr bool kSignalStalls = false;

// Read-circuit merge: out = (C1 * a + C2 * (255 - a) + 127) / 255 per channel, with
// a = ALP (MMOD 1) or min(2 * A1, 255) (MMOD 0): exact rounding of the 0..255 ratio.
inline constexpr int kMergeScale = 255;

// Progressive modes hold CSR.FIELD at 1; interlaced modes toggle it at every blank.
inline constexpr bool kProgressiveField = true;

// Local memory survives every reset (the hardware leaves most of it corrupted; a
// simulator keeps it, so a reset shows the same picture on every run).
inline constexpr bool kResetKeepsMemory = true;

// With both read circuits off the frame is black, of the size the enabled-or-not
// DISPLAY2 (or DISPLAY1) describes; with neither described it is empty.
inline constexpr bool kOutputOffIsBlack = true;

// A packet whose tags run past its end is executed up to its last quadword and refused;
// data after the tag marked EOP is not executed and the packet is refused.
inline constexpr bool kTrailingDataRefused = true;

// IMR is kept and readable, but every event is reported to the kernel, whose event
// device applies its own masks.
inline constexpr bool kImrFiltersEvents = false;

} // namespace ps2sim::gs::choice
