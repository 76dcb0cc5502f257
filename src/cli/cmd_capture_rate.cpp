// tessaline-cli capture-rate: the Capture Rate tab's fit of an analysis without windows. Reads
// "start_time_s" from an events table (or ANALYSIS_DIR/events.csv), sorts it and prints
// "rate,halfwidth,amplitude,nbins" as '%.17g'. Messages (title: text) go to stderr; exit 2 when
// the request is refused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliRegistry.h"
#include "core/common/Csv.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/numerics/CaptureRate.h"

namespace fs = std::filesystem;

namespace {

struct CaptureRateArgs {
    std::string input;
    std::optional<std::int64_t> bins;
};

int refuse(const std::string& title, const std::string& text) {
    std::cerr << title << ": " << text << '\n';
    return 2;
}

int run_capture_rate(const CaptureRateArgs& args) {
    fs::path events = args.input;
    std::error_code ec;
    if (fs::is_directory(events, ec)) events /= "events.csv";
    if (!fs::is_regular_file(events, ec))
        return refuse("File Not Found", "No events table at " + events.string());

    tessaline::CsvReadOptions options;
    auto table = tessaline::read_csv_file(events, options);
    if (!table) return refuse("Data Error", table.error());
    if (!table->has_column("start_time_s"))
        return refuse("Data Error", events.string() + " has no column \"start_time_s\"");
    // As every loader of the event table: cells that are not numbers are left out and named.
    tessaline::Column& column = table->column("start_time_s");
    if (column.type() == tessaline::ColumnType::Text) {
        const tessaline::Column* ids = table->has_column("id") ? &table->column("id") : nullptr;
        const std::string warning =
            tessaline::coerce_numeric_column(column, "start_time_s", "REAL", ids);
        if (!warning.empty()) std::cerr << "warning: " << warning << '\n';
    }

    // Empty cells have no start time; they take no part in the delays.
    std::vector<double> start_times;
    start_times.reserve(column.size());
    for (std::size_t row = 0; row < column.size(); ++row) {
        const double t = column.as_double(row);
        if (!std::isnan(t)) start_times.push_back(t);
    }
    std::sort(start_times.begin(), start_times.end());

    const auto fit = tessaline::fit_capture_rate(start_times, args.bins);
    if (!fit) return refuse("Capture Rate Error", fit.error());
    std::printf("%.17g,%.17g,%.17g,%.17g\n", fit->rate_hz, fit->halfwidth_hz, fit->amplitude,
                static_cast<double>(fit->bin_centres.size()));
    return 0;
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("capture-rate",
                                   "Fit the capture rate to the inter-event delays of an analysis");
    auto args = std::make_shared<CaptureRateArgs>();
    sub->add_option("EVENTS_CSV_OR_ANALYSIS_DIR", args->input,
                    "events table, or the analysis folder holding events.csv")
        ->required();
    sub->add_option("--bins", args->bins, "number of histogram bins (default: automatic)");
    return tessaline::cli::CliCommand{sub, [args] { return run_capture_rate(*args); }};
}};

}  // namespace
