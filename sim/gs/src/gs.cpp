// The GS model: the GsModel face of the hardware layer, resets, privileged registers,
// events and the state snapshot.
#include <cassert>
#include <cstddef>
#include <cstring>

#include "choices.h"
#include "depth.h"
#include "fields.h"
#include "gs_state.h"
#include "ps2sim/gs_decode.h"
#include "psm.h"
#include "texture.h"

namespace ps2sim {

namespace {
constexpr uint32_t kRev = 0x1B, kId = 0x55;
constexpr uint64_t kImrReset = 0x7F00;
// Version 2 adds the texture state (vertex texture attributes, CLUT buffer, CBP0/CBP1);
// version 1 snapshots still load, with that state cleared.
constexpr char kStateMagic[8] = {'G', 'S', 'S', 'T', 'A', 'T', 'E', '3'};
constexpr char kStateMagicV2[8] = {'G', 'S', 'S', 'T', 'A', 'T', 'E', '2'};
constexpr char kStateMagicV1[8] = {'G', 'S', 'S', 'T', 'A', 'T', 'E', '1'};
static_assert(gs::kRegCount == 256 && gs::kPrivCount == 0x49, "the snapshot keeps these counts");
} // namespace

// The least recently used entry makes way: every layout a primitive looks up is more
// recent than the others, so one lookup never replaces a layout the same primitive holds.
const gs::Layout &Gs::State::layout(int psm, uint32_t bw) {
    int victim = 0;
    for (int i = 0; i < kLayouts; ++i) {
        if (layouts[i].psm == psm && layouts[i].bw == bw) {
            layout_used[i] = ++layout_clock;
            return layouts[i];
        }
        if (layout_used[i] < layout_used[victim]) victim = i;
    }
    gs::build_layout(layouts[victim], psm, bw);
    assert(layouts[victim].psm == psm && layouts[victim].bw == bw);
    layout_used[victim] = ++layout_clock;
    return layouts[victim];
}

namespace gs {

void reset_state(State &s, bool full) {
    for (uint64_t &r : s.regs)
        r = choice::kDrawingRegisterReset;
    s.queued = 0;
    s.gif_q = 0x3F800000;
    s.xfer = {};
    std::memset(s.qtex, 0, sizeof s.qtex);
    s.cbp0 = s.cbp1 = 0;
    if (!full) return;
    for (uint64_t &r : s.priv)
        r = 0;
    s.priv[gs::Priv::IMR] = kImrReset;
    s.csr_events = 0;
    s.field = choice::kProgressiveField;
    s.events = 0;
}

} // namespace gs

Gs::Gs(bool draw) : s_(std::make_unique<State>()) {
    std::memset(s_->mem, 0, sizeof s_->mem);
    std::memset(s_->clut, 0, sizeof s_->clut);
    s_->clut_gen = 0;
    s_->pal.valid = false;
    std::memset(s_->layout_used, 0, sizeof s_->layout_used);
    s_->layout_clock = 0;
    s_->prims = 0;
    s_->work = 0;
    s_->count_work = false;
    s_->raster = draw ? gs::make_software_rasteriser() : gs::make_null_rasteriser();
    gs::reset_state(*s_, true);
    gs::track_clear(*s_, false);
}

Gs::~Gs() = default;

void Gs::reset(bool full) {
    gs::reset_state(*s_, full);
    if (full && !gs::choice::kResetKeepsMemory) {
        gs::settle_picture(*s_);
        s_->pending.settle_all(s_->mem);
        std::memset(s_->mem, 0, sizeof s_->mem);
    }
}

bool Gs::packet(std::span<const std::byte> data) {
    return gs::run_packet(*s_, reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

void Gs::write_priv(int reg, uint64_t value) {
    State &s = *s_;
    if (reg == gs::Priv::CSR) {
        // CSR: event bits are cleared by writing 1; RESET resets the GS; FLUSH has
        // nothing to flush in a GS that draws at once.
        s.csr_events &= ~uint32_t(value & 0x1F);
        if (gs::get(value, gs::f::CSR_RESET)) gs::reset_state(s, true);
        return;
    }
    if (gs::stored_priv(reg)) s.priv[reg] = value;
}

uint64_t Gs::read_priv(int reg) {
    const State &s = *s_;
    if (reg == gs::Priv::CSR) {
        using namespace gs;
        return s.csr_events | put(s.field, f::CSR_FIELD) | put(1, f::CSR_FIFO) |
               put(kRev, f::CSR_REV) | put(kId, f::CSR_ID);
    }
    if (gs::stored_priv(reg)) return s.priv[reg];
    return 0;
}

unsigned Gs::take_events() {
    unsigned e = s_->events;
    if constexpr (gs::choice::kImrFiltersEvents) {
        const uint64_t imr = s_->priv[gs::Priv::IMR];
        if ((imr >> 11) & 1) e &= ~unsigned(kEventVBlank); // VSMSK
        if ((imr >> 9) & 1) e &= ~unsigned(kEventFinish);  // FINISHMSK
    }
    s_->events = 0;
    return e;
}

void Gs::vblank() {
    State &s = *s_;
    gs::track_vblank(s);
    if (s.watch) s.watch->vblank();
    s.csr_events |= 1u << gs::f::CSR_VSINT.lo;
    s.events |= kEventVBlank;
    if (gs::get(s.priv[gs::Priv::SMODE2], gs::f::SMODE2_INT))
        s.field = !s.field;
    else
        s.field = gs::choice::kProgressiveField;
    gs::latch_picture(s);
}

void Gs::picture_unwanted() {
    s_->scan_due = false;
}

const Frame &Gs::frame() const {
    gs::settle_picture(*s_);
    return s_->frame;
}

void Gs::lazy_clear(bool on) {
    s_->pending.settle_all(s_->mem);
    s_->pending.on = on;
}

void Gs::set_watcher(GsWatcher *w) {
    s_->watch = w;
}

void Gs::write_reg(int addr, uint64_t value) {
    gs::write_register(*s_, addr, value);
}
uint64_t Gs::reg(int addr) const {
    return s_->regs[addr & 0xFF];
}

uint32_t Gs::read_pixel(int psm, uint32_t bp, uint32_t bw, int x, int y) const {
    s_->pending.settle_all(s_->mem);
    return gs::read_texel(s_->mem, psm, bp, bw, uint32_t(x), uint32_t(y));
}

void Gs::write_pixel(int psm, uint32_t bp, uint32_t bw, int x, int y, uint32_t value) {
    gs::settle_picture(*s_);
    s_->pending.settle_all(s_->mem);
    // Indices keep the rest of their word; colours and depths take all their bits.
    const gs::PsmInfo *p = gs::psm_info(psm);
    if (!p) return;
    if (p->clut) {
        gs::write_texel(s_->mem, psm, bp, bw, uint32_t(x) & 2047, uint32_t(y) & 2047, value);
        return;
    }
    const uint32_t a = pixel_address(psm, bp, bw, uint32_t(x), uint32_t(y));
    if (p->bits == 16)
        gs::write16(s_->mem, a, value);
    else
        s_->mem[a] = value;
}

const uint8_t *Gs::memory() const {
    s_->pending.settle_all(s_->mem);
    return reinterpret_cast<const uint8_t *>(s_->mem);
}
uint64_t Gs::primitives() const {
    return s_->prims;
}
uint64_t Gs::work() const {
    return s_->work;
}
void Gs::count_work(bool on) {
    s_->count_work = on;
}

const char *Gs::reg_name(int addr) {
    return gs::reg_name(addr);
}
std::string Gs::describe(int addr, uint64_t value) {
    return decoded_text(decode_reg(addr, value), addr);
}

std::string Gs::describe_priv(int reg, uint64_t value) const {
    return decoded_text(decode_priv(reg, value), reg, true);
}

const char *Gs::priv_name(int reg) {
    return gs_priv_name(reg);
}

// Snapshot: magic, the registers, CSR events and field, the vertex queue, Q, the
// transfer in progress, the texture state, what wrote each block of memory (format 3 on),
// then local memory with runs of zero words squeezed out.
void Gs::save_state(std::vector<uint8_t> &out) const {
    const State &s = *s_;
    s_->pending.settle_all(s_->mem);
    out.clear();
    auto raw = [&out](const void *p, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        if (n) std::memcpy(out.data() + at, p, n);
    };
    raw(kStateMagic, sizeof kStateMagic);
    raw(s.regs, sizeof s.regs);
    raw(s.priv, sizeof s.priv);
    raw(&s.csr_events, sizeof s.csr_events);
    const uint8_t field = s.field;
    raw(&field, 1);
    raw(s.queue, sizeof s.queue);
    raw(&s.queued, sizeof s.queued);
    raw(&s.gif_q, sizeof s.gif_q);
    raw(&s.xfer, sizeof s.xfer);
    raw(s.qtex, sizeof s.qtex);
    raw(s.clut, sizeof s.clut);
    raw(&s.cbp0, sizeof s.cbp0);
    raw(&s.cbp1, sizeof s.cbp1);
    const size_t track_at = out.size();
    out.resize(track_at + gs::track_bytes());
    gs::track_save(s, out.data() + track_at);
    // Memory as (zero words, literal words, literals...) pairs of 32-bit counts.
    uint32_t i = 0;
    while (i < gs::kMemWords) {
        uint32_t z = 0;
        while (i + z < gs::kMemWords && s.mem[i + z] == 0)
            ++z;
        uint32_t l = 0;
        while (i + z + l < gs::kMemWords && s.mem[i + z + l] != 0)
            ++l;
        raw(&z, 4);
        raw(&l, 4);
        raw(s.mem + i + z, size_t(l) * 4);
        i += z + l;
    }
}

// Nothing changes unless the whole snapshot is sound: every field must be one that
// register writes can leave (a damaged file must not reach memory through a transfer or a
// queued vertex no write could have set up).
bool Gs::load_state(const std::vector<uint8_t> &in, std::string *why) {
    auto no = [why](const char *what) {
        if (why) *why = what;
        return false;
    };
    size_t pos = 0;
    auto raw = [&](void *p, size_t n) {
        if (pos + n > in.size()) return false;
        std::memcpy(p, in.data() + pos, n);
        pos += n;
        return true;
    };
    char magic[8];
    if (!raw(magic, 8)) return no("cut short");
    const bool v3 = std::memcmp(magic, kStateMagic, 8) == 0;
    const bool v2 = v3 || std::memcmp(magic, kStateMagicV2, 8) == 0;
    if (!v2 && std::memcmp(magic, kStateMagicV1, 8) != 0) return no("not a GS state");
    // Registers, the queue, the transfer and the texture state land in a scratch state
    // holding only them, checked, then copied over.
    struct Head {
        uint64_t regs[gs::kRegCount], priv[gs::kPrivCount];
        uint32_t csr_events;
        uint8_t field;
        State::Raw queue[3];
        int queued;
        uint32_t gif_q;
        uint8_t xfer[sizeof(State::Transfer)];
        State::RawTex qtex[3];
        uint16_t clut[512];
        uint32_t cbp0, cbp1;
    };
    auto h = std::make_unique<Head>();
    std::memset(h.get(), 0, sizeof *h);
    if (!raw(h->regs, sizeof h->regs) || !raw(h->priv, sizeof h->priv) ||
        !raw(&h->csr_events, sizeof h->csr_events) || !raw(&h->field, 1) ||
        !raw(h->queue, sizeof h->queue) || !raw(&h->queued, sizeof h->queued) ||
        !raw(&h->gif_q, sizeof h->gif_q) || !raw(h->xfer, sizeof h->xfer))
        return no("cut short");
    if (v2 && (!raw(h->qtex, sizeof h->qtex) || !raw(h->clut, sizeof h->clut) ||
               !raw(&h->cbp0, sizeof h->cbp0) || !raw(&h->cbp1, sizeof h->cbp1)))
        return no("cut short");
    const size_t track_at = pos;
    if (v3) {
        if (in.size() - pos < gs::track_bytes()) return no("cut short");
        if (!gs::track_plausible(in.data() + pos))
            return no("a record of what wrote memory no run leaves");
        pos += gs::track_bytes();
    }
    for (int r = 0; r < gs::kPrivCount; ++r)
        if (!gs::stored_priv(r) && h->priv[r] != 0)
            return no("a privileged register no write sets holds a value");
    if (h->csr_events > 0x1F || h->field > 1) return no("CSR events or field out of range");
    if (!gs::fits(h->cbp0, gs::f::TEX0_CBP) || !gs::fits(h->cbp1, gs::f::TEX0_CBP))
        return no("a CLUT base wider than CBP");
    const uint8_t active = h->xfer[offsetof(State::Transfer, active)];
    State::Transfer xfer{};
    if (active <= 1) std::memcpy(&xfer, h->xfer, sizeof xfer); // else no bool: nothing wrote it
    if (active > 1 || !gs::plausible_transfer(xfer))
        return no("a transfer in progress no register write sets up");
    if (!gs::plausible_queue(h->regs[gs::Reg::PRIM], h->queue, h->qtex, h->queued))
        return no("queued vertices no register write leaves");
    // Memory: (zero words, literal words) runs that fill it exactly.
    const size_t mem_at = pos;
    for (uint32_t i = 0; i < gs::kMemWords;) {
        uint32_t z, l;
        if (!raw(&z, 4) || !raw(&l, 4)) return no("memory cut short");
        if (uint64_t(i) + z + l > gs::kMemWords) return no("memory runs past its end");
        if (size_t(l) * 4 > in.size() - pos) return no("memory cut short");
        pos += size_t(l) * 4;
        i += z + l;
    }
    if (pos != in.size()) return no("bytes after the memory");

    State &s = *s_;
    gs::settle_picture(s);
    s.pending.settle_all(s.mem);
    std::memcpy(s.regs, h->regs, sizeof s.regs);
    std::memcpy(s.priv, h->priv, sizeof s.priv);
    s.csr_events = h->csr_events;
    s.field = h->field != 0;
    std::memcpy(s.queue, h->queue, sizeof s.queue);
    s.queued = h->queued;
    s.gif_q = h->gif_q;
    s.xfer = xfer;
    std::memcpy(s.qtex, h->qtex, sizeof s.qtex);
    std::memcpy(s.clut, h->clut, sizeof s.clut);
    s.cbp0 = h->cbp0, s.cbp1 = h->cbp1;
    ++s.clut_gen;
    pos = mem_at;
    for (uint32_t i = 0; i < gs::kMemWords;) {
        uint32_t z, l;
        raw(&z, 4), raw(&l, 4);
        std::memset(s.mem + i, 0, size_t(z) * 4);
        raw(s.mem + i + z, size_t(l) * 4);
        i += z + l;
    }
    assert(gs::plausible_transfer(s.xfer) &&
           gs::plausible_queue(s.regs[gs::Reg::PRIM], s.queue, s.qtex, s.queued));
    if (v3)
        gs::track_load(s, in.data() + track_at);
    else
        gs::track_clear(s, true); // who wrote what is not known: nothing is called unwritten
    return true;
}

std::unique_ptr<GsModel> make_gs() {
    return std::make_unique<Gs>(true);
}

} // namespace ps2sim
