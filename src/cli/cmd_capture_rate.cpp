// tessaline-cli capture-rate: the Capture Rate tab's estimates of an analysis without windows.
// Reads "start_time_s" from an events table (or ANALYSIS_DIR/events.csv) and sorts it. By
// default prints the histogram fit as "rate,halfwidth,amplitude,nbins" ('%.17g'). --table
// prints a header row naming every field and one row with both estimates (the histogram fit and
// the maximum-likelihood rate above the dead time); --json the same as one JSON object. In
// those forms an estimate that fails leaves its fields empty (null) with its message on stderr.
// Messages (title: text) go to stderr; exit 2 when the request is refused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/Csv.h"
#include "core/common/OutputFolder.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/numerics/CaptureRate.h"

using tessaline::cli::EXIT_BAD_INPUT;
using tessaline::cli::EXIT_OK;
using tessaline::cli::refuse;

namespace fs = std::filesystem;

namespace {

struct CaptureRateArgs {
    std::string input;
    std::optional<std::int64_t> bins;
    std::optional<double> dead_time_s;
    bool table = false;
    bool header = false;
    bool json = false;
};

constexpr const char* TABLE_HEADER =
    "rate_hz,halfwidth_hz,amplitude,bins,ml_rate_hz,ml_lower_hz,ml_upper_hz,dead_time_s,"
    "dead_time_estimated,dead_time_after_event,delays_used,delays_left_out";

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

int print_both(const CaptureRateArgs& args, const std::vector<double>& start_times,
               const std::vector<double>& durations) {
    const auto fit = tessaline::fit_capture_rate(start_times, args.bins);
    const auto mle = tessaline::capture_rate_mle(start_times, args.dead_time_s, durations);
    if (!fit && !mle) {
        std::cerr << "Capture Rate Error: " << fit.error() << '\n';
        return refuse("Capture Rate Error", mle.error());
    }
    if (!fit) std::cerr << "Capture Rate Warning: histogram fit: " << fit.error() << '\n';
    if (!mle) std::cerr << "Capture Rate Warning: maximum likelihood: " << mle.error() << '\n';
    if (args.json) {
        nlohmann::json j;
        j["histogram_fit"] = nullptr;
        j["maximum_likelihood"] = nullptr;
        if (fit)
            j["histogram_fit"] = {{"rate_hz", fit->rate_hz},
                                  {"halfwidth_hz", fit->halfwidth_hz},
                                  {"amplitude", fit->amplitude},
                                  {"bins", fit->bin_centres.size()}};
        if (mle)
            j["maximum_likelihood"] = {{"rate_hz", mle->rate_hz},
                                       {"lower_hz", mle->lower_hz},
                                       {"upper_hz", mle->upper_hz},
                                       {"dead_time_s", mle->dead_time_s},
                                       {"dead_time_estimated", mle->dead_time_estimated},
                                       {"dead_time_after_event", mle->after_event_end},
                                       {"delays_used", mle->delays_used},
                                       {"delays_left_out", mle->delays_left_out}};
        // An infinite half-width (too few bins) is not JSON; it is written as null.
        std::cout << j.dump(2) << '\n';
        return EXIT_OK;
    }
    std::string row;
    if (fit)
        row = number(fit->rate_hz) + ',' + number(fit->halfwidth_hz) + ',' +
              number(fit->amplitude) + ',' + std::to_string(fit->bin_centres.size());
    else
        row = ",,,";
    if (mle)
        row += ',' + number(mle->rate_hz) + ',' + number(mle->lower_hz) + ',' +
               number(mle->upper_hz) + ',' + number(mle->dead_time_s) + ',' +
               (mle->dead_time_estimated ? "1" : "0") + ',' + (mle->after_event_end ? "1" : "0") +
               ',' + std::to_string(mle->delays_used) + ',' + std::to_string(mle->delays_left_out);
    else
        row += ",,,,,,,,";
    std::cout << TABLE_HEADER << '\n' << row << '\n';
    return EXIT_OK;
}

int run_capture_rate(const CaptureRateArgs& args) {
    if (args.dead_time_s && !(std::isfinite(*args.dead_time_s) && *args.dead_time_s >= 0.0))
        return refuse("Capture Rate Error",
                      "The dead time must be a number of seconds of at least 0");
    // "-": the events table on standard input.
    const bool from_stdin = args.input == "-";
    fs::path events = from_stdin ? fs::path("standard input") : tessaline::resolve_path(args.input);
    std::error_code ec;
    if (!from_stdin) {
        // A folder, or the table of one a detection run wrote, must hold a finished run.
        const fs::path folder = fs::is_directory(events, ec) ? events : events.parent_path();
        // A folder, or the events.csv of one, must hold a finished run; a table of another
        // name is taken as it is.
        if (folder == events || events.filename() == "events.csv") {
            if (!tessaline::cli::complete_analysis_folder(folder.string())) return EXIT_BAD_INPUT;
            if (folder == events) events /= "events.csv";
        }
        if (!fs::is_regular_file(events, ec))
            return refuse("File Not Found", "No events table at " + events.string());
    }

    tessaline::CsvReadOptions options;
    auto table = from_stdin
                     ? tessaline::read_csv_text(
                           std::string(std::istreambuf_iterator<char>(std::cin), {}), options)
                     : tessaline::read_csv_file(events, options);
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

    // Empty cells have no start time; they take no part in the delays. With "duration_us",
    // the likelihood counts each delay from the previous event's end.
    const tessaline::Column* duration =
        table->has_column("duration_us") &&
                table->column("duration_us").type() != tessaline::ColumnType::Text
            ? &table->column("duration_us")
            : nullptr;
    std::vector<std::pair<double, double>> rows;
    rows.reserve(column.size());
    for (std::size_t row = 0; row < column.size(); ++row) {
        const double t = column.as_double(row);
        if (!std::isnan(t))
            rows.emplace_back(t, duration != nullptr ? duration->as_double(row) * 1e-6 : NAN);
    }
    const tessaline::EventTimes sorted = tessaline::sorted_event_times(std::move(rows));
    const std::vector<double>& start_times = sorted.start_s;
    if (args.table || args.json) return print_both(args, start_times, sorted.duration_s);

    const auto fit = tessaline::fit_capture_rate(start_times, args.bins);
    if (!fit) return refuse("Capture Rate Error", fit.error());
    if (args.header) std::printf("rate_hz,halfwidth_hz,amplitude,nbins\n");
    std::printf("%.17g,%.17g,%.17g,%.17g\n", fit->rate_hz, fit->halfwidth_hz, fit->amplitude,
                static_cast<double>(fit->bin_centres.size()));
    return EXIT_OK;
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("capture-rate",
                                   "Fit the capture rate to the inter-event delays of an analysis");
    auto args = std::make_shared<CaptureRateArgs>();
    sub->add_option("EVENTS_CSV_OR_ANALYSIS_DIR", args->input,
                    "events table, the analysis folder holding events.csv, or - for the table "
                    "on standard input")
        ->required();
    sub->add_option("--bins", args->bins, "number of histogram bins (default: automatic)");
    sub->add_option("--dead-time", args->dead_time_s,
                    "dead time in s for the maximum-likelihood rate of --table and --json; "
                    "shorter delays are left out (default: the shortest delay)");
    auto* table = sub->add_flag("--table", args->table,
                                "print a header row and both estimates (histogram fit and "
                                "maximum likelihood)");
    auto* json = sub->add_flag("--json", args->json, "print both estimates as one JSON object");
    json->excludes(table);
    sub->add_flag("--header", args->header,
                  "a first row naming the columns of the plain row: rate_hz,halfwidth_hz,"
                  "amplitude,nbins")
        ->excludes(table)
        ->excludes(json);
    return tessaline::cli::CliCommand{sub, [args] { return run_capture_rate(*args); }};
}};

}  // namespace
