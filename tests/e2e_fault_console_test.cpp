// Standard output that stops taking data, and sensor names that try to drive the terminal, on
// the built program over fake sensors. A pipe that nobody reads (or that stops being read) must
// not freeze the window: it keeps drawing, answers a click, and a close request or SIGTERM ends
// it within a second, while every table that did arrive is whole. Names holding escape
// sequences reach the console as "?" in place of each control byte. PYRO_CONSOLE_ROUNDS repeats
// the stalled-pipe cases.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>

#include "tests/e2e_watch_util.h"
#include "tests/reliability/fault_util.h"

namespace {

constexpr int kZones = 20;  // a table of 1.1 to 1.5 KB: the third no longer fits a 4 KiB pipe

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The window's pixels as the server has them.
std::string window_pixels(Display* dpy, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return "";
    XImage* img = XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return "";
    std::string bytes(img->data, size_t(img->bytes_per_line) * size_t(img->height));
    XDestroyImage(img);
    return bytes;
}

// Whether the child has ended, without reaping it (child_finish does that).
bool has_ended(const Child& c)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == c.pid;
}

// What is wrong with the console output, or empty: whole report lines and whole tables only,
// the live ones with `zones` rows, those of the example data with its one zone.
std::string console_fault(const std::string& out, int zones, const std::string& header)
{
    if (out.empty() || out.back() != '\n') return "output does not end with a line end";
    std::vector<std::string> lines = split_lines(out);
    const std::string head = header.substr(0, header.size() - 1);
    auto starts = [](const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; };
    for (size_t i = 0; i < lines.size();) {
        if (starts(lines[i], "pyrolark: ") || starts(lines[i], "example: ")) {
            ++i;
            continue;
        }
        if (lines[i] != head) return "line " + std::to_string(i) + " is neither a report nor a table: " + lines[i];
        const char* row = i + 1 < lines.size() && starts(lines[i + 1], "mock-cpu ") ? "mock-cpu " : "stall-zone-";
        const int want = std::string(row) == "mock-cpu " ? 1 : zones;
        int rows = 0;
        for (++i; i < lines.size() && starts(lines[i], row); ++i) ++rows;
        if (rows != want) return "a table cut at line " + std::to_string(i) + ": " + std::to_string(rows) + " rows";
    }
    return "";
}

// Failed checks so far in the running test: gtest records a part only for a failure or a skip.
int failed_part_count() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

class FaultConsole : public WatchE2E {};

TEST_F(FaultConsole, UnreadStdoutNeverFreezesTheWindow)
{
    struct Case {
        const char* what;
        int tables_read;  // read before the pipe stops being read
        bool by_signal;   // SIGTERM, else the close request
    } cases[] = {
        {"pipe nobody reads, close request", 0, false},
        {"pipe nobody reads, SIGTERM", 0, true},
        {"pipe that stops being read, close request", 2, false},
        {"pipe that stops being read, SIGTERM", 2, true},
    };
    for (int z = 0; z < kZones; ++z) set_zone(z, ("stall-zone-" + std::to_string(z)).c_str(), 40000 + 100 * z);
    // The report runs more rounds of the cases (PYRO_CONSOLE_ROUNDS).
    const int rounds = env_count("PYRO_CONSOLE_ROUNDS", 1);
    int failures = 0;
    for (int round = 0; round < rounds * int(std::size(cases)); ++round) {
        const Case& c = cases[size_t(round) % std::size(cases)];
        SCOPED_TRACE(c.what);
        const int failed_parts = failed_part_count();
        child = Child{};
        ticks_seen = 0;
        start({});
        if (HasFatalFailure()) return;
        ASSERT_GE(fcntl(child.out_fd, F_SETPIPE_SZ, 4096), 4096);
        for (int t = 0; t < c.tables_read; ++t) ASSERT_TRUE(next_tick()) << child.out;

        // From here nothing reads standard output. Once two tables wait in the pipe the next
        // one no longer fits; a tick later the old program sat in write().
        const auto stalled = std::chrono::steady_clock::now();
        int queued = 0;
        while (seconds_since(stalled) < 20 && (ioctl(child.out_fd, FIONREAD, &queued) != 0 || queued < 2000))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(queued, 2000) << "the pipe never filled";
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        ASSERT_FALSE(has_ended(child));

        // The window answers: Show example data changes what it shows.
        const std::string before = window_pixels(dpy, win);
        ASSERT_FALSE(before.empty());
        click(kExampleButtonX, kButtonRowY);
        const auto clicked = std::chrono::steady_clock::now();
        bool redrawn = false;
        while (!redrawn && seconds_since(clicked) < 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            redrawn = window_pixels(dpy, win) != before;
        }
        EXPECT_TRUE(redrawn) << "the window did not answer the click";

        const auto asked = std::chrono::steady_clock::now();
        if (c.by_signal)
            child_signal(child, SIGTERM);
        else
            send_close_request(dpy, win);
        while (!has_ended(child) && seconds_since(asked) < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double took_s = seconds_since(asked);
        EXPECT_LE(took_s, 1.0) << "ending took " << took_s << " s";
        RunResult r = child_finish(child, 10);
        EXPECT_FALSE(r.timed_out);
        if (c.by_signal) {
            EXPECT_EQ(r.term_signal, SIGTERM) << "without a worker SIGTERM keeps its default action";
        } else {
            EXPECT_EQ(r.exit_status, 0);
        }
        EXPECT_EQ(console_fault(r.out, kZones, table_header()), "") << r.out;
        EXPECT_GE(count_of(r.out, table_header()), 2u);
        failures += failed_part_count() > failed_parts;
    }
    print_figure("fault-stdout-unread", "runs=%d failures=%d", rounds * int(std::size(cases)), failures);
}

// Names with escape sequences in the type and label files: none of their control bytes reach
// the console, and each is shown as "?".
TEST_F(FaultConsole, EscapeSequencesInNamesNeverReachTheConsole)
{
    struct Name {
        std::string raw, shown;
    } names[] = {
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"\x1b[2J\x1b[H", "?[2J?[H"},
        {"\x1b]52;c;aGk=\x07", "?]52;c;aGk=?"},
        {"cpu\rfan", "cpu?fan"},
        {"\xc2\x9b" "31m\x9b" "0m", "?31m?0m"},
    };
    for (size_t i = 0; i < std::size(names); ++i) set_zone(int(i), names[i].raw.c_str(), 40000);
    start({});
    ASSERT_TRUE(next_tick());
    ASSERT_TRUE(next_tick());
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    int failures = 0;
    for (char bad : {'\x1b', '\x07', '\r', '\x9b'}) {
        EXPECT_EQ(r.out.find(bad), std::string::npos) << "byte " << int(static_cast<unsigned char>(bad));
        failures += r.out.find(bad) != std::string::npos;
    }
    for (const Name& n : names) {
        char row[160];
        std::snprintf(row, sizeof row, "\n%-28s ", n.shown.c_str());
        EXPECT_EQ(count_of(r.out, row), 2u) << n.shown << "\n" << r.out;
        failures += count_of(r.out, row) != 2u;
    }
    print_figure("fault-escape-names", "runs=1 names=%d failures=%d", int(std::size(names)), failures);
}

}  // namespace
