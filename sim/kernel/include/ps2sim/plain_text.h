// Text on its way to the host's terminal: control sequences and control characters, C0
// and C1 (as UTF-8 characters, or as bytes outside one), are removed, not interpreted,
// so that nothing a program writes by accident can clear or reconfigure the terminal;
// whole lines come out, each after a prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace ps2sim {

class PlainText {
  public:
    explicit PlainText(std::string prefix = "") : prefix_(std::move(prefix)) {}
    // Appends to out the lines these bytes complete (a line longer than kMaxLine is cut
    // into lines of that length).
    void feed(const char *p, size_t n, std::string &out);
    // Appends the unfinished line, if any, as a whole one.
    void flush(std::string &out);
    static constexpr size_t kMaxLine = 4096;

  private:
    // One character (code point c, its bytes) or one byte outside a character (c < 256).
    void unit(uint32_t c, const char *bytes, size_t n, std::string &out);
    void broken(std::string &out);
    enum class Esc : uint8_t { none, esc, inter, csi, str, str_esc };
    Esc esc_ = Esc::none;
    std::string prefix_, line_;
    char u8_[4] = {}; // a UTF-8 character so far: u8n_ of its u8need_ bytes
    int u8n_ = 0, u8need_ = 0;
};

} // namespace ps2sim
