// The graphics device: packet lists go to the GS whole and in order, the privileged
// registers are written through and kept in shadows (the GS cannot read most of them
// back), and the video mode and display are set as the console's kernel sets them.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "devices.h"
#include "ps2sys/requests.h"

namespace ps2sim {

using Sys = ps2sys::wire::CallCode;

namespace {

constexpr size_t kPkbufStart = 64 << 10; // packet storage at start-up, grown by bigger lists
constexpr size_t kPkbufKeep = 1 << 20;   // and kept between lists up to this

// Vertical-blank period of a video mode, in picoseconds.
int64_t period_of(int mode, int res) {
    constexpr int64_t k5994 = 16683333333; // 60000/1001 Hz
    if (mode == 0) return (res & 0xff00) == 0x200 ? 13333333333 : k5994;
    if (mode == 3) return 20000000000;
    return k5994;
}

void warn(const char *text) {
    if (::write(2, text, std::strlen(text)) < 0) {
    }
}

int read_list(const Program &prog, uint64_t plist_addr, std::vector<std::byte> &buf,
              std::vector<uint32_t> &lens, std::vector<uint64_t> &addrs) {
    buf.clear();
    lens.clear();
    addrs.clear();
    ps2sys::abi::PacketList pl;
    if (!prog.read_plist(plist_addr, pl)) return EFAULT;
    if (pl.num < 0 || pl.num > kMaxPackets) return EINVAL;
    ps2sys::abi::Packet pk[kMaxPackets];
    if (!prog.read_packets(pl.packets, pl.num, pk)) return EFAULT;
    for (int i = 0; i < pl.num; ++i)
        if (pk[i].ptr % 16 || pk[i].len % 16 || pk[i].len > kMaxPacketBytes) return EINVAL;
    // Grown a packet at a time: a list that cannot be read costs no more than it gives.
    size_t at = 0;
    for (int i = 0; i < pl.num; ++i) {
        buf.resize(at + pk[i].len);
        if (!prog.mem.read(pk[i].ptr, buf.data() + at, pk[i].len)) return EFAULT;
        at += pk[i].len;
        lens.push_back(pk[i].len);
        addrs.push_back(pk[i].ptr);
    }
    return 0;
}

} // namespace

int read_packet_list(const Memory &mem, uint64_t plist_addr, std::vector<std::byte> &buf,
                     std::vector<uint32_t> &lens, std::vector<uint64_t> &addrs,
                     ps2sys::abi::Abi abi) {
    Program prog(mem);
    prog.abi = abi;
    return read_list(prog, plist_addr, buf, lens, addrs);
}

GsDevice::GsDevice(Core &core, EventDevice &events) : core_(core), events_(events) {
    pkbuf_.reserve(kPkbufStart);
    pklens_.reserve(kMaxPackets);
    pkaddrs_.reserve(kMaxPackets);
    screen0_ = {2, 1, 640, 480, 0, 0};
    screen_ = screen0_;
    pmode_ = {2, 1, 0, 0, 0xff};
    core.gs.reset(true);
    set_crtmode(screen_.mode, screen_.res);
    set_display({1, screen_.w, screen_.h, 0, 0});
    shadow_[PS2_GSSREG_PMODE] = 0x2 | (1 << 2) | (1 << 5) | (0xffu << 8);
    core.gs.write_priv(PS2_GSSREG_PMODE, shadow_[PS2_GSSREG_PMODE]);
}

bool GsDevice::screen_restored() const {
    return std::memcmp(&screen_, &screen0_, sizeof screen_) == 0;
}

Outcome GsDevice::send_list(uint64_t plist) {
    int e = read_list(core_.prog, plist, pkbuf_, pklens_, pkaddrs_);
    size_t at = 0;
    for (size_t i = 0; !e && i < pklens_.size(); ++i) {
        if (!core_.gs.packet(std::span<const std::byte>(pkbuf_.data() + at, pklens_[i]))) {
            char b[160];
            std::snprintf(b, sizeof b,
                          "ps2sim: gs: frame %d: packet %zu of a list: its length disagrees "
                          "with its GIF tags\n",
                          core_.frame, i);
            warn(b);
        }
        at += pklens_[i];
    }
    if (!e) events_.take_gs_events();
    // One big list, read or not, does not keep its storage.
    if (pkbuf_.capacity() > kPkbufKeep) {
        std::vector<std::byte>().swap(pkbuf_);
        pkbuf_.reserve(kPkbufStart);
    }
    return e ? fail(e) : Outcome{0, 0};
}

Outcome GsDevice::ioctl(DeviceCall &r) {
    const Syscall &c = r.call;
    unsigned long req = c.a[1];
    uint64_t arg = c.a[2];
    bool by_value = c.no == Sys::ioctl_val;
    const Memory &mem = core_.mem;
    GsModel &gs = core_.gs;
    const ps2sys::RequestInfo *ri = ps2sys::request_info(req);
    // A program that hands the graphics descriptor to ps2_gs_open as its event descriptor
    // (the demo does at its end) enables events on it: accepted, though none ever come
    // through this device; waiting for one is refused.
    if (req == ENABLEEVENT && by_value) return {0, 0};
    if (!ri || req == CLEAREVENT || req == WAITEVENT || req == VT_OPENQRY ||
        (ri->code >> 8 & 0xff) != 0xEE)
        return fail(ENOTTY);
    if (ri->kind != ps2sys::ArgKind::value && by_value) return fail(EFAULT);
    switch (req) {
    case PS2IOC_SPLIST:
        return send_list(arg);
    case PS2IOC_WAITDMA:
        return {0, 0}; // transfers end as they are started
    case PS2IOC_RESETGS:
        if (arg != PS2_GSRESET_FULL && arg != PS2_GSRESET_PARTIAL) return fail(EINVAL);
        gs.reset(arg == PS2_GSRESET_FULL);
        if (arg == PS2_GSRESET_FULL) std::memset(shadow_, 0, sizeof shadow_);
        return {0, 0};
    case PS2IOC_SGSSREG: {
        ps2_gssreg g;
        if (!mem.read(arg, &g, sizeof g)) return fail(EFAULT);
        if (g.reg >= 0 && g.reg <= PS2_GSSREG_BGCOLOR) {
            shadow_[g.reg] = g.val;
            gs.write_priv(g.reg, g.val);
        } else if (g.reg == PS2_GSSREG_CSR) {
            gs.write_priv(g.reg, g.val & 0x100); // the driver passes FLUSH only
        } else if (g.reg == PS2_GSSREG_IMR || g.reg == PS2_GSSREG_BUSDIR ||
                   g.reg == PS2_GSSREG_SIGLBLID) {
            gs.write_priv(g.reg, g.val);
        } else {
            return fail(EINVAL);
        }
        return {0, 0};
    }
    case PS2IOC_GGSSREG: {
        ps2_gssreg g;
        if (!mem.read(arg, &g, sizeof g)) return fail(EFAULT);
        if (g.reg >= 0 && g.reg <= PS2_GSSREG_BGCOLOR)
            g.val = shadow_[g.reg];
        else if (g.reg == PS2_GSSREG_CSR || g.reg == PS2_GSSREG_SIGLBLID)
            g.val = gs.read_priv(g.reg);
        else
            return fail(EINVAL);
        return mem.write(arg, &g, sizeof g) ? Outcome{0, 0} : fail(EFAULT);
    }
    case PS2IOC_GSCREENINFO:
        return mem.write(arg, &screen_, sizeof screen_) ? Outcome{0, 0} : fail(EFAULT);
    case PS2IOC_SSCREENINFO: {
        ps2_screeninfo s;
        if (!mem.read(arg, &s, sizeof s)) return fail(EFAULT);
        if (!set_crtmode(s.mode, s.res)) return fail(EINVAL);
        screen_ = s;
        set_display({1, s.w, s.h, 0, 0});
        return {0, 0};
    }
    case PS2IOC_SCRTMODE: {
        ps2_crtmode m;
        if (!mem.read(arg, &m, sizeof m)) return fail(EFAULT);
        if (!set_crtmode(m.mode, m.res)) return fail(EINVAL);
        return {0, 0};
    }
    case PS2IOC_SDISPLAY: {
        ps2_display d;
        if (!mem.read(arg, &d, sizeof d)) return fail(EFAULT);
        if (d.ch < 0 || d.ch > 1 || d.w <= 0 || d.h <= 0) return fail(EINVAL);
        if (!set_display(d)) return fail(EINVAL);
        return {0, 0};
    }
    case PS2IOC_SPMODE: {
        ps2_pmode m;
        if (!mem.read(arg, &m, sizeof m)) return fail(EFAULT);
        pmode_ = m;
        uint64_t v = uint64_t(m.sw & 3) | (1u << 2) | (uint64_t(m.mmod & 1) << 5) |
                     (uint64_t(m.amod & 1) << 6) | (uint64_t(m.slbg & 1) << 7) |
                     (uint64_t(m.alp & 0xff) << 8);
        shadow_[PS2_GSSREG_PMODE] = v;
        gs.write_priv(PS2_GSSREG_PMODE, v);
        return {0, 0};
    }
    case PS2IOC_GPMODE:
        return mem.write(arg, &pmode_, sizeof pmode_) ? Outcome{0, 0} : fail(EFAULT);
    default:
        return fail(ENOTTY);
    }
}

bool GsDevice::set_crtmode(int mode, int res) {
    uint64_t smode2;
    switch (mode) {
    case 0: // VESA: resolution in the low byte, refresh code above it
        if ((res & 0xff) > 3 || ((res & 0xff00) != 0x100 && (res & 0xff00) != 0x200) ||
            (res & ~0xffff))
            return false;
        smode2 = 0;
        break;
    case 1: // DTV: 480p, 1080i, 720p
        if (res < 0 || res > 2) return false;
        smode2 = res == 1 ? 1 : 0;
        break;
    case 2:
    case 3: // NTSC, PAL: interlace in bit 0, frame mode in bit 16
        if (res & ~0x10001) return false;
        smode2 = uint64_t(res & 1) | (uint64_t((res >> 16) & 1) << 1);
        break;
    default:
        return false;
    }
    crt_mode_ = mode;
    crt_res_ = res;
    screen_.mode = mode;
    screen_.res = res;
    core_.period_ps = period_of(mode, res);
    shadow_[PS2_GSSREG_SMODE2] = smode2;
    core_.gs.mode_set(mode, res);
    core_.gs.write_priv(PS2_GSSREG_SMODE2, smode2);
    return true;
}

bool GsDevice::set_display(const ps2_display &d) {
    // The console kernel's display origins and clock widths (VCK per line).
    int dx0, dy0, vck;
    if (crt_mode_ == 0 && (crt_res_ & 0xff) == 0 && (crt_res_ & 0xff00) == 0x100) {
        int rev = int(core_.gs.read_priv(PS2_GSSREG_CSR) >> 16) & 0xff;
        dx0 = rev >= 0x19 ? 272 : 276;
        dy0 = 34;
        vck = 1280;
    } else if (crt_mode_ == 2) {
        dx0 = 632, dy0 = 50, vck = 2560;
    } else if (crt_mode_ == 3) {
        dx0 = 652, dy0 = 72, vck = 2560;
    } else {
        if (!warned_display_) {
            char b[128];
            std::snprintf(
                b, sizeof b,
                "ps2sim: kernel: no display timing for mode %d res 0x%x; DISPLAY not written\n",
                crt_mode_, crt_res_);
            warn(b);
            warned_display_ = true;
        }
        screen_.w = d.w, screen_.h = d.h;
        return true;
    }
    if (d.w <= 0 || vck / d.w < 1 || vck / d.w > 16) return false;
    uint64_t magh = uint64_t(vck / d.w - 1);
    // The fields take the low bits; any offset the program gives is computed without overflow.
    uint64_t dx = uint64_t(int64_t(dx0) + int64_t(d.dx) * int64_t(magh + 1));
    uint64_t dy = uint64_t(int64_t(dy0) + int64_t(d.dy));
    uint64_t dw = uint64_t(d.w) * (magh + 1) - 1, dh = uint64_t(d.h - 1);
    uint64_t v = (dx & 0xfff) | ((dy & 0x7ff) << 12) | (magh << 23) | ((dw & 0xfff) << 32) |
                 ((dh & 0x7ff) << 44);
    int reg = d.ch == 0 ? PS2_GSSREG_DISPLAY1 : PS2_GSSREG_DISPLAY2;
    shadow_[reg] = v;
    core_.gs.write_priv(reg, v);
    screen_.w = d.w, screen_.h = d.h;
    return true;
}

} // namespace ps2sim
