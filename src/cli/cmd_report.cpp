// tessaline-cli report: a self-contained report folder of one analysis (index.html, figures as
// PNG and SVG, summary.json), drawn with the app's plotting code on the offscreen platform so
// no display is needed. Prints "report=", "summary=" and "figures=" lines; notes about sections
// left out go to stderr. Exit 2, with nothing written, when events.csv is missing or empty or a
// named recording file does not exist.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/analysis/AnalysisReport.h"
#include "core/analysis/ReportDocument.h"
#include "gui/app/Version.h"
#include "gui/report/ReportWriter.h"

namespace fs = std::filesystem;

namespace {

struct ReportArgs {
    std::string analysis_dir;
    std::string out;
    std::vector<std::string> recording;
    std::string type;
    std::string decoder;
    bool png_only = false;
};

int refuse(const std::string& title, const std::string& text) {
    std::cerr << title << ": " << text << '\n';
    return 2;
}

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

int run_report(const ReportArgs& args) {
    std::error_code ec;
    const fs::path analysis_dir = fs::absolute(args.analysis_dir, ec).lexically_normal();
    if (!fs::is_directory(analysis_dir, ec))
        return refuse("Analysis files missing", "no analysis folder at " + args.analysis_dir);
    const fs::path out_dir = fs::absolute(args.out, ec).lexically_normal();
    if (fs::exists(out_dir, ec) && !fs::is_directory(out_dir, ec))
        return refuse("Report Error", args.out + " exists and is not a folder");

    tessaline::ReportRequest request;
    request.analysis_dir = analysis_dir;
    request.logger = tessaline::cli::stderr_error_logger("report");
    if (!args.recording.empty()) {
        tessaline::RecordingRequest recording;
        for (const auto& file : args.recording) {
            if (!fs::is_regular_file(file, ec))
                return refuse("File Not Found", "no recording file " + file);
            recording.files.emplace_back(file);
        }
        recording.type = args.type;
        recording.decoder_path = args.decoder;
        request.recording = std::move(recording);
    }

    tessaline::cli::locate_schema_files();
    auto report = tessaline::build_analysis_report(request);
    if (!report) return refuse("Analysis files missing", report.error());

    tessaline::HeadlessPlotting plotting;
    const tessaline::ReportMeta meta{tessaline::PROGRAM_VERSION, utc_now()};
    if (auto written = tessaline::write_report_folder(*report, meta, out_dir, !args.png_only);
        !written) {
        std::cerr << "Report Error: " << written.message() << '\n';
        return 1;
    }
    for (const auto& [section, text] : report->notes) std::cerr << "note: " << text << '\n';
    std::cout << "report=" << (out_dir / "index.html").string() << '\n'
              << "summary=" << (out_dir / "summary.json").string() << '\n'
              << "figures=" << tessaline::report_figures(*report).size() << '\n';
    return 0;
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand(
        "report",
        "Write a self-contained report (index.html, figures, summary.json) of an analysis");
    auto args = std::make_shared<ReportArgs>();
    sub->add_option("ANALYSIS_DIR", args->analysis_dir, "analysis folder holding events.csv")
        ->required();
    sub->add_option("--out", args->out, "report folder to write (created when missing)")
        ->required();
    sub->add_option("--recording", args->recording,
                    "raw recording file(s) in time order, for an overview of the trace");
    sub->add_option("--type", args->type, "recording type (default: by file suffix)")
        ->check(CLI::IsMember({"binary", "chimera", "abf2"}));
    sub->add_option("--decoder", args->decoder,
                    "decoder settings of a binary recording (section \"Last Used\"; default "
                    "configs/binary_decoder.ini)");
    sub->add_flag("--png-only", args->png_only,
                  "figures as PNG only, no SVG (fewer files, e.g. for batches on a shared file "
                  "system)");
    return tessaline::cli::CliCommand{sub, [args] { return run_report(*args); }};
}};

}  // namespace
