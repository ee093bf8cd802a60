// --screenshot end to end: the built program on the private Xvfb writes its own window.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e_window.h"
#include "tests/support/png_decode.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

class Screenshot : public TempDirRun {
protected:
    Screenshot() : TempDirRun("pyro-e2e-shot-") {}

    RunResult run(std::vector<std::string> args)
    {
        Job job;
        job.args = std::move(args);
        job.timeout_s = 60;
        return run_program(job);
    }

    void expect_log_closed_once(const std::string& log)
    {
        std::vector<std::string> lines = file_lines(log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "timestamp,app,event,max_temp_millic,battery_percent");
        EXPECT_EQ(count_containing(lines, ",shutdown,"), 1);
        EXPECT_NE(lines.back().find(",pyrolark,shutdown,,"), std::string::npos) << lines.back();
    }
};

}  // namespace

TEST_F(Screenshot, WritesTheWindowAndSaysSo)
{
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    RunResult r = run({"--screenshot", "out.png"});
    RunResult nested = run({"--screenshot", "shots/a.png"});
    RunResult titled = run({"--screenshot", "b\x1b]0;owned\x07.png"});  // the line shows the bytes
    ASSERT_EQ(chdir(cwd), 0);

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("screenshot written to out.png\n"), std::string::npos) << r.err;
    DecodedPng d = png_decode_file(dir + "/out.png");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 960);
    EXPECT_EQ(d.height, 680);
    EXPECT_EQ(read_file(dir + "/out.png").size(), 1959293u);

    EXPECT_EQ(nested.exit_status, 0) << nested.err;
    EXPECT_NE(nested.err.find("screenshot written to shots/a.png\n"), std::string::npos) << nested.err;
    EXPECT_TRUE(png_decode_file(dir + "/shots/a.png").ok);

    EXPECT_EQ(titled.exit_status, 0) << titled.err;
    EXPECT_NE(titled.err.find("screenshot written to b\\x1b]0;owned\\x07.png\n"), std::string::npos) << titled.err;
    EXPECT_TRUE(png_decode_file(dir + "/b\x1b]0;owned\x07.png").ok);
}

TEST_F(Screenshot, QuietSaysNothing)
{
    std::string path = dir + "/q.png";
    RunResult r = run({"--quiet", "--screenshot", path, "--geometry", "320x200"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("screenshot written"), std::string::npos) << r.err;
    DecodedPng d = png_decode_file(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
}

TEST_F(Screenshot, UnwritablePathFailsWithStatusOne)
{
    std::string blocker = dir + "/plain";
    { FILE* f = fopen(blocker.c_str(), "w"); ASSERT_TRUE(f); fclose(f); }
    std::string path = blocker + "/sub/a.png", log = dir + "/run.csv";
    RunResult r = run({"--screenshot", path, "--logging", log});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("error: cannot write screenshot " + path + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("screenshot written"), std::string::npos);
    expect_log_closed_once(log);
}

TEST_F(Screenshot, FullDeviceIsNotSuccess)
{
    struct stat before, after;
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
    RunResult r = run({"--screenshot", "/dev/full"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("error: cannot write screenshot /dev/full\n"), std::string::npos) << r.err;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// A tmpfs far smaller than the PNG, in a private mount namespace; the directory is listed from
// inside, where the mount is, after the program ends.
TEST_F(Screenshot, FullFileSystemLeavesNoPartialFile)
{
    REQUIRE_FAKE_SYS();
    std::string mnt = dir + "/small";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    Job job;
    job.program = "unshare";
    if (geteuid() == 0)
        job.args = {"--mount", "--propagation", "private", "--"};
    else
        job.args = {"--user", "--map-root-user", "--mount", "--propagation", "private", "--"};
    job.args.insert(job.args.end(),
                     {"sh", "-c",
                      "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; \"$@\"; rc=$?; "
                      "echo \"listing:$(ls -A \"$0\")\"; exit $rc",
                      mnt, PYROLARK_BINARY, "--screenshot", mnt + "/a.png"});
    job.timeout_s = 60;
    RunResult r = run_program(job);
    ASSERT_NE(r.exit_status, 99) << "cannot mount a tmpfs: " << r.err;
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("error: cannot write screenshot " + mnt + "/a.png\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("listing:\n"), std::string::npos) << "left behind: " << r.out;
}

// 1280x1024 at 20,20 on a 1280x1024 screen reaches past the edge: the picture comes from the
// frame kept off screen, whole, its bottom right corner the white background.
TEST_F(Screenshot, WindowPastTheScreenEdgeIsCapturedWhole)
{
    std::string path = dir + "/edge.png", log = dir + "/edge.csv";
    RunResult r = run({"--geometry", "1280x1024", "--screenshot", path, "--logging", log});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.term_signal, 0);
    DecodedPng d = png_decode_file(path);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 1280);
    ASSERT_EQ(d.height, 1024);
    const size_t last = (size_t(1024) * 1280 - 1) * 3;
    EXPECT_EQ(d.rgb[last], 255);
    EXPECT_EQ(d.rgb[last + 1], 255);
    EXPECT_EQ(d.rgb[last + 2], 255);
    expect_log_closed_once(log);
}

namespace {

// --screenshot on a server of its own with the given -screen argument.
RunResult run_on_screen(const char* screen, std::vector<std::string> args, std::string& error)
{
    XvfbServer server;
    if (!xvfb_start(server, error, screen)) return RunResult{};
    Job job;
    job.args = std::move(args);
    job.env = {{"DISPLAY", server.display_name}};
    job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE"};
    job.timeout_s = 60;
    RunResult r = run_program(job);
    xvfb_stop(server);
    return r;
}

const uint8_t* png_at(const DecodedPng& d, int x, int y) { return &d.rgb[(size_t(y) * size_t(d.width) + size_t(x)) * 3]; }

}  // namespace

// Pixels become colours through the visual: the masks of 16- and 30-bit TrueColor, the colormap
// of an 8-bit PseudoColor screen. White stays white and the title's text stays dark.
TEST_F(Screenshot, ColoursComeFromTheVisualAtEveryDepth)
{
    for (const char* screen : {"1280x1024x16", "1280x1024x30", "1280x1024x8", "1280x1024x24"}) {
        SCOPED_TRACE(screen);
        const std::string path = dir + "/depth.png";
        std::string error;
        RunResult r = run_on_screen(screen, {"--screenshot", path}, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(r.exit_status, 0) << r.err;
        DecodedPng d = png_decode_file(path);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.width, 960);
        const uint8_t* bg = png_at(d, 950, 670);
        EXPECT_EQ(int(bg[0]), 255);
        EXPECT_EQ(int(bg[1]), 255);
        EXPECT_EQ(int(bg[2]), 255);
        int dark = 0;
        for (int y = 12; y < 38; ++y)
            for (int x = 20; x < 420; ++x) {
                const uint8_t* p = png_at(d, x, y);
                dark += p[0] < 64 && p[1] < 64 && p[2] < 64;
            }
        EXPECT_GT(dark, 200) << "title text pixels";
        std::remove(path.c_str());
    }
}

// The default window does not fit a 640x480 screen; the picture is whole all the same, and the
// same as on a screen it fits.
TEST_F(Screenshot, WindowLargerThanTheScreenIsCapturedWhole)
{
    std::string error;
    const std::string small = dir + "/small.png", large = dir + "/large.png";
    RunResult r = run_on_screen("640x480x24", {"--screenshot", small}, error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    RunResult ref = run_on_screen("1280x1024x24", {"--screenshot", large}, error);
    EXPECT_EQ(ref.exit_status, 0) << ref.err;
    DecodedPng d = png_decode_file(small), e = png_decode_file(large);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(d.width, 960);
    EXPECT_EQ(d.height, 680);
    // The title and the button row, which lies wholly past the screen's bottom edge, and the
    // corner: their texts do not follow the sensors.
    struct Area {
        int x1, y1, x2, y2;
    };
    int differing = 0;
    for (const Area& a : {Area{0, 0, 960, 40}, Area{340, 540, 960, 590}, Area{940, 630, 960, 680}})
        for (int y = a.y1; y < a.y2; ++y)
            for (int x = a.x1; x < a.x2; ++x) differing += std::memcmp(png_at(d, x, y), png_at(e, x, y), 3) != 0;
    EXPECT_EQ(differing, 0);
}
