// Scenario scripts: the parser of the front.
#include <gtest/gtest.h>

#include "script.h"

using ps2sim::ScriptEvent;

TEST(Script, EventsAreReadAndOrderedByFrame) {
    std::vector<ScriptEvent> ev;
    std::string e;
    ASSERT_TRUE(ps2sim::parse_script("s",
                                     "# start\n"
                                     "10 pad 0 press 8   # quit\n"
                                     "2 pad 1 press left\n"
                                     "2 pad 1 release down\n"
                                     "3 pad 0 axis 1 -32767\n"
                                     "\n"
                                     "4 console 7\n"
                                     "5 signal SIGTERM\n"
                                     "10 end\n",
                                     ev, e))
        << e;
    // Nine lines give seven events: the comment line and the blank line yield none.
    ASSERT_EQ(ev.size(), 7u);
    struct Want {
        int frame;
        ScriptEvent::Kind kind;
        // Direction words become axis events: `"press left"` on pad 1 gives axis 0 at -32767, and
        // `"release down"` gives axis 1 at 0. Numbered buttons stay button events, with value 1
        // for press. A signal name is stored as its number.
        int pad, number, value, line;
    } want[] = {{2, ScriptEvent::axis, 1, 0, -32767, 3}, {2, ScriptEvent::axis, 1, 1, 0, 4},
                {3, ScriptEvent::axis, 0, 1, -32767, 5}, {4, ScriptEvent::console, 0, 7, 0, 7},
                {5, ScriptEvent::signal, 0, 15, 0, 8},   {10, ScriptEvent::button, 0, 8, 1, 2},
                {10, ScriptEvent::end, 0, 0, 0, 9}};
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].frame, want[i].frame) << i;
        EXPECT_EQ(ev[i].kind, want[i].kind) << i;
        EXPECT_EQ(ev[i].pad, want[i].pad) << i;
        EXPECT_EQ(ev[i].number, want[i].number) << i;
        EXPECT_EQ(ev[i].value, want[i].value) << i;
        EXPECT_EQ(ev[i].line, want[i].line) << i;
    }
    // A UTF-8 byte-order mark before the first line, as some editors write it.
    ASSERT_TRUE(ps2sim::parse_script("s",
                                     "\xef\xbb\xbf"
                                     "30 end\r\n",
                                     ev, e))
        << e;
    // `ev` is reused, so a size of 1 shows that a parse replaces earlier events instead of
    // appending. The CRLF ending is accepted too.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].frame, 30);
    ASSERT_TRUE(ps2sim::parse_script("s", "1 pad 0 press right\n1 pad 0 press down\n", ev, e));
    // `"press right"` is the positive end of axis 0, and `"down"` selects axis 1.
    EXPECT_EQ(ev[0].value, 32767);
    EXPECT_EQ(ev[1].number, 1);
}

// Each error is one `"file:line: message"` string, and the failed parse leaves no events. A frame
// word is refused when not a non-negative number. The axis range is symmetric, so -32768 fails.
// Signal names need the `"SIG"` prefix, and only signals that may be sent are accepted.
TEST(Script, ErrorsNameFileLineAndWhatIsWrong) {
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"x pad 0 press 1", "f.txt:1: 'x' is not a frame number"},
        {"-1 end", "f.txt:1: '-1' is not a frame number"},
        {"\n\n3", "f.txt:3: an event is missing after the frame"},
        {"1 pad 2 press 1", "f.txt:1: pad '2' is not 0 or 1"},
        {"1 pad 0 press 32", "f.txt:1: '32' is not a button 0-31 or left, right, up, down"},
        {"1 pad 0 press", "f.txt:1: press needs a button 0-31 or left, right, up, down"},
        {"1 pad 0 hold 3", "f.txt:1: 'hold' is not press, release or axis"},
        {"1 pad 0 axis 2 0", "f.txt:1: axis '2' is not 0 or 1"},
        {"1 pad 0 axis 0 -32768", "f.txt:1: axis value '-32768' is not in -32767..32767"},
        {"1 pad 0 axis 0", "f.txt:1: axis needs <0|1> and a value"},
        {"1 console 64", "f.txt:1: console '64' is not in 1-63"},
        {"1 console", "f.txt:1: console needs a number 1-63"},
        {"1 signal SIGSTOP", "f.txt:1: 'SIGSTOP' is not a signal that can be sent"},
        {"1 signal INT", "f.txt:1: 'INT' is not a signal that can be sent"},
        {"1 end now", "f.txt:1: unexpected 'now' at the end of the line"},
        {"1 jump", "f.txt:1: 'jump' is not pad, console, signal or end"},
        {"1 end\n2 pad 0 release up 7", "f.txt:2: unexpected '7' at the end of the line"},
        // Words are quoted escaped: no control sequence reaches the terminal.
        {"1 \x1b]0;owned\x07\x1b[2J", "f.txt:1: '\\x1b]0;owned\\x07\\x1b[2J' is not pad, "
                                      "console, signal or end"},
        {"1 \xc2\x9b"
         "2J\x9b"
         "2J",
         "f.txt:1: '\\xc2\\x9b2J\\x9b2J' is not pad, console, signal or end"},
        {"1 pad 0 press caf\xc3\xa9", "f.txt:1: 'caf\\xc3\\xa9' is not a button 0-31 or left, "
                                      "right, up, down"},
        {"1 \x7f\x01\x1f\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b"
         "\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1bZZ",
         "f.txt:1: "
         "'\\x7f\\x01\\x1f\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b"
         "\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b"
         "...' is not pad, console, signal or end"},
        // A byte-order mark is skipped at the start of the file only.
        {"1 end\n\xef\xbb\xbf"
         "2 end",
         "f.txt:2: '\\xef\\xbb\\xbf2' is not a frame number"},
        {"\xef\xbb\xbf"
         "1 jump",
         "f.txt:1: 'jump' is not pad, console, signal or end"},
    };
    // A fresh `ev` per case. Its emptiness shows that a parse which fails on a later line, as in
    // the `"1 end\n2 ..."` case, discards the events of earlier valid lines. Bytes outside
    // printable ASCII, each byte of a multibyte UTF-8 character included, are quoted as
    // backslash-x escapes. A long word is cut and ends in `"..."`. A byte-order mark after the
    // first line is quoted as part of the frame word.
    for (const Case &c : cases) {
        std::vector<ScriptEvent> ev;
        std::string e;
        EXPECT_FALSE(ps2sim::parse_script("f.txt", c.text, ev, e)) << c.text;
        EXPECT_EQ(e, c.error);
        EXPECT_TRUE(ev.empty()) << c.text; // nothing runs
    }
}
