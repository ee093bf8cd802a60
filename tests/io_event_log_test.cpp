// CsvEventLog on real files in a temporary directory.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "io/event_log.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace {

const char* kHeader = "timestamp,app,event,max_temp_millic,battery_percent";
const std::vector<std::string> kColumns = {"max_temp_millic", "battery_percent"};

void put_file(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class EventLog : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir("pyro-log-"); }
    void TearDown() override { remove_tree(dir); }

    // Opens, writes one sample and the shutdown line; returns the file's bytes.
    std::string run_log(const std::string& path, const std::vector<std::string>& values)
    {
        CsvEventLog log;
        std::string error;
        EXPECT_TRUE(log.open(path, "pyrolark", kColumns, error)) << error;
        log.write_event(values, "sample");
        log.write_shutdown();
        return read_file(path);
    }
};

}  // namespace

TEST_F(EventLog, NewFileGetsTheHeaderThenUtcLines)
{
    std::string path = dir + "/new.csv";
    std::time_t before = std::time(nullptr);
    CsvEventLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "pyrolark", kColumns, error)) << error;
    EXPECT_FALSE(log.closed);
    EXPECT_EQ(log.csv_header(), kHeader);
    log.write_event({"48000", "87"}, "sample");
    log.write_event({"49000", ""}, "sample");
    log.write_event({"50000"}, "sample");
    log.write_event({}, "sample");
    log.write_shutdown();
    std::time_t after = std::time(nullptr);
    EXPECT_TRUE(log.closed);
    EXPECT_EQ(log.file, nullptr);

    std::string text = read_file(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], kHeader);
    const char* tails[] = {",pyrolark,sample,48000,87", ",pyrolark,sample,49000,",
                           ",pyrolark,sample,50000,", ",pyrolark,sample,,", ",pyrolark,shutdown,,"};
    std::regex stamp("^(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)Z,");
    for (int i = 0; i < 5; ++i) {
        const std::string& line = lines[size_t(i) + 1];
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, stamp)) << line;
        EXPECT_EQ(line.substr(20), tails[i]);
        std::tm tm = {};
        tm.tm_year = std::stoi(m[1]) - 1900;
        tm.tm_mon = std::stoi(m[2]) - 1;
        tm.tm_mday = std::stoi(m[3]);
        tm.tm_hour = std::stoi(m[4]);
        tm.tm_min = std::stoi(m[5]);
        tm.tm_sec = std::stoi(m[6]);
        std::time_t t = timegm(&tm);  // the stamp is UTC: read back as UTC it is "now"
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
}

TEST_F(EventLog, RightHeaderIsAppendedToAndExistingBytesStay)
{
    std::string h = kHeader;
    const std::string existing[] = {
        h + "\n",
        h + "\r\n",
        h,                                                       // no line end at all
        h + "\n2026-03-01T14:05:09Z,pyrolark,sample,48000,87\n",
        h + "\n2026-03-01T14:05:09Z,pyrolark,sam",               // a line torn by a crash
        h + "\r\n\r\n",
    };
    for (const std::string& before : existing) {
        SCOPED_TRACE(before);
        std::string path = dir + "/existing.csv";
        put_file(path, before);
        std::string text = run_log(path, {"41000", "55"});
        ASSERT_GE(text.size(), before.size());
        EXPECT_EQ(text.substr(0, before.size()), before) << "existing bytes must not change";
        std::string added = text.substr(before.size());
        if (before.back() != '\n') {
            ASSERT_FALSE(added.empty());
            EXPECT_EQ(added[0], '\n') << "the first new line must start a line of its own";
            added.erase(0, 1);
        }
        std::vector<std::string> lines = split_lines(added);
        ASSERT_EQ(lines.size(), 2u) << added;
        EXPECT_NE(lines[0].find(",pyrolark,sample,41000,55"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(",pyrolark,shutdown,,"), std::string::npos) << lines[1];
        EXPECT_EQ(text.find("timestamp", 1), std::string::npos) << "no second header";

        // And the next run accepts the file it left.
        CsvEventLog again;
        std::string error;
        EXPECT_TRUE(again.open(path, "pyrolark", kColumns, error)) << error;
        unlink(path.c_str());
    }
}

TEST_F(EventLog, EmptyFileGetsTheHeaderFirst)
{
    std::string path = dir + "/empty.csv";
    put_file(path, "");
    std::vector<std::string> lines = split_lines(run_log(path, {"1", "2"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
}

TEST_F(EventLog, OtherHeaderIsRefusedAndTheFileUntouched)
{
    const std::string contents[] = {
        "timestamp,app,event\n",
        "timestamp,app,event\n2026-03-01T14:05:09Z,other,sample\n",
        std::string(kHeader) + ",extra\n",
        "TIMESTAMP,app,event,max_temp_millic,battery_percent\n",
        "\n" + std::string(kHeader) + "\n",  // a blank first line is a first line too
        std::string(kHeader) + " \n",
    };
    for (const std::string& before : contents) {
        SCOPED_TRACE(before);
        std::string path = dir + "/other.csv";
        put_file(path, before);
        CsvEventLog log;
        std::string error;
        EXPECT_FALSE(log.open(path, "pyrolark", kColumns, error));
        EXPECT_TRUE(log.closed);
        EXPECT_EQ(log.file, nullptr);
        EXPECT_NE(error.find("exists with different header"), std::string::npos) << error;
        EXPECT_EQ(read_file(path), before);
    }

    std::string path = dir + "/short.csv";
    put_file(path, "timestamp,app,event\r\n");
    CsvEventLog log;
    std::string error;
    EXPECT_FALSE(log.open(path, "pyrolark", kColumns, error));
    EXPECT_EQ(error, "logging file " + path +
                         " exists with different header 'timestamp,app,event', expected '" + kHeader +
                         "'; refusing to append/truncate");
    EXPECT_EQ(read_file(path).size(), 21u);

    // A foreign first line is echoed with its control bytes masked; the file stays untouched.
    path = dir + "/escapes.csv";
    const std::string hostile = "\x1b]52;c;aGk=\x07\x1b[2J\rt\xc2\x9b\x9d\n2026,x\n";
    put_file(path, hostile);
    CsvEventLog escapes;
    EXPECT_FALSE(escapes.open(path, "pyrolark", kColumns, error));
    EXPECT_EQ(error, "logging file " + path + " exists with different header '?]52;c;aGk=?" "?[2J?t?" "?', expected '" +
                         kHeader + "'; refusing to append/truncate");
    EXPECT_EQ(read_file(path), hostile);
}

TEST_F(EventLog, UnopenablePathsGiveTheSystemReason)
{
    std::string blocker = dir + "/plain";
    put_file(blocker, "x");
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir, "Is a directory"},
        {blocker + "/a.csv", "Not a directory"},
        {blocker + "/sub/a.csv", "Not a directory"},
    };
    for (const Case& c : cases) {
        CsvEventLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, "pyrolark", kColumns, error)) << c.path;
        EXPECT_EQ(error, "cannot open logging file " + c.path + ": " + c.reason);
    }
    EXPECT_EQ(read_file(blocker), "x");
}

TEST_F(EventLog, UnreadableRegularFileIsRefusedNotAppendedToUnchecked)
{
    std::string path = dir + "/secret.csv";
    put_file(path, "not,ours\n");
    // Root reads any file: try it as an ordinary user in a child process.
    uid_t user = geteuid() == 0 ? 65534 : geteuid();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), user, gid_t(-1)), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    RunResult r = child_run([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(user) != 0)) return 3;
        CsvEventLog log;
        std::string error;
        bool ok = log.open(path, "pyrolark", kColumns, error);
        std::fwrite(error.data(), 1, error.size(), stdout);
        return ok ? 1 : 0;
    });
    ASSERT_GE(r.exit_status, 0) << "the child was killed: signal " << r.term_signal;
    ASSERT_NE(r.exit_status, 3) << "cannot switch to an ordinary user";
    EXPECT_EQ(r.exit_status, 0) << "open must refuse";
    EXPECT_EQ(r.out, "cannot open logging file " + path + ": Permission denied");
    chmod(path.c_str(), 0600);
    EXPECT_EQ(read_file(path), "not,ours\n");
}

// A FIFO is appended to unchecked: reading it for a header would wait for a writer.
TEST_F(EventLog, FifoIsNeverReadFrom)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<std::string> got;
    std::thread reader([&] {
        std::string all;
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[256];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
        if (fd >= 0) close(fd);
        got.set_value(all);
    });
    auto opened = std::async(std::launch::async, [&] {
        CsvEventLog log;
        std::string error;
        bool ok = log.open(fifo, "pyrolark", kColumns, error);
        log.write_event({"1", "2"}, "sample");
        return ok;
    });
    // A guard against a hang, not a timing check: an open that blocks never finishes.
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "open blocked on a FIFO";
        std::_Exit(1);
    }
    EXPECT_TRUE(opened.get());
    reader.join();
    std::vector<std::string> lines = split_lines(got.get_future().get());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_NE(lines[2].find(",shutdown,,"), std::string::npos);
}

// A FIFO nobody has opened: the open does not wait for a reader. Until one comes, a line waits
// wait_ms for it and is dropped and counted; the first line that finds one brings the header.
TEST_F(EventLog, FifoWithoutReaderIsOpenedByTheFirstLineThatFindsOne)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CsvEventLog log;
    auto opened = std::async(std::launch::async, [&] {
        std::string error;
        return log.open(fifo, "pyrolark", kColumns, error);
    });
    // A guard against a hang, not a timing check: an open that waits for a reader never ends.
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "open waited for a reader";
        std::_Exit(1);
    }
    ASSERT_TRUE(opened.get());
    EXPECT_TRUE(log.bounded);
    log.wait_ms = 50;
    log.write_event({"0", "87"}, "sample");
    EXPECT_EQ(log.dropped_lines, 1);

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    log.write_event({"1", "87"}, "sample");
    log.write_shutdown();
    EXPECT_EQ(log.dropped_lines, 1);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(reader);
    std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_NE(lines[1].find(",pyrolark,sample,1,87"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",pyrolark,shutdown,,"), std::string::npos) << lines[2];
}

// A FIFO whose reader stopped reading: a line it cannot take within the wait, or by the time
// the interrupt descriptor turns readable, is dropped and counted, never half written. A
// regular file is written blocking as ever.
TEST_F(EventLog, StalledFifoDropsWholeLinesAndCountsThem)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);  // a page: full after a few dozen lines
    CsvEventLog log;
    std::string error;
    ASSERT_TRUE(log.open(fifo, "pyrolark", kColumns, error)) << error;
    EXPECT_TRUE(log.bounded);
    log.wait_ms = 50;
    int written = 0;
    while (log.dropped_lines == 0 && written < 1000) {
        log.write_event({std::to_string(written), "87"}, "sample");
        ++written;
    }
    ASSERT_EQ(log.dropped_lines, 1) << "the pipe never filled";

    // With a readable interrupt descriptor a line is dropped at once, however long the wait.
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    log.interrupt_fd = wake[0];
    log.wait_ms = 600000;
    auto dropped = std::async(std::launch::async, [&] {
        log.write_event({"1", "2"}, "sample");
        log.write_shutdown();
        return log.dropped_lines;
    });
    // A guard against a hang, not a timing check: without the interrupt this takes ten minutes.
    if (dropped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the interrupt did not end the wait";
        std::_Exit(1);
    }
    EXPECT_EQ(dropped.get(), 3);  // the sample and the shutdown line
    close(wake[0]);
    close(wake[1]);

    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(reader);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a torn line";
    std::vector<std::string> lines = split_lines(text);
    EXPECT_EQ(lines[0], kHeader);
    ASSERT_EQ(lines.size(), size_t(written));  // the header and every sample but the dropped one
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(",pyrolark,sample," + std::to_string(i - 1) + ",87"), std::string::npos) << lines[i];

    CsvEventLog plain;
    ASSERT_TRUE(plain.open(dir + "/plain.csv", "pyrolark", kColumns, error)) << error;
    EXPECT_FALSE(plain.bounded);
    EXPECT_EQ(fcntl(fileno(plain.file), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(EventLog, ShutdownLineIsWrittenOnceAndEndsTheLog)
{
    std::string path = dir + "/once.csv";
    {
        CsvEventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "pyrolark", kColumns, error)) << error;
        log.write_shutdown();
        log.write_shutdown();
        log.write_event({"1", "2"}, "sample");  // after the end: nothing
    }  // the clean-up finds it closed
    {
        CsvEventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "pyrolark", kColumns, error)) << error;
        log.write_event({"3", "4"}, "sample");
    }  // nobody wrote the shutdown line: the clean-up does
    std::vector<std::string> lines = split_lines(read_file(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_NE(lines[1].find(",pyrolark,shutdown,,"), std::string::npos);
    EXPECT_NE(lines[2].find(",pyrolark,sample,3,4"), std::string::npos);
    EXPECT_NE(lines[3].find(",pyrolark,shutdown,,"), std::string::npos);
}

TEST_F(EventLog, MakeParentDirsCreatesEachLevel)
{
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    make_parent_dirs("logs/2026/run.csv");
    make_parent_dirs("./out/run.csv");
    make_parent_dirs("flat.csv");
    make_parent_dirs("/rootfile.csv");
    make_parent_dirs(dir + "/abs/x/y.csv");
    make_parent_dirs("trail/");
    EXPECT_TRUE(is_dir("logs"));
    EXPECT_TRUE(is_dir("logs/2026"));
    EXPECT_FALSE(is_dir("logs/2026/run.csv"));
    EXPECT_TRUE(is_dir("out"));
    EXPECT_TRUE(is_dir(dir + "/abs/x"));
    EXPECT_TRUE(is_dir("trail"));

    // And the log uses it.
    CsvEventLog log;
    std::string error;
    EXPECT_TRUE(log.open("logs/a/b.csv", "pyrolark", kColumns, error)) << error;
    log.write_shutdown();
    EXPECT_TRUE(is_dir("logs/a"));
    EXPECT_EQ(split_lines(read_file("logs/a/b.csv")).size(), 2u);
    ASSERT_EQ(chdir(cwd), 0);
}
