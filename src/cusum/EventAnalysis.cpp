#include "cusum/EventAnalysis.h"

#include <algorithm>
#include <cmath>

#include "cusum/LevelFit.h"
#include "cusum/TextFormat.h"

namespace tessaline::cusum {

namespace {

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

}  // namespace

void analyse_event(const DetectedEvent& ev, const std::vector<double>& v, const EventSettings& cfg,
                   EventResult& out) {
    const std::int64_t n = ev.b - ev.a;
    const std::int64_t s = ev.s - ev.a, e = std::min(ev.e, ev.b) - ev.a;
    const int q = cfg.direction * (ev.mu >= 0.0 ? 1 : -1);
    const double sigma_c = ev.sigma * cfg.noise_gain;
    const double length = static_cast<double>(ev.e - ev.s);
    // A level shorter than the filters' own step response cannot be told from filtered noise.
    const LevelRule rule{std::max(cfg.min_points, 2 * cfg.settle + 1), cfg.settle, sigma_c,
                         cfg.noise_correlation};

    int type = ev.forced_type;
    if (type < 0) {
        if (length < cfg.event_minpoints - 1e-6)
            type = 2;
        else if (length > cfg.event_maxpoints + 1e-6)
            type = 3;
    }
    Levels levels;
    StepFit step;
    bool stepped = false;
    bool cusum_levels = false;
    // Events shorter than the step-fit length or the shortest event may never reach their
    // depth under the low-pass: their pulse is fitted through the system's own rise.
    ShortEventFit short_fit;
    if (ev.forced_type < 0 && length < std::max(cfg.stepfit_samples, cfg.event_minpoints) - 1e-6) {
        short_fit = fit_short_event(v.data(), n, s, e, q, cfg.response, cfg.tau0, sigma_c);
        // Crossings of an attenuated pulse are shorter than the pulse: its fitted length counts.
        if (type == 2 && short_fit.valid &&
            short_fit.mu2 - short_fit.mu1 >= cfg.event_minpoints - 1e-6) {
            type = 1;
            stepped = true;
            step = short_fit.as_step(cfg.response);
        }
    }
    if (type < 0) {
        if (length < cfg.stepfit_samples - 1e-6) {
            step = fit_step(v.data(), n, s, e, q, cfg.tau0);
            if (!step.valid && short_fit.valid) step = short_fit.as_step(cfg.response);
            type = step.valid ? 1 : 6;
        } else {
            // Filtered noise wanders further than white noise of the same sigma: the evidence a
            // level edge needs grows with the noise's autocorrelation sum, as the variance of
            // its running sums does.
            levels.edges =
                cusum_edges(v.data(), n, cfg.delta * sigma_c,
                            cfg.elasticity * sigma_c * cfg.noise_correlation, rule.min_points);
            levels.means = level_means(v.data(), levels.edges, rule);
            remove_transitions(v.data(), levels, rule);
            merge_levels(v.data(), levels, cfg.min_step * sigma_c, rule);
            remove_transitions(v.data(), levels, rule);
            if (levels.means.size() >= 3) {
                type = 0;
                cusum_levels = true;
            } else {
                step = fit_step(v.data(), n, s, e, q, cfg.tau0);
                type = step.valid ? 1 : 5;
            }
        }
        stepped = type == 1;
    }
    if (stepped) {
        const auto r1 = std::clamp<std::int64_t>(std::llround(step.mu1), 0, n);
        const auto r2 = std::clamp<std::int64_t>(std::llround(step.mu2), r1, n);
        levels.edges = {0, r1, r2, n};
        levels.means = {step.base, step.base + step.delta, step.base};
    } else if (!cusum_levels) {
        // Unfitted rejects: a 3-level description around the threshold crossings.
        levels.edges = {0, s, e, n};
        levels.means = {mean_or(v, 0, s, ev.mu), mean_or(v, s, e, ev.mu), mean_or(v, e, n, ev.mu)};
    }
    const std::size_t k = levels.means.size();
    const double before = levels.means.front(), after = levels.means.back();

    // Span [i_s, i_e) relative to the segment; fractional for the step fit.
    double span_lo, span_hi;
    if (stepped) {
        span_lo = step.mu1;
        span_hi = step.mu2;
    } else if (cusum_levels) {
        span_lo = static_cast<double>(levels.edges[1]);
        span_hi = static_cast<double>(levels.edges[k - 1]);
    } else {
        span_lo = static_cast<double>(s);
        span_hi = static_cast<double>(e);
    }
    // The crossings trail the event by the time the current takes to come back past the end
    // level, so the length that counts is the fitted one. The fit is kept for the record.
    if ((type == 0 || type == 1) && span_hi - span_lo < cfg.event_minpoints - 1e-6) type = 2;
    if ((type == 0 || type == 1) && !cfg.manual_baseline &&
        (before < cfg.baseline_min || before > cfg.baseline_max || after < cfg.baseline_min ||
         after > cfg.baseline_max)) {
        type = 4;
    }
    out.type = type;
    const auto lo = std::clamp<std::int64_t>(std::llround(span_lo), 0, n);
    const auto hi = std::clamp<std::int64_t>(std::llround(span_hi), lo, n);

    // Level trace (and step model) per sample.
    std::vector<double> fit(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < k; ++j) {
        for (std::int64_t i = levels.edges[j]; i < levels.edges[j + 1]; ++i) {
            fit[static_cast<std::size_t>(i)] = levels.means[j];
        }
    }
    std::vector<double> model;
    if (stepped) {
        model.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            model[static_cast<std::size_t>(i)] = step.at(static_cast<double>(i));
    }
    const std::vector<double>& residual_fit = stepped ? model : fit;

    const double mu_e = (before + after) / 2.0;
    const double abs_mu_e = std::abs(mu_e);
    const double sgn_e = mu_e >= 0.0 ? 1.0 : -1.0;
    const auto blockage = [&](double x) { return cfg.direction * sgn_e * (mu_e - x); };
    const auto relative = [&](double x) { return abs_mu_e > 0.0 ? x / abs_mu_e : 0.0; };
    const double us_per_sample = 1e6 / cfg.fs;

    double area = 0.0, max_dev = -HUGE_VAL, res2 = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
        const double x = v[static_cast<std::size_t>(i)];
        const double b = blockage(x);
        area += b;
        max_dev = std::max(max_dev, b);
        const double r = x - residual_fit[static_cast<std::size_t>(i)];
        res2 += r * r;
    }
    area /= cfg.fs;
    const double duration_s = (span_hi - span_lo) / cfg.fs;
    const double avg_blockage = duration_s > 0.0 ? area / duration_s : 0.0;
    const double residual = hi > lo ? std::sqrt(res2 / static_cast<double>(hi - lo)) : 0.0;
    if (hi <= lo) max_dev = 0.0;

    std::vector<double> durations(k), blockages(k), stdevs(k), inner;
    std::size_t jmax = 1, jmin = 1;
    for (std::size_t j = 0; j < k; ++j) {
        const std::int64_t nj = levels.edges[j + 1] - levels.edges[j];
        durations[j] = static_cast<double>(nj) * us_per_sample;
        blockages[j] = blockage(levels.means[j]);
        const auto [klo, khi] = kept_range(v.data(), levels.edges, j, rule);
        double s2 = 0.0;
        for (std::int64_t i = klo; i < khi; ++i) {
            const double r =
                v[static_cast<std::size_t>(i)] - residual_fit[static_cast<std::size_t>(i)];
            s2 += r * r;
        }
        stdevs[j] = khi > klo ? std::sqrt(s2 / static_cast<double>(khi - klo)) : 0.0;
        if (j > 0 && j + 1 < k) {
            inner.push_back(blockages[j]);
            if (blockages[j] > blockages[jmax]) jmax = j;
            if (blockages[j] < blockages[jmin]) jmin = j;
        }
    }
    // Trimmed shape: drop short transition levels that lie strictly between their neighbours.
    std::vector<double> trimmed;
    for (std::size_t j = 1; j + 1 < k; ++j) {
        const std::int64_t nj = levels.edges[j + 1] - levels.edges[j];
        const double l = levels.means[j], p = levels.means[j - 1], nx = levels.means[j + 1];
        const bool between = (p < l && l < nx) || (nx < l && l < p);
        if (!(nj < 2 * cfg.min_points && between)) trimmed.push_back(blockages[j]);
    }

    // Intra-event crossings on v within the span.
    out.crossings.clear();
    std::int64_t n_crossings = 0;
    if (cfg.intra_threshold > 0.0) {
        const auto dprime = [&](double x) { return cfg.direction * (abs_mu_e - sgn_e * x); };
        const double up = cfg.intra_threshold * sigma_c;
        const double down = (cfg.intra_threshold - cfg.intra_hysteresis) * sigma_c;
        for (std::int64_t i = lo; i < hi; ++i) {
            if (!(dprime(v[static_cast<std::size_t>(i)]) > up)) continue;
            std::int64_t j = i + 1;
            while (j < hi && !(dprime(v[static_cast<std::size_t>(j)]) < down)) ++j;
            if (!out.crossings.empty()) out.crossings.push_back(';');
            append_finite(out.crossings, static_cast<double>(i - lo) * us_per_sample);
            out.crossings.push_back(';');
            append_finite(out.crossings, static_cast<double>(j - lo) * us_per_sample);
            ++n_crossings;
            i = j;
        }
    }

    out.start_time_s = (static_cast<double>(ev.a) + span_lo) / cfg.fs;
    out.duration_us = (span_hi - span_lo) * us_per_sample;
    out.local_baseline = abs_mu_e;
    out.local_stdev = sigma_c;

    std::string& row = out.events_row_tail;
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
    num(before);
    num(after);
    num(mu_e);
    num(area);
    num(avg_blockage);
    num(relative(avg_blockage));
    num(blockages[jmax]);
    num(relative(blockages[jmax]));
    num(durations[jmax]);
    num(blockages[jmin]);
    num(relative(blockages[jmin]));
    num(durations[jmin]);
    integer(static_cast<std::int64_t>(k));
    list(levels.means);
    list(durations);
    list(blockages);
    list(stdevs);
    num(residual);
    num(max_dev);
    num(blockages[1]);
    num(blockages[k - 2]);
    integer(ev.count);
    integer(shape_code(inner));
    integer(shape_code(trimmed));
    integer(static_cast<std::int64_t>(trimmed.size() + 2));
    num(stepped ? step.tau1 * us_per_sample : 0.0);
    num(stepped ? step.tau2 * us_per_sample : 0.0);
    integer(n_crossings);
    row.append(out.crossings);
    const double sd_scale = us_per_sample;
    for (const double x : {short_fit.valid ? std::abs(short_fit.delta) : 0.0,
                           short_fit.valid ? short_fit.depth_sd : 0.0,
                           short_fit.valid ? (short_fit.mu2 - short_fit.mu1) * sd_scale : 0.0,
                           short_fit.valid ? short_fit.dwell_sd * sd_scale : 0.0,
                           short_fit.valid ? cfg.response.rise_10_90 * sd_scale : 0.0}) {
        row.push_back(',');
        append_finite(row, x);
    }

    EventTrace& trace = out.trace;
    trace.edges = levels.edges;
    trace.means = levels.means;
    trace.stepped = stepped;
    trace.step = step;
    trace.span_lo = span_lo;
}

}  // namespace tessaline::cusum
