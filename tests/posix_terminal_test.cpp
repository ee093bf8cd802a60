#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "posix/terminal.h"
#include "tests/monitor_test_util.h"

namespace {

TEST(TerminalSafe, ControlCharactersBecomeOneQuestionMarkEach)
{
    struct Case {
        const char* what;
        std::string in, want;
    } cases[] = {
        {"plain", "x86_pkg_temp", "x86_pkg_temp"},
        {"empty", "", ""},
        {"printable ASCII kept", " !~{}[]\"'\\", " !~{}[]\"'\\"},
        {"window title", "\x1b]0;owned\x07", "?]0;owned?"},
        {"clear screen", "\x1b[2J", "?[2J"},
        {"clipboard write", "\x1b]52;c;aGk=\x07", "?]52;c;aGk=?"},
        {"CR and tab", "a\rb\tc\n", "a?b?c?"},
        {"NUL", std::string("a\0b", 3), "a?b"},
        {"DEL", "a\x7f", "a?"},
        {"C1 in UTF-8: CSI, NEL, U+0080", "\xc2\x9b" "2J\xc2\x85\xc2\x80", "?2J??"},
        {"C1 as single bytes", "\x9b" "2J\x9d\x80", "?2J??"},
        {"UTF-8 text kept", "CPU \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x94\xa5 \xc2\xa0", "CPU \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x94\xa5 \xc2\xa0"},
        {"continuation bytes inside valid sequences kept", "\xe2\x80\x94\xe2\x82\x9f", "\xe2\x80\x94\xe2\x82\x9f"},
        {"Latin-1 bytes outside UTF-8 kept", "caf\xe9 \xff", "caf\xe9 \xff"},
        {"truncated sequence before a C1 byte", "\xe2\x9b", "\xe2?"},
        {"overlong form of ESC", "\xc0\x9b", "\xc0?"},
        {"surrogate: not UTF-8", "\xed\xa0\x80", "\xed\xa0?"},
        {"lead byte at the end", "ab\xc2", "ab\xc2"},
    };
    for (const Case& c : cases) EXPECT_EQ(terminal_safe(c.in), c.want) << c.what;
}

// A name takes a column per character: a UTF-8 sequence is one, and so is each byte that
// belongs to none (a terminal shows it as one replacement character).
TEST(TextColumns, OnePerCodePointAndPerStrayByte)
{
    struct Case {
        const char* what;
        std::string in;
        size_t columns;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "Package id 0", 12},
        {"two-byte", "Temp\xc3\xa9rature", 11},
        {"three and four bytes", "\xe2\x82\xac \xf0\x9f\x94\xa5", 3},
        {"Latin-1 bytes", "caf\xe9 \xff", 6},
        {"truncated sequences, each byte", "\xe2\x82" "a\xf0\x9f\x94", 6},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", 5},
        {"lead byte at the end", "ab\xc3", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(text_columns(c.in), c.columns) << c.what;

    std::string out = "|";
    pad_columns(out, "Core 0 \xc3\xa9", 10);
    EXPECT_EQ(out, "|Core 0 \xc3\xa9  ");
    pad_columns(out, "longer than ten", 10);
    EXPECT_EQ(out, "|Core 0 \xc3\xa9  longer than ten");
}

TEST(TerminalEscaped, ControlsAndStrayBytesAsHexPrintableAsGiven)
{
    struct Case {
        const char* what;
        std::string in, want;
    } cases[] = {
        {"printable ASCII and backslashes kept", "--frob \\x1b'\"", "--frob \\x1b'\""},
        {"empty", "", ""},
        {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"CR, LF, tab, NUL, DEL", std::string("\r\n\t\0\x7f", 5), "\\x0d\\x0a\\x09\\x00\\x7f"},
        {"C1 as UTF-8 and as a byte", "\xc2\x9b" "2J\x9b", "\\xc2\\x9b" "2J\\x9b"},
        {"UTF-8 kept", "Temp\xc3\xa9rature \xe2\x82\xac \xf0\x9f\x94\xa5 \xc2\xa0", "Temp\xc3\xa9rature \xe2\x82\xac \xf0\x9f\x94\xa5 \xc2\xa0"},
        {"bytes outside UTF-8", "caf\xe9 \xff\xc3", "caf\\xe9 \\xff\\xc3"},
        {"overlong form of ESC", "\xc0\x9b", "\\xc0\\x9b"},
    };
    for (const Case& c : cases) EXPECT_EQ(terminal_escaped(c.in), c.want) << c.what;
}

int flags_of(int fd) { return fcntl(fd, F_GETFL); }

// What a reader gets out of fd within a moment, without waiting for more.
std::string drain(int fd)
{
    std::string got;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1 || !(p.revents & POLLIN)) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Texts of 1000 bytes: the number k in six digits, a run of its own letter, a newline.
std::string text_number(int k)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06d", k);
    return digits + std::string(993, char('a' + k % 26)) + "\n";
}

// The texts in `got` are whole ones, in increasing order, each one of those offered; their count.
int whole_texts(const std::string& got, int offered)
{
    EXPECT_EQ(got.size() % 1000, 0u);
    int last = -1;
    for (size_t at = 0; at + 1000 <= got.size(); at += 1000) {
        int k = std::atoi(got.substr(at, 6).c_str());
        EXPECT_EQ(got.substr(at, 1000), text_number(k)) << "at byte " << at;
        EXPECT_GT(k, last);
        EXPECT_LT(k, offered);
        last = k;
    }
    return int(got.size() / 1000);
}

// A pipe that nobody reads takes texts while they fit whole, then skips them; nothing waits
// and the descriptor's flags stay as they were.
TEST(ConsoleWrite, UnreadPipeSkipsWholeTextsAndNeverWaits)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    const int capacity = fcntl(p[1], F_GETPIPE_SZ);
    const int before = flags_of(p[1]);
    int taken = 0;
    for (int k = 0; k < 20; ++k) taken += console_write(p[1], text_number(k)) ? 1 : 0;
    EXPECT_EQ(taken, capacity / 1000);
    EXPECT_EQ(flags_of(p[1]), before);
    EXPECT_EQ(whole_texts(drain(p[0]), 20), taken);
    // Read again, it takes texts again.
    EXPECT_TRUE(console_write(p[1], text_number(21)));
    EXPECT_EQ(drain(p[0]), text_number(21));
    close(p[0]);
    close(p[1]);
}

// A stopped terminal (Ctrl-S): writes never wait, the terminal's flags stay blocking, and what
// comes out after Ctrl-Q is whole texts only.
TEST(ConsoleWrite, StoppedTerminalNeverWaitsAndKeepsItsFlags)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    const int before = flags_of(slave);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);

    const int offered = 400;  // far more than the terminal buffers hold
    int taken = 0;
    for (int k = 0; k < offered; ++k) taken += console_write(slave, text_number(k)) ? 1 : 0;
    EXPECT_LT(taken, offered);
    EXPECT_EQ(flags_of(slave), before);

    ASSERT_EQ(tcflow(slave, TCOON), 0);
    std::string got = drain(master);
    // A text the terminal took in part is finished by the next call, before any other.
    for (int k = offered; k < offered + 3; ++k) console_write(slave, text_number(k));
    got += drain(master);
    EXPECT_GE(whole_texts(got, offered + 3), taken);
    EXPECT_EQ(got.substr(got.size() - 1000), text_number(offered + 2)) << "the terminal takes texts again";
    close(slave);
    close(master);
}

TEST(ConsoleWrite, RegularFileTakesEverything)
{
    char path[] = "/tmp/pyro-console-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    for (int k = 0; k < 100; ++k) EXPECT_TRUE(console_write(fd, text_number(k)));
    close(fd);
    EXPECT_EQ(read_file(path).size(), 100000u);
    unlink(path);
}

}  // namespace
