// The command line of ps2sim: the option tables, their parser, --help, and the man page
// and README that must say the same.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host_input.h"
#include "options.h"
#include "tools.h"

namespace {

// Builds an argv whose pointers point into the strings of the by-value `args` copy, so they stay
// valid for the whole call. The tests treat a return of -1 as parsed and ready to run, and 2 as a
// usage error.
int parse(std::vector<std::string> args, ps2sim::Options &o) {
    std::vector<char *> v;
    for (std::string &s : args)
        v.push_back(s.data());
    return ps2sim::parse_options(int(v.size()), v.data(), o);
}

// What a command prints on stderr for these arguments, and its status.
std::pair<int, std::string> tool(std::vector<std::string> args) {
    // Builds argv the same way as `parse`. Every caller passes at least two words, so `args[1]`
    // (the command word) exists.
    std::vector<char *> v;
    for (std::string &s : args)
        v.push_back(s.data());
    testing::internal::CaptureStderr();
    // `"dump"` goes to `run_dump` and any other command word goes to `run_replay`. Each gets the
    // full argv, program name and command word included. Stderr is captured around the call, so
    // the pair holds the exact message next to the status.
    int st = args[1] == "dump" ? ps2sim::run_dump(int(v.size()), v.data())
                               : ps2sim::run_replay(int(v.size()), v.data());
    return {st, testing::internal::GetCapturedStderr()};
}

// A file that cannot be opened yields an empty string, which the man page test asserts against.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The union of every command's option names. The set keeps a name shared by several commands once,
// so it can be compared with the names a document mentions.
std::set<std::string> table_options() {
    std::set<std::string> names;
    for (const ps2sim::Command *c : ps2sim::commands())
        for (const ps2sim::Option &o : c->options)
            names.insert(o.name);
    return names;
}

} // namespace

// Mixes `--name value` with `--name=value`, flags with valued options, and zeros that must be
// accepted for `--console` and `--stall`.
TEST(Options, AllAreReadAndStored) {
    ps2sim::Options o;
    ASSERT_EQ(parse({"ps2sim",    "--frames",  "100",        "--script=s.txt", "--trace",
                     "t.jsonl",   "--console", "0",          "--png",          "f%05d.png",
                     "--every",   "3",         "--headless", "--gamepad=1",    "--timeout",
                     "2.5",       "--stall",   "0",          "--console-log",  "c.txt",
                     "--sysroot", "/r",        "--record",   "r.rec",          "--",
                     "prog",      "--frames",  "x"},
                    o),
              -1);
    // A value given as `"100"` is stored as the number 100.
    EXPECT_EQ(o.frames, 100);
    EXPECT_EQ(o.script, "s.txt");
    EXPECT_EQ(o.trace, "t.jsonl");
    EXPECT_EQ(o.console, 0);
    EXPECT_EQ(o.png, "f%05d.png");
    // `every` is unsigned, hence the `3u`.
    EXPECT_EQ(o.every, 3u);
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.gamepad, 1);
    // 2.5 is exactly representable, so exact equality is safe for a double here.
    EXPECT_EQ(o.timeout, 2.5);
    EXPECT_EQ(o.stall, 0);
    EXPECT_EQ(o.console_log, "c.txt");
    EXPECT_EQ(o.sysroot, "/r");
    EXPECT_EQ(o.record, "r.rec");
    // Everything after `"--"` is passed through untouched, so `"--frames x"` there causes no
    // error.
    EXPECT_EQ(o.program, (std::vector<std::string>{"prog", "--frames", "x"}));
    // The first word that is not an option starts the program, without "--".
    ps2sim::Options p;
    // The second `"--headless"` comes after the program word, so it belongs to the program.
    ASSERT_EQ(parse({"ps2sim", "--headless", "prog", "--headless"}, p), -1);
    EXPECT_EQ(p.program, (std::vector<std::string>{"prog", "--headless"}));
}

// Each case must print exactly one line of the form `ps2sim: usage: ... (see --help)` and return
// 2. A value starting with `"--"` is refused as a file in both the `=` and the separate form. A
// flag given `=1` counts as unknown. `--every` without `--png` and a missing program are caught
// after the words are read.
TEST(Options, BadOnesSayWhatIsWrongOnOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char *line;
    } cases[] = {
        {{"ps2sim", "--fast", "--", "p"}, "ps2sim: usage: unknown option '--fast' (see --help)\n"},
        {{"ps2sim", "--frames", "0", "--", "p"},
         "ps2sim: usage: --frames '0' is not a number of frames (see --help)\n"},
        {{"ps2sim", "--frames"}, "ps2sim: usage: --frames needs a number (see --help)\n"},
        {{"ps2sim", "--console", "64", "p"},
         "ps2sim: usage: --console '64' is not a console 0-63 (see --help)\n"},
        {{"ps2sim", "--console", "-1", "p"},
         "ps2sim: usage: --console '-1' is not a console 0-63 (see --help)\n"},
        {{"ps2sim", "--gamepad", "2", "p"},
         "ps2sim: usage: --gamepad '2' is not pad 0 or 1 (see --help)\n"},
        {{"ps2sim", "--script", "", "p"}, "ps2sim: usage: --script needs a file (see --help)\n"},
        {{"ps2sim", "--trace=--x", "p"}, "ps2sim: usage: --trace needs a file (see --help)\n"},
        {{"ps2sim", "--trace", "--headless", "p"},
         "ps2sim: usage: --trace needs a file (see --help)\n"},
        {{"ps2sim", "--headless=1", "p"},
         "ps2sim: usage: unknown option '--headless=1' (see --help)\n"},
        {{"ps2sim", "--timeout", "0", "p"},
         "ps2sim: usage: --timeout '0' is not a number of seconds above 0 (see --help)\n"},
        {{"ps2sim", "--stall", "5s", "p"},
         "ps2sim: usage: --stall '5s' is not a number of seconds (0: off) (see --help)\n"},
        {{"ps2sim", "--every", "2", "p"}, "ps2sim: usage: --every needs --png (see --help)\n"},
        {{"ps2sim", "--headless"}, "ps2sim: usage: no program given (see --help)\n"},
    };
    // A fresh `Options` for each case, so no earlier case leaves values behind.
    for (const Case &c : cases) {
        ps2sim::Options o;
        testing::internal::CaptureStderr();
        int st = parse(c.args, o);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(st, 2);
    }
}

// dump and replay take their own rows through the same parser; the run's options do not
// apply to them, and each names its command.
TEST(Options, RecordCommandsShareTheParser) {
    // The message prefix gains the command's name. A stray word after the record file is reported
    // as an unknown option. Replay names `--frames` as not applying to it rather than as unknown.
    // `--from 5 --to 2` is refused as a reversed range.
    struct Case {
        std::vector<std::string> args;
        const char *line;
    } cases[] = {
        {{"ps2sim", "dump"}, "ps2sim: dump: usage: dump needs a record file (see --help)\n"},
        {{"ps2sim", "dump", "f.rec", "--frame", "x"},
         "ps2sim: dump: usage: --frame 'x' is not a number (see --help)\n"},
        {{"ps2sim", "dump", "f.rec", "--from", "5", "--to", "2"},
         "ps2sim: dump: usage: --from 5 is after --to 2 (see --help)\n"},
        {{"ps2sim", "dump", "f.rec", "--frame=3", "--from"},
         "ps2sim: dump: usage: --from needs a number (see --help)\n"},
        {{"ps2sim", "dump", "f.rec", "--png", "x.png"},
         "ps2sim: dump: usage: unknown option '--png' (see --help)\n"},
        {{"ps2sim", "dump", "f.rec", "extra"},
         "ps2sim: dump: usage: unknown option 'extra' (see --help)\n"},
        {{"ps2sim", "replay", "f.rec", "--frames", "3"},
         "ps2sim: replay: usage: --frames does not apply to replay (see --help)\n"},
        {{"ps2sim", "replay", "f.rec", "--every", "2"},
         "ps2sim: replay: usage: --every needs --png (see --help)\n"},
        {{"ps2sim", "replay", "f.rec", "--json"},
         "ps2sim: replay: usage: unknown option '--json' (see --help)\n"},
    };
    // Status 2 is expected for each usage error, the same as for the run's own options.
    for (const Case &c : cases) {
        auto [st, err] = tool(c.args);
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(st, 2);
    }
    // Both take a frame, a range and their own options: usage passes, the file is missing (a
    // bad input file, status 2, named on its own line).
    for (std::vector<std::string> args :
         {std::vector<std::string>{"ps2sim", "replay", "/nonexistent.rec", "--frame", "3", "--png",
                                   "/tmp/x%d.png"},
          {"ps2sim", "replay", "/nonexistent.rec", "--png=/tmp/x%d.png", "--every", "2", "--from",
           "1", "--to", "5", "--headless"},
          {"ps2sim", "dump", "/nonexistent.rec", "--frame", "3", "--json"},
          {"ps2sim", "dump", "/nonexistent.rec", "--from", "1", "--to", "5"}}) {
        // These arguments pass usage, so failure must come from opening the file: the message has
        // no `"usage"`, carries the path with the system's error text, and still returns 2.
        auto [st, err] = tool(args);
        EXPECT_EQ(st, 2) << err;
        EXPECT_EQ(err.find("usage"), std::string::npos) << err;
        EXPECT_NE(err.find("/nonexistent.rec: No such file or directory\n"), std::string::npos)
            << err;
    }
}

// --help comes from the tables: every option of every command with its value, every key,
// and the scenario's grammar.
TEST(Options, HelpShowsEveryRowAndTheScenarioGrammar) {
    // Every row of every command's table must appear in the help text, as must every key row and
    // the listed scenario and exit-status words.
    const std::string help = ps2sim::help_text();
    for (const ps2sim::Command *c : ps2sim::commands()) {
        for (const ps2sim::Option &o : c->options) {
            std::string head =
                std::string("  ") + o.name + (o.value ? " " + std::string(o.value) : "");
            EXPECT_NE(help.find(head + " "), std::string::npos) << head;
            // Only the first 20 characters of the help are looked for, so a longer help text may
            // be wrapped in the output. `substr` takes a shorter help whole.
            EXPECT_NE(help.find(std::string(o.help).substr(0, 20)), std::string::npos) << o.name;
        }
        // A command with a null name has no `"ps2sim NAME SYNOPSIS"` line to look for.
        if (c->name) {
            EXPECT_NE(help.find(std::string("ps2sim ") + c->name + " " + c->synopsis),
                      std::string::npos);
        }
    }
    for (const ps2sim::KeyRow &k : ps2sim::key_table())
        EXPECT_NE(help.find(std::string("  ") + k.keys + " "), std::string::npos) << k.keys;
    for (const char *word :
         {"pad 0|1 press|release", "axis 0|1", "console N", "signal NAME", "end"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    for (const std::string line : {"124 when --timeout", "Exit status"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
    // No line runs past 88 columns.
    std::istringstream in(help);
    // `size()` counts bytes, so a multibyte character uses more of the 88 than one column.
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 88u) << line;
}

// The man page names exactly the options of the tables, each run option as an item of
// OPTIONS, and the keys of the key table in KEYS.
TEST(Options, ManPageListsTheSameOptionsAndKeys) {
    // `PS2_SOURCE_DIR` is pasted as a string literal in front of the relative path.
    const std::string man = read_file(PS2_SOURCE_DIR "/docs/ps2sim.1");
    ASSERT_FALSE(man.empty());
    std::set<std::string> named;
    std::regex opt(R"(\\-\\-([a-z](?:[a-z]|\\-)*))");
    for (std::sregex_iterator i(man.begin(), man.end(), opt), e; i != e; ++i)
        named.insert("--" + std::regex_replace((*i)[1].str(), std::regex(R"(\\-)"), "-"));
    // Set equality fails both for a name the page mentions but no table has and for a table option
    // the page never mentions.
    EXPECT_EQ(named, table_options());
    // The section runs from `".SH OPTIONS"` to the next `".SH"`. With no later heading, `after` is
    // npos and `substr` takes the rest of the file.
    const size_t options = man.find(".SH OPTIONS"), after = man.find(".SH", options + 1);
    ASSERT_NE(options, std::string::npos);
    const std::string section = man.substr(options, after - options);
    for (const ps2sim::Option &o : ps2sim::run_command().options) {
        std::string name = std::regex_replace(std::string(o.name), std::regex("-"), "\\-");
        EXPECT_NE(section.find(".TP\n.B" + std::string(o.value ? "I " : " ") + name),
                  std::string::npos)
            << o.name << " is not an item of OPTIONS";
    }
    const size_t keys = man.find(".SH KEYS"), keys_end = man.find(".SH", keys + 1);
    ASSERT_NE(keys, std::string::npos);
    std::vector<std::string> items;
    std::istringstream in(man.substr(keys, keys_end - keys));
    // `prev` is updated after each line, so an item is a `".B "` line directly under a `".TP"`
    // line. Its first three characters are dropped and its hyphens unescaped.
    for (std::string line, prev; std::getline(in, line); prev = line)
        if (prev.rfind(".TP", 0) == 0 && line.rfind(".B ", 0) == 0)
            items.push_back(std::regex_replace(line.substr(3), std::regex(R"(\\-)"), "-"));
    std::vector<std::string> want;
    for (const ps2sim::KeyRow &k : ps2sim::key_table())
        want.push_back(k.keys);
    // A vector comparison, so the KEYS items must follow the key table's order as well as its
    // words.
    EXPECT_EQ(items, want);
}

// The README's key table has the rows of the key table, in its order and words.
TEST(Options, ReadmeKeyTableIsTheKeyTable) {
    const std::string readme = read_file(PS2_SOURCE_DIR "/README.md");
    // The table is found by its literal heading row. Its heading and rule lines are skipped before
    // the rows are read.
    const size_t at = readme.find("| key | does |");
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(readme.substr(at));
    std::string line;
    std::getline(in, line); // head
    std::getline(in, line); // rule
    std::vector<std::pair<std::string, std::string>> rows;
    // Rows end at the first line that does not start with `"| "`, or at the end of the file.
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
        // Backticks are removed so that code spans compare as plain words.
        line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
        size_t bar = line.find(" | ");
        // For `"| a | b c |"`, `bar` is 3, so the key is `substr(2, 1)` = `"a"`, and the text is
        // `substr(6, 11-3-5)` = `"b c"`. The `-5` drops the `" | "` before the text and the `" |"`
        // after it.
        rows.emplace_back(line.substr(2, bar - 2), line.substr(bar + 3, line.size() - bar - 5));
    }
    std::vector<std::pair<std::string, std::string>> want;
    for (const ps2sim::KeyRow &k : ps2sim::key_table())
        want.emplace_back(k.keys, k.does);
    EXPECT_EQ(rows, want);
}
