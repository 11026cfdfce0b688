// The register decoder: names and fields from the tables the model decodes with (general
// registers) or from the privileged registers' own table, and the values the hardware
// manual names (primitive types, storage modes, test methods, transfer directions).
#include "ps2sim/gs_decode.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "fields.h"
#include "gs_state.h"
#include "psm.h"
#include "regs.h"

namespace ps2sim {

namespace {

using gs::Field;

// The fields shown of each privileged register; its name comes from regs.h.
struct PrivInfo {
    gs::Priv reg;
    // The table has room for twelve fields, which is CSR's count and the largest here. Shorter
    // rows leave their trailing entries value-initialised with a null name, and fill stops at the
    // first such entry.
    Field fields[12];
};

// A privileged register missing from this table gets no fields, so decoded_text prints it as a
// single raw hex value after its name.
const PrivInfo kPriv[] = {
    {gs::Priv::PMODE,
     {gs::f::PMODE_EN1, gs::f::PMODE_EN2, gs::f::PMODE_CRTMD, gs::f::PMODE_MMOD, gs::f::PMODE_AMOD,
      gs::f::PMODE_SLBG, gs::f::PMODE_ALP}},
    {gs::Priv::SMODE2, {gs::f::SMODE2_INT, gs::f::SMODE2_FFMD, gs::f::SMODE2_DPMS}},
    {gs::Priv::DISPFB1,
     {gs::f::DISPFB_FBP, gs::f::DISPFB_FBW, gs::f::DISPFB_PSM, gs::f::DISPFB_DBX,
      gs::f::DISPFB_DBY}},
    {gs::Priv::DISPLAY1,
     {gs::f::DISPLAY_DX, gs::f::DISPLAY_DY, gs::f::DISPLAY_MAGH, gs::f::DISPLAY_MAGV,
      gs::f::DISPLAY_DW, gs::f::DISPLAY_DH}},
    {gs::Priv::DISPFB2,
     {gs::f::DISPFB_FBP, gs::f::DISPFB_FBW, gs::f::DISPFB_PSM, gs::f::DISPFB_DBX,
      gs::f::DISPFB_DBY}},
    {gs::Priv::DISPLAY2,
     {gs::f::DISPLAY_DX, gs::f::DISPLAY_DY, gs::f::DISPLAY_MAGH, gs::f::DISPLAY_MAGV,
      gs::f::DISPLAY_DW, gs::f::DISPLAY_DH}},
    {gs::Priv::BGCOLOR, {gs::f::BGCOLOR_R, gs::f::BGCOLOR_G, gs::f::BGCOLOR_B}},
    {gs::Priv::CSR,
     {gs::f::CSR_SIGNAL, gs::f::CSR_FINISH, gs::f::CSR_HSINT, gs::f::CSR_VSINT, gs::f::CSR_EDWINT,
      gs::f::CSR_FLUSH, gs::f::CSR_RESET, gs::f::CSR_NFIELD, gs::f::CSR_FIELD, gs::f::CSR_FIFO,
      gs::f::CSR_REV, gs::f::CSR_ID}},
    {gs::Priv::SIGLBLID, {gs::f::SIGLBLID_SIGID, gs::f::SIGLBLID_LBLID}},
};

// The fields of a privileged register; none for one shown as its raw value.
const Field *priv_fields(int reg) {
    // This is a linear search that returns the first row whose register matches, or null when
    // there is none.
    for (const PrivInfo &p : kPriv)
        if (p.reg == reg) return p.fields;
    return nullptr;
}

const char *psm_name(uint64_t v) {
    // Only values below 64 are looked up. Any other value gets no name and is printed as a number.
    return v < 64 ? gs::psm_short_name(int(v)) : nullptr;
}

bool is(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}
bool starts(const char *a, const char *prefix) {
    // This compares only strlen(prefix) bytes, so "ZBUF_1" and "ZBUF_2" both match "ZBUF", and
    // "XYZ2" and "XYZF3" both match "XYZ".
    return std::strncmp(a, prefix, std::strlen(prefix)) == 0;
}

// The name of a field's value, where the hardware gives one.
const char *label(const char *reg, const char *field, uint64_t v) {
    static constexpr const char *kPrim[] = {"POINT",    "LINE",           "LINE_STRIP",
                                            "TRIANGLE", "TRIANGLE_STRIP", "TRIANGLE_FAN",
                                            "SPRITE",   "RESERVED"};
    static constexpr const char *kZtst[] = {"NEVER", "ALWAYS", "GEQUAL", "GREATER"};
    static constexpr const char *kAtst[] = {"NEVER", "ALWAYS", "LESS",    "LEQUAL",
                                            "EQUAL", "GEQUAL", "GREATER", "NOTEQUAL"};
    static constexpr const char *kXdir[] = {"HOST_TO_LOCAL", "LOCAL_TO_HOST", "LOCAL_TO_LOCAL",
                                            "OFF"};
    // Masking the value with 7 keeps the index inside the eight-entry table, whatever width the
    // field has.
    if (is(reg, "PRIM") && is(field, "PRIM")) return kPrim[v & 7];
    // This rule must come before the general PSM rule. ZBUF's PSM holds only the low bits of a Z
    // storage mode, so OR-ing in 0x30 forms the full mode number before it is named: a field of 1
    // is looked up as 0x31.
    if (starts(reg, "ZBUF") && is(field, "PSM")) return psm_name(0x30 | v);
    if (is(field, "PSM") || is(field, "SPSM") || is(field, "DPSM") || is(field, "CPSM"))
        return psm_name(v);
    // The masks by 3 and 7 match each table's size, so an out-of-range value can never index past
    // the end.
    if (is(field, "ZTST")) return kZtst[v & 3];
    if (is(field, "ATST")) return kAtst[v & 7];
    if (is(field, "XDIR")) return kXdir[v & 3];
    return nullptr;
}

float as_float(uint64_t bits) {
    // Only the low 32 bits hold the single-precision pattern, and memcpy reinterprets them without
    // breaking aliasing rules.
    const uint32_t u = uint32_t(bits);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

bool float_field(const char *reg, const char *field) {
    return (is(reg, "RGBAQ") && is(field, "Q")) ||
           (is(reg, "ST") && (is(field, "S") || is(field, "T")));
}

bool pixel_field(const char *reg, const char *field) {
    // These coordinates are in sixteenths of a pixel, so they are printed through pixels() rather
    // than as integers.
    if (starts(reg, "XYZ")) return is(field, "X") || is(field, "Y");
    if (starts(reg, "XYOFFSET")) return is(field, "OFX") || is(field, "OFY");
    return false;
}

// The fields up to the first without a name.
void fill(Decoded &d, const Field *fields, size_t n, uint64_t v) {
    // The loop stops at n or at the first unnamed field, whichever comes first.
    for (size_t i = 0; i < n && fields[i].name; ++i) {
        const Field &f = fields[i];
        assert(size_t(d.n) < std::size(d.f));
        DecodedField &o = d.f[d.n++];
        o.name = f.name;
        o.value = gs::get(v, f);
        o.label = label(d.reg, f.name, o.value);
        o.pixels = pixel_field(d.reg, f.name);
        o.real = float_field(d.reg, f.name);
        // One-bit fields count as flags. decoded_text leaves out flags that are zero.
        o.flag = f.width == 1;
    }
}

// Sixteenths as pixels: at least one decimal, no trailing zeros after it.
void pixels(char *buf, size_t n, uint64_t sixteenths) {
    // Four decimals are always exact for sixteenths, since 1/16 is 0.0625. Trailing zeros are then
    // trimmed but one decimal is kept: 24 sixteenths gives "1.5000" and then "1.5", while 32 gives
    // "2.0".
    std::snprintf(buf, n, "%.4f", double(sixteenths) / 16.0);
    char *end = buf + std::strlen(buf);
    while (end[-1] == '0' && end[-2] != '.')
        *--end = 0;
}

} // namespace

std::string json_quote(const std::string &s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", unsigned(c));
            o += b;
        } else {
            o += c;
        }
    }
    return o + '"';
}

const char *gs_reg_name(int addr) {
    return gs::reg_name(addr);
}

const char *gs_priv_name(int reg) {
    return gs::priv_name(reg);
}

Decoded decode_reg(int addr, uint64_t value) {
    Decoded d;
    d.raw = value;
    const gs::RegInfo &r = gs::reg_info(addr);
    d.reg = r.name;
    // An unknown address leaves the name null and no fields filled; only the raw value is kept.
    if (d.reg) fill(d, r.fields, std::size(r.fields), value);
    return d;
}

Decoded decode_priv(int reg, uint64_t value) {
    Decoded d;
    d.raw = value;
    d.reg = gs::priv_name(reg);
    // The size is taken from the first row, which is valid because every row has the same
    // twelve-entry array.
    if (const Field *fields = priv_fields(reg)) fill(d, fields, std::size(kPriv[0].fields), value);
    return d;
}

std::string decoded_text(const Decoded &d, int addr, bool priv) {
    char buf[64];
    // An unnamed register is shown as PRIV_ or REG_ followed by the low byte of its address in two
    // hex digits.
    if (!d.reg) {
        std::snprintf(buf, sizeof buf, "%s_%02X: 0x%llx", priv ? "PRIV" : "REG",
                      unsigned(addr) & 0xFF, static_cast<unsigned long long>(d.raw));
        return buf;
    }
    std::string out = d.reg;
    out += ':';
    if (d.n == 0) {
        std::snprintf(buf, sizeof buf, " 0x%llx", static_cast<unsigned long long>(d.raw));
        return out + buf;
    }
    // Flags that are 0 are left out, unless nothing else would show.
    bool any = false;
    // any turns true as soon as some field is not a flag or some flag is set. When every field is
    // a zero flag, all of them are printed, so the line never ends empty after the colon.
    for (int i = 0; i < d.n; ++i)
        any |= !d.f[i].flag || d.f[i].value != 0;
    for (int i = 0; i < d.n; ++i) {
        const DecodedField &f = d.f[i];
        if (any && f.flag && f.value == 0) continue;
        out += ' ';
        out += f.name;
        out += '=';
        if (f.label) {
            out += f.label;
        } else if (f.pixels) {
            pixels(buf, sizeof buf, f.value);
            out += buf;
        } else if (f.real) {
            std::snprintf(buf, sizeof buf, "%g", double(as_float(f.value)));
            out += buf;
        } else {
            // Values above 0xFFFF are printed in hex and smaller ones in decimal.
            std::snprintf(buf, sizeof buf, f.value > 0xFFFF ? "0x%llx" : "%llu",
                          static_cast<unsigned long long>(f.value));
            out += buf;
        }
    }
    return out;
}

std::string decoded_json(const Decoded &d, int addr, bool priv) {
    char buf[64];
    std::string out = "{\"reg\":\"";
    if (d.reg) {
        out += d.reg;
    } else {
        std::snprintf(buf, sizeof buf, "%s_%02X", priv ? "PRIV" : "REG", unsigned(addr) & 0xFF);
        out += buf;
    }
    // The raw value goes out as a quoted hex string. In JSON, unlike the text form, every field is
    // listed, including zero flags, and plain numbers are always decimal.
    std::snprintf(buf, sizeof buf, "\",\"value\":\"0x%llx\",\"fields\":{",
                  static_cast<unsigned long long>(d.raw));
    out += buf;
    for (int i = 0; i < d.n; ++i) {
        const DecodedField &f = d.f[i];
        if (i) out += ',';
        out += '"';
        out += f.name;
        out += "\":";
        if (f.label) {
            out += '"';
            out += f.label;
            out += '"';
        } else if (f.pixels) {
            pixels(buf, sizeof buf, f.value);
            out += buf;
        } else if (f.real) {
            // %.9g is enough digits to reproduce any float. Infinities and NaN become null because
            // JSON has no literal for them.
            std::snprintf(buf, sizeof buf, "%.9g", double(as_float(f.value)));
            out += std::isfinite(as_float(f.value)) ? buf : "null";
        } else {
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(f.value));
            out += buf;
        }
    }
    // The two braces close the fields object and then the outer object.
    return out + "}}";
}

} // namespace ps2sim
