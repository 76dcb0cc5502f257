// The trace files' text: the fast paths (time table, level texts, value cache, one buffer) give
// exactly the text of formatting every number on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cusum/TextFormat.h"
#include "cusum/TraceWriter.h"

namespace tessaline::cusum {
namespace {

// Spells out a trace one number at a time through append_float, then requires format_trace to
// return the same text for generated and extreme samples. Times count from span_lo, so with about
// 0.24 us per sample and span_lo 200 the first line is near -48 us. The time and value tables live
// across the cases, so later cases run with tables that earlier ones filled.
std::string plain_trace(const EventTrace& t, double us) {
    std::string out =
        t.stepped ? "time_us,current_pA,cusum_pA,stepfit_pA\n" : "time_us,current_pA,cusum_pA\n";
    for (std::size_t i = 0; i < t.v.size(); ++i) {
        std::size_t level = 0;
        while (level + 1 < t.means.size() && static_cast<std::int64_t>(i) >= t.edges[level + 1])
            ++level;
        append_float(out, (static_cast<double>(i) - t.span_lo) * us);
        out.push_back(',');
        append_float(out, t.v[i]);
        out.push_back(',');
        append_float(out, t.means[level]);
        if (t.stepped) {
            out.push_back(',');
            append_float(out, t.step.at(static_cast<double>(i)));
        }
        out.push_back('\n');
    }
    return out;
}

TEST(TraceWriter, FastTextEqualsPlainFormatting) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 15.0);
    const double us = 1e6 / 4166666.0;
    TimeTexts times(us);
    ValueTexts values;
    std::vector<char> buffer;
    const struct {
        const char* name;
        bool quantised, stepped;
        double span_lo;
        std::int64_t n;
    } cases[] = {
        {"codes_levels", true, false, 200.0, 1500},
        {"codes_padding_only", true, false, 0.0, 40},
        {"filtered_levels", false, false, 37.0, 900},
        {"step_fit", true, true, 20.37, 300},
        {"odd_values", false, false, 5.0, 8},
        // More distinct values than the cache keeps: the later ones are formatted each time.
        {"cache_full", false, false, 3.0, 40000},
    };
    for (const auto& c : cases) {
        EventTrace t;
        for (std::int64_t i = 0; i < c.n; ++i) {
            const double x = 300.0 + noise(rng);
            t.v.push_back(c.quantised ? 0.2 * std::round(x / 0.2) - 81.9 : x);
        }
        if (std::string(c.name) == "odd_values") {
            t.v = {0.0, -0.0, 1e-45, 3.4e38, 1e300, NAN, -INFINITY, 16777216.0};
        }
        t.edges = {0, c.n / 3, c.n / 3, 2 * c.n / 3, c.n};  // an empty level too
        t.means = {300.25, 150.0, 151.0, 299.9};
        t.span_lo = c.span_lo;
        if (c.stepped) {
            t.stepped = true;
            t.step.base = 300.0;
            t.step.delta = -120.0;
            t.step.mu1 = 20.37;
            t.step.mu2 = 250.9;
            t.step.tau1 = t.step.tau2 = 1.7;
        }
        const std::string expected = plain_trace(t, us);
        EXPECT_EQ(std::string(format_trace(t, us, times, &values, buffer)), expected) << c.name;
        EXPECT_EQ(std::string(format_trace(t, us, times, nullptr, buffer)), expected) << c.name;
        // Again, from warm tables and cache.
        EXPECT_EQ(std::string(format_trace(t, us, times, &values, buffer)), expected) << c.name;
    }
}

}  // namespace
}  // namespace tessaline::cusum
