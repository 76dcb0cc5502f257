#include "cusum/EventAnalysis.h"

#include <algorithm>
#include <cmath>

#include "cusum/LevelFit.h"
#include "cusum/TextFormat.h"

namespace tessaline::cusum {

namespace {

// Mean over [lo, hi); an empty range gives the fallback, which avoids dividing by zero.
double mean_or(const std::vector<double>& v, std::int64_t lo, std::int64_t hi, double fallback) {
    if (hi <= lo) return fallback;
    double s = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) s += v[static_cast<std::size_t>(i)];
    return s / static_cast<double>(hi - lo);
}

// Rank code of the inner levels' blockages: digits r_1 r_2 ... (1 = smallest, ties by
// position); -1 beyond 9 inner levels, 0 without inner levels.
std::int64_t shape_code(const std::vector<double>& inner) {
    if (inner.size() > 9) return -1;
    std::int64_t code = 0;
    for (std::size_t j = 0; j < inner.size(); ++j) {
        int rank = 1;
        for (std::size_t k = 0; k < inner.size(); ++k) {
            // Counting earlier equals gives ties distinct ranks: {3, 1, 3} ranks as 2, 1, 3 and
            // the code becomes 213. Nine levels at most keep each rank to one digit.
            if (inner[k] < inner[j] || (inner[k] == inner[j] && k < j)) ++rank;
        }
        code = code * 10 + rank;
    }
    return code;
}

void append_list(std::string& out, const std::vector<double>& values) {
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (j > 0) out.push_back(';');
        append_finite(out, values[j]);
    }
}

// One event's segment: n samples, the threshold crossings s and e relative to it, the fit
// direction q, the noise sigma_c of v and the crossings' length.
struct Segment {
    std::int64_t n = 0, s = 0, e = 0;
    int q = 1;
    double sigma_c = 0.0;
    double length = 0.0;
};

// How an event was fitted: its type so far, its levels and, when step-fitted, the step.
struct EventFit {
    int type = -1;
    Levels levels;
    StepFit step;
    bool stepped = false;
    bool cusum_levels = false;
    ShortEventFit short_fit;
};

// Types 2 and 3 (too short, too long) from the crossings, unless detection decided.
int length_type(const DetectedEvent& ev, const EventSettings& cfg, double length) {
    int type = ev.forced_type;
    if (type < 0) {
        if (length < cfg.event_minpoints - 1e-6)
            type = 2;
        else if (length > cfg.event_maxpoints + 1e-6)
            type = 3;
    }
    return type;
}

// A step fit (type 1) for events shorter than the step-fit length, else CUSUM levels (type 0)
// falling back to a step fit; types 5 and 6 when no fit holds.
void fit_undecided(const std::vector<double>& v, const EventSettings& cfg, const LevelRule& rule,
                   const Segment& seg, EventFit& fit) {
    if (seg.length < cfg.stepfit_samples - 1e-6) {
        fit.step = fit_step(v.data(), seg.n, seg.s, seg.e, seg.q, cfg.tau0);
        if (!fit.step.valid && fit.short_fit.valid) fit.step = fit.short_fit.as_step(cfg.response);
        fit.type = fit.step.valid ? 1 : 6;
    } else {
        // Filtered noise wanders further than white noise of the same sigma: the evidence a
        // level edge needs grows with the noise's autocorrelation sum, as the variance of
        // its running sums does.
        Levels& levels = fit.levels;
        levels.edges =
            cusum_edges(v.data(), seg.n, cfg.delta * seg.sigma_c,
                        cfg.elasticity * seg.sigma_c * cfg.noise_correlation, rule.min_points);
        levels.means = level_means(v.data(), levels.edges, rule);
        remove_transitions(v.data(), levels, rule);
        merge_levels(v.data(), levels, cfg.min_step * seg.sigma_c, rule);
        remove_transitions(v.data(), levels, rule);
        if (levels.means.size() >= 3) {
            fit.type = 0;
            fit.cusum_levels = true;
            // The averages leave the samples of each rise out; the fit through the edges'
            // own shape uses them all.
            const LevelRefit refit = refine_levels(v.data(), seg.n, levels, cfg.edge, 1.0);
            if (refit.valid) levels.means = refit.means;
        } else {
            fit.step = fit_step(v.data(), seg.n, seg.s, seg.e, seg.q, cfg.tau0);
            fit.type = fit.step.valid ? 1 : 5;
        }
    }
    fit.stepped = fit.type == 1;
}

EventFit fit_event(const DetectedEvent& ev, const std::vector<double>& v, const EventSettings& cfg,
                   const LevelRule& rule, const Segment& seg) {
    EventFit fit;
    fit.type = length_type(ev, cfg, seg.length);
    // Events shorter than the step-fit length or the shortest event may never reach their
    // depth under the low-pass: their pulse is fitted through the system's own rise.
    if (ev.forced_type < 0 &&
        seg.length < std::max(cfg.stepfit_samples, cfg.event_minpoints) - 1e-6) {
        fit.short_fit = fit_short_event(v.data(), seg.n, seg.s, seg.e, seg.q, cfg.response,
                                        cfg.tau0, seg.sigma_c);
        const ShortEventFit& short_fit = fit.short_fit;
        // Crossings of an attenuated pulse are shorter than the pulse: its fitted length counts.
        if (fit.type == 2 && short_fit.valid &&
            short_fit.mu2 - short_fit.mu1 >= cfg.event_minpoints - 1e-6) {
            fit.type = 1;
            fit.stepped = true;
            fit.step = short_fit.as_step(cfg.response);
        }
    }
    if (fit.type < 0) fit_undecided(v, cfg, rule, seg, fit);
    const std::int64_t n = seg.n, s = seg.s, e = seg.e;
    if (fit.stepped) {
        const auto r1 = std::clamp<std::int64_t>(std::llround(fit.step.mu1), 0, n);
        const auto r2 = std::clamp<std::int64_t>(std::llround(fit.step.mu2), r1, n);
        fit.levels.edges = {0, r1, r2, n};
        fit.levels.means = {fit.step.base, fit.step.base + fit.step.delta, fit.step.base};
    } else if (!fit.cusum_levels) {
        // Unfitted rejects: a 3-level description around the threshold crossings.
        fit.levels.edges = {0, s, e, n};
        fit.levels.means = {mean_or(v, 0, s, ev.mu), mean_or(v, s, e, ev.mu),
                            mean_or(v, e, n, ev.mu)};
    }
    return fit;
}

// Span [lo, hi) of the event relative to the segment; fractional for the step fit.
struct Span {
    double lo = 0.0, hi = 0.0;
};

Span event_span(const EventFit& fit, const Segment& seg) {
    if (fit.stepped) return {fit.step.mu1, fit.step.mu2};
    if (fit.cusum_levels) {
        return {static_cast<double>(fit.levels.edges[1]),
                static_cast<double>(fit.levels.edges[fit.levels.means.size() - 1])};
    }
    return {static_cast<double>(seg.s), static_cast<double>(seg.e)};
}

// The fitted model per sample the residuals are taken from: the step model for step fits,
// else the level trace.
std::vector<double> residual_model(const EventFit& fit, std::int64_t n) {
    std::vector<double> model(static_cast<std::size_t>(n));
    if (fit.stepped) {
        for (std::int64_t i = 0; i < n; ++i)
            model[static_cast<std::size_t>(i)] = fit.step.at(static_cast<double>(i));
        return model;
    }
    const Levels& levels = fit.levels;
    for (std::size_t j = 0; j < levels.means.size(); ++j) {
        for (std::int64_t i = levels.edges[j]; i < levels.edges[j + 1]; ++i) {
            model[static_cast<std::size_t>(i)] = levels.means[j];
        }
    }
    return model;
}

// The local baseline mu_e (the mean of the levels before and after) and blockages against it.
struct LocalBaseline {
    double mu_e, abs_mu_e, sgn_e;
    int direction;
    LocalBaseline(double before, double after, int direction_)
        : mu_e((before + after) / 2.0),
          abs_mu_e(std::abs(mu_e)),
          sgn_e(mu_e >= 0.0 ? 1.0 : -1.0),
          direction(direction_) {}
    double blockage(double x) const { return direction * sgn_e * (mu_e - x); }
    double relative(double x) const { return abs_mu_e > 0.0 ? x / abs_mu_e : 0.0; }
};

// Area, mean blockage, rms residual and deepest blockage over samples [lo, hi).
struct SpanMeasures {
    double area = 0.0, avg_blockage = 0.0, residual = 0.0, max_dev = 0.0;
};

SpanMeasures span_measures(const std::vector<double>& v, const std::vector<double>& model,
                           std::int64_t lo, std::int64_t hi, const Span& span,
                           const LocalBaseline& baseline, double fs) {
    double area = 0.0, max_dev = -HUGE_VAL, res2 = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
        const double x = v[static_cast<std::size_t>(i)];
        const double b = baseline.blockage(x);
        area += b;
        max_dev = std::max(max_dev, b);
        const double r = x - model[static_cast<std::size_t>(i)];
        res2 += r * r;
    }
    area /= fs;
    const double duration_s = (span.hi - span.lo) / fs;
    SpanMeasures out;
    out.area = area;
    out.avg_blockage = duration_s > 0.0 ? area / duration_s : 0.0;
    out.residual = hi > lo ? std::sqrt(res2 / static_cast<double>(hi - lo)) : 0.0;
    out.max_dev = hi <= lo ? 0.0 : max_dev;
    return out;
}

// Per level: duration, blockage and noise; the inner levels' blockages, whole and trimmed of
// short transition levels, and the deepest and shallowest inner level.
struct LevelMeasures {
    std::vector<double> durations, blockages, stdevs, inner, trimmed;
    std::size_t jmax = 1, jmin = 1;
};

LevelMeasures level_measures(const std::vector<double>& v, const Levels& levels,
                             const std::vector<double>& model, const LevelRule& rule,
                             const LocalBaseline& baseline, const EventSettings& cfg,
                             double us_per_sample) {
    const std::size_t k = levels.means.size();
    LevelMeasures m;
    m.durations.resize(k);
    m.blockages.resize(k);
    m.stdevs.resize(k);
    for (std::size_t j = 0; j < k; ++j) {
        const std::int64_t nj = levels.edges[j + 1] - levels.edges[j];
        m.durations[j] = static_cast<double>(nj) * us_per_sample;
        m.blockages[j] = baseline.blockage(levels.means[j]);
        const auto [klo, khi] = kept_range(v.data(), levels.edges, j, rule);
        double s2 = 0.0;
        for (std::int64_t i = klo; i < khi; ++i) {
            const double r = v[static_cast<std::size_t>(i)] - model[static_cast<std::size_t>(i)];
            s2 += r * r;
        }
        m.stdevs[j] = khi > klo ? std::sqrt(s2 / static_cast<double>(khi - klo)) : 0.0;
        if (j > 0 && j + 1 < k) {
            m.inner.push_back(m.blockages[j]);
            if (m.blockages[j] > m.blockages[m.jmax]) m.jmax = j;
            if (m.blockages[j] < m.blockages[m.jmin]) m.jmin = j;
        }
    }
    // Trimmed shape: drop short transition levels that lie strictly between their neighbours.
    for (std::size_t j = 1; j + 1 < k; ++j) {
        const std::int64_t nj = levels.edges[j + 1] - levels.edges[j];
        const double l = levels.means[j], p = levels.means[j - 1], nx = levels.means[j + 1];
        const bool between = (p < l && l < nx) || (nx < l && l < p);
        if (!(nj < 2 * cfg.min_points && between)) m.trimmed.push_back(m.blockages[j]);
    }
    return m;
}

// Intra-event crossings of v within [lo, hi) into crossings (start;end pairs in us from lo);
// returns how many.
std::int64_t intra_crossings(const std::vector<double>& v, std::int64_t lo, std::int64_t hi,
                             const EventSettings& cfg, const LocalBaseline& baseline,
                             double sigma_c, double us_per_sample, std::string& crossings) {
    crossings.clear();
    std::int64_t n_crossings = 0;
    if (!(cfg.intra_threshold > 0.0)) return n_crossings;
    const auto dprime = [&](double x) {
        return cfg.direction * (baseline.abs_mu_e - baseline.sgn_e * x);
    };
    const double up = cfg.intra_threshold * sigma_c;
    const double down = (cfg.intra_threshold - cfg.intra_hysteresis) * sigma_c;
    for (std::int64_t i = lo; i < hi; ++i) {
        if (!(dprime(v[static_cast<std::size_t>(i)]) > up)) continue;
        std::int64_t j = i + 1;
        while (j < hi && !(dprime(v[static_cast<std::size_t>(j)]) < down)) ++j;
        if (!crossings.empty()) crossings.push_back(';');
        append_finite(crossings, static_cast<double>(i - lo) * us_per_sample);
        crossings.push_back(';');
        append_finite(crossings, static_cast<double>(j - lo) * us_per_sample);
        ++n_crossings;
        i = j;
    }
    return n_crossings;
}

// The events.csv columns from baseline_before_pA on.
void write_events_row(std::string& row, const DetectedEvent& ev, const EventFit& fit,
                      const LocalBaseline& baseline, const SpanMeasures& span,
                      const LevelMeasures& m, std::int64_t n_crossings,
                      const std::string& crossings, const EventSettings& cfg,
                      double us_per_sample) {
    row.clear();
    const auto num = [&](double x) {
        append_finite(row, x);
        row.push_back(',');
    };
    const auto integer = [&](std::int64_t x) {
        append_int(row, x);
        row.push_back(',');
    };
    const auto list = [&](const std::vector<double>& xs) {
        append_list(row, xs);
        row.push_back(',');
    };
    const std::size_t k = fit.levels.means.size();
    num(fit.levels.means.front());
    num(fit.levels.means.back());
    num(baseline.mu_e);
    num(span.area);
    num(span.avg_blockage);
    num(baseline.relative(span.avg_blockage));
    num(m.blockages[m.jmax]);
    num(baseline.relative(m.blockages[m.jmax]));
    num(m.durations[m.jmax]);
    num(m.blockages[m.jmin]);
    num(baseline.relative(m.blockages[m.jmin]));
    num(m.durations[m.jmin]);
    integer(static_cast<std::int64_t>(k));
    list(fit.levels.means);
    list(m.durations);
    list(m.blockages);
    list(m.stdevs);
    num(span.residual);
    num(span.max_dev);
    num(m.blockages[1]);
    num(m.blockages[k - 2]);
    integer(ev.count);
    integer(shape_code(m.inner));
    integer(shape_code(m.trimmed));
    integer(static_cast<std::int64_t>(m.trimmed.size() + 2));
    num(fit.stepped ? fit.step.tau1 * us_per_sample : 0.0);
    num(fit.stepped ? fit.step.tau2 * us_per_sample : 0.0);
    integer(n_crossings);
    row.append(crossings);
    const ShortEventFit& short_fit = fit.short_fit;
    const double sd_scale = us_per_sample;
    for (const double x : {short_fit.valid ? std::abs(short_fit.delta) : 0.0,
                           short_fit.valid ? short_fit.depth_sd : 0.0,
                           short_fit.valid ? (short_fit.mu2 - short_fit.mu1) * sd_scale : 0.0,
                           short_fit.valid ? short_fit.dwell_sd * sd_scale : 0.0,
                           short_fit.valid ? cfg.response.rise_10_90 * sd_scale : 0.0}) {
        row.push_back(',');
        append_finite(row, x);
    }
}

}  // namespace

void analyse_event(const DetectedEvent& ev, const std::vector<double>& v, const EventSettings& cfg,
                   EventResult& out) {
    Segment seg;
    seg.n = ev.b - ev.a;
    seg.s = ev.s - ev.a;
    seg.e = std::min(ev.e, ev.b) - ev.a;
    seg.q = cfg.direction * (ev.mu >= 0.0 ? 1 : -1);
    seg.sigma_c = ev.sigma * cfg.noise_gain;
    seg.length = static_cast<double>(ev.e - ev.s);
    // A level shorter than the filters' own step response cannot be told from filtered noise.
    const LevelRule rule{std::max(cfg.min_points, 2 * cfg.settle + 1), cfg.settle, seg.sigma_c,
                         cfg.noise_correlation};

    EventFit fit = fit_event(ev, v, cfg, rule, seg);
    const double before = fit.levels.means.front(), after = fit.levels.means.back();
    const Span span = event_span(fit, seg);
    // The crossings trail the event by the time the current takes to come back past the end
    // level, so the length that counts is the fitted one. The fit is kept for the record.
    int type = fit.type;
    if ((type == 0 || type == 1) && span.hi - span.lo < cfg.event_minpoints - 1e-6) type = 2;
    if ((type == 0 || type == 1) && !cfg.manual_baseline &&
        (before < cfg.baseline_min || before > cfg.baseline_max || after < cfg.baseline_min ||
         after > cfg.baseline_max)) {
        type = 4;
    }
    out.type = type;
    const auto lo = std::clamp<std::int64_t>(std::llround(span.lo), 0, seg.n);
    const auto hi = std::clamp<std::int64_t>(std::llround(span.hi), lo, seg.n);

    const std::vector<double> model = residual_model(fit, seg.n);
    const LocalBaseline baseline(before, after, cfg.direction);
    const double us_per_sample = 1e6 / cfg.fs;
    const SpanMeasures measures = span_measures(v, model, lo, hi, span, baseline, cfg.fs);
    const LevelMeasures levels =
        level_measures(v, fit.levels, model, rule, baseline, cfg, us_per_sample);
    const std::int64_t n_crossings =
        intra_crossings(v, lo, hi, cfg, baseline, seg.sigma_c, us_per_sample, out.crossings);

    out.start_time_s = (static_cast<double>(ev.a) + span.lo) / cfg.fs;
    out.duration_us = (span.hi - span.lo) * us_per_sample;
    out.local_baseline = baseline.abs_mu_e;
    out.local_stdev = seg.sigma_c;
    write_events_row(out.events_row_tail, ev, fit, baseline, measures, levels, n_crossings,
                     out.crossings, cfg, us_per_sample);

    EventTrace& trace = out.trace;
    trace.edges = fit.levels.edges;
    trace.means = fit.levels.means;
    trace.stepped = fit.stepped;
    trace.step = fit.step;
    trace.span_lo = span.lo;
}

}  // namespace tessaline::cusum
