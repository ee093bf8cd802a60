/*
 * Parses Prometheus text strictly into families of samples and stops at a fault with its line
 * number. prom_parse checks the encoding and the final newline of the whole text first, then moves
 * a Reader along each line through the read functions. A sample is written straight into its
 * family and becomes part of the result only when that family's entry in counts is raised. On
 * return, Trim cuts the result to those counts and keeps the surplus objects as spares, so that
 * parsing again into the same PromText reuses their memory. A failed parse therefore still holds
 * the samples accepted before the fault.
 */
#include "tests/support/prom_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Plain ASCII ranges: unlike isalpha, they don't depend on the locale or on the sign of char.
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_length(std::string_view s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n;
    unsigned cp;
    // The lead byte's top bits give the length and its low bits start the code point: 0xC3 0xA9
    // gives n = 2 and cp = 3, then 3 << 6 | 0x29 = 0xE9. A continuation byte in the lead place is
    // refused.
    if ((c & 0xe0) == 0xc0) n = 2, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 3, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3f);
    }
    // The least code point that needs each length. It refuses overlong forms: 0xC0 0x80 decodes to
    // 0, below the 0x80 for two bytes. Surrogates and values past 0x10ffff are refused too.
    static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

// A cursor over one line without its newline. peek gives '\0' at the end, so a test for an
// expected character simply fails there; loops that skip over characters ask done() as well.
struct Reader {
    std::string_view line;
    size_t at = 0;
    bool done() const { return at >= line.size(); }
    char peek() const { return done() ? '\0' : line[at]; }
    void skip_blanks()
    {
        while (!done() && blank(line[at])) ++at;
    }
};

// [a-zA-Z_:][a-zA-Z0-9_:]* for metrics, [a-zA-Z_][a-zA-Z0-9_]* for labels.
std::string_view read_name(Reader& r, bool metric)
{
    const size_t begin = r.at;
    auto ok = [&](char c, bool first) { return name_start(c) || (metric && c == ':') || (!first && digit(c)); };
    // An empty result means no name starts here, and the cursor has not moved.
    if (r.done() || !ok(r.peek(), true)) return {};
    while (!r.done() && ok(r.peek(), false)) ++r.at;
    return r.line.substr(begin, r.at - begin);
}

// The inside of a quoted label value; only \\, \" and \n are escapes.
bool read_label_value(Reader& r, std::string& out, std::string& error)
{
    // The comma sets error and returns false in one statement, as in the other failures here.
    if (r.peek() != '"') return error = "label value not quoted", false;
    ++r.at;
    while (!r.done()) {
        // Plain bytes up to the next quote or backslash in one piece.
        const size_t plain = r.line.find_first_of("\"\\", r.at);
        const size_t stop = plain == std::string_view::npos ? r.line.size() : plain;
        out.append(r.line.substr(r.at, stop - r.at));
        r.at = stop;
        if (r.done()) break;
        const char c = r.line[r.at++];
        // The cursor is now past the closing quote. An escaped quote never gets here, as the
        // backslash before it takes the next byte too.
        if (c == '"') return true;
        if (r.done()) break;
        const char e = r.line[r.at++];
        if (e == '\\') out += '\\';
        else if (e == '"') out += '"';
        else if (e == 'n') out += '\n';
        else return error = std::string("unknown escape \\") + e + " in a label value", false;
    }
    return error = "label value not closed", false;
}

// A float as the format spells it: decimal with an optional exponent, NaN, +Inf or -Inf.
bool parse_value(std::string_view text, double& out)
{
    if (text == "NaN") return out = NAN, true;
    if (text == "+Inf") return out = INFINITY, true;
    if (text == "-Inf") return out = -INFINITY, true;
    // strtod takes more than the format does, such as hex, "inf" and leading blanks, so the shape
    // is checked by hand first. digits counts both sides of the point: "5." and ".5" pass, "."
    // does not.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < text.size() && digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != text.size()) return false;
    // strtod wants a terminated string; values are short, so mostly no allocation.
    char small[64];
    std::string large;
    const char* terminated = small;
    // Strictly less, to leave room for the terminator: 63 characters still fit.
    if (text.size() < sizeof small) {
        text.copy(small, text.size());
        small[text.size()] = '\0';
    } else {
        large = std::string(text);
        terminated = large.c_str();
    }
    // strtod sets errno but never clears it. ERANGE also reports underflow, which the isinf test
    // lets through: 1e-999 is accepted, 1e999 refused.
    errno = 0;
    out = std::strtod(terminated, nullptr);
    // Out of range is a value no writer meant: a finite text must give a finite double.
    return !(errno == ERANGE && std::isinf(out));
}

// HELP text: only \\ and \n are escapes.
bool unescape_help(std::string_view text, std::string& out, std::string& error)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // With no backslash left, min turns npos into the text's size, so the tail is appended and
        // the loop ends.
        const size_t backslash = std::min(text.find('\\', i), text.size());
        out.append(text.substr(i, backslash - i));
        i = backslash;
        if (i == text.size()) break;
        if (++i == text.size()) return error = "HELP ends in a backslash", false;
        if (text[i] == '\\') out += '\\';
        else if (text[i] == 'n') out += '\n';
        else return error = std::string("unknown escape \\") + text[i] + " in HELP", false;
    }
    return true;
}

// Names are unique within a sample, so equal sizes and every label found in the other suffice.
bool same_label_set(const PromSample& a, const PromSample& b)
{
    // Order doesn't matter: {a="1",b="2"} and {b="2",a="1"} are the same set.
    if (a.labels.size() != b.labels.size()) return false;
    for (const auto& label : a.labels)
        if (std::find(b.labels.begin(), b.labels.end(), label) == b.labels.end()) return false;
    return true;
}

}  // namespace

PromText prom_parse(std::string_view text)
{
    PromText result;
    prom_parse(text, result);
    return result;
}

void prom_parse(std::string_view text, PromText& result)
{
    PromText::Spare& spare = result.spare;
    // counts[i] is the number of accepted samples in family i, and its size is the number of
    // families in use. Entries of result.families past that are left from an earlier parse and get
    // overwritten.
    std::vector<size_t>& counts = spare.counts;
    counts.clear();
    spare.helped.clear();
    result.ok = false;
    result.error.clear();
    // However the parse ends, what this file did not fill leaves the record for the spares.
    struct Trim {
        PromText& t;
        ~Trim()
        {
            std::vector<PromFamily>& f = t.families;
            const size_t n = t.spare.counts.size();
            // Surplus samples move from last to first, and the parser takes them from the back.
            // With 5 samples and a count of 3, index 4 goes and then 3, so the next parse gets 3
            // back first, for its old place. A sample half read when a line failed is moved out
            // here too.
            for (size_t i = 0; i < n; ++i) {
                std::vector<PromSample>& extra = t.spare.samples[i];
                for (size_t k = f[i].samples.size(); k-- > t.spare.counts[i];) extra.push_back(std::move(f[i].samples[k]));
                f[i].samples.resize(t.spare.counts[i]);
            }
            // Put in front and later taken from the front, unused families also come back in their
            // old order.
            t.spare.families.insert(t.spare.families.begin(), std::make_move_iterator(f.begin() + long(n)),
                                    std::make_move_iterator(f.end()));
            f.resize(n);
        }
    } trim{result};

    std::string error;
    int line_number = 0;
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.error = "line " + std::to_string(line_number) + ": " + why;
    };
    // This runs before any line is parsed, so bad encoding is reported ahead of a syntax fault on
    // an earlier line.
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            // Newlines before the byte plus one: a fault on the third line has two before it.
            line_number = int(std::count(text.begin(), text.begin() + long(i), '\n')) + 1;
            return fail("not UTF-8 at byte " + std::to_string(i));
        }
        i += n;
    }
    if (!text.empty() && text.back() != '\n') {
        line_number = int(std::count(text.begin(), text.end(), '\n')) + 1;
        return fail("last line not ended");
    }

    // The index of the family the latest lines belong to, or -1 when `name` is an earlier
    // family's: a family's lines must not be split. Files hold a few dozen families at most: a
    // search is quicker than an index.
    auto family_for = [&](std::string_view name) -> long {
        const size_t n = counts.size();
        if (n > 0 && result.families[n - 1].name == name) return long(n - 1);
        for (size_t i = 0; i < n; ++i)
            if (result.families[i].name == name) return -1;
        // No leftover stands at this index, so a spare family is taken, or a new one made when
        // there is none.
        if (n == result.families.size()) {
            if (spare.families.empty()) {
                result.families.emplace_back();
            } else {
                result.families.push_back(std::move(spare.families.front()));
                spare.families.erase(spare.families.begin());
            }
        }
        // Spare samples are kept by family position, so this list grows alongside the families.
        if (spare.samples.size() == n) spare.samples.emplace_back();
        PromFamily& f = result.families[n];
        f.name.assign(name);
        f.help.clear();
        f.type.clear();
        // The family's old samples are not cleared: a count of 0 opens them for overwriting, with
        // their strings' memory.
        counts.push_back(0);
        spare.helped.push_back(false);
        return long(n);
    };

    size_t begin = 0;
    while (begin < text.size()) {
        // Always found, since the text was checked to end in a newline.
        const size_t end = text.find('\n', begin);
        Reader r{text.substr(begin, end - begin)};
        begin = end + 1;
        ++line_number;
        r.skip_blanks();
        if (r.done()) continue;  // empty lines are ignored

        if (r.peek() == '#') {
            ++r.at;
            r.skip_blanks();
            const std::string_view rest = r.line.substr(r.at);
            // The word must end here: "# HELPER" is an ordinary comment.
            const bool help = rest.substr(0, 4) == "HELP" && (rest.size() == 4 || blank(rest[4]));
            const bool type = rest.substr(0, 4) == "TYPE" && (rest.size() == 4 || blank(rest[4]));
            if (!help && !type) continue;  // any other comment
            r.at += 4;
            r.skip_blanks();
            const std::string_view name = read_name(r, true);
            if (name.empty()) return fail("no metric name after # " + std::string(help ? "HELP" : "TYPE"));
            if (!r.done() && !blank(r.peek())) return fail("bad metric name in # HELP/TYPE");
            const long at = family_for(name);
            if (at < 0) return fail("family " + std::string(name) + " split by another family");
            PromFamily& f = result.families[size_t(at)];
            if (type) {
                r.skip_blanks();
                // The rest of the line is the type, so a trailing blank makes it unknown and fails
                // the parse.
                const std::string_view word = r.line.substr(r.at);
                // A non-empty type shows that TYPE was seen, as only non-empty words are accepted.
                // HELP text may be empty, so it needs the separate helped flag.
                if (!f.type.empty()) return fail("second TYPE for " + f.name);
                if (counts[size_t(at)] > 0) return fail("TYPE for " + f.name + " after its samples");
                if (word != "gauge" && word != "counter" && word != "untyped")
                    return fail("type '" + std::string(word) + "' for " + f.name);
                f.type.assign(word);
            } else {
                if (spare.helped[size_t(at)]) return fail("second HELP for " + f.name);
                spare.helped[size_t(at)] = true;
                if (!r.done()) ++r.at;  // the one blank before the text
                if (!unescape_help(r.line.substr(r.at), f.help, error)) return fail(error);
            }
            continue;
        }

        // The sample is read straight into its place in its family; that the family is split
        // is told after the rest of the line, whose own faults come first.
        const std::string_view name = read_name(r, true);
        if (name.empty()) return fail("no metric name");
        const long at = family_for(name);
        PromSample* slot = &spare.line;
        if (at >= 0) {
            std::vector<PromSample>& samples = result.families[size_t(at)].samples;
            std::vector<PromSample>& extra = spare.samples[size_t(at)];
            if (counts[size_t(at)] == samples.size()) {
                if (extra.empty()) {
                    samples.emplace_back();
                } else {
                    samples.push_back(std::move(extra.back()));
                    extra.pop_back();
                }
            }
            // Taken after the vector has grown, since growth may move its samples.
            slot = &samples[counts[size_t(at)]];
        }
        PromSample& s = *slot;
        s.name.assign(name);
        size_t labels = 0;
        if (r.peek() == '{') {
            ++r.at;
            r.skip_blanks();
            // At the end of the line peek is not '}' either; the empty name then ends the loop
            // with an error. Both {} and a comma before the closing brace are accepted.
            while (r.peek() != '}') {
                const std::string_view label = read_name(r, false);
                if (label.empty()) return fail("bad label name in " + s.name);
                if (label.substr(0, 2) == "__") return fail("reserved label name " + std::string(label));
                r.skip_blanks();
                if (r.peek() != '=') return fail("no = after label " + std::string(label));
                ++r.at;
                r.skip_blanks();
                if (labels == s.labels.size()) s.labels.emplace_back();
                auto& [key, value] = s.labels[labels];
                key.assign(label);
                value.clear();
                if (!read_label_value(r, value, error)) return fail(error);
                // Only the labels before this one are compared; this one already stands at index
                // labels and would match itself.
                for (size_t k = 0; k < labels; ++k)
                    if (s.labels[k].first == label) return fail("label " + key + " twice in " + s.name);
                ++labels;
                r.skip_blanks();
                if (r.peek() == ',') {
                    ++r.at;
                    r.skip_blanks();
                } else if (r.peek() != '}') {
                    return fail("no , or } after label " + std::string(label));
                }
            }
            ++r.at;
        }
        // Drops labels left from the slot's earlier use, which would otherwise count as part of
        // this series.
        s.labels.resize(labels);
        if (r.done() || !blank(r.peek())) return fail("no blank before the value of " + s.name);
        r.skip_blanks();
        const size_t value_begin = r.at;
        while (!r.done() && !blank(r.peek())) ++r.at;
        s.value_text.assign(r.line.substr(value_begin, r.at - value_begin));
        if (!parse_value(s.value_text, s.value)) return fail("bad value '" + s.value_text + "' of " + s.name);
        // A timestamp is format, but node exporter's textfile collector refuses the file for it,
        // and for a blank after the value too.
        if (!r.done()) return fail("text after the value of " + s.name);

        if (at < 0) return fail("family " + s.name + " split by another family");
        // A series is its name and its set of labels; all of a name's samples are in its family.
        const std::vector<PromSample>& samples = result.families[size_t(at)].samples;
        // The bound leaves out s itself, which stands at index counts, and any leftovers after it.
        for (size_t k = 0; k < counts[size_t(at)]; ++k)
            if (same_label_set(samples[k], s)) return fail("series of " + s.name + " twice");
        // The sample is accepted here; a return before this line leaves it outside the count.
        ++counts[size_t(at)];
    }
    result.ok = true;
}

// The pointer leads into the sample and is good only while its labels stay unchanged.
const std::string* prom_label(const PromSample& sample, std::string_view name)
{
    for (const auto& [k, v] : sample.labels)
        if (k == name) return &v;
    return nullptr;
}

// The pointer leads into text.families, so a new parse into the same PromText ends its use.
const PromFamily* prom_family(const PromText& text, std::string_view name)
{
    for (const PromFamily& f : text.families)
        if (f.name == name) return &f;
    return nullptr;
}
