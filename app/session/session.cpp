#include "app/session/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "posix/number.h"

namespace {
MonitorState g_state;

// Whether every value is a number: 0 * v is 0 for a finite v and NaN for the rest. Four sums,
// so that no add waits for the one before; the smallest and largest value on the way, in four
// lanes as well (meaningful only when all are numbers).
bool all_finite(const double* v, size_t n, double& lo, double& hi)
{
    double sums[4] = {0, 0, 0, 0};
    double lows[4] = {lo, lo, lo, lo}, highs[4] = {hi, hi, hi, hi};
    auto take = [&](int j, double x) {
        sums[j] += 0 * x;
        lows[j] = std::min(lows[j], x);
        highs[j] = std::max(highs[j], x);
    };
    size_t k = 0;
    for (; k + 4 <= n; k += 4) take(0, v[k]), take(1, v[k + 1]), take(2, v[k + 2]), take(3, v[k + 3]);
    for (; k < n; ++k) take(0, v[k]);
    lo = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
    hi = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
    return sums[0] + sums[1] + sums[2] + sums[3] == 0;
}

// The texts keep the bounds of the buffers they were once printed into.
std::string cut_to(std::string text, size_t max_bytes)
{
    if (text.size() > max_bytes) text.resize(max_bytes);
    return text;
}
// The same for a text appended to `out` from `start` on.
void cut_after(std::string& out, size_t start, size_t max_bytes)
{
    if (out.size() - start > max_bytes) out.resize(start + max_bytes);
}

// The texts of every tick are put together by hand: printf's parsing and its floating-point
// code would be most of their cost, on caches gone cold between two ticks.
void append_long(std::string& out, long v)
{
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, ec == std::errc() ? end : buf);
}
}  // namespace

MonitorState& monitor_state() { return g_state; }

bool auto_throttle_text(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return true;
    size_t last = text.find_last_not_of(" \t");
    // As the placeholder shows it, or as typed with Caps Lock or at the start of a sentence.
    return last + 1 - first == 4 && strncasecmp(text.c_str() + first, "auto", 4) == 0;
}

void read_settings(const std::string& interval_text, const std::string& throttle_text, MonitorState& s)
{
    s.interval_s = interval_from_text(interval_text);
    s.throttle_typed = !auto_throttle_text(throttle_text);
    s.throttle_c = s.throttle_typed ? throttle_from_text(throttle_text) : kDefaultLimitC;
}

void judge_zones(MonitorState& s)
{
    std::optional<ZoneLimit> typed;
    if (s.throttle_typed) typed = ZoneLimit{s.throttle_c, "typed"};
    for (int i = 0; i < s.zone_count; ++i) {
        ThermalZone& z = s.zones[i];
        z.limit = typed ? *typed : zone_limit_choose(read_zone_limit(z));
    }
}

std::optional<double> shared_limit(const MonitorState& s)
{
    if (s.throttle_typed || s.zone_count == 0) return s.throttle_c;
    const double shared = zone_limit_c(s.zones[0]);
    for (int i = 1; i < s.zone_count; ++i)
        if (zone_limit_c(s.zones[i]) != shared) return std::nullopt;
    return shared;
}

std::string throttle_text(const MonitorState& s)
{
    const std::optional<double> shared = shared_limit(s);
    if (!shared) return "per zone";
    std::string text = number_fixed(*shared, 1);
    text += " C";
    return cut_to(std::move(text), 63);
}

FastestZone find_fastest_zone(const MonitorState& s)
{
    FastestZone f;
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        if (!zone_fitted(z)) continue;
        f.any_fit = true;
        if (z.slope > f.slope) {  // strictly: a tie keeps the earlier zone
            f.slope = z.slope;
            f.zone = z.name;
            f.heating = z.slope > kHeatingSlope;
            f.limit_c = zone_limit_c(z);
            // At or past the throttle it is there now, not minutes ago.
            f.minutes = f.heating ? z.forecast.minutes_to_throttle : 0;
        }
    }
    return f;
}

std::string fastest_text(const FastestZone& f, const std::string& zone)
{
    std::string text;
    fastest_append(text, f, zone);
    return text;
}

void fastest_append(std::string& out, const FastestZone& f, const std::string& zone)
{
    const size_t start = out.size();
    out += "fastest ";
    number_append_fixed(out, f.slope, 2);
    out.append(" C/min (").append(zone.c_str());
    if (std::isinf(f.minutes)) {
        out += "), not heading for its limit";
    } else {
        out += "), ";
        number_append_fixed(out, f.minutes, 1);
        out += " min to ";
        number_append_fixed(out, f.limit_c, 1);
        out += " C";
    }
    cut_after(out, start, 511);
}

void update_temp_series(MonitorState& s)
{
    s.temp_series.resize(size_t(s.zone_count));
    for (int i = 0; i < s.zone_count; ++i) {
        const ZoneHistory& h = s.zones[i].history;
        series_append(s.temp_series[size_t(i)], h.has_reading ? h.current : NAN);
    }
}

namespace {

// A limit's source as the window names it: a thermal zone's trip points are both "trip".
const char* limit_shown(const char* source)
{
    if (!source) return "default";
    if (std::strcmp(source, "passive") == 0 || std::strcmp(source, "critical") == 0) return "trip";
    return source;
}

}  // namespace

ZoneOutlook zone_outlook(const MonitorState& s, int zone)
{
    ZoneOutlook o;
    const ThermalZone& z = s.zones[zone];
    o.reading = z.history.has_reading != 0;
    o.current_c = z.history.current;
    o.limit_c = zone_limit_c(z);
    o.limit_source = limit_shown(z.limit.source);
    o.rate_c_per_min = zone_fitted(z) ? z.slope : 0;
    if (!o.reading) return o;
    if (o.current_c >= o.limit_c) {
        o.seconds = 0;
        return o;
    }
    o.seconds = forecast_warning_seconds(z.forecast);
    return o;
}

std::vector<int> zones_by_urgency(const MonitorState& s)
{
    std::vector<int> order;
    zones_by_urgency_fill(order, s);
    return order;
}

void zones_by_urgency_fill(std::vector<int>& order, const MonitorState& s)
{
    // Rank 0: at or past the limit, 1: heading there, 2: neither, 3: no reading; then a key
    // within the rank. Worked out once per zone, not at every comparison.
    struct Place {
        int rank;
        double key;
    };
    Place place[kMaxZones];
    order.clear();
    for (int i = 0; i < s.zone_count; ++i) {
        const ZoneOutlook z = zone_outlook(s, i);
        Place p{3, 0.0};
        if (z.reading && z.seconds == 0) p = {0, z.limit_c - z.current_c};  // furthest past first
        else if (z.reading && std::isfinite(z.seconds)) p = {1, z.seconds};
        else if (z.reading) p = {2, z.limit_c - z.current_c};
        place[i] = p;
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Place& pa = place[a];
        const Place& pb = place[b];
        if (pa.rank != pb.rank) return pa.rank < pb.rank;
        return pa.key < pb.key;
    });
}

std::string limit_text(const ZoneOutlook& o)
{
    std::string text;
    limit_append(text, o);
    return text;
}

void limit_append(std::string& out, const ZoneOutlook& o)
{
    const size_t start = out.size();
    number_append_fixed(out, o.limit_c, 1);
    out.append(" ").append(o.limit_source);
    cut_after(out, start, 63);
}

Headline headline_of(const MonitorState& s) { return headline_of(s, zones_by_urgency(s)); }

Headline headline_of(const MonitorState& s, const std::vector<int>& order)
{
    Headline h;
    headline_fill(h, s, order);
    return h;
}

void headline_fill(Headline& h, const MonitorState& s, const std::vector<int>& order)
{
    h.shown = false;
    h.at_limit = false;
    h.text.clear();
    h.seconds = INFINITY;
    if (order.empty()) return;
    const ThermalZone& z = s.zones[order[0]];
    const ZoneOutlook o = zone_outlook(s, order[0]);
    if (!o.reading || !(o.seconds < INFINITY)) return;
    h.shown = true;
    h.seconds = o.seconds;
    h.at_limit = o.seconds == 0;
    std::string& t = h.text;
    t = z.name;
    if (h.at_limit) {
        t += " AT THROTTLE: ";
        number_append_fixed(t, o.current_c, 1);
        t += " C, limit ";
        number_append_fixed(t, o.limit_c, 1);
        t.append(" C (").append(o.limit_source) += ')';
    } else {
        t += " reaches ";
        number_append_fixed(t, o.limit_c, 1);
        t.append(" C (").append(o.limit_source) += ") in ";
        number_append_fixed(t, o.seconds / 60, 1);
        t += " min";
    }
    cut_after(t, 0, 255);
}

namespace {

char* put_long(char* at, long v) { return std::to_chars(at, at + 20, v).ptr; }

// "%02ld": one digit gets a leading zero; a minus sign counts toward the width.
char* put_two_digits(char* at, long v)
{
    if (v >= 0 && v < 10) *at++ = '0';
    return put_long(at, v);
}

}  // namespace

std::string elapsed_text(double seconds)
{
    std::string text;
    elapsed_text_fill(text, seconds);
    return text;
}

void elapsed_text_fill(std::string& text, double seconds)
{
    // Put together by hand, in a buffer assigned once: the axis labels every tick, some 150 of them.
    char buf[48];
    char* p = buf;
    const long t = std::lround(seconds);
    if (t < 60 && t > -60) {
        p = put_long(p, t);
        *p++ = 's';
    } else if (t < 3600) {
        p = put_long(p, t / 60);
        *p++ = 'm';
        p = put_two_digits(p, t % 60);
        *p++ = 's';
    } else {
        p = put_long(p, t / 3600);
        *p++ = 'h';
        p = put_two_digits(p, t / 60 % 60);
        *p++ = 'm';
    }
    text.assign(buf, size_t(p - buf));
}

ValueSpan robust_span(const std::vector<const std::vector<double>*>& curves, const std::vector<double>& also)
{
    // The quartiles of an even sample of about a thousand readings, by selection: a tick at 64
    // zones shows 7680, and the fence is wide enough not to need them all.
    size_t readings = 0;
    for (const std::vector<double>* c : curves) readings += c->size();
    const size_t stride = std::max<size_t>(1, readings / 1024);
    thread_local std::vector<double> sample;  // kept: made every tick
    sample.clear();
    sample.reserve(std::max(readings / stride + 1, size_t(2048)));  // the most it takes: once
    size_t skip = 0;  // finite values to pass over before the next one taken
    double least = INFINITY, most = -INFINITY;  // of the finite readings
    for (const std::vector<double>* c : curves) {
        const double* v = c->data();
        const size_t n = c->size();
        double curve_lo = least, curve_hi = most;
        if (all_finite(v, n, curve_lo, curve_hi)) {
            least = curve_lo;
            most = curve_hi;
            // As the loop below would take them, without a branch per value.
            size_t k = skip;
            for (; k < n; k += stride) sample.push_back(v[k]);
            skip = k - n;
            continue;
        }
        for (size_t k = 0; k < n; ++k) {
            if (!std::isfinite(v[k])) continue;
            least = std::min(least, v[k]);
            most = std::max(most, v[k]);
            if (skip == 0) {
                sample.push_back(v[k]);
                skip = stride;
            }
            --skip;
        }
    }
    ValueSpan span;
    if (sample.empty()) {
        bool any = false;
        for (double v : also)
            if (std::isfinite(v)) {
                span.lo = any ? std::min(span.lo, v) : v - 5;
                span.hi = any ? std::max(span.hi, v) : v + 5;
                any = true;
            }
        return span;
    }
    auto rank = [&](double q) { return sample.begin() + long(q * double(sample.size() - 1) + 0.5); };
    const auto at1 = rank(0.25), at3 = rank(0.75);
    std::nth_element(sample.begin(), at1, sample.end());
    const double q1 = *at1;
    // From at1 on every value is at least q1: the upper quartile is among them.
    std::nth_element(at1, at3, sample.end());
    const double q3 = *at3;
    const double reach = 3 * std::max(q3 - q1, 5.0);
    const double fence_lo = q1 - reach, fence_hi = q3 + reach;
    // Most often no reading lies outside the fence: the range is that of all of them. Else four
    // running ranges, merged at the end: with one, each of the 7680 values would wait for the
    // min and max of the value before it. The values outside the fence count as none.
    double lo = least, hi = most;
    if (least < fence_lo || most > fence_hi) {
        double lows[4] = {INFINITY, INFINITY, INFINITY, INFINITY}, highs[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
        auto take = [&](int k, double v) {
            const bool in = v >= fence_lo && v <= fence_hi;
            lows[k] = std::min(lows[k], in ? v : INFINITY);
            highs[k] = std::max(highs[k], in ? v : -INFINITY);
        };
        for (const std::vector<double>* c : curves) {
            const double* v = c->data();
            const size_t n = c->size();
            size_t k = 0;
            for (; k + 4 <= n; k += 4) take(0, v[k]), take(1, v[k + 1]), take(2, v[k + 2]), take(3, v[k + 3]);
            for (; k < n; ++k) take(0, v[k]);
        }
        lo = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
        hi = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
    }
    // A limit far above every reading would squeeze the curves flat: only those within reach.
    const double room = std::max(80.0, 2 * (hi - lo));
    for (double v : also)
        if (std::isfinite(v) && v >= lo - room && v <= hi + room) lo = std::min(lo, v), hi = std::max(hi, v);
    const double margin = std::max(1.0, 0.05 * (hi - lo));
    span.lo = lo - margin;
    span.hi = hi + margin;
    return span;
}

void reset_samples(MonitorState& s)
{
    s.temp_series.clear();
    s.zone_rows.clear();
    s.ticks_taken = 0;
    s.next_slot = 0;
    ++s.resets;
}

void build_zone_rows(MonitorState& s) { zone_rows_fill(s.zone_rows, s.zones, s.zone_count); }

std::string overview_text(const MonitorState& s)
{
    std::string text;
    overview_text_fill(text, s);
    return text;
}

void overview_text_fill(std::string& text, const MonitorState& s)
{
    if (s.zone_count == 0) {
        text = "no temperature sensor found";
        return;
    }
    FastestZone f = find_fastest_zone(s);
    // Room for the usual texts at once, so a count that gains a digit does not move it.
    text.reserve(128);
    text = "zones ";
    append_long(text, s.zone_count);
    text += " | samples ";
    // Until some zone has two samples the count shown stays a literal 0.
    const bool counting = s.ticks_taken != 0 && f.any_fit;
    append_long(text, counting ? s.ticks_taken : 0);
    text += " | throttle ";
    text += throttle_text(s);
    if (!counting) return;
    // The counts only: the headline names the zone that gets there first.
    int at = 0, heading = 0;
    for (int i = 0; i < s.zone_count; ++i) {
        const double seconds = zone_outlook(s, i).seconds;
        at += seconds == 0;
        heading += seconds > 0 && std::isfinite(seconds);
    }
    if (at == 0 && heading == 0) {
        text += " | no zone heating";
    } else {
        text += " | ";
        append_long(text, at);
        text += " at throttle, ";
        append_long(text, heading);
        text += " heading there";
    }
}

std::string summary_text(const MonitorState& s)
{
    std::string text;
    summary_text_fill(text, s);
    return text;
}

void summary_text_fill(std::string& text, const MonitorState& s)
{
    if (s.ticks_taken <= 0 && s.zone_rows.empty()) {
        text = "(no samples yet)";
        return;
    }
    FastestZone f = find_fastest_zone(s);
    text.reserve(256);  // as for the overview
    text = s.live ? "live: " : "mock: ";
    append_long(text, s.ticks_taken);
    text += " samples; ";
    if (f.heating) fastest_append(text, f, f.zone);
    else text += "no zone heating";
}

GraphData graph_data(const MonitorState& s) { return graph_data(s, zones_by_urgency(s)); }

GraphData graph_data(const MonitorState& s, const std::vector<int>& order)
{
    GraphData d;
    graph_data_fill(d, s, order);
    return d;
}

void graph_data_fill(GraphData& d, const MonitorState& s, const std::vector<int>& order)
{
    d.interval_s = s.interval_s;
    long longest = 0;
    for (const ZoneSeries& series : s.temp_series) longest = std::max(longest, series.length);
    const long n = std::min(longest, long(kSeriesShown));

    // Scratch kept from tick to tick, like the curves.
    thread_local std::vector<double> limits;
    thread_local std::vector<const std::vector<double>*> values;
    limits.clear();
    values.clear();
    double soonest = INFINITY;
    size_t used = 0;  // curves filled; each keeps the storage of its strings and values
    for (int i : order) {
        if (size_t(i) >= s.temp_series.size() || s.temp_series[size_t(i)].length == 0) continue;
        const ZoneOutlook o = zone_outlook(s, i);
        if (used == d.curves.size()) d.curves.emplace_back();
        GraphCurve& c = d.curves[used++];
        c.name = s.zones[i].name;
        c.series = i;
        series_recent_fill(c.values, s.temp_series[size_t(i)]);
        c.limit_c = o.limit_c;
        c.seconds_to_limit = o.seconds;
        c.legend = c.name;
        if (!o.reading) {
            c.legend += " n/a";
        } else {
            c.legend += ' ';
            number_append_fixed(c.legend, o.current_c, 1);
            c.legend += " C";
            if (o.seconds == 0) {
                c.legend += ", AT LIMIT";
            } else if (std::isfinite(o.seconds)) {
                c.legend += ", ";
                number_append_fixed(c.legend, o.seconds / 60, 1);
                c.legend += " min";
            }
        }
        cut_after(c.legend, 0, 159);
        if (limits.empty() || std::isfinite(o.seconds)) limits.push_back(o.limit_c);
        if (o.seconds > 0) soonest = std::min(soonest, o.seconds);
    }
    d.curves.resize(used);
    for (const GraphCurve& c : d.curves) values.push_back(&c.values);
    const ValueSpan span = robust_span(values, limits);
    d.fixed_min = span.lo;
    d.fixed_max = span.hi;

    // Room on the right for the forecasts: to the soonest crossing, a quarter of the shown
    // ticks at least and half of them at most.
    d.future_slots = 0;
    if (n > 0) {
        const long wanted = std::isfinite(soonest) && s.interval_s > 0 ? long(std::ceil(soonest / s.interval_s - 1e-6)) + 1 : 0;
        d.future_slots = int(std::clamp(wanted, std::max(n / 4, 4L), std::max(n / 2, 8L)));
    }
    // The most there can be at once, so that the kept labels never move as they grow by one a tick.
    d.x_labels.reserve(size_t(kSeriesShown + std::max(kSeriesShown / 2, 8)));
    d.x_labels.resize(size_t(n + d.future_slots));
    for (long j = 0; j < n + d.future_slots; ++j) {
        const long k = s.ticks_taken + j - n;  // tick index of the j-th index
        elapsed_text_fill(d.x_labels[size_t(j)], double(k) * s.interval_s);
    }
}

std::vector<ZoneRow> window_rows(const MonitorState& s) { return window_rows(s, zones_by_urgency(s)); }

std::vector<ZoneRow> window_rows(const MonitorState& s, const std::vector<int>& order)
{
    std::vector<ZoneRow> rows;
    window_rows_fill(rows, s, order);
    return rows;
}

void window_rows_fill(std::vector<ZoneRow>& rows, const MonitorState& s, const std::vector<int>& order)
{
    // Assigned field by field, so each row keeps its strings' storage.
    size_t used = 0;
    auto next = [&](const ZoneRow& from) -> ZoneRow& {
        if (used == rows.size()) rows.emplace_back();
        ZoneRow& r = rows[used++];
        r.zone = from.zone;
        r.current = from.current;
        r.slope = from.slope;
        r.minutes = from.minutes;
        r.limit = from.limit;
        r.seconds = from.seconds;
        return r;
    };
    for (int i : order) {
        if (size_t(i) >= s.zone_rows.size()) continue;
        ZoneRow& r = next(s.zone_rows[size_t(i)]);
        const ZoneOutlook o = zone_outlook(s, i);
        r.limit.clear();
        limit_append(r.limit, o);
        r.seconds = o.reading ? o.seconds : INFINITY;
    }
    // Rows of no zone (none while the table and the rows agree) keep their place at the end.
    for (size_t i = size_t(std::max(s.zone_count, 0)); i < s.zone_rows.size(); ++i) next(s.zone_rows[i]);
    rows.resize(used);
}

SessionChange session_view(SessionEvent event, unsigned mask, const MonitorState& s)
{
    SessionChange c;
    session_view_fill(c, event, mask, s);
    return c;
}

void session_view_fill(SessionChange& c, SessionEvent event, unsigned mask, const MonitorState& s)
{
    thread_local std::vector<int> order;
    c.event = event;
    c.mask = mask;
    c.activity.clear();
    overview_text_fill(c.overview, s);
    summary_text_fill(c.summary, s);
    zones_by_urgency_fill(order, s);
    graph_data_fill(c.graph, s, order);
    window_rows_fill(c.rows, s, order);
    headline_fill(c.headline, s, order);
    c.run = s.resets;
    c.zones = s.zones;
    c.zone_count = s.zone_count;
}

const SessionChange& sample_tick_at(long slot)
{
    MonitorState& s = g_state;
    if (slot > s.next_slot) s.next_slot = slot;
    return sample_tick();
}

const SessionChange& sample_tick()
{
    MonitorState& s = g_state;
    double t = double(s.next_slot) * s.interval_s;
    std::optional<long> values[kMaxZones];
    zones_read(s.zones, s.zone_count, values);
    for (int i = 0; i < s.zone_count; ++i) {
        if (!values[i]) continue;  // no sample this tick; the nominal times keep the fit right
        zone_store_sample(s.zones[i], t, double(*values[i]) / 1000);
    }
    ++s.next_slot;
    ++s.ticks_taken;
    build_zone_rows(s);
    print_zone_table(s.zone_rows);
    update_temp_series(s);
    // Made in place: the texts, curves, labels and rows keep their storage from tick to tick.
    static SessionChange change;
    session_view_fill(change, SessionEvent::Tick, kChangedView | kChangedReadings, s);
    return change;
}
