#include "core/analysis/ShortEventFitCurve.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/analysis/EventTrace.h"
#include "core/analysis/SummaryFile.h"
#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"
#include "core/common/Table.h"

namespace tessaline {

namespace {

// Points drawn per sample: the filtered edges are curves between the samples.
constexpr int POINTS_PER_SAMPLE = 8;
// A provenance file is kilobytes; anything far larger is not one.
constexpr std::uintmax_t MAX_PROVENANCE_BYTES = 16u << 20;

// recording_filter_hz and recording_filter_poles of the settings text the library read.
void read_recording_filter(const std::filesystem::path& folder, FilterChain& chain) {
    const auto path = folder / "provenance.json";
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_PROVENANCE_BYTES) return;
    std::ifstream in(path, std::ios::binary);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object() || !doc.contains("library_config") || !doc["library_config"].is_string())
        return;
    std::istringstream lines(doc["library_config"].get<std::string>());
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ascii_lower(trim_whitespace(std::string_view(line).substr(0, eq)));
        const std::optional<double> value =
            parse_double(trim_whitespace(std::string_view(line).substr(eq + 1)));
        if (!value || !std::isfinite(*value)) continue;
        if (key == "recording_filter_hz") chain.recording_hz = *value;
        if (key == "recording_filter_poles" && *value >= 1.0 && *value <= 10.0)
            chain.recording_poles = static_cast<int>(*value);
    }
}

std::string one_decimal(double value) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    out << value;
    return out.str();
}

}  // namespace

std::optional<ShortFitValues> short_fit_of(const Table& row) {
    if (row.row_count() == 0) return std::nullopt;
    double values[std::size(SHORT_FIT_COLUMNS)];
    for (std::size_t k = 0; k < std::size(SHORT_FIT_COLUMNS); ++k) {
        if (!row.has_column(SHORT_FIT_COLUMNS[k]) || row.column(SHORT_FIT_COLUMNS[k]).is_null(0))
            return std::nullopt;
        values[k] = row.column(SHORT_FIT_COLUMNS[k]).as_double(0);
        if (!std::isfinite(values[k])) return std::nullopt;
    }
    const ShortFitValues fit{values[0], values[1], values[2], values[3], values[4]};
    if (!(fit.depth_pA > 0.0) || !(fit.dwell_us > 0.0)) return std::nullopt;
    return fit;
}

FilterChain analysis_filter_chain(const std::filesystem::path& analysis_folder) {
    FilterChain chain;
    chain.recording_hz = 0.0;
    if (auto entries = read_summary_entries(analysis_folder / "summary.txt")) {
        const auto number = [&](const char* key) {
            return summary_number(*entries, key).value_or(0.0);
        };
        chain.sampling_rate_hz = number("sampling_rate_hz");
        // summary.txt says 0 for a filter that was off.
        const struct {
            const char* cutoff;
            const char* order;
        } filters[] = {{"cutoff", "poles"}, {"event_filter_hz", "event_filter_order"}};
        for (const auto& f : filters) {
            const double cutoff = number(f.cutoff), order = number(f.order);
            if (cutoff > 0.0 && order >= 1.0 && order <= 10.0)
                chain.zero_phase.emplace_back(static_cast<int>(order), cutoff);
        }
    }
    read_recording_filter(analysis_folder, chain);
    return chain;
}

std::string short_fit_legend(const ShortFitValues& fit) {
    return "Short-event fit: " + one_decimal(fit.depth_pA) + " \u00b1 " +
           one_decimal(fit.depth_sd_pA) + " pA, " + one_decimal(fit.dwell_us) + " \u00b1 " +
           one_decimal(fit.dwell_sd_us) + " us";
}

Result<ShortFitCurve> short_fit_curve(const EventTrace& trace, const ShortFitValues& fit,
                                      FilterChain chain) {
    using Out = Result<ShortFitCurve>;
    const std::size_t n = trace.size();
    if (n < 2 || trace.current.size() != n || trace.cusum.size() != n)
        return Out::failure("the event's trace has too few samples for a curve");
    const double dt_us = trace.time_us[1] - trace.time_us[0];
    if (!(dt_us > 0.0) || !std::isfinite(dt_us))
        return Out::failure("the event's trace has no increasing times");
    if (!(chain.sampling_rate_hz > 0.0)) chain.sampling_rate_hz = 1e6 / dt_us;
    Result<StepResponseTable> response = filter_step_response(chain);
    if (!response) return Out::failure(response.error());

    // Times in samples of the trace's own spacing, from its first sample.
    const double per_sample_us = 1e6 / chain.sampling_rate_hz;
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = (trace.time_us[i] - trace.time_us[0]) / per_sample_us;
    const double base = trace.cusum.front();
    double area = 0.0;
    for (const double v : trace.current) area += v - base;
    const double delta = area < 0.0 ? -fit.depth_pA : fit.depth_pA;
    const double width = fit.dwell_us / per_sample_us;
    const double start = best_pulse_start(*response, base, delta, width, t, trace.current);

    ShortFitCurve curve;
    const double last = t.back();
    for (double s = 0.0; s <= last + 1e-9; s += 1.0 / POINTS_PER_SAMPLE)
        curve.time_us.push_back(trace.time_us[0] + s * per_sample_us);
    std::vector<double> at(curve.time_us.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        at[i] = (curve.time_us[i] - trace.time_us[0]) / per_sample_us;
    curve.current = filtered_pulse(*response, base, delta, start, start + width, at);
    return curve;
}

}  // namespace tessaline
