// A strict reader of the Prometheus text exposition format, for checking what the metrics
// writers produce: everything node exporter's textfile collector would refuse is refused here
// too, and so is what the format leaves loose and the writers never need (a family split in
// two, a series twice (node exporter keeps one of them and drops the others without a word),
// spellings of values other than NaN, +Inf and -Inf). Plain C++.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PromSample {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;  // as written, escapes undone
    std::string value_text;
    double value = 0;
};

struct PromFamily {
    std::string name, help, type;  // type empty when no TYPE line came
    std::vector<PromSample> samples;
};

struct PromText {
    bool ok = false;
    std::string error;  // "line N: what", when not ok
    std::vector<PromFamily> families;
    // Storage of earlier parses into this record, reused by the next one by position: the n-th
    // family, and its k-th sample, take what the n-th family and its k-th sample held before.
    // A caller reading file after file allocates almost nothing, and nothing at all reading a
    // file again. Families past the last file's end wait in `families`, samples past a family's
    // end in `samples[n]`, nearest last.
    struct Spare {
        std::vector<PromFamily> families;
        std::vector<std::vector<PromSample>> samples;
        std::vector<size_t> counts;  // per family: samples read so far
        std::vector<bool> helped;    // per family: a HELP line came
        PromSample line;             // a sample whose family is split, read before it is refused
    } spare;
};

PromText prom_parse(std::string_view text);
// The same into `out`, whose families, samples and strings are reused.
void prom_parse(std::string_view text, PromText& out);

// The label value of `sample` named `name`, or nullptr.
const std::string* prom_label(const PromSample& sample, std::string_view name);
// The family named `name`, or nullptr.
const PromFamily* prom_family(const PromText& text, std::string_view name);
