#include "ps2sim/plain_text.h"

namespace ps2sim {

namespace {

// Whether c may follow lead as the second byte of a UTF-8 character: no overlong forms,
// no surrogates, nothing past U+10FFFF.
bool second_byte_ok(unsigned char lead, unsigned char c) {
    switch (lead) {
    case 0xE0:
        return c >= 0xA0 && c <= 0xBF;
    case 0xED:
        return c >= 0x80 && c <= 0x9F;
    case 0xF0:
        return c >= 0x90 && c <= 0xBF;
    case 0xF4:
        return c >= 0x80 && c <= 0x8F;
    default:
        return c >= 0x80 && c <= 0xBF;
    }
}

} // namespace

// Bytes are read as UTF-8 characters where they form one, else one by one, as a terminal
// of either kind would: U+0080-U+009F, and the bytes 0x80-0x9F outside a character, are
// C1 controls (CSI, OSC and the other string introducers, ST), removed like their ESC
// forms. The continuation bytes of a whole character pass with it.
void PlainText::feed(const char *p, size_t n, std::string &out) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (u8need_) {
            const bool ok = (c & 0xC0) == 0x80 &&
                            (u8n_ > 1 || second_byte_ok(static_cast<unsigned char>(u8_[0]), c));
            if (ok) {
                u8_[u8n_++] = char(c);
                if (u8n_ == u8need_) {
                    const unsigned char b0 = static_cast<unsigned char>(u8_[0]);
                    uint32_t cp = b0 & (0xFF >> (u8need_ + 1));
                    for (int k = 1; k < u8n_; ++k)
                        cp = cp << 6 | (static_cast<unsigned char>(u8_[k]) & 0x3F);
                    unit(cp, u8_, size_t(u8n_), out);
                    u8need_ = u8n_ = 0;
                }
                continue;
            }
            broken(out); // then c on its own
        }
        if (c >= 0xC2 && c <= 0xF4) {
            u8_[0] = char(c);
            u8n_ = 1;
            u8need_ = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            continue;
        }
        unit(c, reinterpret_cast<const char *>(&c), 1, out);
    }
}

// An unfinished or malformed character: its bytes, each on its own.
void PlainText::broken(std::string &out) {
    const char b[4] = {u8_[0], u8_[1], u8_[2], u8_[3]};
    const int k = u8n_;
    u8need_ = u8n_ = 0;
    for (int j = 0; j < k; ++j)
        unit(static_cast<unsigned char>(b[j]), b + j, 1, out);
}

void PlainText::unit(uint32_t c, const char *bytes, size_t n, std::string &out) {
    switch (esc_) {
    case Esc::esc:
        // ESC [ starts a control sequence; ESC ] P X ^ _ a string up to ST or BEL;
        // ESC and intermediate bytes end at a final byte (ESC ( B); else two characters.
        esc_ = c == '['                                                     ? Esc::csi
               : (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') ? Esc::str
               : (c >= 0x20 && c <= 0x2f)                                   ? Esc::inter
                                                                            : Esc::none;
        return;
    case Esc::inter:
        if (c >= 0x30 && c <= 0x7e) esc_ = Esc::none;
        return;
    case Esc::csi:
        if (c >= 0x40 && c <= 0x7e) esc_ = Esc::none; // its final byte
        return;
    case Esc::str:
        if (c == 0x07 || c == 0x9C)
            esc_ = Esc::none;
        else if (c == 0x1b)
            esc_ = Esc::str_esc;
        return;
    case Esc::str_esc:
        esc_ = c == '\\' ? Esc::none : Esc::str;
        return;
    case Esc::none:
        break;
    }
    if (c == 0x1b) {
        esc_ = Esc::esc;
    } else if (c == 0x9B) {
        esc_ = Esc::csi;
    } else if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
        esc_ = Esc::str; // DCS, SOS, OSC, PM, APC
    } else if (c == '\n') {
        out += prefix_;
        out += line_;
        out += '\n';
        line_.clear();
    } else if (c == '\t' || (c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9F))) {
        line_.append(bytes, n);
        if (line_.size() >= kMaxLine) {
            out += prefix_;
            out += line_;
            out += '\n';
            line_.clear();
        }
    }
}

void PlainText::flush(std::string &out) {
    if (u8need_) broken(out);
    if (line_.empty()) return;
    out += prefix_;
    out += line_;
    out += '\n';
    line_.clear();
}

} // namespace ps2sim
