#include "monitor/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "monitor/monitor.h"  // fit_slope, seconds_to_throttle, minutes_to_throttle
#include "monitor/sensors.h"  // SensorLimit, kLimitMinC, kLimitMaxC

// How the forecast reads a window, newest sample last:
//  1. Load edges: a change of kEdgeC or more within a chord of about kChordS seconds. Two rises
//     and two falls make the window a burst of jobs, judged by its upper envelope; else the
//     last edge starts the stretch that is fitted.
//  2. After a rise, the die and the heatsink: T = P - A e^(-(now - t) / tau) - B e^(-(t - t0) / tau_die),
//     one linear fit per pair of time constants, with a pull toward a typical heatsink while the
//     stretch is too short to show its bend. Until the die has had kDieMinSeconds the forecast
//     from before the edge stands: the die alone says nothing of the plateau. A rise after an
//     idle phase the window holds is fitted from that phase's start, load off then on, so the
//     idle phase's decay tells the heatsink's time constant.
//  3. After a fall, or with no edge at all: the straight line, unless the data show a break
//     (heating that speeds up, or turns to cooling: the stretch then starts at the break) or a
//     bend toward a plateau that fits clearly better than the line. With neither, the numbers
//     are the least-squares line's, exactly.
//  4. Evidence: a zone counts as heading for its limit only once the fit rises kEvidenceRiseC
//     over its samples, or near the limit by as much as is left (kEvidenceNearC at least), over
//     kEvidenceMinSpanS of samples at least; and a line's time only while no plateau the samples
//     and a typical heatsink allow settles below the limit. A line over a rise cannot show the
//     bend to come. A load's time counts only as far ahead as kLoadLasts times what the load has
//     lasted.

namespace {

constexpr double kEvidenceRiseC = 2;
constexpr double kEvidenceNearC = 1;
// Samples spanning less than this are no evidence however they rise: between the first two or
// three readings one noise jump is a rise of whole degrees.
constexpr double kEvidenceMinSpanS = 10;
constexpr double kChordS = 8;
constexpr double kEdgeC = 3;
constexpr double kEdgeMinRate = 0.1;  // C/s: slower changes are the heatsink's, not a load edge
constexpr double kTrendMinS = 40;
constexpr int kDieMinSamples = 6;
constexpr double kDieMinSeconds = 24;
constexpr double kDieTaus[] = {4, 6, 8, 11, 14};
constexpr double kDieNegligible = 1e-4;  // of the die's rise: past this, its term is left out
constexpr int kHoldRounds = 3;
// What the die's term must explain, in noise variances, to be fitted at all.
constexpr double kDieTermCost = 6;
// A break: each side holds kBendMinSamples, it explains kBendChi2 noise variances, and the
// heating speeds up by kBendRate C/s or turns to cooling.
constexpr int kBendMinSamples = 8;
constexpr double kBendChi2 = 25;
constexpr double kBendRate = 0.005;
constexpr int kBendRounds = 3;
// A plateau with no load edge before it must fit this much better than the line.
constexpr double kPlateauChi2 = 16;
constexpr int kPlateauMinSamples = kCurveMinSamples;
// A burst's period is taken within these bounds; its peaks are looked for over 1.25 of them.
constexpr double kEnvelopePeriods = 1.25;
constexpr double kEnvelopeMinS = 20;
constexpr double kEnvelopeMaxS = 120;
constexpr double kJobOutlasts = 1.25;
constexpr double kJobOutgrows = 1.25;
constexpr double kLoadLasts = 3;
// What the fit of a whole load cycle may leave over its on-phase, in noise variances per sample,
// and its die's time constant: the on-phases are long enough that the die's own hardly matters.
constexpr double kCycleResidual = 2;
constexpr double kCycleDieTau = 8;
// The heatsink's time constants tried, 30 s to about 12 minutes, and its typical one.
constexpr double kTauMin = 30;
constexpr double kTauRatio = 1.15;
constexpr int kTauSteps = 24;
constexpr double kTauPrior = 180;
constexpr double kPriorWeight = 10;
// After a step: typical heatsinks lie within kStepPriorSpan of kTauPrior in ln tau, and the pull
// beyond it falls to 1 / (1 + E / kBendEvidence) as the samples show a bend worth E score units.
constexpr double kStepPriorSpan = 0.3;
constexpr double kStepPriorWeight = 20;
constexpr double kBendEvidence = 30;
// Fits whose score is within this of the best are as plausible as the best.
constexpr double kPlausible = 3;
// Variance of a reading: whole degrees (1/12) and some 0.3 C of sensor noise.
constexpr double kNoiseVariance = 0.17;
constexpr double kHysteresisC = 1.0;
// A line's time that counted goes on counting until the lowest plausible plateau lies this far
// below the limit: a plateau estimated from a long rise wanders with the noise.
constexpr double kDoubtHysteresisC = 2.0;
constexpr double kHysteresisShare = 0.25;

// e^x; a short series for the small steps of a sampling gap over a time constant.
double exp_small(double x)
{
    if (x > 0.1 || x < 0) return std::exp(x);
    return 1 + x * (1 + x * (0.5 + x * (1.0 / 6 + x * (1.0 / 24 + x / 120))));
}

// e^(gap / tau) for the gaps between samples, which are mostly the same one.
struct GapFactor {
    double tau;
    double gap = -1, factor = 1;
    double operator()(double g)
    {
        if (g != gap) gap = g, factor = exp_small(g / tau);
        return factor;
    }
};

// The slowest tau of the grid: the curve shows no bend the window can see.
bool slowest_tau(double tau) { return tau >= kTauMin * std::pow(kTauRatio, kTauSteps - 1) * 0.999; }

// The heatsink's time constant of grid index g.
double grid_tau(int g)
{
    static const std::vector<double> taus = [] {
        std::vector<double> v(static_cast<size_t>(kTauSteps));
        double tau = kTauMin;
        for (double& x : v) x = tau, tau *= kTauRatio;
        return v;
    }();
    return taus[size_t(g)];
}

// Visits the grid's time constants (by index) where the lowest score may lie: every third one and the
// slowest, then the neighbours of the best of those. The scores are smooth over the grid, so
// this finds its minimum at half the cost of every point. With a hint (the time constant a tick
// ago, whose samples differ by one), it walks downhill from there instead.
template <class Score>
void grid_search(Score score, int hint = -1)
{
    double best = INFINITY;
    int best_g = -1;
    auto visit = [&](int g) {
        double v = score(g);
        if (v < best) best = v, best_g = g;
        return v;
    };
    if (hint >= 0 && hint < kTauSteps) {
        visit(hint);
        for (int step : {-1, 1}) {
            double here = best;
            for (int g = hint + step; g >= 0 && g < kTauSteps; g += step) {
                const double v = visit(g);
                if (!(v < here)) break;
                here = v;
            }
            if (best_g != hint) break;  // downhill that way: the other side rises
        }
        return;
    }
    for (int g = 0; g < kTauSteps; g += 3) visit(g);
    if ((kTauSteps - 1) % 3 != 0) visit(kTauSteps - 1);
    const int centre = best_g;
    if (centre < 0) return;
    for (int g = std::max(0, centre - 2); g <= std::min(kTauSteps - 2, centre + 2); ++g)
        if (g % 3 != 0) visit(g);
}

// The grid index nearest a time constant, -1 for none.
int grid_index(double tau)
{
    if (!(tau > 0)) return -1;
    const double g = std::log(tau / kTauMin) / std::log(kTauRatio);
    const long i = std::lround(g);
    return i >= 0 && i < kTauSteps ? int(i) : -1;
}

struct Samples {
    const double* t;
    const double* y;
    int n;
};
Samples samples_from(Samples s, int first) { return {s.t + first, s.y + first, s.n - first}; }
Samples samples_to(Samples s, int count) { return {s.t, s.y, count}; }

// The heatsink's term e^((now - t) / tau) of grid tau g for each sample, newest first (x[k] for
// sample n - 1 - k), with its running sum and sum of squares (sum[k], sum_sq[k]: over x[0..k]).
// Evenly spaced samples, as the window's nominal ticks are, share one table per spacing that
// grows as needed; others get theirs computed per call.
struct SinkTerms {
    const double* x;
    const double* sum;
    const double* sum_sq;
};
class SinkTable {
public:
    void use(Samples s)
    {
        n_ = s.n;
        even_ = evenly_spaced(s);
        if (even_) {
            const double gap = s.n > 1 ? s.t[1] - s.t[0] : 0;
            if (gap != gap_) {
                gap_ = gap;
                for (Terms& terms : even_terms_) terms.made = 0;
            }
        } else {
            s_ = s;
            for (Terms& terms : own_terms_) terms.made = 0;
        }
    }
    SinkTerms terms(int g)
    {
        Terms& k = (even_ ? even_terms_ : own_terms_)[g];
        if (k.made < n_) {
            k.x.resize(size_t(n_)), k.sum.resize(size_t(n_)), k.sum_sq.resize(size_t(n_));
            const double tau = grid_tau(g);
            GapFactor factor{tau};
            double x = k.made ? k.x[size_t(k.made - 1)] : 1;
            double sum = k.made ? k.sum[size_t(k.made - 1)] : 0;
            double sum_sq = k.made ? k.sum_sq[size_t(k.made - 1)] : 0;
            for (int j = k.made; j < n_; ++j) {
                if (j > 0) x *= factor(even_ ? gap_ : s_.t[n_ - j] - s_.t[n_ - 1 - j]);
                sum += x, sum_sq += x * x;
                k.x[size_t(j)] = x, k.sum[size_t(j)] = sum, k.sum_sq[size_t(j)] = sum_sq;
            }
            k.made = n_;
        }
        return {k.x.data(), k.sum.data(), k.sum_sq.data()};
    }

private:
    struct Terms {
        int made = 0;  // entries that hold
        std::vector<double> x, sum, sum_sq;
    };
    static bool evenly_spaced(Samples s)
    {
        if (s.n < 3) return false;
        const double gap = s.t[1] - s.t[0];
        for (int i = 2; i < s.n; ++i)
            if (s.t[i] - s.t[i - 1] != gap) return false;
        return gap > 0;
    }
    Terms even_terms_[kTauSteps], own_terms_[kTauSteps];
    double gap_ = -1;
    bool even_ = false;
    int n_ = 0;
    Samples s_{};
};


// Least squares: slope in C/s, squared error, and the fitted rise from the first sample to the last.
struct Line {
    double slope = 0, sse = 0, rise = 0;
};
Line line_fit(Samples s)
{
    Line l;
    if (s.n < 2) return l;
    double mt = 0, my = 0;
    for (int i = 0; i < s.n; ++i) mt += s.t[i], my += s.y[i];
    mt /= s.n, my /= s.n;
    double sxx = 0, sxy = 0, syy = 0;
    for (int i = 0; i < s.n; ++i) {
        double dt = s.t[i] - mt, dy = s.y[i] - my;
        sxx += dt * dt, sxy += dt * dy, syy += dy * dy;
    }
    if (sxx > 0) l.slope = sxy / sxx;
    l.sse = std::max(0.0, syy - l.slope * sxy);
    l.rise = l.slope * (s.t[s.n - 1] - s.t[0]);
    return l;
}

struct Edge {
    int onset = -1;  // the last sample before the change
    int end = -1;    // the first sample after it
    int sign = 0;    // +1 rise, -1 fall, 0 none
};
struct Edges {
    Edge last;
    Edge first_rise;
    int rises = 0, falls = 0;
    double first_rise_t = 0, last_rise_t = 0;
    int last_rise_onset = 0;
    int last_fall_onset = -1;
    double longest_job_s = 0;  // from a rise's onset to the next fall's
    double biggest_job_c = 0;  // the most a job rose above its onset before that fall
    int under_way = 0;         // the sign of a change already under way when the samples begin
    int under_way_end = -1;    // the first sample after it
};

// How far the samples from `onset` to `end` (exclusive) rise above the first of them.
double job_rise(Samples s, int onset, int end)
{
    double top = s.y[onset];
    for (int i = onset + 1; i < end; ++i) top = std::max(top, s.y[i]);
    return top - s.y[onset];
}

// The window's steady trend: the median rate of its chords of about kChordS.
double chord_trend(Samples s)
{
    thread_local std::vector<double> rates;
    if (rates.size() < size_t(s.n)) rates.resize(size_t(s.n));
    const double* t = s.t;
    const double* y = s.y;
    size_t count = 0;
    for (int i = 0, j = 0; i + 1 < s.n; ++i) {
        if (j <= i) j = i + 1;
        while (j + 1 < s.n && t[j] - t[i] < kChordS) ++j;
        const double span = t[j] - t[i];
        if (span > 0) rates[count++] = (y[j] - y[i]) / span;
    }
    if (count == 0) return 0;
    const auto first = rates.begin(), mid = first + std::ptrdiff_t(count / 2);
    std::nth_element(first, mid, first + std::ptrdiff_t(count));
    return *mid;
}

// The window's trend, made on first need: most windows hold no change large enough to ask. In a
// window shorter than kTrendMinS a load step would be most of the chords, so its own trend: there
// the trend is that of its first chords, before any step.
struct Trend {
    Samples window;
    double rate = NAN;
    double get()
    {
        if (!std::isnan(rate)) return rate;
        if (window.t[window.n - 1] - window.t[0] >= kTrendMinS) return rate = chord_trend(window);
        // The gentlest of the chords starting in the first kChordS: a step cuts through the others.
        const Samples& w = window;
        rate = 0;
        double gentlest = INFINITY;
        for (int i = 0, j = 1; i + 1 < w.n && w.t[i] - w.t[0] <= kChordS; ++i) {
            if (j <= i) j = i + 1;
            while (j + 1 < w.n && w.t[j] - w.t[i] < kChordS) ++j;
            const double span = w.t[j] - w.t[i], r = span > 0 ? (w.y[j] - w.y[i]) / span : 0;
            if (span > 0 && std::fabs(r) < gentlest) gentlest = std::fabs(r), rate = r;
        }
        return rate;
    }
};

// The load edges: a change is one only by what it adds to the window's trend, so a long steady
// rise, however steep, holds none.
Edges edges_find(Samples s, Trend& trend)
{
    Edges e;
    int run_sign = 0, run_start = 0, run_end = 0;
    auto close_run = [&] {
        // A change already under way when the samples begin has no onset to fit from.
        if (run_sign != 0 && run_start == 0) e.under_way = run_sign, e.under_way_end = run_end;
        if (run_sign == 0 || run_start == 0) return;
        // A change that pauses for a moment is still the same change.
        if (e.last.sign == run_sign && s.t[run_start] - s.t[e.last.end] <= kChordS) {
            if (run_sign > 0 && e.rises == 1) e.first_rise.end = run_end;
            e.last.end = run_end;
            return;
        }
        // The onset: the last sample still within a fifth of the change from where it started.
        const double from = s.y[run_start], to = s.y[run_end];
        int onset = run_start;
        for (int k = run_start; k < run_end; ++k)
            if ((s.y[k] - from) * run_sign <= 0.2 * std::fabs(to - from)) onset = k;
        Edge edge{onset, run_end, run_sign};
        e.last = edge;
        if (run_sign > 0) {
            if (e.rises == 0) e.first_rise = edge, e.first_rise_t = s.t[onset];
            e.last_rise_t = s.t[onset];
            e.last_rise_onset = onset;
            ++e.rises;
        } else {
            if (e.rises > 0) {
                e.longest_job_s = std::max(e.longest_job_s, s.t[onset] - e.last_rise_t);
                e.biggest_job_c = std::max(e.biggest_job_c, job_rise(s, e.last_rise_onset, onset + 1));
            }
            e.last_fall_onset = onset;
            ++e.falls;
        }
    };
    const double* t = s.t;
    const double* y = s.y;
    const int n = s.n;
    for (int i = 0, j = 0; i + 1 < n; ++i) {
        if (j <= i) j = i + 1;
        while (j + 1 < n && t[j] - t[i] < kChordS) ++j;
        const double d = y[j] - y[i];
        // Most chords change too little to be an edge: they end no run and start none.
        if (run_sign == 0 && std::fabs(d) < kEdgeC) continue;
        const double span = t[j] - t[i];
        int sign = 0;
        if (span > 0 && std::fabs(d) >= kEdgeC && std::fabs(d) / span >= kEdgeMinRate &&
            (d - trend.get() * span) * d >= 0.5 * kEdgeC * std::fabs(d))
            sign = d > 0 ? 1 : -1;
        if (sign != run_sign) {
            close_run();
            run_sign = sign;
            run_start = i;
        }
        if (sign != 0) run_end = j;
    }
    close_run();
    return e;
}

// Two rises and two falls make a burst of jobs, until the newest job outlasts every one before it
// by a quarter, or rises a quarter higher above its start: then it is a load of its own, and its
// step is what tells where the zone goes.
bool edges_burst(const Edges& e, Samples s)
{
    if (e.rises < 2 || e.falls < 2) return false;
    if (e.last.sign <= 0) return true;
    const double job = s.t[s.n - 1] - s.t[e.last.onset];
    if (job > std::max(kDieMinSeconds, kJobOutlasts * e.longest_job_s)) return false;
    return job_rise(s, e.last.onset, s.n) <= kJobOutgrows * e.biggest_job_c;
}

// 1 / k for k = 1 .. n, without a division each time.
const double* reciprocals(int n)
{
    thread_local std::vector<double> table(1, 0.0);
    for (size_t k = table.size(); k <= size_t(n); ++k) table.push_back(1.0 / double(k));
    return table.data();
}

// Where the heating last changed: the start of the newest of up to kBendRounds breaks, each
// splitting what follows the one before into the two lines that fit best, when it is a new heat
// source (the heating speeds up) or the end of one (heating turns to cooling); 0 when none.
int bend_start(Samples s)
{
    if (s.n < 2 * kBendMinSamples) return 0;
    // Prefix sums of t, y, t^2, t y and y^2, with t and y taken from the first sample for precision.
    const double* inv = reciprocals(s.n);
    thread_local std::vector<double> sums;
    sums.resize(size_t(s.n + 1) * 5);
    std::fill_n(sums.begin(), 5, 0.0);
    const double t0 = s.t[0], y0 = s.y[0];
    for (int i = 0; i < s.n; ++i) {
        const double t = s.t[i] - t0, y = s.y[i] - y0;
        const double* p = &sums[size_t(i) * 5];
        double* q = &sums[size_t(i + 1) * 5];
        q[0] = p[0] + t, q[1] = p[1] + y, q[2] = p[2] + t * t, q[3] = p[3] + t * y, q[4] = p[4] + y * y;
    }
    struct Part {
        double slope, sse;
    };
    // The line over samples a .. b - 1; the slope only when asked, as the search needs none.
    auto part = [&](int a, int b, bool with_slope) {
        const double* p = &sums[size_t(a) * 5];
        const double* q = &sums[size_t(b) * 5];
        const double inv_n = inv[b - a];
        const double st = q[0] - p[0], sy = q[1] - p[1];
        const double sxx = (q[2] - p[2]) - st * st * inv_n, sxy = (q[3] - p[3]) - st * sy * inv_n;
        const double syy = (q[4] - p[4]) - sy * sy * inv_n;
        Part r{0, std::max(0.0, syy)};
        if (sxx > 1e-12) {
            r.sse = std::max(0.0, syy - sxy * sxy / sxx);
            if (with_slope) r.slope = sxy / sxx;
        }
        return r;
    };
    int from = 0;
    for (int round = 0; round < kBendRounds && s.n - from >= 2 * kBendMinSamples; ++round) {
        const double whole = part(from, s.n, false).sse;
        int best = 0;
        double best_sse = whole;
        for (int b = from + kBendMinSamples; b + kBendMinSamples <= s.n; ++b) {
            const double sse = part(from, b, false).sse + part(b, s.n, false).sse;
            if (sse < best_sse) best_sse = sse, best = b;
        }
        if (best == 0 || (whole - best_sse) / kNoiseVariance < kBendChi2) break;
        const Part best_left = part(from, best, true), best_right = part(best, s.n, true);
        const bool faster = best_right.slope - best_left.slope >= kBendRate;
        const bool turned = best_left.slope > 0 && best_right.slope <= -0.5 * kBendRate;
        if (!faster && !turned) break;
        from = best;
    }
    return from;
}

// T = P - A exp(-(now - t) / tau) over the samples, best tau of the grid: each tau a linear fit
// in x = exp((now - t) / tau), scored by its squared error in noise units, plus
// prior_weight * ln^2(tau / kTauPrior).
struct Approach {
    bool found = false;
    double tau = 0, plateau = 0, gap = 0;  // gap: P minus the fitted value now
    double sse = 0;
};
// ln^2(tau / kTauPrior) of grid tau g: how far it lies from a typical heatsink's.
double prior_pull(int g)
{
    static const std::vector<double> pulls = [] {
        std::vector<double> v(static_cast<size_t>(kTauSteps));
        for (int i = 0; i < kTauSteps; ++i) v[size_t(i)] = std::pow(std::log(grid_tau(i) / kTauPrior), 2);
        return v;
    }();
    return pulls[size_t(g)];
}

// The samples centred for the approach fits of every tau.
struct Centred {
    Samples s;
    double mean_y = 0, syy = 0;
    SinkTable* table = nullptr;
};
Centred centred(Samples s)
{
    thread_local SinkTable table;
    Centred c{s, 0, 0, &table};
    for (int i = 0; i < s.n; ++i) c.mean_y += s.y[i];
    c.mean_y /= s.n;
    for (int i = 0; i < s.n; ++i) c.syy += (s.y[i] - c.mean_y) * (s.y[i] - c.mean_y);
    table.use(s);
    return c;
}

// The approach of grid tau g: its squared error (+inf when the samples cannot tell) and plateau.
struct TauFit {
    double sse = INFINITY, plateau = 0, gap = 0;
};
TauFit approach_at(const Centred& c, int g)
{
    const Samples s = c.s;
    const SinkTerms x = c.table->terms(g);
    const double sx = x.sum[s.n - 1], sxx = x.sum_sq[s.n - 1];
    double sxy = 0;
    for (int k = 0; k < s.n; ++k) sxy += x.x[k] * s.y[s.n - 1 - k];
    sxy -= c.mean_y * sx;
    const double cxx = sxx - sx * sx / s.n;
    TauFit f;
    if (!(cxx > 1e-12)) return f;
    const double beta = sxy / cxx;
    f.sse = std::max(0.0, c.syy - beta * sxy);
    f.plateau = c.mean_y - beta * sx / s.n;
    f.gap = -beta;
    return f;
}

Approach approach_fit(Samples s, double prior_weight, int hint = -1)
{
    Approach best;
    if (s.n < 3) return best;
    const Centred c = centred(s);
    double best_score = INFINITY;
    grid_search([&](int g) -> double {
        const TauFit fit = approach_at(c, g);
        if (!std::isfinite(fit.sse)) return INFINITY;
        const double score = fit.sse / kNoiseVariance + prior_weight * prior_pull(g);
        if (score < best_score) {
            best_score = score;
            best.found = true;
            best.tau = grid_tau(g);
            best.plateau = fit.plateau;
            best.gap = fit.gap;
            best.sse = fit.sse;
        }
        return score;
    }, hint);
    return best;
}

// The approach fits of one set of samples, each time constant fitted once, scored by the
// samples alone or with the pull toward a typical heatsink.
class TauScan {
public:
    explicit TauScan(Samples s) : c_(centred(s)) {}
    const TauFit& at(int g)
    {
        if (!made_[g]) fit_[g] = approach_at(c_, g), made_[g] = true;
        return fit_[g];
    }
    double data(int g) { return at(g).sse / kNoiseVariance; }
    double pulled(int g) { return data(g) + kPriorWeight * prior_pull(g); }

private:
    Centred c_;
    TauFit fit_[kTauSteps];
    bool made_[kTauSteps] = {};
};

// The best grid index of a score, and its score.
struct TauBest {
    int g = -1;
    double score = INFINITY;
};
template <class Score>
TauBest best_tau(Score score, int hint)
{
    TauBest b;
    grid_search([&](int g) {
        const double v = score(g);
        if (v < b.score) b.score = v, b.g = g;
        return v;
    }, hint);
    return b;
}
// The lowest grid index whose score lies within kPlausible of the best: the scores have one
// minimum over the grid, so the plausible ones are a run of indices.
template <class Score>
int lowest_plausible(Score score, TauBest best)
{
    int g = best.g;
    while (g > 0 && score(g - 1) <= best.score + kPlausible) --g;
    return g;
}

// The lowest plateau a rise could still settle at, as far as the samples show: of the
// approaches that fit them within kPlausible of the best, those a typical heatsink's pull also
// finds plausible; the plateau grows with the time constant, so the lowest is the shortest's.
// Where the two disagree (a long rise without a bend, as the room's drift gives), the samples
// alone decide.
double lowest_plausible_plateau(TauScan& scan, TauBest data)
{
    if (data.g < 0) return -INFINITY;
    auto pulled = [&](int g) { return scan.pulled(g); };
    const TauBest typical = best_tau(pulled, data.g);
    if (typical.g >= 0) {
        const int low = lowest_plausible(pulled, typical);
        if (scan.data(low) <= data.score + kPlausible) return scan.at(low).plateau;
    }
    return scan.at(lowest_plausible([&](int g) { return scan.data(g); }, data)).plateau;
}

// The die and the heatsink after a rise at s.t[0].
struct StepFit {
    bool found = false;
    double plateau = 0, sink_gap = 0, tau = 0;  // the heatsink: P - A e^(-(now - t) / tau)
    double die_now = 0, die_tau = 0;            // what the die still has to rise, and how fast
    double start_value = 0;                     // the fit at the first sample
    double low_plateau = 0;  // the lowest plateau of the fits within kPlausible of the best
};
// The step fit's pull toward a typical heatsink, of grid tau g: none within kStepPriorSpan of
// kTauPrior (in ln tau), the square of the excess beyond. A range, not one value: heatsinks of a
// minute and of several are both common, and until the bend shows the pull alone picks among them.
double step_prior(int g)
{
    static const std::vector<double> pulls = [] {
        std::vector<double> v(static_cast<size_t>(kTauSteps));
        for (int i = 0; i < kTauSteps; ++i) {
            const double excess = std::max(0.0, std::fabs(std::log(grid_tau(i) / kTauPrior)) - kStepPriorSpan);
            v[size_t(i)] = kStepPriorWeight * excess * excess;
        }
        return v;
    }();
    return pulls[size_t(g)];
}

StepFit step_fit(Samples s)
{
    StepFit best;
    if (s.n < 4) return best;
    const double now = s.t[s.n - 1], t0 = s.t[0];
    const double n = s.n;
    double mean_y = 0;
    for (int i = 0; i < s.n; ++i) mean_y += s.y[i];
    mean_y /= n;
    thread_local std::vector<double> y;
    y.resize(size_t(s.n));
    double syy = 0;
    for (int i = 0; i < s.n; ++i) y[size_t(i)] = s.y[i] - mean_y, syy += y[size_t(i)] * y[size_t(i)];
    // y = c - a u - b v, u the heatsink's term, v the die's. Only the cross sum of u and v needs
    // both time constants: the sums of each term alone are made once per time constant.
    struct Terms {
        bool made = false;
        double s = 0, ss = 0, sy = 0;
    };
    thread_local SinkTable table;
    table.use(s);
    Terms sinks[kTauSteps];
    auto sink = [&](int g) -> const double* {
        const SinkTerms u = table.terms(g);
        Terms& k = sinks[g];
        if (!k.made) {
            k.s = u.sum[s.n - 1], k.ss = u.sum_sq[s.n - 1];
            for (int j = 0; j < s.n; ++j) k.sy += u.x[j] * y[size_t(s.n - 1 - j)];
            k.made = true;
        }
        return u.x;
    };
    // The die's term of each time constant from the rise on, as far as it counts at all.
    constexpr int kDies = int(std::size(kDieTaus));
    struct Die {
        int n = 0;
        double sv = 0, cvv = 0, cvy = 0;
    } dies[kDies];
    thread_local std::vector<double> die_terms;
    die_terms.resize(size_t(kDies) * size_t(s.n));
    for (int d = 0; d < kDies; ++d) {
        double* v_of = &die_terms[size_t(d) * size_t(s.n)];
        double sv = 0, svv = 0, svy = 0, v = 1;
        GapFactor factor{kDieTaus[d]};
        int die_n = 0;
        for (; die_n < s.n && v > kDieNegligible; ++die_n) {
            if (die_n > 0) v /= factor(s.t[die_n] - s.t[die_n - 1]);
            v_of[die_n] = v;
            sv += v, svv += v * v, svy += v * y[size_t(die_n)];
        }
        dies[d] = {die_n, sv, svv - sv * sv / n, svy};  // y is centred already
    }
    // Each pair of time constants fitted once: its score by the samples alone (squared error in
    // noise units, and what the die's term costs), +inf where they cannot tell; NaN not yet fitted.
    struct Cell {
        double score = NAN, plateau = 0, alpha = 0, beta = 0;
    } cells[kDies][kTauSteps];
    auto data_at = [&](int d, int g) -> double {
        Cell& c = cells[d][g];
        if (!std::isnan(c.score)) return c.score;
        const Die& die = dies[d];
        const double* u = sink(g);
        const Terms& k = sinks[g];
        const double* v = &die_terms[size_t(d) * size_t(s.n)];
        double suv = 0;
        for (int i = 0; i < die.n; ++i) suv += u[s.n - 1 - i] * v[i];
        const double cuu = k.ss - k.s * k.s / n, cuv = suv - k.s * die.sv / n, cuy = k.sy;
        // With the die's term, when it rises (beta <= 0) and pays for itself; else without.
        const double det = cuu * die.cvv - cuv * cuv;
        double alpha = 0, beta = 0, sse = INFINITY, cost = 0;
        if (det > 1e-12 * std::max(1.0, cuu * die.cvv)) {
            alpha = (cuy * die.cvv - die.cvy * cuv) / det;
            beta = (die.cvy * cuu - cuy * cuv) / det;
            if (beta <= 0) sse = std::max(0.0, syy - alpha * cuy - beta * die.cvy), cost = kDieTermCost;
        }
        if (cuu > 1e-12) {
            const double a1 = cuy / cuu, sse1 = std::max(0.0, syy - a1 * cuy);
            if (sse1 / kNoiseVariance <= sse / kNoiseVariance + cost) alpha = a1, beta = 0, sse = sse1, cost = 0;
        }
        if (!std::isfinite(sse)) return c.score = INFINITY;
        c.plateau = mean_y - (alpha * k.s + beta * die.sv) / n;
        c.alpha = alpha, c.beta = beta;
        return c.score = sse / kNoiseVariance + cost;
    };
    // The bend the samples show of themselves: what the slowest heatsink, all but a line, loses to
    // their best. The pull toward a typical heatsink weakens as it grows, so a clear bend decides.
    int data_g[kDies];
    double data_best = INFINITY, slowest = INFINITY;
    for (int d = 0; d < kDies; ++d) {
        // Neighbouring die time constants have their best heatsinks near each other.
        const TauBest b = best_tau([&](int g) { return data_at(d, g); }, d > 0 ? data_g[d - 1] : -1);
        data_g[d] = b.g;
        data_best = std::min(data_best, b.score);
        slowest = std::min(slowest, data_at(d, kTauSteps - 1));
    }
    if (!std::isfinite(data_best)) return best;
    const double weight = 1 / (1 + std::max(0.0, slowest - data_best) / kBendEvidence);
    auto pulled = [&](int d, int g) { return data_at(d, g) + weight * step_prior(g); };
    double best_score = INFINITY;
    int best_d = 0, best_g = 0;
    for (int d = 0; d < kDies; ++d) {
        if (data_g[d] < 0) continue;
        auto score = [&](int g) { return pulled(d, g); };
        const TauBest b = best_tau(score, data_g[d]);
        if (b.score < best_score) best_score = b.score, best_d = d, best_g = b.g;
        // The plausible ones below the best, down to the fastest heatsink the samples allow,
        // are visited too: they hold the lowest plateaus.
        lowest_plausible(score, b);
    }
    const Cell& c = cells[best_d][best_g];
    const double tau = grid_tau(best_g), die_tau = kDieTaus[best_d];
    best.found = true;
    best.plateau = c.plateau;
    best.sink_gap = -c.alpha;
    best.tau = tau;
    best.die_tau = die_tau;
    best.die_now = -c.beta * std::exp(-(now - t0) / die_tau);
    best.start_value = best.plateau - best.sink_gap * std::exp((now - t0) / tau) + c.beta;
    best.low_plateau = best.plateau;
    for (int d = 0; d < kDies; ++d)
        for (int g = 0; g < kTauSteps; ++g)
            if (!std::isnan(cells[d][g].score) && pulled(d, g) <= best_score + kPlausible)
                best.low_plateau = std::min(best.low_plateau, cells[d][g].plateau);
    return best;
}

// A load cycle's on-phase after its idle phase, from the fall's onset (sample 0) on, the rise's
// onset at sample `on`: one die and one heatsink driven by the load, known to be off, then on.
// The idle phase's decay shows the heatsink's time constant, which the on-phase alone would take
// minutes to show. T = c + a S + b E + d D: S the heatsink's response to the load from nothing,
// E its decay from where the idle phase found it, D the die's response from its loaded level.
StepFit cycle_fit(Samples s, int on, int hint)
{
    StepFit best;
    const int n = s.n;
    if (n < 8 || on < 3 || on > n - 4) return best;
    double mean_y = 0, syy = 0;
    for (int k = 0; k < n; ++k) mean_y += s.y[k];
    mean_y /= n;
    for (int k = 0; k < n; ++k) syy += (s.y[k] - mean_y) * (s.y[k] - mean_y);
    thread_local std::vector<double> die;
    die.resize(size_t(n));
    double die_sum = 0, die_css = 0, die_csy = 0;
    {
        GapFactor factor{kCycleDieTau};
        double x = 1;
        for (int k = 0; k < n; ++k) {
            if (k > on) x = 1 + (x - 1) / factor(s.t[k] - s.t[k - 1]);
            else if (k > 0) x /= factor(s.t[k] - s.t[k - 1]);
            die[size_t(k)] = x, die_sum += x, die_css += x * x, die_csy += x * s.y[k];
        }
        die_css -= die_sum * die_sum / n, die_csy -= die_sum * mean_y;
    }
    struct Coefficients {
        double c = 0, a = 0, b = 0, d = 0, sink_on = 0, decay_on = 0;
    } chosen;
    double best_score = INFINITY;
    struct Tried {
        double score, plateau;
    } tried[kTauSteps];
    size_t tries = 0;
    double memo[kTauSteps];
    std::fill_n(memo, kTauSteps, NAN);
    auto score_at = [&](int g) -> double {
        if (!std::isnan(memo[g])) return memo[g];
        memo[g] = INFINITY;
        const double tau = grid_tau(g);
        // The heatsink's terms and every sum of them, in one pass.
        GapFactor factor{tau};
        double S = 0, E = 1, keep = 1, gap = -1;
        double ss = 0, sss = 0, ssy = 0, se = 0, see = 0, sey = 0, sse_ = 0, ssd = 0, sed = 0;
        auto add = [&](int k) {
            const double y = s.y[k], D = die[size_t(k)];
            ss += S, sss += S * S, ssy += S * y, se += E, see += E * E, sey += E * y, sse_ += S * E;
            ssd += S * D, sed += E * D;
        };
        auto decay = [&](int k) {
            const double g_k = s.t[k] - s.t[k - 1];
            if (g_k != gap) gap = g_k, keep = 1 / factor(g_k);
            E *= keep;
        };
        add(0);
        for (int k = 1; k <= on; ++k) decay(k), add(k);  // idle: S stays nil
        const double sink_on = S, decay_on = E;
        for (int k = on + 1; k < n; ++k) decay(k), S = 1 + (S - 1) * keep, add(k);
        // The centred 3 x 3 normal equations, solved by cofactors.
        const double m00 = sss - ss * ss / n, m01 = sse_ - ss * se / n, m11 = see - se * se / n;
        const double m02 = ssd - ss * die_sum / n, m12 = sed - se * die_sum / n, m22 = die_css;
        const double y0 = ssy - ss * mean_y, y1 = sey - se * mean_y, y2 = die_csy;
        const double c00 = m11 * m22 - m12 * m12, c01 = m02 * m12 - m01 * m22, c02 = m01 * m12 - m02 * m11;
        const double det = m00 * c00 + m01 * c01 + m02 * c02;
        if (!(std::fabs(det) > 1e-12 * std::max(1.0, m00 * m11 * m22))) return memo[g];
        const double c11 = m00 * m22 - m02 * m02, c12 = m01 * m02 - m00 * m12, c22 = m00 * m11 - m01 * m01;
        const double a = (c00 * y0 + c01 * y1 + c02 * y2) / det;
        const double b = (c01 * y0 + c11 * y1 + c12 * y2) / det;
        const double d = (c02 * y0 + c12 * y1 + c22 * y2) / det;
        // Load heats both stages.
        if (!(a > 0) || d < 0) return memo[g];
        const double sse = std::max(0.0, syy - a * y0 - b * y1 - d * y2);
        const double score = sse / kNoiseVariance + kPriorWeight * prior_pull(g);
        const double c = mean_y - (a * ss + b * se + d * die_sum) / n;
        tried[tries++] = {score, c + a + d};
        if (score < best_score) {
            best_score = score;
            best.found = true;
            best.plateau = c + a + d;
            best.tau = tau;
            best.die_tau = kCycleDieTau;
            best.sink_gap = a - (a * S + b * E);
            best.die_now = d * (1 - die[size_t(n - 1)]);
            best.start_value = c + a * sink_on + b * decay_on + d * die[size_t(on)];
            chosen = {c, a, b, d, sink_on, decay_on};
        }
        return memo[g] = score;
    };
    lowest_plausible(score_at, best_tau(score_at, hint));
    if (!best.found) return best;
    // Heating that is no lag's response to the load (a ramp, a second load) is left to the step
    // fit: the best fit's residual over the on-phase.
    GapFactor factor{best.tau};
    double S = chosen.sink_on, E = chosen.decay_on, on_sse = 0;
    for (int k = on; k < n; ++k) {
        if (k > on) {
            const double keep = 1 / factor(s.t[k] - s.t[k - 1]);
            S = 1 + (S - 1) * keep, E *= keep;
        }
        const double r = s.y[k] - (chosen.c + chosen.a * S + chosen.b * E + chosen.d * die[size_t(k)]);
        on_sse += r * r;
    }
    if (on_sse / kNoiseVariance > kCycleResidual * (n - on)) best.found = false;
    best.low_plateau = best.plateau;
    for (size_t i = 0; i < tries; ++i)
        if (tried[i].score <= best_score + kPlausible) best.low_plateau = std::min(best.low_plateau, tried[i].plateau);
    return best;
}

// Seconds until P - A e^(-d / tau) - D e^(-d / die_tau) reaches the limit, A and D >= 0, P > limit.
double step_seconds(const StepFit& f, double limit_c)
{
    auto value = [&](double d) {
        return f.plateau - f.sink_gap * std::exp(-d / f.tau) - f.die_now * std::exp(-d / f.die_tau);
    };
    if (value(0) >= limit_c) return 0;
    double hi = f.tau * std::log(std::max(f.sink_gap, 1e-9) / (f.plateau - limit_c)) + 5 * f.die_tau;
    hi = std::max(hi, 1.0);
    for (int k = 0; k < 20 && value(hi) < limit_c; ++k) hi *= 2;
    if (value(hi) < limit_c) return INFINITY;
    double lo = 0;
    for (int k = 0; k < 40; ++k) {
        double mid = (lo + hi) / 2;
        (value(mid) < limit_c ? lo : hi) = mid;
    }
    return hi;
}

// The least-squares line's answer over `s`, exactly as fit_slope and the minutes give it.
ZoneForecast line_forecast(Samples s, double current_c, double limit_c)
{
    ZoneForecast f{};
    f.fitted = true;
    f.heating_c_per_min = fit_slope(s.t, s.y, s.n);
    f.slope_c_per_s = f.heating_c_per_min / 60;
    f.seconds_to_throttle = seconds_to_throttle(current_c, f.slope_c_per_s, limit_c);
    f.minutes_to_throttle = minutes_to_throttle(current_c, f.heating_c_per_min, limit_c);
    return f;
}

void set_rate(ZoneForecast& f, double c_per_s)
{
    f.slope_c_per_s = c_per_s;
    f.heating_c_per_min = c_per_s * 60;
}

void set_seconds(ZoneForecast& f, double seconds)
{
    f.seconds_to_throttle = seconds;
    f.minutes_to_throttle = seconds / 60;
}

// A fitted rise that is evidence of heading for the limit: kEvidenceRiseC, or within that of
// the limit a rise covering what is left (kEvidenceNearC at least). The small allowance keeps a
// rise of exactly 2 C from failing on rounding.
bool rise_is_evidence(double rise, double current_c, double limit_c)
{
    const double left = limit_c - current_c;
    const double needed = left > 0 ? std::min(kEvidenceRiseC, std::max(left, kEvidenceNearC)) : kEvidenceRiseC;
    return rise >= needed - 1e-9;
}

// What the zone's previous forecast tells the next: the grid index of its time constant (-1 for
// none), and whether its time counted as heading there.
struct Before {
    int hint = -1;
    bool counting = false;
};

// No edge: the line, broken where the heating changed, bending to a plateau when clearly so.
// The line's time counts (`doubtful` stays false) only while no plausible plateau settles below
// the limit (clearly below, once it counted), unless `line_only`: a whole history too short for
// any curve and with no load change, where the line answers as it always has.
ZoneForecast plain_forecast(Samples s, double current_c, double limit_c, Before before, double& rise, bool& doubtful,
                            bool line_only)
{
    const int bend = bend_start(s);
    s = samples_from(s, bend);
    Line line = line_fit(s);
    rise = line.rise;
    ZoneForecast f = line_forecast(s, current_c, limit_c);
    // Only a rising zone can be bending toward a plateau above where it is.
    if (f.seconds_to_throttle == 0 || !(line.slope > 0)) return f;
    const bool judged = std::isfinite(f.seconds_to_throttle) && !(line_only && bend == 0) &&
                        rise_is_evidence(rise, current_c, limit_c);
    // Two samples since a change tell nothing of a bend.
    if (s.n < 3) doubtful = judged;
    if (s.n < 3 || (s.n < kPlateauMinSamples && !judged)) return f;
    TauScan scan(s);
    const TauBest data = best_tau([&](int g) { return scan.data(g); }, before.hint);
    if (judged) doubtful = lowest_plausible_plateau(scan, data) <= limit_c - (before.counting ? kDoubtHysteresisC : 0);
    if (s.n < kPlateauMinSamples || data.g < 0) return f;
    const TauFit& a = scan.at(data.g);
    const double tau = grid_tau(data.g);
    if (!(a.gap > 0) || slowest_tau(tau)) return f;
    if ((line.sse - a.sse) / kNoiseVariance < kPlateauChi2) return f;
    doubtful = false;
    f.has_plateau = true;
    f.plateau_c = a.plateau;
    f.tau_s = tau;
    set_rate(f, a.gap / tau);
    if (current_c >= limit_c) set_seconds(f, 0);
    else if (a.plateau <= limit_c) set_seconds(f, INFINITY);
    else set_seconds(f, std::max(0.0, tau * std::log(a.gap / (a.plateau - limit_c))));
    return f;
}

// A burst of jobs: the mean over one period rises as the heatsink does, and the peaks ride a
// swing above it. The mean is fitted as the heatsink's approach, dated at the middle of its
// period; the zone reaches its limit when mean plus swing does. `peak` is where the peaks are now:
// how near the limit the zone is, whatever the phase of the job it is in.
ZoneForecast burst_forecast(Samples s, const Edges& e, double current_c, double limit_c, int hint, double& rise,
                            double& peak)
{
    const double period = std::clamp((e.last_rise_t - e.first_rise_t) / std::max(1, e.rises - 1), kEnvelopeMinS,
                                     kEnvelopeMaxS);
    Samples jobs = samples_from(s, e.first_rise.onset);
    thread_local std::vector<double> mean_t, mean_y;
    mean_t.clear();
    mean_y.clear();
    double sum = 0, top = -INFINITY;
    for (int i = 0, j = 0; i < jobs.n; ++i) {
        sum += jobs.y[i];
        while (jobs.t[i] - jobs.t[j] >= period) sum -= jobs.y[j++];
        if (jobs.t[i] - jobs.t[0] < period) continue;
        mean_t.push_back(jobs.t[i] - period / 2);
        mean_y.push_back(sum / (i - j + 1));
    }
    for (int i = jobs.n - 1; i >= 0 && jobs.t[jobs.n - 1] - jobs.t[i] < kEnvelopePeriods * period; --i)
        top = std::max(top, jobs.y[i]);
    peak = std::max(top, current_c);
    ZoneForecast f{};
    f.fitted = true;
    if (current_c >= limit_c || top >= limit_c || mean_t.size() < 2) {
        // At the limit at its peaks already, or not one period in: the line over the jobs.
        Line line = line_fit(jobs);
        rise = line.rise;
        set_rate(f, line.slope);
        set_seconds(f, current_c >= limit_c || top >= limit_c ? 0 : seconds_to_throttle(top, line.slope, limit_c));
        return f;
    }
    Samples means{mean_t.data(), mean_y.data(), int(mean_t.size())};
    const double swing = std::max(0.0, top - mean_y.back());
    const double peak_limit = limit_c - swing;  // where the mean is when the peaks reach the limit
    Line line = line_fit(means);
    // Each mean stands for a whole period around it: the line tells the level over every job.
    rise = line.slope * (jobs.t[jobs.n - 1] - jobs.t[0]);
    set_rate(f, line.slope);
    auto ahead = [&](double seconds) { return std::max(0.0, seconds - period / 2); };
    set_seconds(f, mean_y.back() >= peak_limit ? 0 : ahead(seconds_to_throttle(mean_y.back(), line.slope, peak_limit)));
    if (f.seconds_to_throttle == 0 || means.n < kPlateauMinSamples) return f;
    Approach a = approach_fit(means, kPriorWeight, hint);
    if (!a.found || !(a.gap > 0) || slowest_tau(a.tau)) return f;
    f.has_plateau = true;
    f.plateau_c = a.plateau + swing;  // the peaks' plateau
    f.tau_s = a.tau;
    set_rate(f, a.gap / a.tau);
    if (a.plateau <= peak_limit) set_seconds(f, INFINITY);
    else set_seconds(f, ahead(a.tau * std::log(a.gap / (a.plateau - peak_limit))));
    return f;
}

// After a rise at s.t[0]; `given`, a fit of it made over more (a whole load cycle's), else the rise's own.
ZoneForecast step_forecast(Samples s, double current_c, double limit_c, double& rise, const StepFit* given = nullptr)
{
    StepFit fit = given ? *given : step_fit(s);
    if (!fit.found) {
        Line line = line_fit(s);
        rise = line.rise;
        return line_forecast(s, current_c, limit_c);
    }
    ZoneForecast f{};
    f.fitted = true;
    const double die_now = std::max(0.0, fit.die_now);
    const double value_now = fit.plateau - fit.sink_gap - fit.die_now;
    rise = value_now - fit.start_value;
    f.has_plateau = true;
    f.plateau_c = fit.plateau;
    f.tau_s = fit.tau;
    set_rate(f, std::max(0.0, fit.sink_gap) / fit.tau + die_now / fit.die_tau);
    // A heatsink fitted as cooling while the die still rises is noise in a short stretch: the
    // plateau stands, approached by the die.
    StepFit ahead = fit;
    ahead.die_now = die_now;
    ahead.sink_gap = std::max(0.0, fit.sink_gap);
    // A time only once every plateau the samples allow lies past the limit: until the bend
    // shows, that is the prior's range of heatsinks.
    if (current_c >= limit_c) set_seconds(f, 0);
    else if (fit.low_plateau <= limit_c) set_seconds(f, INFINITY);
    else set_seconds(f, step_seconds(ahead, limit_c));
    return f;
}

ZoneForecast forecast_held(Samples s, double current_c, double limit_c, Before before, Samples& rising, double& load_age)
{
    double rise = 0, level = current_c;
    bool doubtful = false;
    ZoneForecast f{};
    const int whole_n = s.n;
    const double now = s.t[s.n - 1];
    Trend trend{s};
    Edges e = edges_find(s, trend);
    // While the die still follows a rise, what came before it stands.
    for (int round = 0; round < kHoldRounds && !edges_burst(e, s) && e.last.sign > 0; ++round) {
        Samples after = samples_from(s, e.last.onset);
        if (after.n - 1 >= kDieMinSamples && after.t[after.n - 1] - after.t[0] >= kDieMinSeconds) break;
        if (e.last.onset < 1) {
            // Nothing before it: no verdict yet.
            f = line_forecast(s, current_c, limit_c);
            set_seconds(f, current_c >= limit_c ? 0 : INFINITY);
            return f;
        }
        if (rising.n == 0) rising = samples_from(s, e.last.onset);
        s = samples_to(s, e.last.onset + 1);
        e = edges_find(s, trend);
    }
    const bool burst = edges_burst(e, s);
    if (!burst && e.last.sign > 0) {
        Samples after = samples_from(s, e.last.onset);
        if (after.n - 1 < kDieMinSamples || after.t[after.n - 1] - after.t[0] < kDieMinSeconds) {
            // Rise upon rise, each too recent to tell anything: no verdict yet.
            f = line_forecast(s, current_c, limit_c);
            set_seconds(f, current_c >= limit_c ? 0 : INFINITY);
            return f;
        }
    }
    if (burst) {
        f = burst_forecast(s, e, current_c, limit_c, before.hint, rise, level);
        // The time is the envelope's, but while a job heats, the rate now is the job's.
        if (e.last.sign > 0) {
            int from = e.last.onset;
            while (from < s.n - 3 && now - s.t[from] > 2 * kChordS) ++from;
            set_rate(f, line_fit(samples_from(s, from)).slope);
        }
        load_age = now - s.t[e.first_rise.onset];
    } else if (e.last.sign == 0 && e.under_way > 0 && s.n == whole_n && s.n >= kPlateauMinSamples &&
               now - s.t[e.under_way_end] >= kDieMinSeconds) {
        // The rise's onset has just left the window: the die and heatsink still tell where it goes.
        // Only once the rise has ended well inside it: a window that is all rise is no step.
        f = step_forecast(s, current_c, limit_c, rise);
        load_age = now - s.t[0];
    } else if (e.last.sign > 0) {
        // After an idle phase the window holds, the fit from the idle phase's start knows the heatsink.
        StepFit cycle{};
        if (e.last_fall_onset >= 0 && e.last_fall_onset < e.last.onset)
            cycle = cycle_fit(samples_from(s, e.last_fall_onset), e.last.onset - e.last_fall_onset, before.hint);
        f = step_forecast(samples_from(s, e.last.onset), current_c, limit_c, rise, cycle.found ? &cycle : nullptr);
        load_age = std::max(now - s.t[e.last.onset], e.longest_job_s);
    } else if (e.last.sign < 0) {
        Samples after = samples_from(s, e.last.end);
        if (after.n < 2) {
            // Falling right now: not heading anywhere.
            return line_forecast(samples_from(s, e.last.onset), current_c, limit_c);
        }
        f = plain_forecast(after, current_c, limit_c, before, rise, doubtful, false);
    } else {
        f = plain_forecast(s, current_c, limit_c, before, rise, doubtful, s.n == whole_n && s.n < kPlateauMinSamples);
    }
    // A curve's time from before a rise counts down while it stands; a line's is from the reading now.
    const double since = now - s.t[s.n - 1];
    if (f.has_plateau && since > 0 && f.seconds_to_throttle > 0 && std::isfinite(f.seconds_to_throttle))
        set_seconds(f, f.seconds_to_throttle > since ? f.seconds_to_throttle - since : INFINITY);
    if (current_c >= limit_c) set_seconds(f, 0);
    f.evidence = !doubtful && rise_is_evidence(rise, level, limit_c);
    return f;
}

// While the die follows a rise, the verdict from before it stands, but not its rate: the zone
// heats at the rise's rate now.
ZoneForecast forecast_samples(Samples s, double current_c, double limit_c, Before before, double& load_age)
{
    Samples rising{};
    ZoneForecast f = forecast_held(s, current_c, limit_c, before, rising, load_age);
    if (rising.n >= 2) set_rate(f, line_fit(rising).slope);
    return f;
}

}  // namespace

int readings_per_sample(double interval_s, int readings)
{
    int per = 1;
    // Doubling while the samples stay within a factor sqrt(2) of kSampleSpacingS; an interval
    // that is no number averages nothing.
    while (per < (1 << 20) && 2 * per * interval_s <= kSampleSpacingS * std::sqrt(2.0)) per *= 2;
    while (per < (1 << 20) && long(per) * kWindowMaxSamples < long(readings)) per *= 2;
    return per;
}

int readings_unaveraged(int per_sample) { return per_sample > 1 ? std::max(kCurveMinSamples, 2 * per_sample) : 0; }

void window_init(SampleWindow& w, int readings, int min_per_sample)
{
    w = SampleWindow{};
    w.per_sample = std::max((readings + kWindowMaxSamples - 1) / kWindowMaxSamples, min_per_sample);
    if (w.per_sample < 1) w.per_sample = 1;
    w.unaveraged = readings_unaveraged(w.per_sample);
    w.max_samples = std::max(2, (readings + w.per_sample - 1) / w.per_sample);
    // A quarter to spare: the live part moves once every max_samples / 4 samples, and a zone
    // costs no more than its window needs.
    size_t capacity = size_t(std::max(w.max_samples + w.max_samples / 4, w.unaveraged) + 2);
    w.times.resize(capacity);
    w.temps.resize(capacity);
}

int window_count(const SampleWindow& w) { return w.end - w.begin + (w.pending > 0); }

int window_fit_count(const SampleWindow& w)
{
    const int whole = w.end - w.begin;
    return whole >= 2 ? whole : window_count(w);
}

ZoneForecast window_forecast(const SampleWindow& w, double current_c, double limit_c, const ZoneForecast* previous)
{
    return forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, window_fit_count(w), current_c,
                           limit_c, previous);
}

namespace {

// The readings taken one by one so far, averaged into the groups they belong to: reading k
// (counted from 0) into group k / per_sample. The newest group, unless complete, is the one
// being averaged.
void window_average(SampleWindow& w)
{
    const long first = w.readings - (w.end - w.begin);  // the reading at begin
    int out = w.begin;
    for (int i = w.begin; i < w.end;) {
        double sum_t = 0, sum_temp = 0;
        int k = 0;
        do {
            sum_t += w.times[size_t(i)], sum_temp += w.temps[size_t(i)];
            ++i, ++k;
        } while (i < w.end && (first + (i - w.begin)) % w.per_sample != 0);
        if ((first + (i - w.begin)) % w.per_sample != 0) {
            w.sum_t = sum_t, w.sum_temp = sum_temp, w.pending = k;
            break;
        }
        w.times[size_t(out)] = sum_t / k, w.temps[size_t(out)] = sum_temp / k;
        ++out;
    }
    w.end = out;
    if (w.pending > 0) w.times[size_t(out)] = w.sum_t / w.pending, w.temps[size_t(out)] = w.sum_temp / w.pending;
}

}  // namespace

void window_push(SampleWindow& w, double t, double temp, double span_s)
{
    // Not a number, or an infinite one, is no reading: it would poison every sum of the fit.
    if (!std::isfinite(t) || !std::isfinite(temp)) return;
    const bool one_by_one = w.readings < w.unaveraged;
    const int most = one_by_one ? w.unaveraged : w.max_samples;
    while (w.begin < w.end && (t - w.times[size_t(w.begin)] > span_s || w.end - w.begin >= most)) ++w.begin;
    // Room for the sample being averaged, at `end`.
    if (size_t(w.end) + 1 >= w.times.size()) {
        int n = w.end - w.begin;
        std::memmove(w.times.data(), w.times.data() + w.begin, size_t(n) * sizeof(double));
        std::memmove(w.temps.data(), w.temps.data() + w.begin, size_t(n) * sizeof(double));
        w.begin = 0;
        w.end = n;
    }
    ++w.readings;
    if (one_by_one) {
        w.times[size_t(w.end)] = t, w.temps[size_t(w.end)] = temp;
        ++w.end;
        if (w.readings == w.unaveraged) window_average(w);
        return;
    }
    w.sum_t += t;
    w.sum_temp += temp;
    ++w.pending;
    // The partial average is kept where it is read while fewer than two samples are whole.
    w.times[size_t(w.end)] = w.sum_t / w.pending;
    w.temps[size_t(w.end)] = w.sum_temp / w.pending;
    if (w.pending < w.per_sample) return;
    ++w.end;
    w.pending = 0;
    w.sum_t = w.sum_temp = 0;
}

ZoneForecast forecast_window(const double* times, const double* temps, int n, double current_c, double limit_c,
                             const ZoneForecast* previous)
{
    // Without a current temperature there is nothing to tell.
    if (n < 2 || std::isnan(current_c)) return ZoneForecast{};
    Before before;
    if (previous) {
        before.hint = previous->has_plateau ? grid_index(previous->tau_s) : -1;
        before.counting = std::isfinite(forecast_warning_seconds(*previous));
    }
    double load_age = INFINITY;
    ZoneForecast f = forecast_samples({times, temps, n}, current_c, limit_c, before, load_age);
    if (times[n - 1] - times[0] < kEvidenceMinSpanS) f.evidence = false;
    // A plateau estimated near the limit changes the verdict only once it is clearly past it:
    // noise alone would flip it between a time and never at every tick.
    if (previous && previous->fitted && f.has_plateau && current_c < limit_c) {
        const bool was_heading = std::isfinite(previous->seconds_to_throttle);
        // Turning to a time needs the plateau clear of the limit by its uncertainty, which grows
        // with the way still to go; turning to never needs it clearly below.
        const double to_time = std::max(kHysteresisC, kHysteresisShare * (f.plateau_c - current_c));
        if (!was_heading && std::isfinite(f.seconds_to_throttle) && f.plateau_c - limit_c < to_time)
            set_seconds(f, INFINITY);
        if (was_heading && std::isinf(f.seconds_to_throttle) && limit_c - f.plateau_c < kHysteresisC) {
            // A zone at its limit a tick ago stays there; a time counts down and ends when it runs out.
            const double was = previous->seconds_to_throttle;
            const double left = was - std::max(0.0, times[n - 1] - previous->made_at_s);
            if (was == 0) set_seconds(f, 0);
            else if (left > 0) set_seconds(f, left);
        }
    }
    // A load's forecast counts only as far ahead as the load has lasted, kLoadLasts times over: a
    // job that began half a minute ago tells little of where the zone is in three minutes, as
    // every compile job's first seconds look like a step. Once counted, it goes on counting.
    const bool counted = previous && previous->evidence && std::isfinite(previous->seconds_to_throttle);
    if (!counted && std::isfinite(f.seconds_to_throttle) && f.seconds_to_throttle > kLoadLasts * load_age)
        f.evidence = false;
    f.made_at_s = times[n - 1];
    return f;
}

double forecast_warning_seconds(const ZoneForecast& f)
{
    if (!f.fitted) return INFINITY;
    return f.evidence || f.seconds_to_throttle == 0 ? f.seconds_to_throttle : INFINITY;
}

double forecast_warning_minutes(const ZoneForecast& f)
{
    if (!f.fitted) return INFINITY;
    return f.evidence ? f.minutes_to_throttle : INFINITY;
}

ZoneLimit zone_limit_choose(const SensorLimit& kernel, std::optional<ZoneLimit> given)
{
    if (given) return *given;
    double c = double(kernel.millidegrees) / 1000;
    if (kernel.source && c >= kLimitMinC && c <= kLimitMaxC) return {c, kernel.source};
    return {kDefaultLimitC, "default"};
}
