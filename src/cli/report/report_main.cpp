// tessaline-report, run as `tessaline-cli report`: a self-contained report folder of one analysis
// (index.html, figures as PNG and SVG or with --png-only as PNG alone, summary.json), drawn with
// the app's plotting code on the offscreen platform so no display is needed. Its own executable,
// so that only it links Qt and tessaline-cli starts without the GUI libraries. Prints "report=",
// "summary=" and "figures=" lines; notes about sections left out go to stderr. Exit 2, with nothing
// written, when events.csv is missing or empty or a named recording file does not exist.
#include <CLI/CLI.hpp>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliSupport.h"
#include "core/analysis/AnalysisReport.h"
#include "core/analysis/ReportDocument.h"
#include "core/common/OutputFolder.h"
#include "core/common/Version.h"
#include "core/datastore/SqliteConnection.h"
#include "gui/report/ReportWriter.h"

namespace fs = std::filesystem;
using tessaline::cli::EXIT_BAD_INPUT;
using tessaline::cli::EXIT_INTERNAL;
using tessaline::cli::EXIT_OK;
using tessaline::cli::refuse;

namespace {

struct ReportArgs {
    std::string analysis_dir;
    std::string out;
    std::vector<std::string> recording;
    std::string type;
    std::string decoder;
    bool png_only = false;
};

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int run_report(const ReportArgs& args) {
    std::error_code ec;
    // Resolved once, as the system resolves them; every step below uses these.
    const fs::path analysis_dir = tessaline::resolve_path(args.analysis_dir);
    if (!fs::is_directory(analysis_dir, ec))
        return refuse("Analysis files missing", "no analysis folder at " + args.analysis_dir);
    // The folder of a run that failed or did not finish is not reported as if it were one.
    if (!tessaline::cli::complete_analysis_folder(args.analysis_dir)) return EXIT_BAD_INPUT;
    const fs::path out_dir = tessaline::resolve_path(args.out);
    if (fs::exists(out_dir, ec) && !fs::is_directory(out_dir, ec))
        return refuse("Report Error", args.out + " exists and is not a folder");

    tessaline::ReportRequest request;
    request.analysis_dir = analysis_dir;
    request.logger = tessaline::cli::stderr_logger("report");
    if (!args.recording.empty()) {
        tessaline::RecordingRequest recording;
        for (const auto& file : args.recording) {
            const fs::path resolved = tessaline::resolve_path(file);
            if (!fs::is_regular_file(resolved, ec))
                return refuse("File Not Found", "no recording file " + file);
            recording.files.push_back(resolved);
        }
        recording.type = args.type;
        if (!args.decoder.empty()) recording.decoder_path = tessaline::resolve_path(args.decoder);
        request.recording = std::move(recording);
    }

    auto report = tessaline::build_analysis_report(request);
    if (!report) return refuse("Analysis files missing", report.error());

    tessaline::HeadlessPlotting plotting;
    const tessaline::ReportMeta meta{tessaline::PROGRAM_VERSION, utc_now()};
    if (auto written = tessaline::write_report_folder(*report, meta, out_dir, !args.png_only);
        !written) {
        std::cerr << "Report Error: " << written.message() << '\n';
        return EXIT_INTERNAL;
    }
    for (const auto& [section, text] : report->notes) tessaline::cli::note(text);
    std::cout << "report=" << (out_dir / "index.html").string() << '\n'
              << "summary=" << (out_dir / "summary.json").string() << '\n'
              << "figures=" << tessaline::report_figures(*report).size() << '\n';
    return EXIT_OK;
}

constexpr const char* EXIT_CODE_HELP =
    "Exit codes:\n"
    "  0   the report folder is complete\n"
    "  1   internal error: a figure or file could not be drawn or written\n"
    "  2   bad input: no analysis, no events.csv, a missing recording file; nothing written";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Write a self-contained report (index.html, figures, summary.json) of an analysis",
                 "tessaline-cli report"};
    ReportArgs args;
    app.add_option("ANALYSIS_DIR", args.analysis_dir, "analysis folder holding events.csv")
        ->required();
    app.add_option("--out", args.out, "report folder to write (created when missing)")->required();
    app.add_option("--recording", args.recording,
                   "raw recording file(s) in time order, for an overview of the trace");
    app.add_option("--type", args.type, "recording type (default: by file suffix)")
        ->check(CLI::IsMember({"binary", "chimera", "abf2"}));
    app.add_option("--decoder", args.decoder,
                   "decoder settings of a binary recording (section \"Last Used\"; default the "
                   "user's configs/binary_decoder.ini, else the shipped one)");
    app.add_flag("--png-only", args.png_only,
                 "figures as PNG only, no SVG (fewer files, e.g. for batches on a shared file "
                 "system)");
    double query_time_limit_s = 600.0;
    tessaline::cli::add_query_time_limit_option(app, query_time_limit_s);
    std::string log_level = "error";
    tessaline::cli::add_output_options(app, log_level);
    app.footer(EXIT_CODE_HELP);
    if (auto code = tessaline::cli::parse_or_exit_code(app, argc, argv)) return *code;
    tessaline::cli::apply_output_options(log_level);
    tessaline::SqliteConnection::set_time_limit(query_time_limit_s, "--query-time-limit");
    try {
        const int code = run_report(args);
        std::cout.flush();
        return code;
    } catch (const std::exception& e) {
        std::cerr << "internal error: " << e.what() << '\n';
        return EXIT_INTERNAL;
    }
}
