// capture-rate: "rate,halfwidth,amplitude,nbins" from the start times of an events table, and
// with --table / --json both estimates (histogram fit and maximum likelihood).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"
#include "support/TestSupport.h"

namespace tessaline::testing {
namespace {

std::vector<double> parse_fit(const CliResult& result) {
    const auto lines = result.out_lines();
    if (lines.size() != 1) return {};
    std::vector<double> numbers;
    for (const std::string& field : split_fields(lines[0])) numbers.push_back(std::stod(field));
    return numbers;
}

// The fixture's delays are 0.75, 0.75, 1.5 and 0.5 s: their log10 spans 0.477 with an IQR of
// 0.119, so the automatic rule gives floor(0.477 * 4^(1/3) / 0.119) = 6 bins.
TEST(CliCaptureRate, FolderAndEventsFileGiveTheSameFit) {
    const CliResult from_dir = run_cli({"capture-rate", small_analysis_dir().string()});
    const CliResult from_file =
        run_cli({"capture-rate", (small_analysis_dir() / "events.csv").string()});
    ASSERT_EQ(from_dir.exit_code, 0) << from_dir.err;
    EXPECT_EQ(from_file.exit_code, 0);
    EXPECT_EQ(from_dir.out, from_file.out);
    const std::vector<double> fit = parse_fit(from_dir);
    ASSERT_EQ(fit.size(), 4u) << from_dir.out;
    EXPECT_TRUE(std::isfinite(fit[0]) && fit[0] > 0) << from_dir.out;
    EXPECT_TRUE(std::isfinite(fit[1]) && fit[1] > 0) << from_dir.out;
    EXPECT_TRUE(std::isfinite(fit[2]) && fit[2] > 0) << from_dir.out;
    EXPECT_EQ(fit[3], 6);
}

TEST(CliCaptureRate, BinsOptionSetsTheBinCount) {
    for (const int bins : {3, 20}) {
        const CliResult result = run_cli(
            {"capture-rate", small_analysis_dir().string(), "--bins", std::to_string(bins)});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::vector<double> fit = parse_fit(result);
        ASSERT_EQ(fit.size(), 4u) << result.out;
        EXPECT_EQ(fit[3], bins);
    }
}

// Start times 0, 1, 1, 3 (given unsorted): delays 1 and 2, the zero delay dropped, so u = 0 and
// log10(2) in two bins with one count each. The model then passes through both counts exactly:
// r = ln(sqrt 2) / (2^(3/4) - 2^(1/4)), A = exp(r x1) / (x1 ln 10) with x1 = 2^(1/4).
TEST(CliCaptureRate, SortsStartTimesAndDropsZeroDelays) {
    TempDir dir;
    const auto file = dir.path() / "times.csv";
    write_file_text(file, "start_time_s\n3\n1\n0\n1\n");
    const CliResult result = run_cli({"capture-rate", file.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::vector<double> fit = parse_fit(result);
    ASSERT_EQ(fit.size(), 4u) << result.out;
    const double x1 = std::pow(2.0, 0.25);
    const double x2 = std::pow(2.0, 0.75);
    const double rate = std::log(std::sqrt(2.0)) / (x2 - x1);
    const double amplitude = std::exp(rate * x1) / (x1 * std::log(10.0));
    EXPECT_TRUE(test::near_relative(fit[0], rate, 1e-6));
    EXPECT_TRUE(test::near_relative(fit[2], amplitude, 1e-6));
    EXPECT_EQ(fit[3], 2);
    // Output numbers carry full precision.
    EXPECT_GT(split_fields(result.out_lines()[0])[0].size(), 15u);
}

// The fixture's delays 0.75, 0.75, 1.5 and 0.5 s after events of 20, 70, 0 and 60 us: counted
// from each event's end the gaps are 0.74998, 0.74993, 1.5 and 0.49994 s, the estimated dead
// time is the shortest gap and the rate 4 / (0.25004 + 0.24999 + 1.00006 + 0). With 0.6 s
// given, start-to-start delays below it are left out: 3 / (0.15 + 0.15 + 0.9).
TEST(CliCaptureRate, TableAndJsonCarryBothEstimates) {
    const std::string dir = small_analysis_dir().string();
    const CliResult table = run_cli({"capture-rate", dir, "--table"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    const auto lines = table.out_lines();
    ASSERT_EQ(lines.size(), 2u) << table.out;
    EXPECT_EQ(lines[0],
              "rate_hz,halfwidth_hz,amplitude,bins,ml_rate_hz,ml_lower_hz,ml_upper_hz,"
              "dead_time_s,dead_time_estimated,dead_time_after_event,delays_used,"
              "delays_left_out");
    const auto fields = split_fields(lines[1]);
    ASSERT_EQ(fields.size(), 12u) << lines[1];
    // The histogram fit's fields are the default output's line.
    const CliResult plain = run_cli({"capture-rate", dir});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(lines[1].rfind(plain.out_lines().at(0) + ",", 0), 0u);
    EXPECT_NEAR(std::stod(fields[4]), 4.0 / 1.50009, 1e-9);
    EXPECT_NEAR(std::stod(fields[7]), 0.49994, 1e-12);
    EXPECT_EQ(fields[8], "1");
    EXPECT_EQ(fields[9], "1");
    EXPECT_EQ(fields[10], "4");
    EXPECT_EQ(fields[11], "0");

    const CliResult json = run_cli({"capture-rate", dir, "--json", "--dead-time", "0.6"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_NEAR(j["maximum_likelihood"]["rate_hz"].get<double>(), 2.5, 1e-12);
    EXPECT_EQ(j["maximum_likelihood"]["dead_time_estimated"], false);
    EXPECT_EQ(j["maximum_likelihood"]["dead_time_after_event"], false);
    EXPECT_EQ(j["maximum_likelihood"]["delays_left_out"], 1);
    EXPECT_EQ(j["histogram_fit"]["bins"], 6);

    // Delays 1, 2 and 4 s give the histogram fit no positive rate; the maximum-likelihood
    // rate, 3 / (0 + 1 + 3), still comes out and the fit's fields stay empty.
    TempDir tmp;
    const auto file = tmp.path() / "times.csv";
    write_file_text(file, "start_time_s\n0\n1\n3\n7\n");
    const CliResult one = run_cli({"capture-rate", file.string(), "--table"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_NE(one.err.find("histogram fit"), std::string::npos) << one.err;
    EXPECT_EQ(one.out_lines().at(1).rfind(",,,,0.75,", 0), 0u) << one.out;
    // Without durations the delays run start to start.
    EXPECT_EQ(split_fields(one.out_lines().at(1)).at(9), "0");
}

TEST(CliCaptureRate, RefusedInputExitsTwoWithATitledMessage) {
    TempDir dir;
    const auto write = [&](const char* name, const char* text) {
        write_file_text(dir.path() / name, text);
        return (dir.path() / name).string();
    };
    const std::vector<std::vector<std::string>> cases = {
        {(dir.path() / "missing.csv").string()},
        {dir.path().string()},  // a folder without events.csv
        {write("no_column.csv", "id,duration_us\n0,1\n1,2\n")},
        {write("text.csv", "start_time_s\n0.5\nlate\n")},
        {write("one_time.csv", "start_time_s\n1.5\n1.5\n1.5\n")},
        {write("ragged.csv", "start_time_s,id\n1\n2,3\n")},
        {small_analysis_dir().string(), "--bins", "0"},
        {small_analysis_dir().string(), "--bins", "-4"},
        {small_analysis_dir().string(), "--table", "--dead-time", "-0.5"},
        {write("one_time_table.csv", "start_time_s\n1.5\n1.5\n"), "--table"},
        // Fits that give no rate: one delay far from 1 s, and delays spread evenly in time.
        {write("far_off.csv", "start_time_s\n0\n5000\n"), "--bins", "4"},
        {write("even.csv",
               "start_time_s\n0\n1\n3\n6\n10\n15\n21\n28\n36\n45\n55\n66\n78\n"
               "91\n105\n120\n136\n153\n171\n190\n210\n")},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra.back());
        std::vector<std::string> args{"capture-rate"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult result = run_cli(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(": "), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace tessaline::testing
