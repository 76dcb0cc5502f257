#include "core/analysis/ReportDocument.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

using nlohmann::ordered_json;

// Embedded in the head of the page, so no stylesheet has to travel with it. The class names are
// the ones that report_html and its helpers write, so rename them in both places. The raw string
// ends at the first closing parenthesis followed by a double quote, which no rule may therefore
// contain.
constexpr const char* STYLE = R"(
body { font-family: "DejaVu Sans", "Helvetica Neue", Arial, sans-serif; color: #1a1a1a;
       max-width: 1120px; margin: 2em auto; padding: 0 1.5em; line-height: 1.45; }
h1 { font-size: 1.9em; margin-bottom: 0.1em; }
h2 { font-size: 1.35em; border-bottom: 2px solid #4c72b0; padding-bottom: 0.15em; margin-top: 2.2em; }
p.meta { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 0.8em 0; font-size: 0.95em; }
th, td { border-bottom: 1px solid #ddd; padding: 0.3em 0.9em 0.3em 0; text-align: left;
         vertical-align: top; }
th { border-bottom: 2px solid #999; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.key td { font-size: 1.05em; }
table.key td.num { font-weight: bold; }
figure { margin: 1.2em 0; }
figure img { width: 100%; max-width: 1000px; border: 1px solid #eee; }
figcaption { font-size: 0.92em; color: #333; max-width: 1000px; }
figcaption a { color: #4c72b0; }
div.pair { display: flex; gap: 1.5em; flex-wrap: wrap; }
div.pair figure { flex: 1 1 460px; }
p.missing { background: #fff4e5; border-left: 4px solid #dd8452; padding: 0.5em 0.8em; }
span.accepted { color: #2f7d45; font-weight: bold; }
span.rejected { color: #a33a3e; }
details { margin: 0.6em 0; }
)";

// What each summary.txt key the detection library writes means.
const std::map<std::string, std::string>& setting_descriptions() {
    // Built on the first call and shared afterwards, so returning a reference is valid for the
    // rest of the run.
    static const std::map<std::string, std::string> texts{
        {"threshold", "Event detection threshold (multiples of the baseline noise σ)"},
        {"hysteresis",
         "Detection hysteresis (multiples of σ); events end at threshold − hysteresis"},
        {"intra_threshold", "Internal detection threshold inside events (multiples of σ; 0 = off)"},
        {"intra_hysteresis", "Internal detection hysteresis (multiples of σ)"},
        {"cutoff", "Data filter cutoff frequency (Hz; 0 = filter off)"},
        {"poles", "Data filter order (0 = filter off)"},
        {"sampling_rate_hz", "Sampling rate (Hz)"},
        {"event_direction", "Event direction (0 = blockage, 1 = enhancement)"},
        {"event_filter_hz", "Event filter cutoff frequency (Hz; 0 = filter off)"},
        {"event_filter_order", "Event filter order (0 = filter off)"},
        {"baseline_blocks", "Baseline blocks fitted"},
        {"baseline_dead_blocks", "Baseline blocks without a valid fit (no event starts there)"},
        {"baseline_dead_seconds", "Recording time in baseline blocks without a valid fit (s)"},
        {"samples_processed", "Samples analysed"},
        {"seconds_processed", "Recording time analysed (s)"},
        {"events_total", "Events found (all types)"},
        {"processing_time_s", "Detection run time (s)"},
        {"samples_per_s", "Detection throughput (samples per second)"},
        {"raw_megabytes_per_s", "Detection throughput (raw MB per second)"},
    };
    return texts;
}

// Looks for a fixed text first, then for the numbered pattern: "events_type_1" becomes "Events of
// type 1" with the type's name in parentheses. An unknown key gives an empty string, so its row in
// the settings table still appears, with an empty meaning.
std::string setting_description(const std::string& key) {
    const auto& texts = setting_descriptions();
    if (auto it = texts.find(key); it != texts.end()) return it->second;
    const std::string prefix = "events_type_";
    // Searching backwards from position 0 can match only at the start, which makes this a plain
    // prefix test.
    if (key.rfind(prefix, 0) == 0) {
        // A suffix that does not parse as an integer falls through to the empty text.
        if (auto type = parse_int64(key.substr(prefix.size())))
            return "Events of type " + std::to_string(*type) + " (" +
                   std::string(event_type_name(*type)) + ")";
    }
    return "";
}

// Gives three significant digits: 1 of 3 is "33.3 %" and 5 of 2000 is "0.250 %". A total of zero
// gives a dash instead of a division by zero.
std::string percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return "–";
    return page_number(100.0 * static_cast<double>(part) / static_cast<double>(whole), 3) + " %";
}

// Joins all notes filed under the section, in report order, and returns an empty string when there
// are none. report_html can therefore append the result without a test, even after a section that
// does have data.
std::string missing_note(const AnalysisReport& report, std::string_view section) {
    std::string out;
    for (const auto& [key, text] : report.notes)
        if (key == section)
            out += "<p class=\"missing\">Not shown: " + html_escape(text) + "</p>\n";
    return out;
}

// The first match wins. The pointer refers into the caller's vector and is valid only while that
// vector is alive and unchanged.
const ReportFigure* find_figure(const std::vector<ReportFigure>& figures, std::string_view id) {
    for (const auto& f : figures)
        if (f.id == id) return &f;
    return nullptr;
}

// An id that is not in the list gives an empty string, so callers may name a figure without
// knowing whether it was made. The caption also serves as the alt attribute, where an unescaped
// double quote would end the attribute early.
std::string figure_html(const std::vector<ReportFigure>& figures, std::string_view id) {
    const ReportFigure* f = find_figure(figures, id);
    if (f == nullptr) return "";
    std::string svg_link;
    if (f->has_svg) svg_link = " <a href=\"" + html_escape(f->svg()) + "\">SVG</a>";
    return "<figure><img src=\"" + html_escape(f->png()) + "\" alt=\"" + html_escape(f->caption) +
           "\"><figcaption>" + html_escape(f->caption) + svg_link + "</figcaption></figure>\n";
}

// Cells go in as finished HTML so that they can carry tags; escaping plain text is the caller's
// duty. The flags pair up with the cells by position, and cells beyond the last flag are ordinary
// text cells.
std::string row(std::initializer_list<std::string> cells,
                std::initializer_list<bool> numeric = {}) {
    std::string out = "<tr>";
    auto num = numeric.begin();
    for (const auto& cell : cells) {
        // The end test comes first because the flag list may be shorter than the cell list, or
        // empty by default.
        const bool is_num = num != numeric.end() && *num;
        out += is_num ? "<td class=\"num\">" : "<td>";
        out += cell;
        out += "</td>";
        if (num != numeric.end()) ++num;
    }
    return out + "</tr>\n";
}

// The order of the cells must match the header that report_html writes for the accepted events:
// quantity, n, median, percentiles, mean, unit.
std::string summary_stats_row(const std::string& what, const ColumnSummary& s,
                              const std::string& unit) {
    return row(
        {html_escape(what), std::to_string(s.n), page_number(s.median),
         page_number(s.p10) + " – " + page_number(s.p90), page_number(s.mean), html_escape(unit)},
        {false, true, true, true, true, false});
}

// The keys keep the order given here. The library writes a NaN or infinite number as null, so a
// reader of the JSON has to accept null for any of the floating-point statistics.
ordered_json stats_json(const ColumnSummary& s) {
    return ordered_json{{"n", s.n},     {"mean", s.mean}, {"median", s.median}, {"p10", s.p10},
                        {"p90", s.p90}, {"min", s.min},   {"max", s.max}};
}

// Both branches are wrapped in the JSON type because a double and a null pointer have no common
// type. A missing value becomes an explicit null, and its key stays in the document.
ordered_json optional_number(const std::optional<double>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Threshold level in pA for a blockage run: mu - sign(mu) T sigma.
std::string json_text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

// How the run was made, from provenance.json: what ran, when, on which inputs, with which
// settings.
std::string provenance_html(const AnalysisReport& report) {
    std::ostringstream html;
    html << "<h2>Provenance</h2>\n";
    if (report.provenance.empty()) return html.str() + missing_note(report, "provenance");
    const ordered_json p = ordered_json::parse(report.provenance, nullptr, false);
    if (!p.is_object()) return html.str();
    const auto field = [&](const char* a, const char* b = nullptr) {
        const ordered_json* v = p.contains(a) ? &p[a] : nullptr;
        if (v && b) v = v->is_object() && v->contains(b) ? &(*v)[b] : nullptr;
        return v ? json_text(*v) : std::string();
    };
    html << "<table>\n";
    html << row({"Run", "<code>" + html_escape(field("invocation")) + "</code>"});
    html << row({"Started", html_escape(field("started_utc"))});
    html << row({"Finished", html_escape(field("finished_utc"))});
    html << row(
        {"Program", html_escape(field("program", "name") + " " + field("program", "version"))});
    if (p.contains("libraries") && p["libraries"].is_object()) {
        const ordered_json& libraries = p["libraries"];
        if (libraries.contains("libcusum") && libraries["libcusum"].is_object()) {
            const ordered_json& lib = libraries["libcusum"];
            html << row({"Detection library",
                         "<code>" + html_escape(json_text(lib.value("path", ordered_json()))) +
                             "</code>, SHA-256 <code>" +
                             html_escape(json_text(lib.value("sha256", ordered_json()))) +
                             "</code>"});
        }
    }
    html << row({"Host cores, threads used",
                 html_escape(field("host", "cores") + ", " + field("host", "threads_used"))},
                {false, false});
    html << "</table>\n";
    if (p.contains("inputs") && p["inputs"].is_array()) {
        html << "<table>\n<tr><th>Input</th><th>Bytes</th><th>Modified (UTC)</th>"
                "<th>SHA-256</th></tr>\n";
        for (const auto& input : p["inputs"]) {
            if (!input.is_object()) continue;
            html << row(
                {"<code>" + html_escape(json_text(input.value("path", ordered_json()))) + "</code>",
                 html_escape(json_text(input.value("size_bytes", ordered_json()))),
                 html_escape(json_text(input.value("modified_utc", ordered_json()))),
                 "<code>" + html_escape(json_text(input.value("sha256", ordered_json()))) +
                     "</code>"},
                {false, true, false, false});
        }
        html << "</table>\n";
    }
    if (p.contains("settings") && p["settings"].is_array()) {
        html << "<details><summary>Every setting of the run (" << p["settings"].size()
             << ")</summary>\n<table>\n<tr><th>Key</th><th>Setting</th><th>Value</th>"
                "<th>Unit</th></tr>\n";
        for (const auto& s : p["settings"]) {
            if (!s.is_object()) continue;
            html << row(
                {"<code>" + html_escape(json_text(s.value("key", ordered_json()))) + "</code>",
                 html_escape(json_text(s.value("name", ordered_json()))),
                 html_escape(json_text(s.value("value", ordered_json()))),
                 html_escape(json_text(s.value("unit", ordered_json())))},
                {false, false, true, false});
        }
        html << "</table>\n</details>\n";
    }
    return html.str();
}

// Threshold level in pA for a blockage run: mu - sign(mu) T sigma.
std::optional<double> threshold_level(const AnalysisReport& report) {
    // Without a threshold, or with no fitted block to average, there is no level to state. Callers
    // then leave out the pA figure or write null.
    if (!report.threshold_sigma || !report.baseline || report.baseline->baseline.n == 0)
        return std::nullopt;
    const double mu = report.baseline->baseline.mean;
    const double sigma = report.baseline->stdev.mean;
    // The sign moves the level towards zero for either polarity: with sigma 2 and T 5, a baseline
    // of 100 gives 90 and one of -100 gives -90.
    return mu - (mu >= 0 ? 1.0 : -1.0) * *report.threshold_sigma * sigma;
}

}  // namespace

// Replacing both kinds of quote makes the result usable inside quoted attributes as well as in
// text. It is a single pass, so an ampersand brought in by a replacement is not escaped again;
// calling the function twice on the same text would show the entity codes on the page. Other
// bytes, including those of multi-byte UTF-8 characters, pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Formats for reading, not for parsing back: NaN becomes a dash and the infinities become symbols.
// Mid-sized values and zero are written in plain decimals, the rest in the shorter %g form, so
// 2.5e7 with three digits gives "2.5e+07".
std::string page_number(double value, int significant) {
    if (std::isnan(value)) return "–";
    if (std::isinf(value)) return value > 0 ? "∞" : "−∞";
    std::array<char, 64> buffer{};
    const double magnitude = std::fabs(value);
    if (value == 0.0 || (magnitude >= 1e-3 && magnitude < 1e7)) {
        // Zero gets exponent 0 by hand because its logarithm is minus infinity, which cannot be
        // converted to an int.
        const int exponent = value == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(magnitude)));
        // Turns significant digits into decimals. With four digits, 12.3456 has exponent 1 and
        // gets 2 decimals, "12.35". The lower bound of 0 keeps whole digits intact: 12345.6 with
        // three digits prints as "12346", not as a rounded 12300.
        const int decimals = std::max(0, significant - 1 - exponent);
        std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%.*g", significant, value);
    }
    return buffer.data();
}

// Selects by what the report contains and draws nothing. The order here is the order of the JSON
// list; on the page the position follows from where report_html asks for each id. A new figure
// therefore needs an entry here and a figure_html call there.
std::vector<ReportFigure> report_figures(const AnalysisReport& report) {
    std::vector<ReportFigure> figures;
    if (report.capture_rate) {
        figures.push_back({FIGURE_CAPTURE_RATE,
                           "Histogram of log10 inter-event delays of all " +
                               std::to_string(report.capture_rate->events) +
                               " events with the fitted exponential (Poisson) arrival model.",
                           900, 600});
    }
    if (report.baseline) {
        figures.push_back({FIGURE_BASELINE,
                           "Open-pore baseline current (top) and its noise σ (bottom) per "
                           "baseline block, as the detection fitted them.",
                           1000, 640});
    }
    if (report.timing) {
        figures.push_back({FIGURE_TIMING,
                           "Events per second over the recording (top; accepted and rejected) and "
                           "the local open-pore current at each accepted event (bottom).",
                           1000, 640});
    }
    // Depends on the dwell values themselves, not on an optional section as the neighbouring
    // figures do.
    if (!report.dwell_us.empty()) {
        figures.push_back({FIGURE_SCATTER,
                           "Average blockage against dwell time of every accepted event "
                           "(logarithmic time axis).",
                           900, 650});
    }
    if (report.level_histogram) {
        figures.push_back({FIGURE_LEVELS,
                           "Histogram of the level currents inside accepted events (the "
                           "baselines before and after each event excluded).",
                           700, 520});
    }
    if (report.dwell_histogram) {
        figures.push_back({FIGURE_DWELL,
                           "Histogram of accepted events' dwell times, in bins equal on the "
                           "logarithmic axis.",
                           700, 520});
    }
    if (!report.examples.empty()) {
        figures.push_back({FIGURE_EXAMPLES,
                           "Example accepted events spread over the run: measured current with "
                           "the CUSUM level fit and, for step-fitted events, the step fit. "
                           "Time from the event start; padding on both sides.",
                           1400, 1050});
    }
    if (report.recording) {
        figures.push_back({FIGURE_OVERVIEW,
                           "The whole recording (minimum to maximum current per pixel column) "
                           "with accepted events shaded green and rejected events red.",
                           1400, 520});
        // Nested in the recording test because the window is part of the recording. Its caption
        // says "as above", so it has to follow the overview figure.
        if (!report.recording->detail.time_s.empty()) {
            figures.push_back({FIGURE_DETAIL,
                               "A short stretch of the recording at full resolution, events "
                               "shaded as above.",
                               1400, 520});
        }
    }
    return figures;
}

namespace {

void write_page_head(std::ostream& html, const AnalysisReport& report, const ReportMeta& meta) {
    html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>Analysis report: " << html_escape(report.analysis_dir.filename().string())
         << "</title>\n<style>" << STYLE << "</style>\n</head>\n<body>\n";
    html << "<h1>Event detection report</h1>\n<p class=\"meta\">Analysis folder <code>"
         << html_escape(report.analysis_dir.string()) << "</code><br>Made by tessaline-cli "
         << html_escape(meta.program_version) << " on " << html_escape(meta.generated_utc)
         << "</p>\n";
}

void write_key_results(std::ostream& html, const AnalysisReport& report) {
    // Key results first, as a reader scans for them.
    html << "<h2>Key results</h2>\n<table class=\"key\">\n";
    html << row({"Events detected", std::to_string(report.events_total)}, {false, true});
    html << row({"Accepted (types 0 and 1)",
                 std::to_string(report.events_accepted) + " (" +
                     percent(report.events_accepted, report.events_total) + ")"},
                {false, true});
    html << row({"Rejected", std::to_string(report.events_rejected) + " (" +
                                 percent(report.events_rejected, report.events_total) + ")"},
                {false, true});
    if (report.capture_rate) {
        if (const auto& mle = report.capture_rate->mle) {
            html << row({"Capture rate, maximum likelihood (95 % interval)",
                         page_number(mle->rate_hz, 3) + " s⁻¹ (" + page_number(mle->lower_hz, 3) +
                             " – " + page_number(mle->upper_hz, 3) + "), dead time " +
                             page_number(mle->dead_time_s * 1e3, 3) + " ms" +
                             (mle->after_event_end ? " after each event" : "")},
                        {false, true});
        }
        const auto& fit = report.capture_rate->fit;
        html << row(
            {"Capture rate, histogram fit (95 % confidence)",
             page_number(fit.rate_hz, 3) + " ± " + page_number(fit.halfwidth_hz, 2) + " s⁻¹"},
            {false, true});
    }
    if (report.baseline && report.baseline->baseline.n > 0) {
        html << row({"Open-pore baseline (mean of blocks)",
                     page_number(report.baseline->baseline.mean) + " pA"},
                    {false, true});
        html << row({"Baseline noise σ (mean of blocks)",
                     page_number(report.baseline->stdev.mean, 3) + " pA"},
                    {false, true});
    }
    if (report.threshold_sigma) {
        std::string text = page_number(*report.threshold_sigma, 3) + " σ";
        if (auto level = threshold_level(report)) text += " (" + page_number(*level) + " pA)";
        html << row({"Detection threshold", text}, {false, true});
    }
    if (report.dwell.n > 0) {
        html << row({"Median dwell time (accepted)", page_number(report.dwell.median, 3) + " µs"},
                    {false, true});
        html << row(
            {"Median average blockage (accepted)", page_number(report.blockage.median, 3) + " pA"},
            {false, true});
    }
    if (report.seconds_processed) {
        html << row({"Recording time analysed", page_number(*report.seconds_processed) + " s"},
                    {false, true});
    }
    html << "</table>\n";
}

void write_type_counts(std::ostream& html, const AnalysisReport& report) {
    html << "<h2>Events by type</h2>\n<table>\n<tr><th>Type</th><th>Class</th><th>Events</th>"
            "<th>Share</th><th>Meaning</th></tr>\n";
    for (const auto& tc : report.type_counts) {
        const bool accepted = is_accepted_event_type(tc.type);
        html << row(
            {std::to_string(tc.type),
             std::string(accepted ? "<span class=\"accepted\">" : "<span class=\"rejected\">") +
                 html_escape(event_type_name(tc.type)) + "</span>",
             std::to_string(tc.count), percent(tc.count, report.events_total),
             html_escape(event_type_meaning(tc.type))},
            {false, false, true, true, false});
    }
    html << "</table>\n";
}

void write_capture_rate(std::ostream& html, const AnalysisReport& report,
                        const std::vector<ReportFigure>& figures) {
    html << "<h2>Capture rate</h2>\n";
    if (report.capture_rate) {
        const auto& section = *report.capture_rate;
        html << "<p>Assuming molecules arrive as a Poisson process, the delays between "
                "consecutive events are exponential. The fit of that model to the histogram of "
                "log<sub>10</sub> delays gives a capture rate of <b>"
             << page_number(section.fit.rate_hz, 3) << " ± "
             << page_number(section.fit.halfwidth_hz, 2)
             << " s⁻¹</b> (95 % confidence half-width, Student's t with "
             << section.fit.bin_centres.size() << " bins; " << section.events
             << " events, all types, as the Capture Rate tab fits them).</p>\n";
        if (const auto& mle = section.mle) {
            html << "<p>That fit weighs every bin alike and is biased. The maximum-likelihood "
                    "rate of delays modelled as a dead time plus an exponential, "
                 << (mle->after_event_end
                         ? "each delay counted from the end of the previous event and the dead "
                           "time estimated as the shortest such gap ("
                         : "with the dead time estimated as the shortest delay (")
                 << page_number(mle->dead_time_s * 1e3, 3) << " ms), is <b>"
                 << page_number(mle->rate_hz, 3) << " s⁻¹</b> (exact 95 % interval "
                 << page_number(mle->lower_hz, 3) << " – " << page_number(mle->upper_hz, 3)
                 << " s⁻¹, from " << mle->delays_used << " delays).</p>\n";
        }
        html << missing_note(report, "capture_rate_mle");
        html << figure_html(figures, FIGURE_CAPTURE_RATE);
    }
    html << missing_note(report, "capture_rate");
}

void write_baseline(std::ostream& html, const AnalysisReport& report,
                    const std::vector<ReportFigure>& figures) {
    html << "<h2>Baseline and noise over time</h2>\n";
    if (report.baseline) {
        const auto& b = *report.baseline;
        html << "<p>" << b.blocks << " baseline blocks, " << b.dead_blocks
             << " of them without a valid fit. Across the fitted blocks the open-pore current is "
             << page_number(b.baseline.mean) << " pA (range " << page_number(b.baseline.min)
             << " to " << page_number(b.baseline.max) << " pA) and its noise σ "
             << page_number(b.stdev.mean, 3) << " pA (range " << page_number(b.stdev.min, 3)
             << " to " << page_number(b.stdev.max, 3) << " pA).</p>\n";
        html << figure_html(figures, FIGURE_BASELINE);
    }
    html << missing_note(report, "baseline");
}

void write_timing(std::ostream& html, const AnalysisReport& report,
                  const std::vector<ReportFigure>& figures) {
    html << "<h2>Events over time</h2>\n";
    if (report.timing) {
        const auto& t = *report.timing;
        html << "<p>From rate.csv: " << t.start_s.size()
             << " events. At the accepted events the local open-pore current is "
             << page_number(t.local_baseline.median) << " pA (median) and the local noise "
             << page_number(t.local_stdev.median, 3) << " pA.</p>\n";
        html << figure_html(figures, FIGURE_TIMING);
    }
    html << missing_note(report, "timing");
}

void write_accepted_events(std::ostream& html, const AnalysisReport& report,
                           const std::vector<ReportFigure>& figures) {
    html << "<h2>Accepted events</h2>\n";
    if (report.dwell.n > 0 || report.level_current.n > 0) {
        html << "<table>\n<tr><th>Quantity</th><th>n</th><th>Median</th><th>10th – 90th "
                "percentile</th><th>Mean</th><th>Unit</th></tr>\n";
        html << summary_stats_row("Dwell time", report.dwell, "µs");
        html << summary_stats_row("Average blockage", report.blockage, "pA");
        html << summary_stats_row("Level current (inner levels)", report.level_current, "pA");
        html << "</table>\n";
    }
    html << figure_html(figures, FIGURE_SCATTER);
    html << "<div class=\"pair\">\n"
         << figure_html(figures, FIGURE_LEVELS) << figure_html(figures, FIGURE_DWELL) << "</div>\n";
    html << missing_note(report, "events");
}

void write_examples(std::ostream& html, const AnalysisReport& report,
                    const std::vector<ReportFigure>& figures) {
    html << "<h2>Example events</h2>\n";
    if (!report.examples.empty()) {
        html << "<p>" << report.examples.size() << " accepted events: ids ";
        for (std::size_t i = 0; i < report.examples.size(); ++i)
            html << (i ? ", " : "") << report.examples[i].id;
        html << ".</p>\n" << figure_html(figures, FIGURE_EXAMPLES);
    }
    html << missing_note(report, "examples");
}

void write_recording(std::ostream& html, const AnalysisReport& report,
                     const std::vector<ReportFigure>& figures) {
    html << "<h2>Recording</h2>\n";
    if (report.recording) {
        const auto& r = *report.recording;
        html << "<p>" << html_escape(r.type) << " recording, " << page_number(r.envelope.duration_s)
             << " s at " << page_number(r.envelope.sampling_rate_hz) << " Hz, " << r.files.size()
             << " file(s):";
        for (const auto& f : r.files) html << "<br><code>" << html_escape(f) << "</code>";
        html << "</p>\n"
             << figure_html(figures, FIGURE_OVERVIEW) << figure_html(figures, FIGURE_DETAIL);
    } else if (report.note("recording") == nullptr) {
        html << "<p>No recording was given (<code>--recording</code>), so the raw trace is not "
                "shown.</p>\n";
    }
    html << missing_note(report, "recording");
}

void write_settings(std::ostream& html, const AnalysisReport& report) {
    html << "<h2>Run settings</h2>\n";
    if (!report.settings.empty()) {
        html << "<p>As the detection wrote them to summary.txt.</p>\n<table>\n<tr><th>Key</th>"
                "<th>Value</th><th>Meaning</th></tr>\n";
        for (const auto& e : report.settings) {
            html << row({"<code>" + html_escape(e.key) + "</code>", html_escape(e.value),
                         html_escape(setting_description(e.key))},
                        {false, true, false});
        }
        html << "</table>\n";
    }
    html << missing_note(report, "settings");
}

}  // namespace

std::string report_html(const AnalysisReport& report, const std::vector<ReportFigure>& figures,
                        const ReportMeta& meta) {
    std::ostringstream html;
    write_page_head(html, report, meta);
    write_key_results(html, report);
    write_type_counts(html, report);
    write_capture_rate(html, report, figures);
    write_baseline(html, report, figures);
    write_timing(html, report, figures);
    write_accepted_events(html, report, figures);
    write_examples(html, report, figures);
    write_recording(html, report, figures);
    write_settings(html, report);
    html << provenance_html(report);
    html << "</body>\n</html>\n";
    return html.str();
}

std::string report_summary_json(const AnalysisReport& report,
                                const std::vector<ReportFigure>& figures, const ReportMeta& meta) {
    ordered_json j;
    j["analysis_dir"] = report.analysis_dir.string();
    j["program_version"] = meta.program_version;
    j["generated_utc"] = meta.generated_utc;
    j["provenance"] = report.provenance.empty()
                          ? ordered_json(nullptr)
                          : ordered_json::parse(report.provenance, nullptr, false);

    ordered_json settings = ordered_json::object();
    for (const auto& e : report.settings) {
        if (auto i = parse_int64(e.value))
            settings[e.key] = *i;
        else if (auto v = parse_double(e.value); v && std::isfinite(*v))
            settings[e.key] = *v;
        else
            settings[e.key] = e.value;
    }
    j["settings"] = settings;
    j["threshold_sigma"] = optional_number(report.threshold_sigma);
    j["hysteresis_sigma"] = optional_number(report.hysteresis_sigma);
    j["threshold_pA"] = optional_number(threshold_level(report));

    ordered_json by_type = ordered_json::array();
    for (const auto& tc : report.type_counts) {
        by_type.push_back({{"type", tc.type},
                           {"count", tc.count},
                           {"accepted", is_accepted_event_type(tc.type)},
                           {"name", std::string(event_type_name(tc.type))},
                           {"meaning", std::string(event_type_meaning(tc.type))}});
    }
    j["events"] = {{"total", report.events_total},
                   {"accepted", report.events_accepted},
                   {"rejected", report.events_rejected},
                   {"by_type", by_type}};

    if (report.capture_rate) {
        const auto& c = *report.capture_rate;
        j["capture_rate"] = {{"events", c.events},
                             {"rate_hz", c.fit.rate_hz},
                             {"halfwidth_hz", c.fit.halfwidth_hz},
                             {"amplitude", c.fit.amplitude},
                             {"bins", c.fit.bin_centres.size()}};
        j["capture_rate"]["maximum_likelihood"] = nullptr;
        if (c.mle)
            j["capture_rate"]["maximum_likelihood"] = {
                {"rate_hz", c.mle->rate_hz},
                {"lower_hz", c.mle->lower_hz},
                {"upper_hz", c.mle->upper_hz},
                {"dead_time_s", c.mle->dead_time_s},
                {"dead_time_estimated", c.mle->dead_time_estimated},
                {"dead_time_after_event", c.mle->after_event_end},
                {"delays_used", c.mle->delays_used}};
    } else {
        j["capture_rate"] = nullptr;
    }
    if (report.baseline) {
        const auto& b = *report.baseline;
        j["baseline"] = {{"blocks", b.blocks},
                         {"dead_blocks", b.dead_blocks},
                         {"baseline_pA", stats_json(b.baseline)},
                         {"stdev_pA", stats_json(b.stdev)}};
    } else {
        j["baseline"] = nullptr;
    }
    if (report.timing) {
        const auto& t = *report.timing;
        j["events_over_time"] = {{"events", t.start_s.size()},
                                 {"local_baseline_pA", stats_json(t.local_baseline)},
                                 {"local_stdev_pA", stats_json(t.local_stdev)}};
    } else {
        j["events_over_time"] = nullptr;
    }
    j["accepted_events"] = {{"dwell_time_us", stats_json(report.dwell)},
                            {"average_blockage_pA", stats_json(report.blockage)},
                            {"level_current_pA", stats_json(report.level_current)}};
    ordered_json examples = ordered_json::array();
    for (const auto& e : report.examples)
        examples.push_back({{"id", e.id}, {"type", e.type}, {"n_levels", e.n_levels}});
    j["example_events"] = examples;
    if (report.recording) {
        const auto& r = *report.recording;
        j["recording"] = {{"type", r.type},
                          {"files", r.files},
                          {"duration_s", r.envelope.duration_s},
                          {"sampling_rate_hz", r.envelope.sampling_rate_hz}};
    } else {
        j["recording"] = nullptr;
    }
    ordered_json figure_list = ordered_json::array();
    for (const auto& f : figures)
        figure_list.push_back({{"id", f.id},
                               {"png", f.png()},
                               {"svg", f.has_svg ? ordered_json(f.svg()) : ordered_json(nullptr)},
                               {"caption", f.caption}});
    j["figures"] = figure_list;
    ordered_json missing = ordered_json::array();
    for (const auto& [section, text] : report.notes)
        missing.push_back({{"section", section}, {"note", text}});
    j["notes"] = missing;
    // Paths and values read from files need not be UTF-8: such bytes become U+FFFD.
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

Status write_report_documents(const AnalysisReport& report,
                              const std::vector<ReportFigure>& figures, const ReportMeta& meta,
                              const std::filesystem::path& out_dir) {
    // Both texts are made before either is written; summary.json goes first, so there is never
    // an index.html whose summary is missing.
    const std::string html = valid_utf8(report_html(report, figures, meta));
    const std::string summary = report_summary_json(report, figures, meta);
    if (auto s = replace_file_text(out_dir / "summary.json", summary); !s) return s;
    return replace_file_text(out_dir / "index.html", html);
}

}  // namespace tessaline
