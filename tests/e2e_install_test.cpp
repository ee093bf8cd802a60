// Installs this build tree into temporary DESTDIRs and checks what lands there with the tools a
// distribution would run on it: desktop-file-validate, appstreamcli, groff and man.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

// CI installs every tool through scripts/deps, so a missing one there is a broken setup.
#define REQUIRE_TOOL(name)                                                                   \
    do {                                                                                     \
        if (!tool_on_path(name)) {                                                           \
            if (running_under_ci()) FAIL() << name << " is missing (see scripts/deps)";      \
            GTEST_SKIP() << name << " is missing; bash scripts/deps installs it";            \
        }                                                                                    \
    } while (0)

struct Install {
    std::string destdir;
    RunResult result;
};

Install install_into(const std::string& prefix)
{
    Install in;
    in.destdir = make_temp_dir("pyro-install-");
    Job job;
    job.program = PYRO_CMAKE_COMMAND;
    job.args = {"--install", PYRO_BINARY_DIR, "--prefix", prefix};
    job.env = {{"DESTDIR", in.destdir}};
    job.timeout_s = 120;
    in.result = run_program(job);
    return in;
}

bool stat_path(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// Width and height from a PNG's IHDR, or {0, 0} when the file is no PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

std::map<std::string, std::string> desktop_entry_keys(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line, group;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            group = line;
            continue;
        }
        size_t eq = line.find('=');
        if (group == "[Desktop Entry]" && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

const char* const kPrefix = "/usr";

// One /usr install shared by the content tests; removed when the program ends.
const Install& usr_install()
{
    static Install in = install_into(kPrefix);
    static struct Remover {
        ~Remover() { remove_tree(in.destdir); }
    } remover;
    return in;
}

std::string installed(const std::string& relative)
{
    return usr_install().destdir + kPrefix + "/" + relative;
}

#define REQUIRE_USR_INSTALL()                                                                 \
    do {                                                                                      \
        const Install& in_ = usr_install();                                                   \
        ASSERT_EQ(in_.result.exit_status, 0) << in_.result.out << in_.result.err;            \
    } while (0)

const char* const kManPage = "share/man/man1/pyrolark.1";
const char* const kDesktopEntry = "share/applications/org.pyrolark.pyrolark.desktop";
const char* const kMetainfo = "share/metainfo/org.pyrolark.pyrolark.metainfo.xml";

// The text of every <tag>...</tag> in `xml`, in order; enough for the flat metainfo file.
std::vector<std::string> xml_texts(const std::string& xml, const std::string& tag)
{
    std::vector<std::string> texts;
    std::regex element("<" + tag + "(\\s[^>]*)?>([^<]*)</" + tag + ">");
    for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it)
        texts.push_back((*it)[2].str());
    return texts;
}

}  // namespace

TEST(Install, FilesLandUnderPrefixInsideDestdir)
{
    struct Case {
        const char* relative;
        mode_t mode;
        const char* source;  // under the source tree; empty for a binary
        const char* binary = PYROLARK_BINARY;
    };
    const Case files[] = {
        {"bin/pyrolark", 0755, ""},
        {"bin/pyrolark-exporter", 0755, "", PYROLARK_EXPORTER_BINARY},
        {"share/man/man1/pyrolark-exporter.1", 0644, "data/pyrolark-exporter.1"},
        {"lib/systemd/system/pyrolark-exporter.service", 0644, "data/pyrolark-exporter.service"},
        {"lib/tmpfiles.d/pyrolark-exporter.conf", 0644, "data/pyrolark-exporter.tmpfiles"},
        {"share/pyrolark/pyrolark.rules.yml", 0644, "data/prometheus/pyrolark.rules.yml"},
        {"share/pyrolark/alertmanager.example.yml", 0644, "data/prometheus/alertmanager.example.yml"},
        {kManPage, 0644, "data/pyrolark.1"},
        {kDesktopEntry, 0644, "data/org.pyrolark.pyrolark.desktop"},
        {kMetainfo, 0644, "data/org.pyrolark.pyrolark.metainfo.xml"},
        {"share/icons/hicolor/scalable/apps/pyrolark.svg", 0644, "data/icons/hicolor/scalable/apps/pyrolark.svg"},
        {"share/icons/hicolor/48x48/apps/pyrolark.png", 0644, "data/icons/hicolor/48x48/apps/pyrolark.png"},
        {"share/icons/hicolor/64x64/apps/pyrolark.png", 0644, "data/icons/hicolor/64x64/apps/pyrolark.png"},
    };
    for (const char* prefix : {"/usr", "/opt/pyrolark"}) {
        SCOPED_TRACE(prefix);
        Install in = install_into(prefix);
        ASSERT_EQ(in.result.exit_status, 0) << in.result.out << in.result.err;
        for (const Case& c : files) {
            SCOPED_TRACE(c.relative);
            std::string path = in.destdir + prefix + "/" + c.relative;
            struct stat st {};
            ASSERT_TRUE(stat_path(path, st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, c.mode);
            std::string source = *c.source ? std::string(PYRO_SOURCE_DIR) + "/" + c.source : c.binary;
            EXPECT_TRUE(read_file(path) == read_file(source)) << "differs from " << source;
        }
        // A destination written as an absolute path would land beside the prefix, not in it.
        std::set<std::string> top;
        for (const auto& entry : std::filesystem::directory_iterator(in.destdir))
            top.insert(entry.path().filename().string());
        std::string first = std::string(prefix).substr(1, std::string(prefix).find('/', 1) - 1);
        EXPECT_EQ(top, std::set<std::string>{first});
        remove_tree(in.destdir);
    }
}

TEST(Install, IconSizesMatchTheirThemeDirectories)
{
    REQUIRE_USR_INSTALL();
    for (int size : {48, 64}) {
        std::string dir = std::to_string(size) + "x" + std::to_string(size);
        auto [w, h] = png_size(read_file(installed("share/icons/hicolor/" + dir + "/apps/pyrolark.png")));
        EXPECT_EQ(w, uint32_t(size)) << dir;
        EXPECT_EQ(h, uint32_t(size)) << dir;
    }
    std::string svg = read_file(installed("share/icons/hicolor/scalable/apps/pyrolark.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 64 64\""), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST(Install, DesktopEntryValidatesAndPointsAtInstalledFiles)
{
    REQUIRE_USR_INSTALL();
    REQUIRE_TOOL("desktop-file-validate");
    Job job;
    job.program = "desktop-file-validate";
    job.args = {installed(kDesktopEntry)};
    RunResult r = run_program(job);
    EXPECT_EQ(r.exit_status, 0);
    // Warnings and hints still exit 0: any output at all counts as a finding.
    EXPECT_EQ(r.out + r.err, "");

    auto keys = desktop_entry_keys(read_file(installed(kDesktopEntry)));
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Pyrolark");
    EXPECT_FALSE(keys["Comment"].empty());
    EXPECT_EQ(keys["Categories"], "System;Monitor;");
    EXPECT_EQ(keys["Terminal"], "false");
    // Task bars match this against the res_class of the window's WM_CLASS.
    EXPECT_EQ(keys["StartupWMClass"], "Pyrolark");

    std::string exec = keys["Exec"].substr(0, keys["Exec"].find(' '));
    struct stat st {};
    EXPECT_TRUE(stat_path(installed("bin/" + exec), st)) << "Exec names " << exec;
    for (const char* icon : {"scalable/apps/%s.svg", "48x48/apps/%s.png", "64x64/apps/%s.png"}) {
        char rel[256];
        snprintf(rel, sizeof rel, icon, keys["Icon"].c_str());
        EXPECT_TRUE(stat_path(installed(std::string("share/icons/hicolor/") + rel), st)) << rel;
    }
}

TEST(Install, ManPageFormatsWithoutWarnings)
{
    REQUIRE_USR_INSTALL();
    REQUIRE_TOOL("groff");
    REQUIRE_TOOL("man");
    std::string page = installed(kManPage);
    // Each output device has its own glyph set: a character missing from one warns only there.
    for (const char* device : {"-Tascii", "-Tutf8"}) {
        Job job;
        job.program = "groff";
        job.args = {"-ww", "-man", "-z", device, page};
        RunResult r = run_program(job);
        EXPECT_EQ(r.exit_status, 0) << device;
        EXPECT_EQ(r.err, "") << device;
    }
    for (const char* locale : {"C", "C.UTF-8"}) {
        Job job;
        job.program = "man";
        job.args = {"--warnings", "-l", page};
        job.env = {{"LC_ALL", locale}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "80"}};
        RunResult r = run_program(job);
        EXPECT_EQ(r.exit_status, 0) << locale;
        EXPECT_EQ(r.err, "") << locale;
        EXPECT_NE(r.out.find("PYROLARK(1)"), std::string::npos) << locale;
    }
}

// The page is written by hand: the program's own help text says what it must cover.
TEST(Install, ManPageCoversWhatTheProgramAccepts)
{
    REQUIRE_USR_INSTALL();
    REQUIRE_TOOL("man");
    Job man;
    man.program = "man";
    man.args = {"-l", installed(kManPage)};
    // Wide lines, so an option name or path never meets a line end.
    man.env = {{"LC_ALL", "C"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "200"}};
    RunResult page = run_program(man);
    ASSERT_EQ(page.exit_status, 0) << page.err;

    Job help;
    help.args = {"--help"};
    help.unset_env = {"DISPLAY"};
    RunResult h = run_program(help);
    ASSERT_EQ(h.exit_status, 0) << h.err;
    ASSERT_EQ(h.out.rfind("usage: pyrolark", 0), 0u) << h.out;

    std::set<std::string> needed;
    std::regex token(R"((--[a-z][a-z-]*[a-z])|(FERNKIT_[A-Z_]+[A-Z])|(timestamp,app,event[a-z_,]*[a-z]))");
    for (std::sregex_iterator it(h.out.begin(), h.out.end(), token), end; it != end; ++it)
        needed.insert(it->str());
    // Besides the help: the option-processing stop and the rest of the environment read.
    for (const char* extra : {"--logic", "DISPLAY", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE"}) needed.insert(extra);
    ASSERT_GE(needed.size(), 15u) << h.out;
    for (const std::string& word : needed) EXPECT_NE(page.out.find(word), std::string::npos) << word;

    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
                                "FILES", "EXAMPLES"})
        EXPECT_NE(page.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;

    Job version;
    version.args = {"--version"};
    RunResult v = run_program(version);
    ASSERT_EQ(v.exit_status, 0);
    ASSERT_FALSE(v.out.empty());
    std::string name_version = v.out.substr(0, v.out.find('\n'));  // "pyrolark 1.0.0"
    EXPECT_NE(read_file(installed(kManPage)).find("\"" + name_version + "\""), std::string::npos)
        << "the page's header should name " << name_version;
}

// The entry only groups with the running window when StartupWMClass is the window's class.
TEST(Install, DesktopEntryMatchesTheRunningWindowsClass)
{
    REQUIRE_USR_INSTALL();
    REQUIRE_X_DISPLAY();
    auto keys = desktop_entry_keys(read_file(installed(kDesktopEntry)));

    Job job;
    job.env = {{"DISPLAY", test_display()}};
    Child child;
    ASSERT_TRUE(child_spawn(child, job));
    Display* dpy = XOpenDisplay(test_display());
    ASSERT_NE(dpy, nullptr);
    // The hints are set before mapping, so the window is complete once it is visible.
    const Window win = wait_for_child_window(dpy, child, 10);
    ASSERT_NE(win, 0u) << child.out << child.err;
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(dpy, win, &hint));
    EXPECT_STREQ(hint.res_name, "pyrolark");
    EXPECT_STREQ(hint.res_class, keys["StartupWMClass"].c_str());
    // Exec names the same program as the window's instance name.
    EXPECT_EQ(keys["Exec"].substr(0, keys["Exec"].find(' ')), hint.res_name);
    XFree(hint.res_name);
    XFree(hint.res_class);
    XCloseDisplay(dpy);
    child_signal(child, SIGTERM);
    child_finish(child, 10);
}

// Software centres list the program from its AppStream metadata, paired with the desktop entry.
TEST(Install, MetainfoValidatesAndMatchesTheProgram)
{
    REQUIRE_USR_INSTALL();
    REQUIRE_TOOL("appstreamcli");
    struct Check {
        std::vector<std::string> args;
    };
    // validate-tree also checks that the launchable names an installed desktop entry.
    const Check checks[] = {
        {{"validate", "--no-net", "--pedantic", installed(kMetainfo)}},
        {{"validate-tree", "--no-net", "--pedantic", usr_install().destdir + kPrefix}},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.args[0]);
        Job job;
        job.program = "appstreamcli";
        job.args = c.args;
        RunResult r = run_program(job);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        // Pedantic remarks still exit 0; the tool's only line then is its verdict.
        EXPECT_EQ(r.out.find("P: "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("I: "), std::string::npos) << r.out;
    }

    std::string xml = read_file(installed(kMetainfo));
    const std::string id = xml_texts(xml, "id").at(0);
    EXPECT_EQ(std::string(kDesktopEntry), "share/applications/" + id + ".desktop");
    EXPECT_EQ(xml_texts(xml, "launchable"), std::vector<std::string>{id + ".desktop"});
    for (const std::string& binary : xml_texts(xml, "binary")) {
        struct stat st {};
        EXPECT_TRUE(stat_path(installed("bin/" + binary), st)) << binary;
    }
    EXPECT_EQ(xml_texts(xml, "binary"), std::vector<std::string>{"pyrolark"});
    EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\""), std::string::npos);

    // The screenshot's caption is the README picture's.
    std::smatch alt;
    std::string readme = read_file(std::string(PYRO_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(std::regex_search(readme, alt, std::regex(R"(!\[([^\]]+)\]\(docs/screenshot\.png\))")));
    EXPECT_EQ(xml_texts(xml, "caption"), std::vector<std::string>{alt[1].str()});

    // The newest release is the version the program reports.
    Job version;
    version.args = {"--version"};
    RunResult v = run_program(version);
    ASSERT_EQ(v.exit_status, 0);
    std::smatch release;
    ASSERT_TRUE(std::regex_search(xml, release, std::regex(R"re(<release version="([^"]+)")re")));
    EXPECT_EQ("pyrolark " + release[1].str(), v.out.substr(0, v.out.find('\n')));
}
