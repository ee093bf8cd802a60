// The strict reader of the metrics text format that the fuzz targets judge the writers by:
// known valid and invalid files, each also put to Debian's real node exporter, which must
// never take a file the reader refuses for a reason of node exporter's own; and the writers'
// output for awkward names read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "io/metrics.h"
#include "tests/prometheus_util.h"
#include "tests/support/prom_text.h"

namespace {

// What node exporter's textfile collector makes of a file.
enum class Node { Takes, Refuses, NotAsked };

// The two verdicts are independent. A row with valid false and Node::Takes marks a rule that is
// the reader's own, such as a series given twice. No row pairs valid true with Node::Refuses,
// since such a row would mean the reader passes a file that node exporter rejects.
struct Case {
    const char* what;
    const char* text;
    bool valid;  // for the reader
    Node node;
};

// Order matters in one place: ReadsBackFamiliesLabelsAndValues picks the family with help, type
// and labels by its index, 2. A row added above it shifts that index, so new rows belong further
// down.
const Case kCases[] = {
    {"empty file", "", true, Node::Takes},
    {"one sample", "a 1\n", true, Node::Takes},
    {"family with help, type and labels",
     "# HELP a_b Some \\\\ help\\n.\n# TYPE a_b gauge\na_b{x=\"1\",y=\"\\\"q\\\" \\\\ \\n\"} -2.5e-3\na_b{x=\"2\"} +Inf\n",
     true, Node::Takes},
    {"NaN and -Inf", "a{x=\"1\"} NaN\na{x=\"2\"} -Inf\n", true, Node::Takes},
    {"UTF-8 label", "a{x=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\xa5\"} 1\n", true, Node::Takes},
    {"blank lines and comments", "\n# just a note\na 1\n", true, Node::Takes},
    {"colon in a metric name", "a:b 1\n", true, Node::Takes},
    {"trailing comma in labels", "a{x=\"1\",} 1\n", true, Node::Takes},
    {"empty HELP", "# HELP a\na 1\n", true, Node::Takes},
    {"HELP after TYPE", "# TYPE a gauge\n# HELP a x\na 1\n", true, Node::Takes},
    {"raw control bytes in a label value", "a{x=\"p\rq\tr\x01s\"} 1\n", true, Node::Takes},
    {"last line not ended", "a 1", false, Node::Refuses},
    {"carriage return", "a 1\r\n", false, Node::Refuses},
    {"invalid UTF-8 in a label", "a{x=\"\xff\"} 1\n", false, Node::Refuses},
    {"overlong UTF-8", "a{x=\"\xc0\xaf\"} 1\n", false, Node::Refuses},
    {"UTF-8 surrogate", "a{x=\"\xed\xa0\x80\"} 1\n", false, Node::Refuses},
    {"unknown escape", "a{x=\"\\q\"} 1\n", false, Node::Refuses},
    {"unknown escape in HELP", "# HELP a x\\y\na 1\n", false, Node::Refuses},
    {"second TYPE", "# TYPE a gauge\n# TYPE a gauge\na 1\n", false, Node::Refuses},
    {"TYPE after the samples", "a 1\n# TYPE a gauge\n", false, Node::Refuses},
    {"label twice", "a{x=\"1\",x=\"2\"} 1\n", false, Node::Refuses},
    {"hex value", "a 0x10\n", false, Node::Refuses},
    {"underscore in a value", "a 1_0\n", false, Node::Refuses},
    {"value out of range", "a 1e400\n", false, Node::Refuses},
    {"timestamp", "a 1 123\n", false, Node::Refuses},
    {"blank after the value", "a 1 \n", false, Node::Refuses},
    {"no value", "a\n", false, Node::Refuses},
    {"label value not closed", "a{x=\"1} 1\n", false, Node::Refuses},
    {"metric name with a dash", "a-b 1\n", false, Node::Refuses},
    {"label name starting with a digit", "a{1x=\"1\"} 1\n", false, Node::Refuses},
    // Stricter than node exporter: it takes these, losing or guessing data.
    {"series twice", "a{x=\"1\"} 1\na{x=\"1\"} 2\n", false, Node::Takes},
    {"family split by another", "a{x=\"1\"} 1\nb 1\na{x=\"2\"} 2\n", false, Node::Takes},
    {"lower-case nan", "a nan\n", false, Node::Takes},
    {"Inf without a sign", "a Inf\n", false, Node::Takes},
    {"no blank before the value", "a{x=\"1\"}1\n", false, Node::Takes},
    {"histogram type", "# TYPE a histogram\na 1\n", false, Node::Takes},
    // Reserved label names: this node exporter panics on the file, so it is not asked.
    {"reserved label name", "a{__x=\"1\"} 1\n", false, Node::NotAsked},
};

TEST(MetricsText, KnownFiles)
{
    for (const Case& c : kCases) {
        const PromText t = prom_parse(c.text);
        EXPECT_EQ(t.ok, c.valid) << c.what << ": " << t.error;
        // A refusal must say where it happened. rfind with a start of 0 can match only at the very
        // beginning, so the result is 0 when the error starts with "line " and npos when the words
        // come later or not at all.
        if (!t.ok) {
            EXPECT_EQ(t.error.rfind("line ", 0), 0u) << c.what << ": " << t.error;
        }
    }
}

// A record read into again must hold what a fresh one would, whatever the file before it left.
TEST(MetricsText, ReusedRecordReadsLikeAFreshOne)
{
    // One record serves every call of check, which captures it by reference, so whatever one file
    // leaves in it is still there when the next file is parsed.
    PromText reused;
    auto check = [&](const Case& c) {
        const PromText fresh = prom_parse(c.text);
        prom_parse(c.text, reused);
        EXPECT_EQ(reused.ok, fresh.ok) << c.what;
        EXPECT_EQ(reused.error, fresh.error) << c.what;
        // The sizes are asserted before any indexing below. A failed ASSERT returns from the
        // lambda only, so the remaining files are still checked. Refused files are compared too,
        // including the families read before the error.
        ASSERT_EQ(reused.families.size(), fresh.families.size()) << c.what;
        for (size_t f = 0; f < fresh.families.size(); ++f) {
            const PromFamily &a = reused.families[f], &b = fresh.families[f];
            EXPECT_TRUE(a.name == b.name && a.help == b.help && a.type == b.type) << c.what << ", family " << f;
            ASSERT_EQ(a.samples.size(), b.samples.size()) << c.what << ", family " << f;
            // Values are compared by their text, because NaN is unequal to itself and the "NaN and
            // -Inf" row would fail on a comparison of doubles.
            for (size_t k = 0; k < b.samples.size(); ++k)
                EXPECT_TRUE(a.samples[k].name == b.samples[k].name && a.samples[k].labels == b.samples[k].labels &&
                            a.samples[k].value_text == b.samples[k].value_text)
                    << c.what << ", family " << f << ", sample " << k;
        }
    };
    // Forward and back, so each file follows both a smaller and a larger one.
    for (const Case& c : kCases) check(c);
    // The test comes before the decrement, so the unsigned index runs from the last row down to 0
    // and stops without wrapping. The last row is checked twice in a row here, which also covers a
    // file read over itself.
    for (size_t i = std::size(kCases); i-- > 0;) check(kCases[i]);
}

TEST(MetricsText, ReadsBackFamiliesLabelsAndValues)
{
    const PromText t = prom_parse(kCases[2].text);
    ASSERT_TRUE(t.ok) << t.error;
    ASSERT_EQ(t.families.size(), 1u);
    const PromFamily& f = t.families[0];
    EXPECT_EQ(f.name, "a_b");
    // The file holds two backslashes, then later a backslash and an n. Unescaped, these are one
    // backslash and a real line feed, so the help text spans two lines.
    EXPECT_EQ(f.help, "Some \\ help\n.");
    EXPECT_EQ(f.type, "gauge");
    ASSERT_EQ(f.samples.size(), 2u);
    ASSERT_NE(prom_label(f.samples[0], "y"), nullptr);
    EXPECT_EQ(*prom_label(f.samples[0], "y"), "\"q\" \\ \n");
    EXPECT_EQ(f.samples[0].value, -2.5e-3);
    EXPECT_TRUE(std::isinf(f.samples[1].value));
    // The second sample has only x. A label that is absent gives null, not an empty string, so a
    // result must be known to be non-null before it is dereferenced.
    EXPECT_EQ(prom_label(f.samples[1], "y"), nullptr);
}

// Both directions are checked: a row marked Node::Takes fails if node exporter refuses it, just as
// a row marked Node::Refuses fails if it is taken.
TEST(MetricsText, NodeExporterRefusesWhatTheReaderRefusesForItsReasons)
{
    REQUIRE_TOOL_PACKAGE("prometheus-node-exporter", "prometheus-node-exporter");
    const std::string dir = make_temp_dir("pyro-metrics-text-");
    ASSERT_EQ(mkdir((dir + "/textfiles").c_str(), 0755), 0);
    Exporter node;
    ASSERT_TRUE(node.start(dir + "/textfiles"));
    // The collector's own metric has to show up before the first case is judged, otherwise an
    // exporter that is not ready yet would look like a wrong verdict.
    ASSERT_NE(node.scrape_until("node_textfile_scrape_error").find("node_textfile_scrape_error"),
              std::string::npos)
        << read_file(node.log);
    for (const Case& c : kCases) {
        if (c.node == Node::NotAsked) continue;
        // The stream is a temporary, closed at the end of this statement, so the whole text is in
        // the file before the scrape. Opening truncates, so each case replaces the one before it.
        std::ofstream(dir + "/textfiles/case.prom", std::ios::binary) << c.text;
        const std::string body = http_get(node.port, "/metrics");
        // The line feeds on both sides pin a whole sample line. Looking for 1 and 0 separately
        // keeps a failed or empty answer from passing as "taken".
        const bool refused = body.find("\nnode_textfile_scrape_error 1\n") != std::string::npos;
        const bool taken = body.find("\nnode_textfile_scrape_error 0\n") != std::string::npos;
        ASSERT_TRUE(refused || taken) << c.what << ": no answer\n" << body << read_file(node.log);
        EXPECT_EQ(refused, c.node == Node::Refuses) << c.what << "\n" << body;
    }
    node.stop();
    remove_tree(dir);
}

TEST(MetricsText, WritersOutputReadsBack)
{
    // Escapes, a quote, a line feed, invalid UTF-8 (one U+FFFD per bad byte) and a long name.
    const std::string long_name(300, 'z');
    // The first zone has a reading and the second has none, yet both have a limit. That is why one
    // temperature sample but two throttle samples are expected below.
    const MetricsZone zones[] = {
        {"cpu \"pkg\" \\ 0\nx", "chip\xff\xfe", "/sys/a", true, 51.5, true, 0.25, 120, 95, "passive", true, 80.125},
        {long_name.c_str(), "", "/sys/b", false, 0, false, 0, 0, 1e300, "default", false, 0},
    };
    std::string out;
    metrics_append_zones(out, zones, 2, true);
    // 5e-324 is the smallest positive double and 1e300 above is near the other end, so both come
    // back equal only if the writer prints enough digits and the reader does not round them to
    // zero or infinity.
    metrics_append_gauge(out, "pyrolark_tick", "Ticks.", 5e-324);
    const PromText t = prom_parse(out);
    ASSERT_TRUE(t.ok) << t.error << "\n" << out;
    const PromFamily* temp = prom_family(t, "pyrolark_zone_temperature_celsius");
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(temp->samples.size(), 1u);
    EXPECT_EQ(*prom_label(temp->samples[0], "zone"), "cpu \"pkg\" \\ 0\nx");
    EXPECT_EQ(*prom_label(temp->samples[0], "chip"), "chip\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(temp->samples[0].value, 51.5);
    const PromFamily* limit = prom_family(t, "pyrolark_zone_throttle_celsius");
    ASSERT_NE(limit, nullptr);
    ASSERT_EQ(limit->samples.size(), 2u);
    // Samples are expected in the order of the zones array, so index 1 is the long-named zone,
    // whose 300 characters must arrive uncut.
    EXPECT_EQ(*prom_label(limit->samples[1], "zone"), long_name);
    EXPECT_EQ(limit->samples[1].value, 1e300);
    EXPECT_EQ(prom_family(t, "pyrolark_tick")->samples[0].value, 5e-324);
}

}  // namespace
