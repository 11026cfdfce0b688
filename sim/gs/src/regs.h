// The GS's registers by address, named as the hardware manual names them: the general
// registers (written through the GIF) and the privileged ones by the driver's number.
// Each list below is the one place a register's name and address are written; the enums
// and the name tables are made from it, and the handler table, the decoder, the snapshot
// and the scan-out index registers through the enums.
#pragma once

#include <array>
#include <cstdint>

// X(NAME, address) for every general register.
#define GS_GENERAL_REGISTERS(X)                                                                    \
    X(PRIM, 0x00)                                                                                  \
    X(RGBAQ, 0x01)                                                                                 \
    X(ST, 0x02)                                                                                    \
    X(UV, 0x03)                                                                                    \
    X(XYZF2, 0x04)                                                                                 \
    X(XYZ2, 0x05)                                                                                  \
    X(TEX0_1, 0x06)                                                                                \
    X(TEX0_2, 0x07)                                                                                \
    X(CLAMP_1, 0x08)                                                                               \
    X(CLAMP_2, 0x09)                                                                               \
    X(FOG, 0x0A)                                                                                   \
    X(XYZF3, 0x0C)                                                                                 \
    X(XYZ3, 0x0D)                                                                                  \
    X(TEX1_1, 0x14)                                                                                \
    X(TEX1_2, 0x15)                                                                                \
    X(TEX2_1, 0x16)                                                                                \
    X(TEX2_2, 0x17)                                                                                \
    X(XYOFFSET_1, 0x18)                                                                            \
    X(XYOFFSET_2, 0x19)                                                                            \
    X(PRMODECONT, 0x1A)                                                                            \
    X(PRMODE, 0x1B)                                                                                \
    X(TEXCLUT, 0x1C)                                                                               \
    X(SCANMSK, 0x22)                                                                               \
    X(MIPTBP1_1, 0x34)                                                                             \
    X(MIPTBP1_2, 0x35)                                                                             \
    X(MIPTBP2_1, 0x36)                                                                             \
    X(MIPTBP2_2, 0x37)                                                                             \
    X(TEXA, 0x3B)                                                                                  \
    X(FOGCOL, 0x3D)                                                                                \
    X(TEXFLUSH, 0x3F)                                                                              \
    X(SCISSOR_1, 0x40)                                                                             \
    X(SCISSOR_2, 0x41)                                                                             \
    X(ALPHA_1, 0x42)                                                                               \
    X(ALPHA_2, 0x43)                                                                               \
    X(DIMX, 0x44)                                                                                  \
    X(DTHE, 0x45)                                                                                  \
    X(COLCLAMP, 0x46)                                                                              \
    X(TEST_1, 0x47)                                                                                \
    X(TEST_2, 0x48)                                                                                \
    X(PABE, 0x49)                                                                                  \
    X(FBA_1, 0x4A)                                                                                 \
    X(FBA_2, 0x4B)                                                                                 \
    X(FRAME_1, 0x4C)                                                                               \
    X(FRAME_2, 0x4D)                                                                               \
    X(ZBUF_1, 0x4E)                                                                                \
    X(ZBUF_2, 0x4F)                                                                                \
    X(BITBLTBUF, 0x50)                                                                             \
    X(TRXPOS, 0x51)                                                                                \
    X(TRXREG, 0x52)                                                                                \
    X(TRXDIR, 0x53)                                                                                \
    X(HWREG, 0x54)                                                                                 \
    X(SIGNAL, 0x60)                                                                                \
    X(FINISH, 0x61)                                                                                \
    X(LABEL, 0x62)

// X(NAME, driver number) for every privileged register.
#define GS_PRIVILEGED_REGISTERS(X)                                                                 \
    X(PMODE, 0x00)                                                                                 \
    X(SMODE1, 0x01)                                                                                \
    X(SMODE2, 0x02)                                                                                \
    X(SRFSH, 0x03)                                                                                 \
    X(SYNCH1, 0x04)                                                                                \
    X(SYNCH2, 0x05)                                                                                \
    X(SYNCV, 0x06)                                                                                 \
    X(DISPFB1, 0x07)                                                                               \
    X(DISPLAY1, 0x08)                                                                              \
    X(DISPFB2, 0x09)                                                                               \
    X(DISPLAY2, 0x0A)                                                                              \
    X(EXTBUF, 0x0B)                                                                                \
    X(EXTDATA, 0x0C)                                                                               \
    X(EXTWRITE, 0x0D)                                                                              \
    X(BGCOLOR, 0x0E)                                                                               \
    X(CSR, 0x40)                                                                                   \
    X(IMR, 0x41)                                                                                   \
    X(BUSDIR, 0x44)                                                                                \
    X(SIGLBLID, 0x48)

namespace ps2sim::gs {

// Each X(NAME, addr) expands to "NAME = addr," so every enumerator's value is its listed address
// and the unlisted addresses (0x0B, 0x0E to 0x13 and others) are gaps with no enumerator. The
// trailing comma left after the last entry is allowed in an enum.
#define GS_REGISTER_ENUMERATOR(name, addr) name = addr,
// General registers; a context's second register is the first + 1 (FRAME_1 + ctx).
enum Reg : uint8_t { GS_GENERAL_REGISTERS(GS_REGISTER_ENUMERATOR) };
// Privileged registers by the driver's number.
enum Priv : uint8_t { GS_PRIVILEGED_REGISTERS(GS_REGISTER_ENUMERATOR) };
#undef GS_REGISTER_ENUMERATOR

// Covers every value an 8-bit address can take, so the masked index in reg_name always lands
// inside kRegNames; the highest listed address, LABEL at 0x62, uses well under half of it.
inline constexpr int kRegCount = 256;                 // addresses of general registers
// SIGLBLID is 0x48, so this is 73 entries. The numbers between 0x0F and 0x3F, and 0x42, 0x43 and
// 0x45 to 0x47, get table slots that hold nullptr.
inline constexpr int kPrivCount = Priv::SIGLBLID + 1; // driver numbers the state keeps

namespace detail {
// Starts from a value-initialised array, so every slot is nullptr, then calls list with a callback
// that stores each name at its address. Because it is constexpr, the tables below are built at
// compile time. If two entries ever shared an address, the later one in the list would overwrite
// the earlier one.
template <int N, class List> constexpr std::array<const char *, N> name_table(List list) {
    std::array<const char *, N> t{};
    list([&t](int addr, const char *name) { t[addr] = name; });
    return t;
}
// Turns each X(NAME, addr) into a call add(addr, "NAME"). The stringising gives the name exactly
// as it is spelled in the list, so the enum and the name table cannot drift apart.
#define GS_REGISTER_NAME(name, addr) add(addr, #name);
// The generic lambda receives name_table's callback as add and makes one call per general
// register. For example, slot 0x4C holds "FRAME_1" and slot 0x0B stays nullptr.
inline constexpr auto kRegNames =
    name_table<kRegCount>([](auto add) { GS_GENERAL_REGISTERS(GS_REGISTER_NAME) });
// Same construction sized by kPrivCount, so slot 0x40 holds "CSR" and slot 0x48 holds "SIGLBLID".
inline constexpr auto kPrivNames =
    name_table<kPrivCount>([](auto add) { GS_PRIVILEGED_REGISTERS(GS_REGISTER_NAME) });
#undef GS_REGISTER_NAME
} // namespace detail

// The register's name; nullptr for an address (driver number) without a register.
constexpr const char *reg_name(int addr) {
    // The mask maps any int into 0..255 instead of range-checking it. 0x14C reads slot 0x4C
    // ("FRAME_1"), and -1 reads slot 255 (nullptr).
    return detail::kRegNames[addr & 0xFF];
}
// Unlike reg_name, this does not mask the number; anything outside the table is rejected instead.
constexpr const char *priv_name(int reg) {
    // A negative number, or one at 73 or above, gives nullptr without indexing the table; numbers
    // in range without a register also give nullptr from their empty slot.
    return reg >= 0 && reg < kPrivCount ? detail::kPrivNames[reg] : nullptr;
}
// Privileged registers a write stores as it is (CSR's writes act instead).
constexpr bool stored_priv(int reg) {
    // True for every named driver number except CSR. For example, IMR (0x41) gives true, CSR
    // (0x40) gives false, and the unnamed 0x20 gives false.
    return priv_name(reg) != nullptr && reg != Priv::CSR;
}

} // namespace ps2sim::gs
