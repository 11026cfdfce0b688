// The GS on a thread of its own (ThreadedGs): the answer to a packet found from its tags
// alone agrees with the GS's; driven by the same calls it gives what the GS on the calling
// thread gives; its queue is bounded; a caller that must act cuts drawing short; its
// thread takes no signals and ends however long the work left.
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <random>
#include <thread>

#include "gs_testing.h"
#include "ps2sim/gs.h"
#include "threaded_gs.h"

namespace {

using gstest::ad_packet;
using gstest::Packet;
using gstest::rgba;
using gstest::xyz;
using ps2sim::ThreadedGs;

// The answer does not depend on what the GS was given before.
bool gs_answer(std::span<const std::byte> data) {
    static ps2sim::Gs gs(false);
    return gs.packet(data);
}

TEST(GsThread, PacketCheckAgreesWithTheGs) {
    struct Case {
        const char *what;
        Packet p;
        size_t cut; // bytes taken off the end
    };
    Packet trailing = ad_packet({{0x7f, 1}});
    trailing.qw(0, 0);
    Packet reglist;
    reglist.tag(3, true, 1, 3, 0x510).qw(1, 2).qw(3, 4).qw(5, 6).qw(7, 8).qw(9, 0);
    Packet reglist_short;
    reglist_short.tag(3, true, 1, 3, 0x510).qw(1, 2).qw(3, 4).qw(5, 6).qw(7, 8);
    Packet no_eop;
    no_eop.tag(1, false, 0, 1, 0xE).ad(0x7f, 1).tag(0, false, 2, 0, 0);
    Packet image = gstest::image_packet(0, 0, 1, 0, 0, 4, 4, std::vector<uint8_t>(64, 7));
    Packet nreg0; // NREG 0 means 16 registers
    nreg0.tag(1, true, 0, 0, 0xEEEEEEEEEEEEEEEEull);
    for (int i = 0; i < 16; ++i)
        nreg0.ad(0x7f, 0);
    Packet nreg0_short = nreg0;
    nreg0_short.w.resize(nreg0_short.w.size() - 2);
    const Case cases[] = {
        {"A+D", ad_packet({{0x00, 6}, {0x7f, 1}}), 0},
        {"data after EOP", trailing, 0},
        {"tag past the end", ad_packet({{0x00, 6}, {0x7f, 1}}), 16},
        {"REGLIST, odd words", reglist, 0},
        {"REGLIST, short", reglist_short, 0},
        {"no EOP", no_eop, 0},
        {"IMAGE", image, 0},
        {"IMAGE, short", image, 16},
        {"NREG 0", nreg0, 0},
        {"NREG 0, short", nreg0_short, 0},
        {"not whole quadwords", ad_packet({{0x7f, 1}}), 8},
        {"empty", Packet{}, 0},
    };
    for (const Case &c : cases) {
        const auto b = c.p.bytes(c.cut);
        EXPECT_EQ(ps2sim::packet_consistent(b), gs_answer(b)) << c.what;
    }
    // Random tags and lengths, small counts so that both answers come up.
    std::mt19937_64 rng(22);
    int refused = 0;
    for (int n = 0; n < 3000; ++n) {
        Packet p;
        const int tags = int(rng() % 4) + 1;
        for (int t = 0; t < tags; ++t) {
            const int flg = int(rng() % 4), nreg = int(rng() % 4);
            p.tag(rng() % 4, rng() % 3 == 0, flg, nreg, 0xE * (flg == 0) + 0x7f0 * (flg == 1));
            for (uint64_t q = rng() % 8; q; --q)
                p.qw(rng() % 2 ? 0x7f : rng(), rng() % 2 ? 0x7f : rng() & 0xff);
        }
        const auto b = p.bytes(rng() % 16 == 0 ? 8 : 0);
        const bool ok = ps2sim::packet_consistent(b);
        refused += !ok;
        ASSERT_EQ(ok, gs_answer(b)) << "case " << n;
    }
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, 2900);
}

// Everything the GS tells, as text.
class Log final : public ps2sim::GsWatcher {
  public:
    std::string text;
    void packet(size_t b) override { add("packet", b); }
    void tag(size_t qw, uint64_t lo, uint64_t hi) override { add("tag", qw, lo, hi); }
    void reg(int a, uint64_t v) override { add("reg", size_t(a), v); }
    void image(size_t q, bool t) override { add("image", q, t); }
    void quadword(size_t qw) override { add("qw", qw); }
    void primitive(const ps2sim::PrimitiveBounds &b) override {
        add("prim", size_t(b.x0), uint64_t(b.y0), uint64_t(b.x1), uint64_t(b.y1));
    }
    void mistake(ps2sim::Warning w, const std::string &what) override {
        add("mistake", size_t(w));
        text += what;
    }
    void packet_end(size_t r, size_t t, bool e) override { add("end", r, t, e); }
    void vblank() override { add("vblank", 0); }

  private:
    void add(const char *k, size_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
        text += k + (" " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                     " " + std::to_string(d) + "\n");
    }
};

// The same calls to the GS directly and through its thread: the same pictures, register
// reads, events and reports.
TEST(GsThread, SameAsTheCallingThread) {
    auto direct = ps2sim::make_gs();
    ThreadedGs threaded(ps2sim::make_gs());
    Log log_d, log_t;
    direct->set_watcher(&log_d);
    threaded.set_watcher(&log_t);
    std::string seen_d, seen_t;
    auto step = [&](ps2sim::GsModel &gs, std::string &seen, int f) {
        gs.write_priv(0x00, 0x66);                // PMODE: circuit 2
        gs.write_priv(0x09, 0x1400);              // DISPFB2
        gs.write_priv(0x0a, 0x1df9ff0182027fULL); // DISPLAY2
        const Packet draw = ad_packet({{0x4c, 0x0a0000},
                                       {0x40, 479ull << 48 | 639ull << 16},
                                       {0x00, 6},
                                       {0x01, rgba(10 * f, 200, 30, 0x80)},
                                       {0x05, xyz(0, 0, 0)},
                                       {0x05, xyz(640 << 4, 480 << 4, 0)},
                                       {0x00, 3},
                                       {0x01, rgba(255, 0, 0, 0x80)},
                                       {0x05, xyz((100 + f) << 4, 100 << 4, 0)},
                                       {0x05, xyz(300 << 4, 150 << 4, 0)},
                                       {0x05, xyz(200 << 4, 400 << 4, 0)},
                                       {0x7f, uint64_t(f)}});
        seen += gs.packet(draw.bytes()) ? "ok " : "refused ";
        seen += gs.packet(draw.bytes(16)) ? "ok " : "refused ";
        if (f % 2) gs.packet(ad_packet({{0x61, 0}}).bytes()); // FINISH
        gs.take_events_later();
        if (f == 3) gs.reset(false);
        gs.vblank();
        gs.take_events_later();
        seen += std::to_string(gs.collect_events()) + " ";
        seen += std::to_string(gs.read_priv(0x40)) + " ";
        gs.write_priv(0x40, 0x1f);
        if (f % 3 == 2) {
            gs.picture_unwanted();
        } else {
            const ps2sim::Frame &fr = gs.frame();
            seen += std::to_string(std::hash<std::string_view>{}(std::string_view(
                        reinterpret_cast<const char *>(fr.rgb.data()), fr.rgb.size()))) +
                    "\n";
        }
    };
    for (int f = 0; f < 8; ++f) {
        step(*direct, seen_d, f);
        step(threaded, seen_t, f);
    }
    threaded.settle();
    EXPECT_EQ(seen_t, seen_d);
    EXPECT_EQ(log_t.text, log_d.text);
    EXPECT_NE(log_d.text.find("prim"), std::string::npos);
    EXPECT_EQ(threaded.take_events(), direct->take_events());
    EXPECT_EQ(threaded.frame().rgb, direct->frame().rgb);
    threaded.set_watcher(nullptr);
}

// A model whose packets wait for the test, and that tells what it was given.
class Gate final : public ps2sim::GsModel {
  public:
    std::atomic<bool> open{false};
    std::atomic<int> got{0};
    std::vector<int> order; // first byte of each packet
    ps2sim::GsWatcher *watch = nullptr;
    bool until_abandoned = false;
    std::atomic<bool> *abandoned = nullptr; // set when a packet was cut short
    sigset_t mask{};

    void reset(bool) override {}
    bool packet(std::span<const std::byte> d) override {
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!open && std::chrono::steady_clock::now() < end) {
            if (until_abandoned && watch && watch->abandon()) {
                if (abandoned) *abandoned = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        order.push_back(int(d[0]));
        ++got;
        return true;
    }
    void write_priv(int, uint64_t) override {}
    uint64_t read_priv(int) override { return 0; }
    std::string describe_priv(int, uint64_t) const override { return ""; }
    unsigned take_events() override { return 0; }
    void vblank() override {}
    void set_watcher(ps2sim::GsWatcher *w) override { watch = w; }
    const ps2sim::Frame &frame() const override { return frame_; }

  private:
    ps2sim::Frame frame_;
};

// A producer that outruns the GS waits: for a slot, or for bytes.
TEST(GsThread, QueueIsBounded) {
    // A slot and its bytes count until the GS is done with them.
    struct Case {
        size_t bytes, sent, before_wait;
    } cases[] = {
        {16, ThreadedGs::kSlots + 8, ThreadedGs::kSlots},
        {ps2sim::kMaxPacketBytes, 12, ThreadedGs::kMaxQueuedBytes / ps2sim::kMaxPacketBytes},
    };
    for (const Case &c : cases) {
        auto gate = std::make_unique<Gate>();
        Gate &g = *gate;
        ThreadedGs gs(std::move(gate));
        std::atomic<size_t> sent{0};
        std::thread producer([&] {
            std::vector<std::byte> p(c.bytes);
            for (size_t i = 0; i < c.sent; ++i) {
                p[0] = std::byte(i);
                gs.packet(p);
                ++sent;
            }
        });
        // One packet in the GS, the queue full with it, the producer waiting.
        const size_t most = c.before_wait;
        for (int i = 0; i < 20000 && sent < most; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sent.load(), most) << c.bytes;
        g.open = true;
        producer.join();
        gs.settle();
        ASSERT_EQ(size_t(g.got), c.sent);
        for (size_t i = 0; i < c.sent; ++i)
            EXPECT_EQ(g.order[i], int(uint8_t(i)));
    }
}

// Waiting for the GS, the caller asks the watcher whether it must act (on its own thread:
// the answer may read the caller's state); yes cuts the drawing short. The GS's thread
// takes no signals.
TEST(GsThread, CallerThatMustActCutsDrawingShort) {
    struct Asked final : ps2sim::GsWatcher {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> asked{0}, elsewhere{0};
        bool abandon() override {
            ++asked;
            if (std::this_thread::get_id() != caller) ++elsewhere;
            return asked > 3;
        }
    } asked;
    std::atomic<bool> abandoned{false};
    auto gate = std::make_unique<Gate>();
    Gate &g = *gate;
    g.until_abandoned = true;
    g.abandoned = &abandoned;
    ThreadedGs gs(std::move(gate));
    gs.set_watcher(&asked);
    const std::vector<std::byte> p(16);
    gs.packet(p);
    gs.settle();
    EXPECT_TRUE(abandoned);
    EXPECT_GT(asked.asked.load(), 3);
    EXPECT_EQ(asked.elsewhere.load(), 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1})
        EXPECT_TRUE(sigismember(&g.mask, sig)) << sig;
    gs.set_watcher(nullptr);
}

// Destroyed with long work queued and nobody asked: the work left is cut short and the
// thread ends.
TEST(GsThread, EndsWithWorkLeft) {
    std::atomic<bool> abandoned{false};
    auto gate = std::make_unique<Gate>();
    gate->until_abandoned = true;
    gate->abandoned = &abandoned;
    auto started = std::chrono::steady_clock::now();
    struct Never final : ps2sim::GsWatcher {
    } never;
    {
        ThreadedGs gs(std::move(gate));
        gs.set_watcher(&never);
        const std::vector<std::byte> p(16);
        for (int i = 0; i < 3; ++i)
            gs.packet(p);
        // The watcher stays set to the end: the model's own relay asks the thread.
    }
    EXPECT_TRUE(abandoned);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

} // namespace
