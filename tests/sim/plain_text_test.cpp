// Text for the host's terminal: control sequences and characters go, lines come whole.
#include <gtest/gtest.h>

#include <string>

#include "ps2sim/plain_text.h"

namespace {

// Each case goes in one write to a fresh converter prefixed [tty7]; sequences vanish with their
// parameters and strings (OSC ends at BEL or ESC \), so a cursor move never splits text; carriage
// return, backspace, BEL and DEL are dropped while tab stays, and a line without its newline is
// held back.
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

// C1 controls go whether they come as bytes (an 8-bit terminal's CSI is 0x9B) or as UTF-8
// characters (U+009B is C2 9B); bytes 0x80-0x9F inside a whole character are its own.
TEST(PlainText, C1ControlsGoAsBytesAndAsCharactersButCharactersStay) {
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"8-bit CSI: clear screen",
         "a\x9b"
         "2Jb\n",
         "ab\n"},
        {"8-bit OSC title up to BEL",
         "a\x9d"
         "0;owned\x07"
         "b\n",
         "ab\n"},
        {"8-bit OSC title up to 8-bit ST",
         "a\x9d"
         "2;t\x9c"
         "b\n",
         "ab\n"},
        {"DCS, APC, PM, SOS strings",
         "\x90q\x9c\x9fx\x9c\x9ey\x9c\x98z\x9c"
         "ok\n",
         "ok\n"},
        {"other C1 bytes (IND, NEL, RI)",
         "a\x84\x85\x8d"
         "b\n",
         "ab\n"},
        {"CSI as a UTF-8 character",
         "a\xc2\x9b"
         "2Jb\n",
         "ab\n"},
        {"OSC as a UTF-8 character, ST too",
         "a\xc2\x9d"
         "0;t\xc2\x9c"
         "b\n",
         "ab\n"},
        {"characters whose continuation bytes are 0x80-0x9F",
         "\xe2\x9c\x9b \xc5\x93 \xf0\x9f\x98\x80 \xe2\x80\x9d\n",
         "\xe2\x9c\x9b \xc5\x93 \xf0\x9f\x98\x80 \xe2\x80\x9d\n"},
        {"Latin-1 bytes outside a character stay, C1 ones go",
         "\xe9t\xe9 \xa0\x9b"
         "1m!\n",
         "\xe9t\xe9 \xa0!\n"},
        {"a cut character is bytes: its C1 byte goes",
         "\xe2\x9b"
         "1mx\n",
         "\xe2x\n"},
        {"overlong and surrogate forms are bytes",
         "\xc0\x9b"
         "1m\xed\xa0\x80|\n",
         "\xc0\xed\xa0|\n"},
    };
    for (const Case &c : cases) {
        // Built without a prefix, so lines come out bare.
        ps2sim::PlainText t;
        std::string out;
        t.feed(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out) << c.what;
        // The same byte by byte: characters and sequences split across writes.
        ps2sim::PlainText u;
        std::string split;
        for (char ch : c.in)
            u.feed(&ch, 1, split);
        EXPECT_EQ(split, c.out) << c.what << " (byte by byte)";
    }
    ps2sim::PlainText t;
    std::string out;
    // Ends inside a three-byte character: flush writes the held bytes as bytes, keeping 0xE2,
    // dropping 0x9C as a lone C1 byte, and closing the line with a newline.
    t.feed("ab\xe2\x9c", 4, out);
    t.flush(out);
    EXPECT_EQ(out, "ab\xe2\n") << "an unfinished character at the end: its bytes, C1 gone";
}

TEST(PlainText, ASequenceSplitAcrossWritesIsStillRemoved) {
    ps2sim::PlainText t("> ");
    const std::string in = "x\x1b[12;34Hy\n";
    std::string out;
    // Fed one byte at a time, the converter must keep its place inside the escape sequence between
    // calls.
    for (char ch : in)
        t.feed(&ch, 1, out);
    EXPECT_EQ(out, "> xy\n");
}

TEST(PlainText, UnfinishedAndOverlongLinesComeOutWhole) {
    ps2sim::PlainText t("> ");
    std::string out;
    // Without a newline nothing comes out; flush writes the held text as a whole line, and a
    // second flush has nothing left.
    t.feed("tail", 4, out);
    EXPECT_EQ(out, "");
    t.flush(out);
    EXPECT_EQ(out, "> tail\n");
    out.clear();
    t.flush(out);
    EXPECT_EQ(out, "") << "nothing left";
    // Ten bytes over the limit: the first kMaxLine come out at once as a full line with prefix and
    // newline, while the other ten are not yet written.
    std::string longest(ps2sim::PlainText::kMaxLine + 10, 'x');
    t.feed(longest.data(), longest.size(), out);
    EXPECT_EQ(out, "> " + std::string(ps2sim::PlainText::kMaxLine, 'x') + "\n");
}

} // namespace
