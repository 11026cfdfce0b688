// Register values taken apart by name, for everything that shows them to people: the
// trace, ps2sim dump and the warnings. One decoder, two spellings: text for reading
// ("PRIM: PRIM=TRIANGLE IIP=1 AA1=1"), JSON for tools.
#pragma once

#include <cstdint>
#include <string>

namespace ps2sim {

struct DecodedField {
    const char *name = nullptr;
    uint64_t value = 0;
    const char *label = nullptr; // the value's name where the hardware names values
    bool pixels = false;         // sixteenths of a pixel, shown as pixels
    bool real = false;           // the bits of a float, shown as the float
    bool flag = false;           // one bit; the text leaves it out while 0
};

struct Decoded {
    const char *reg = nullptr; // nullptr: no register has this address
    uint64_t raw = 0;
    int n = 0; // fields; 0 for a register shown as its raw value
    DecodedField f[12];
};

// A general register write (address 0x00-0xFF) or a privileged register write (the
// driver's number: 0x00-0x0E, 0x40 CSR, ...).
Decoded decode_reg(int addr, uint64_t value);
Decoded decode_priv(int reg, uint64_t value);

// "NAME: FIELD=VALUE ...", or "NAME: 0x..." without fields; an address without a
// register shows as "REG_7F: 0x..." (general) or "PRIV_7F: 0x..." (privileged).
std::string decoded_text(const Decoded &d, int addr, bool priv = false);
// {"reg":"NAME","value":"0x...","fields":{"FIELD":number or "LABEL",...}}; every field,
// pixel fields as numbers of pixels.
std::string decoded_json(const Decoded &d, int addr, bool priv = false);

// s as a JSON string, quotes included.
std::string json_quote(const std::string &s);

// Names of the general and privileged registers; nullptr where there is none.
const char *gs_reg_name(int addr);
const char *gs_priv_name(int reg);

} // namespace ps2sim
