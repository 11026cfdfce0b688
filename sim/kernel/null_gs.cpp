// The null GS: keeps the privileged registers, draws nothing, and still reports the
// FINISH writes its packets hold, so that a program waiting for them goes on.
#include <cstdio>
#include <cstring>

#include "ps2sim/gs_model.h"

namespace ps2sim {

namespace {

uint64_t qword_half(std::span<const std::byte> d, size_t qw, int half) {
    uint64_t v;
    std::memcpy(&v, d.data() + qw * 16 + size_t(half) * 8, 8);
    return v;
}

class NullGs final : public GsModel {
  public:
    NullGs() { reset(true); }
    void reset(bool full) override {
        if (full) {
            std::memset(priv_, 0, sizeof priv_);
            csr_ = kCsrId;
            siglblid_ = 0;
        }
        events_ = 0;
    }
    bool packet(std::span<const std::byte> data) override {
        size_t n = data.size() / 16, qw = 0;
        while (qw < n) {
            uint64_t lo = qword_half(data, qw, 0), hi = qword_half(data, qw, 1);
            ++qw;
            size_t nloop = lo & 0x7fff;
            bool eop = (lo >> 15) & 1;
            unsigned flg = unsigned(lo >> 58) & 3;
            unsigned nreg = unsigned(lo >> 60) & 15;
            if (nreg == 0) nreg = 16;
            size_t words = flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop;
            // A short packet is taken as far as it goes.
            bool short_packet = qw + words > n;
            if (flg == 0)
                for (size_t i = 0; i < nloop * nreg && qw + i < n; ++i) {
                    unsigned desc = unsigned(hi >> (4 * (i % nreg))) & 15;
                    if (desc == 0xE && (qword_half(data, qw + i, 1) & 0xff) == 0x61)
                        events_ |= kEventFinish;
                }
            if (short_packet) return false;
            qw += words;
            if (eop) break;
        }
        return true;
    }
    void write_priv(int reg, uint64_t value) override {
        if (reg >= 0 && reg < 15)
            priv_[reg] = value;
        else if (reg == 0x40)
            csr_ = (csr_ & ~kCsrEvents) | kCsrId; // events cleared by writing
        else if (reg == 0x48)
            siglblid_ = value;
    }
    uint64_t read_priv(int reg) override {
        if (reg >= 0 && reg < 15) return priv_[reg];
        if (reg == 0x40) return csr_;
        if (reg == 0x48) return siglblid_;
        return 0;
    }
    // No register names here: the value alone.
    std::string describe_priv(int, uint64_t value) const override {
        char b[24];
        std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(value));
        return b;
    }
    unsigned take_events() override {
        unsigned e = events_;
        events_ = 0;
        return e;
    }
    void vblank() override {
        // FIELD toggles in interlaced modes and stays 1 in progressive ones.
        if (priv_[2] & 1)
            csr_ ^= kCsrField;
        else
            csr_ |= kCsrField;
    }
    const Frame &frame() const override { return frame_; }

  private:
    static constexpr uint64_t kCsrId = (uint64_t(0x55) << 24) | (uint64_t(0x1B) << 16);
    static constexpr uint64_t kCsrField = uint64_t(1) << 13;
    static constexpr uint64_t kCsrEvents = 0x1f;
    uint64_t priv_[15];
    uint64_t csr_ = kCsrId;
    uint64_t siglblid_ = 0;
    unsigned events_ = 0;
    Frame frame_;
};

} // namespace

std::unique_ptr<GsModel> make_null_gs() {
    return std::make_unique<NullGs>();
}

} // namespace ps2sim
