// The hardware layer's state: local memory, general and privileged registers, the GIF
// unpacker, the vertex queue and the host-to-local transfer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fields.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_watch.h"
#include "raster.h"

namespace ps2sim {

struct Gs::State {
    alignas(64) uint32_t mem[gs::kMemWords];
    uint64_t regs[256];
    uint64_t priv[0x49]; // by driver number
    uint32_t csr_events; // CSR bits 0-4
    bool field;
    unsigned events;

    // Vertex queue.
    struct Raw {
        uint32_t x, y, z;
        uint8_t rgba[4];
    };
    Raw queue[3];
    int queued;
    uint32_t gif_q; // internal Q of the PACKED unpacker (float bits)

    // Host-to-local transfer.
    struct Transfer {
        bool active;
        int psm, bpp;
        uint32_t bp, bw;
        uint32_t x0, y0, w, h, done; // done: pixels written
        uint8_t pend[4];
        int npend;
    } xfer;

    // Buffer layouts, built on first use of a (psm, width) pair.
    static constexpr int kLayouts = 6;
    gs::Layout layouts[kLayouts];
    int next_layout;

    std::unique_ptr<gs::Rasteriser> raster;
    GsWatcher *watch = nullptr; // told what the GS makes of its input, when set
    uint64_t prims;
    Frame frame;

    const gs::Layout &layout(int psm, uint32_t bw);
};

namespace gs {

using State = Gs::State;

void reset_state(State &s, bool full);
void write_register(State &s, int addr, uint64_t value);
bool run_packet(State &s, const uint8_t *data, size_t size);
void transfer_data(State &s, const uint8_t *p, size_t n);
void scan_out(State &s);
std::unique_ptr<Rasteriser> make_software_rasteriser();
const char *reg_name_of(int addr);

// A general register's name and the fields shown of it; no name for an address without
// a register.
struct RegInfo {
    const char *name = nullptr;
    Field fields[8] = {};
};
const RegInfo &reg_info(int addr);
std::unique_ptr<Rasteriser> make_null_rasteriser();
// Tells the watcher when a primitive misses the drawing area.
void watch_primitive(const State &s, const DrawEnv &e, const Vertex *v, int n);

} // namespace gs
} // namespace ps2sim
