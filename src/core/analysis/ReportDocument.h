#pragma once
// The text parts of a report folder: the figure list, "index.html" (self-contained: inline style,
// no scripts, no outside links) and "summary.json" with the same numbers for machines.
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/AnalysisReport.h"
#include "core/common/Result.h"

namespace tessaline {

// Figure ids the GUI side knows how to draw.
inline constexpr const char* FIGURE_CAPTURE_RATE = "capture_rate";
inline constexpr const char* FIGURE_BASELINE = "baseline";
inline constexpr const char* FIGURE_TIMING = "events_over_time";
inline constexpr const char* FIGURE_SCATTER = "dwell_vs_blockage";
inline constexpr const char* FIGURE_LEVELS = "level_currents";
inline constexpr const char* FIGURE_DWELL = "dwell_times";
inline constexpr const char* FIGURE_EXAMPLES = "example_events";
inline constexpr const char* FIGURE_OVERVIEW = "recording_overview";
inline constexpr const char* FIGURE_DETAIL = "recording_detail";

struct ReportFigure {
    std::string id;       // file stem under figures/
    std::string caption;  // shown under the picture
    int width_px = 900;   // logical size the figure is laid out at
    int height_px = 600;
    bool has_svg = true;  // false when the build cannot write SVG
    std::string png() const { return "figures/" + id + ".png"; }
    std::string svg() const { return "figures/" + id + ".svg"; }
};

// The figures this report has data for, in page order.
std::vector<ReportFigure> report_figures(const AnalysisReport& report);

struct ReportMeta {
    std::string program_version;
    std::string generated_utc;  // ISO 8601, e.g. "2026-12-15T13:20:05Z"
};

std::string report_html(const AnalysisReport& report, const std::vector<ReportFigure>& figures,
                        const ReportMeta& meta);
std::string report_summary_json(const AnalysisReport& report,
                                const std::vector<ReportFigure>& figures, const ReportMeta& meta);

// Writes index.html and summary.json into out_dir (which must exist), each through a temporary
// file so a failed write leaves no half file.
Status write_report_documents(const AnalysisReport& report,
                              const std::vector<ReportFigure>& figures, const ReportMeta& meta,
                              const std::filesystem::path& out_dir);

// HTML text escaping of &, <, >, " and '.
std::string html_escape(std::string_view text);
// Numbers on the page: n significant digits, no exponent for ordinary magnitudes.
std::string page_number(double value, int significant = 4);

}  // namespace tessaline
