// The examples run with the GS on a thread of its own and on the calling thread: every
// picture, the trace, the record (its keyframes included) and the report are the same, byte
// for byte.
#include "program_run.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "ps2sim/gs.h"
#include "ps2sim/gs_record.h"

namespace {

using e2e::has;

// Process ids, the program's addresses and what its stack held where VT_GETSTATE's
// v_signal goes change from run to run whatever the GS does.
std::string steady(const std::string &trace) {
    static const std::regex pid(R"re("(pid|ret|pgid)":[1-9][0-9]{2,})re");
    static const std::regex ptr(R"re("ptr":"0x[0-9a-f]+")re");
    static const std::regex vsig(R"re("v_signal":[0-9]+)re");
    std::string t = std::regex_replace(trace, pid, "\"$1\":ID");
    t = std::regex_replace(t, vsig, "\"v_signal\":S");
    return std::regex_replace(t, ptr, "\"ptr\":P");
}

// The first line where a and b differ, for the message.
std::string first_difference(const std::string &a, const std::string &b) {
    std::istringstream x(a), y(b);
    std::string l, m;
    for (int n = 1; bool(std::getline(x, l)) | bool(std::getline(y, m)); ++n, l.clear(), m.clear())
        if (l != m) return "line " + std::to_string(n) + ":\n  " + l + "\n  " + m;
    return "";
}

struct Result {
    e2e::Outcome outcome;
    std::vector<std::string> pictures; // file name, then its bytes
    std::string trace, records;
};

class GsThreadE2e : public e2e::ProgramRun {
  protected:
    Result run_with(const std::string &mode, const std::string &program,
                    std::vector<std::string> options, const std::string &script, bool trace = true,
                    const std::vector<std::string> &args = {}) {
        const std::string d = dir + "/" + mode + (trace ? "-traced" : "");
        std::filesystem::create_directory(d);
        options.insert(options.end(),
                       {"--gs-thread", mode, "--png", d + "/f%05d.png", "--record", d + "/rec"});
        if (trace) options.insert(options.end(), {"--trace", d + "/trace"});
        Result r;
        r.outcome = run(program, options, script, args);
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(d))
            if (e.path().extension() == ".png") names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        for (const std::string &n : names)
            r.pictures.insert(r.pictures.end(), {n, e2etest::slurp(d + "/" + n)});
        r.trace = steady(e2etest::slurp(d + "/trace"));
        r.records = e2etest::slurp(d + "/rec");
        ps2sim::Gs gs;
        std::string err;
        EXPECT_TRUE(ps2sim::replay(
            d + "/rec", gs, [](const ps2sim::GsModel &, uint64_t) {}, &err))
            << err;
        return r;
    }

    void expect_same(const std::string &program, const std::vector<std::string> &options,
                     const std::string &script, size_t min_pictures) {
        const Result on = run_with("on", program, options, script);
        const Result off = run_with("off", program, options, script);
        EXPECT_EQ(on.outcome.status, 0) << on.outcome.err;
        EXPECT_EQ(on.outcome.status, off.outcome.status);
        EXPECT_EQ(on.outcome.err, off.outcome.err);
        EXPECT_GE(off.pictures.size() / 2, min_pictures);
        ASSERT_EQ(on.pictures.size(), off.pictures.size());
        for (size_t i = 0; i < on.pictures.size(); i += 2) {
            EXPECT_EQ(on.pictures[i], off.pictures[i]);
            EXPECT_TRUE(on.pictures[i + 1] == off.pictures[i + 1]) << on.pictures[i] << " differs";
        }
        EXPECT_TRUE(has(off.trace, "PS2IOC_SPLIST")) << off.trace.substr(0, 400);
        EXPECT_TRUE(on.trace == off.trace) << first_difference(on.trace, off.trace);
        EXPECT_GT(off.records.size(), 1000u);
        EXPECT_TRUE(on.records == off.records) << "the records differ";
    }
};

TEST_F(GsThreadE2e, DemoWithItsScenario) {
    expect_same(PS2DEMO, {"--script", DEMO_SCENARIO}, "", 100);
}

TEST_F(GsThreadE2e, Cube) {
    expect_same(PS2CUBE, {}, e2e::kPadLeftDownQuit, 41);
}

TEST_F(GsThreadE2e, Sprites) {
    expect_same(PS2SPRITES, {}, e2e::kPadLeftDownQuit, 41);
}

// Without a trace the GS is not waited for after each list: the pictures and the record
// are still those of the calling thread's GS.
TEST_F(GsThreadE2e, SpritesUntraced) {
    const Result on = run_with("on", PS2SPRITES, {}, e2e::kPadLeftDownQuit, false);
    const Result off = run_with("off", PS2SPRITES, {}, e2e::kPadLeftDownQuit, false);
    EXPECT_EQ(on.outcome.status, 0) << on.outcome.err;
    EXPECT_EQ(on.outcome.err, off.outcome.err);
    EXPECT_GE(off.pictures.size() / 2, 41u);
    EXPECT_TRUE(on.pictures == off.pictures);
    EXPECT_TRUE(on.records == off.records);
}

// Warnings in the trace where the GS on the calling thread puts them, FINISH waited for
// and read from CSR, a packet whose tags run past it refused at once.
TEST_F(GsThreadE2e, ReportsFinishAndRefusedPackets) {
    for (bool trace : {true, false}) {
        const Result on = run_with("on", PROBE, {"--frames", "20"}, "", trace, {"gsreports"});
        const Result off = run_with("off", PROBE, {"--frames", "20"}, "", trace, {"gsreports"});
        EXPECT_EQ(off.outcome.status, 0) << off.outcome.err;
        // Each frame: an undefined register in a whole list and in one refused at once.
        EXPECT_EQ(e2etest::count(off.outcome.out, "finish ok, csr finish 1"), 3u)
            << off.outcome.out;
        EXPECT_EQ(e2etest::count(off.outcome.out, "short packet: ok"), 3u) << off.outcome.out;
        EXPECT_EQ(e2etest::count(off.outcome.err, "its length disagrees with its GIF tags"), 3u)
            << off.outcome.err;
        EXPECT_TRUE(has(off.outcome.err, "undefined-register")) << off.outcome.err;
        if (trace) {
            EXPECT_EQ(e2etest::count(off.trace, "\"kind\":\"undefined-register\""), 6u);
        }
        EXPECT_EQ(on.outcome.status, off.outcome.status);
        EXPECT_EQ(on.outcome.out, off.outcome.out);
        EXPECT_EQ(on.outcome.err, off.outcome.err);
        EXPECT_TRUE(on.trace == off.trace) << first_difference(on.trace, off.trace);
        EXPECT_TRUE(on.records == off.records);
        EXPECT_FALSE(off.pictures.empty());
        EXPECT_TRUE(on.pictures == off.pictures);
    }
}

// A program that sends lists without end and never waits: ps2sim's memory stays bounded
// by the queue, and --timeout still ends the run.
TEST_F(GsThreadE2e, FloodEndsAtTimeout) {
    const e2e::Outcome r = run(PROBE, {"--gs-thread", "on", "--timeout", "1"}, "", {"flood"});
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_TRUE(has(r.err, "ps2sim: timeout:")) << r.err;
}

} // namespace
