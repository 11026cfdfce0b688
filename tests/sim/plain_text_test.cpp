// Text for the host's terminal: control sequences and characters go, lines come whole.
#include <gtest/gtest.h>

#include <string>

#include "ps2sim/plain_text.h"

namespace {

TEST(PlainText, ControlSequencesAreRemovedNotInterpreted) {
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"home and clear", "\x1b[H\x1b[Jready\n", "[tty7] ready\n"},
        {"colours and cursor moves", "a\x1b[1;31mb\x1b[0mc\x1b[10;20Hd\n", "[tty7] abcd\n"},
        {"title string up to BEL and ST", "\x1b]0;title\x07x\x1b]2;t\x1b\\y\n", "[tty7] xy\n"},
        {"reset, character set",
         "\x1b"
         "c\x1b(Bz\n",
         "[tty7] z\n"},
        {"control characters", "a\rb\bc\x07\td\x7f\n", "[tty7] abc\td\n"},
        {"several lines, the last unfinished", "one\ntwo\nthr", "[tty7] one\n[tty7] two\n"},
        {"UTF-8 stays", "caf\xc3\xa9\n", "[tty7] caf\xc3\xa9\n"},
    };
    for (const Case &c : cases) {
        ps2sim::PlainText t("[tty7] ");
        std::string out;
        t.feed(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST(PlainText, ASequenceSplitAcrossWritesIsStillRemoved) {
    ps2sim::PlainText t("> ");
    const std::string in = "x\x1b[12;34Hy\n";
    std::string out;
    for (char ch : in)
        t.feed(&ch, 1, out);
    EXPECT_EQ(out, "> xy\n");
}

TEST(PlainText, UnfinishedAndOverlongLinesComeOutWhole) {
    ps2sim::PlainText t("> ");
    std::string out;
    t.feed("tail", 4, out);
    EXPECT_EQ(out, "");
    t.flush(out);
    EXPECT_EQ(out, "> tail\n");
    out.clear();
    t.flush(out);
    EXPECT_EQ(out, "") << "nothing left";
    std::string longest(ps2sim::PlainText::kMaxLine + 10, 'x');
    t.feed(longest.data(), longest.size(), out);
    EXPECT_EQ(out, "> " + std::string(ps2sim::PlainText::kMaxLine, 'x') + "\n");
}

} // namespace
