// Builds the Debian packages with scripts/package (dpkg-buildpackage, then lintian), unpacks each
// into a temporary root with dpkg -x and checks what it carries, what it depends on, how its
// service is set up and that its program runs from there.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace fs = std::filesystem;

namespace {

RunResult run(const std::string& program, std::vector<std::string> args, double timeout_s = 60)
{
    Job job;
    job.program = program;
    job.args = std::move(args);
    job.timeout_s = timeout_s;
    return run_program(job);
}

struct Build {
    std::string dir;  // the .debs, .buildinfo and .changes
    RunResult result;
};

// One package build shared by all tests; removed when the program ends.
const Build& build()
{
    static Build b = [] {
        Build b;
        b.dir = make_temp_dir("pyro-package-");
        b.result = run("bash", {std::string(PYRO_SOURCE_DIR) + "/scripts/package", b.dir}, 1200);
        return b;
    }();
    static struct Remover {
        ~Remover() { remove_tree(b.dir); }
    } remover;
    return b;
}

// The package build needs dpkg-dev, debhelper and lintian; CI installs them through scripts/deps.
#define REQUIRE_PACKAGE_BUILD()                                                                  \
    do {                                                                                         \
        for (const char* tool_ : {"dpkg-buildpackage", "dh", "lintian"}) {                        \
            if (tool_on_path(tool_)) continue;                                                   \
            if (running_under_ci()) FAIL() << tool_ << " is missing (see scripts/deps)";         \
            GTEST_SKIP() << tool_ << " is missing; bash scripts/deps package installs it";       \
        }                                                                                        \
        const Build& b_ = build();                                                               \
        ASSERT_EQ(b_.result.exit_status, 0) << b_.result.out << b_.result.err;                   \
    } while (0)

// The one .deb of `package` in the build directory.
std::string deb_of(const std::string& package)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(build().dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(package + "_", 0) == 0 && entry.path().extension() == ".deb") found.push_back(entry.path());
    }
    return found.size() == 1 ? found[0] : "";
}

std::string control_field(const std::string& deb, const std::string& field)
{
    RunResult r = run("dpkg-deb", {"-f", deb, field});
    return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
}

// `deb` unpacked with dpkg -x into a root of its own; removed when the program ends.
std::string unpacked(const std::string& package)
{
    static std::map<std::string, std::string> roots;
    static struct Remover {
        ~Remover()
        {
            for (auto& [name, root] : roots) remove_tree(root);
        }
    } remover;
    auto it = roots.find(package);
    if (it != roots.end()) return it->second;
    std::string root = make_temp_dir("pyro-root-");
    RunResult r = run("dpkg", {"-x", deb_of(package), root});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return roots[package] = root;
}

struct Payload {
    const char* path;    // below the root
    mode_t mode;
    const char* source;  // the file in the source tree it must equal (gunzipped for .gz); "" none
};

const char* const kPackages[] = {"pyrolark", "pyrolark-exporter"};

std::vector<Payload> payload_of(const std::string& package)
{
    if (package == "pyrolark")
        return {
            {"usr/bin/pyrolark", 0755, ""},
            {"usr/share/man/man1/pyrolark.1.gz", 0644, "data/pyrolark.1"},
            {"usr/share/applications/org.pyrolark.pyrolark.desktop", 0644, "data/org.pyrolark.pyrolark.desktop"},
            {"usr/share/metainfo/org.pyrolark.pyrolark.metainfo.xml", 0644,
             "data/org.pyrolark.pyrolark.metainfo.xml"},
            {"usr/share/icons/hicolor/scalable/apps/pyrolark.svg", 0644,
             "data/icons/hicolor/scalable/apps/pyrolark.svg"},
            {"usr/share/icons/hicolor/48x48/apps/pyrolark.png", 0644, "data/icons/hicolor/48x48/apps/pyrolark.png"},
            {"usr/share/icons/hicolor/64x64/apps/pyrolark.png", 0644, "data/icons/hicolor/64x64/apps/pyrolark.png"},
            {"usr/share/doc/pyrolark/copyright", 0644, "debian/copyright"},
            {"usr/share/doc/pyrolark/changelog.gz", 0644, "debian/changelog"},
        };
    return {
        {"usr/bin/pyrolark-exporter", 0755, ""},
        {"usr/share/man/man1/pyrolark-exporter.1.gz", 0644, "data/pyrolark-exporter.1"},
        {"lib/systemd/system/pyrolark-exporter.service", 0644, "data/pyrolark-exporter.service"},
        {"usr/lib/tmpfiles.d/pyrolark-exporter.conf", 0644, "data/pyrolark-exporter.tmpfiles"},
        {"usr/share/pyrolark/pyrolark.rules.yml", 0644, "data/prometheus/pyrolark.rules.yml"},
        {"usr/share/pyrolark/alertmanager.example.yml", 0644, "data/prometheus/alertmanager.example.yml"},
        {"usr/share/doc/pyrolark-exporter/copyright", 0644, "debian/copyright"},
        {"usr/share/doc/pyrolark-exporter/changelog.gz", 0644, "debian/changelog"},
    };
}

std::string content_of(const std::string& path)
{
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) return run("gzip", {"-dc", path}).out;
    return read_file(path);
}

}  // namespace

TEST(Package, BothPackagesBuildAndLintianFindsNoErrorOrWarning)
{
    REQUIRE_PACKAGE_BUILD();
    for (const char* package : kPackages) EXPECT_NE(deb_of(package), "") << package;
    // scripts/package fails on either; lintian's own tag lines must not appear either.
    const std::string& out = build().result.out;
    for (const char* prefix : {"\nE: ", "\nW: "}) EXPECT_EQ(out.find(prefix), std::string::npos) << out;
}

// Every regular file of each package, no more and no fewer, with its mode and content.
TEST(Package, EachPackageCarriesExactlyItsFiles)
{
    REQUIRE_PACKAGE_BUILD();
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        const std::string root = unpacked(package);
        std::set<std::string> want, have;
        for (const Payload& p : payload_of(package)) {
            want.insert(p.path);
            SCOPED_TRACE(p.path);
            struct stat st {};
            ASSERT_EQ(::stat((root + "/" + p.path).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, p.mode);
            if (*p.source) {
                std::string source = std::string(PYRO_SOURCE_DIR) + "/" + p.source;
                EXPECT_TRUE(content_of(root + "/" + p.path) == read_file(source)) << "differs from " << p.source;
            }
        }
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_directory()) have.insert(fs::relative(entry.path(), root).string());
        EXPECT_EQ(have, want);
    }
}

TEST(Package, IconsHaveTheSizesOfTheirThemeDirectories)
{
    REQUIRE_PACKAGE_BUILD();
    const std::string root = unpacked("pyrolark");
    for (int size : {48, 64}) {
        std::string dir = std::to_string(size) + "x" + std::to_string(size);
        std::string png = read_file(root + "/usr/share/icons/hicolor/" + dir + "/apps/pyrolark.png");
        ASSERT_GE(png.size(), 24u) << dir;
        ASSERT_EQ(png.compare(12, 4, "IHDR"), 0) << dir;
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), uint32_t(size)) << dir;
        EXPECT_EQ(be32(20), uint32_t(size)) << dir;
    }
}

// The dependencies are what the binaries link, as dpkg-shlibdeps found them: the window program
// needs libX11, the exporter does not.
TEST(Package, DependsOnWhatTheProgramsLink)
{
    REQUIRE_PACKAGE_BUILD();
    struct Case {
        const char* package;
        bool x11;
    };
    for (const Case& c : {Case{"pyrolark", true}, Case{"pyrolark-exporter", false}}) {
        SCOPED_TRACE(c.package);
        std::string deb = deb_of(c.package);
        std::string depends = control_field(deb, "Depends");
        EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
        EXPECT_EQ(depends.find("libx11-6") != std::string::npos, c.x11) << depends;
        for (const char* field : {"Recommends", "Suggests", "Pre-Depends"})
            EXPECT_EQ(control_field(deb, field), "") << field;
    }
}

// Enabled and started on installation, stopped on removal, as Debian's service packages do.
TEST(Package, ExporterServiceIsEnabledOnInstallAndStoppedOnRemoval)
{
    REQUIRE_PACKAGE_BUILD();
    std::string control = make_temp_dir("pyro-control-");
    RunResult r = run("dpkg-deb", {"-e", deb_of("pyrolark-exporter"), control});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    struct Case {
        const char* script;
        const char* command;
    };
    const Case cases[] = {
        {"postinst", "systemd-tmpfiles ${DPKG_ROOT:+--root=\"$DPKG_ROOT\"} --create pyrolark-exporter.conf"},
        {"postinst", "deb-systemd-helper unmask 'pyrolark-exporter.service'"},
        {"postinst", "deb-systemd-helper enable 'pyrolark-exporter.service'"},
        {"postinst", "deb-systemd-invoke $_dh_action 'pyrolark-exporter.service'"},
        {"prerm", "deb-systemd-invoke stop 'pyrolark-exporter.service'"},
        {"postrm", "deb-systemd-helper purge 'pyrolark-exporter.service'"},
    };
    for (const Case& c : cases)
        EXPECT_NE(read_file(control + "/" + c.script).find(c.command), std::string::npos) << c.script << ": " << c.command;
    remove_tree(control);
}

// The link into node exporter's textfile directory: made by the package's tmpfiles.d entry as
// its postinst runs it, and removed by its postrm on removal, unless it is not the package's.
// The postrm runs in a mount namespace with an empty /run, so it reloads no systemd here.
TEST(Package, ExporterLinkIsMadeOnInstallAndRemovedOnRemoval)
{
    REQUIRE_PACKAGE_BUILD();
    if (!tool_on_path("systemd-tmpfiles")) {
        if (running_under_ci()) FAIL() << "systemd-tmpfiles is missing (Debian package systemd)";
        GTEST_SKIP() << "systemd-tmpfiles is missing: install the Debian package systemd";
    }
    if (run("unshare", {"-m", "true"}).exit_status != 0) {
        if (running_under_ci()) FAIL() << "unshare -m fails: the test needs root and mount namespaces";
        GTEST_SKIP() << "unshare -m fails: the test needs root and mount namespaces";
    }
    // A root of its own: the file list of the shared one stays as the package made it.
    const std::string root = make_temp_dir("pyro-root-");
    RunResult r = run("dpkg", {"-x", deb_of("pyrolark-exporter"), root});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string link = root + "/var/lib/prometheus/node-exporter/pyrolark.prom";
    std::string control = make_temp_dir("pyro-control-");
    r = run("dpkg-deb", {"-e", deb_of("pyrolark-exporter"), control});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    auto postrm_remove = [&] {
        return run("unshare", {"-m", "sh", "-c", "mount -t tmpfs none /run && DPKG_ROOT=\"$0\" sh \"$1\" remove", root,
                               control + "/postrm"});
    };
    struct Case {
        const char* target;
        bool removed;
    };
    for (const Case& c : {Case{"", true}, Case{"/srv/someone-else.prom", false}}) {
        SCOPED_TRACE(c.target);
        if (*c.target) {
            ASSERT_EQ(::symlink(c.target, link.c_str()), 0);
        } else {
            // What the postinst runs, against the package's own entry.
            r = run("systemd-tmpfiles", {"--root=" + root, "--create", "pyrolark-exporter.conf"});
            ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
            ASSERT_EQ(fs::read_symlink(link), "/run/pyrolark-exporter/pyrolark.prom");
        }
        r = postrm_remove();
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(fs::is_symlink(link), !c.removed);
        EXPECT_TRUE(fs::is_directory(fs::path(link).parent_path()));
        fs::remove(link);
    }
    remove_tree(control);
    remove_tree(root);
}

TEST(Package, ProgramsRunFromTheUnpackedRoot)
{
    REQUIRE_PACKAGE_BUILD();
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        const std::string version = control_field(deb_of(package), "Version");
        Job job;
        job.program = unpacked(package) + "/usr/bin/" + package;
        job.args = {"--version"};
        job.unset_env = {"DISPLAY"};
        RunResult r = run_program(job);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string(package) + " " + version);
    }
}

TEST(Package, MetainfoValidatesAgainstThePackagedTree)
{
    REQUIRE_PACKAGE_BUILD();
    if (!tool_on_path("appstreamcli")) {
        if (running_under_ci()) FAIL() << "appstreamcli is missing (see scripts/deps)";
        GTEST_SKIP() << "appstreamcli is missing; bash scripts/deps package installs it";
    }
    RunResult r = run("appstreamcli", {"validate-tree", "--no-net", "--pedantic", unpacked("pyrolark")});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("P: "), std::string::npos) << r.out;
}
