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
    // What earlier parses into this record left, taken again by the next one in the same
    // order, so that a caller reading file after file allocates almost nothing, and a file read
    // twice nothing at all the second time.
    struct Spare {
        std::vector<PromFamily> families;
        std::vector<PromSample> samples;
        size_t next_family = 0, next_sample = 0;  // the first not taken yet
        std::vector<bool> helped;  // per family: a HELP line came
    } spare;
};

PromText prom_parse(std::string_view text);
// The same into `out`, whose families, samples and strings are reused.
void prom_parse(std::string_view text, PromText& out);

// The label value of `sample` named `name`, or nullptr.
const std::string* prom_label(const PromSample& sample, std::string_view name);
// The family named `name`, or nullptr.
const PromFamily* prom_family(const PromText& text, std::string_view name);
