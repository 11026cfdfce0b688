#include "ps2sim/plain_text.h"

namespace ps2sim {

void PlainText::feed(const char *p, size_t n, std::string &out) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (esc_) {
        case Esc::esc:
            // ESC [ starts a control sequence; ESC ] P X ^ _ a string up to ST or BEL;
            // ESC and intermediate bytes end at a final byte (ESC ( B); else two bytes.
            esc_ = c == '['                                                     ? Esc::csi
                   : (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') ? Esc::str
                   : (c >= 0x20 && c <= 0x2f)                                   ? Esc::inter
                                                                                : Esc::none;
            continue;
        case Esc::inter:
            if (c >= 0x30 && c <= 0x7e) esc_ = Esc::none;
            continue;
        case Esc::csi:
            if (c >= 0x40 && c <= 0x7e) esc_ = Esc::none; // its final byte
            continue;
        case Esc::str:
            if (c == 0x07)
                esc_ = Esc::none;
            else if (c == 0x1b)
                esc_ = Esc::str_esc;
            continue;
        case Esc::str_esc:
            esc_ = c == '\\' ? Esc::none : Esc::str;
            continue;
        case Esc::none:
            break;
        }
        if (c == 0x1b) {
            esc_ = Esc::esc;
        } else if (c == '\n') {
            out += prefix_;
            out += line_;
            out += '\n';
            line_.clear();
        } else if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
            line_ += char(c);
            if (line_.size() >= kMaxLine) {
                out += prefix_;
                out += line_;
                out += '\n';
                line_.clear();
            }
        }
    }
}

void PlainText::flush(std::string &out) {
    if (line_.empty()) return;
    out += prefix_;
    out += line_;
    out += '\n';
    line_.clear();
}

} // namespace ps2sim
