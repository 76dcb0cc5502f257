// report: the report folder of an analysis made here, its numbers checked against values
// computed in the test, its pictures checked as PNG files, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"
#include "core/numerics/CaptureRate.h"

namespace fs = std::filesystem;

namespace tessaline::testing {
namespace {

// Starts are in seconds but durations in microseconds, hence the factor 1e-6 where an end time is
// formed. The levels include the baseline at both ends, so an event has levels_pA.size() - 2 inner
// levels, and index 1 is the first of them.
struct FixtureEvent {
    std::int64_t type;
    double start_s;
    double duration_us;
    std::vector<double> levels_pA;  // baseline, inner levels..., baseline
};

// 80 events: Poisson arrivals at about 25 per second (fixed generator), a mix of accepted and
// rejected types, one to three inner levels.
std::vector<FixtureEvent> fixture_events() {
    // The cycle of 16 holds nine events of type 0, three of type 1 and four of other types. Over
    // 80 events it runs five times, which gives 60 accepted and 20 rejected.
    const std::int64_t types[] = {0, 0, 1, 0, 2, 0, 1, 0, 0, 3, 0, 7, 0, 1, 0, 4};
    std::uint64_t state = 12345;
    auto uniform = [&state] {
        // The unsigned product wraps modulo 2^64 by definition, so the sequence is the same on
        // every platform. The top 53 bits are then scaled by 2^53, and the added 0.5 keeps the
        // result above zero, where the logarithm below would be infinite.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    std::vector<FixtureEvent> events;
    double t = 0.01;
    for (int i = 0; i < 80; ++i) {
        // Minus the logarithm of a uniform number is exponentially distributed, which makes the
        // gaps those of a Poisson process with a mean of 1/25 = 0.04 s. A draw of 0.5, for
        // example, gives a gap of about 0.028 s.
        t += -std::log(uniform()) / 25.0;
        FixtureEvent e;
        e.type = types[i % 16];
        // With this rounding the test's own fit works on the same start times that the program
        // reads back from the text.
        e.start_s = std::round(t * 1e9) / 1e9;  // as events.csv writes it (%.9f)
        e.duration_us = 50.0 + 2000.0 * uniform();
        e.levels_pA.push_back(120.0);
        const int inner = 1 + i % 3;
        // The number of draws per event depends on its inner levels, 1, 2, 3 and then 1 again. An
        // added or removed draw therefore shifts all later events, not only the current one. The
        // levels lie between 60 and 90 pA, well below the baseline of 120.
        for (int k = 0; k < inner; ++k) e.levels_pA.push_back(60.0 + 30.0 * uniform());
        e.levels_pA.push_back(120.0);
        events.push_back(e);
    }
    return events;
}

// A semicolon separates the values because the result becomes one field of a comma-separated row.
// An empty list gives an empty field.
std::string join(const std::vector<double>& values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ';';
        out += std::to_string(v);
    }
    return out;
}

void write_events_csv(const fs::path& dir, const std::vector<FixtureEvent>& events) {
    std::string text =
        "id,adj_id,type,start_time_s,duration_us,average_blockage_pA,n_levels,level_current_pA,"
        "level_duration_us,blockages_pA,stdev_pA";
    // The detection run's other columns, empty: a complete table loads without a warning.
    const std::string empty_columns =
        "threshold,event_delay_s,baseline_before_pA,baseline_after_pA,effective_baseline_pA,"
        "area_pC,relative_average_blockage,max_blockage_pA,relative_max_blockage,"
        "max_blockage_duration_us,min_blockage_pA,relative_min_blockage,"
        "min_blockage_duration_us,residual_pA,max_deviation_pA,first_level,last_level,count,"
        "event_shape,trimmed_shape,trimmed_n_levels,rc_const1_us,rc_const2_us,intra_crossings,"
        "intra_crossing_times_us";
    text += "," + empty_columns + "\n";
    const std::string empty_cells(
        static_cast<std::size_t>(std::count(empty_columns.begin(), empty_columns.end(), ',')) + 1,
        ',');
    std::int64_t adj = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        std::vector<double> durations(e.levels_pA.size(), 100.0), blockages, stdevs;
        for (double level : e.levels_pA) {
            blockages.push_back(120.0 - level);
            stdevs.push_back(2.0);
        }
        const bool accepted = e.type == 0 || e.type == 1;
        char row[256];
        std::snprintf(row, sizeof row, "%zu,%lld,%lld,%.9f,%.3f,%.3f,%zu,", i,
                      static_cast<long long>(accepted ? adj++ : -1), static_cast<long long>(e.type),
                      e.start_s, e.duration_us, 120.0 - e.levels_pA[1], e.levels_pA.size());
        text += row + join(e.levels_pA) + "," + join(durations) + "," + join(blockages) + "," +
                join(stdevs) + empty_cells + "\n";
    }
    write_file_text(dir / "events.csv", text);
}

void write_full_analysis(const fs::path& dir, const std::vector<FixtureEvent>& events) {
    fs::create_directories(dir / "events");
    write_events_csv(dir, events);
    write_file_text(dir / "provenance.json", R"({"invocation": "a test fixture"})");
    write_file_text(dir / "summary.txt",
                    "threshold=5.0\nhysteresis=6.0\nintra_threshold=0.0\nintra_hysteresis=0.0\n"
                    "cutoff=0.0\npoles=0\nsampling_rate_hz=100000.0\nseconds_processed=4.0\n");
    std::string baseline = "time_s,baseline_pA,stdev_pA\n";
    for (int b = 0; b < 4; ++b)
        baseline += std::to_string(b) + ".0," + (b == 2 ? "nan,nan" : "120.5,3.25") + "\n";
    write_file_text(dir / "baseline.csv", baseline);
    std::string rate =
        "id,type,start_time_s,end_time_s,local_baseline,local_stdev,"
        "intra_crossing_times_us\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        rate += std::to_string(i) + "," + std::to_string(e.type) + "," + std::to_string(e.start_s) +
                "," + std::to_string(e.start_s + e.duration_us * 1e-6) + ",120.0,3.0,\n";
    }
    write_file_text(dir / "rate.csv", rate);
    // Trace files for the accepted events: a square dip with its level fit.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.type != 0 && e.type != 1) continue;
        std::string trace = e.type == 1 ? "time_us,current_pA,cusum_pA,stepfit_pA\n"
                                        : "time_us,current_pA,cusum_pA\n";
        for (int k = -20; k < 120; ++k) {
            const double level = k >= 0 && k < 100 ? e.levels_pA[1] : 120.0;
            trace += std::to_string(k) + "," + std::to_string(level + (k % 3) - 1.0) + "," +
                     std::to_string(level);
            if (e.type == 1) trace.append(",").append(std::to_string(level));
            trace += '\n';
        }
        char name[32];
        std::snprintf(name, sizeof name, "event_%05zu.csv", i);
        write_file_text(dir / "events" / name, trace);
    }
}

nlohmann::json read_json(const fs::path& path) {
    return nlohmann::json::parse(read_file_text(path));
}

// PNG signature, an IHDR chunk with a non-zero size first and an IEND chunk last.
::testing::AssertionResult is_png(const fs::path& path) {
    if (!fs::is_regular_file(path)) return ::testing::AssertionFailure() << path << " is missing";
    const std::string bytes = read_file_text(path);
    const std::string signature = "\x89PNG\r\n\x1a\n";
    // 45 bytes is the least that the checks below need: 8 for the signature, 25 for the IHDR chunk
    // and 12 for an empty IEND chunk. The chunk name is at 12 because its 4-byte length comes
    // first.
    if (bytes.size() < 45 || bytes.compare(0, 8, signature) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return ::testing::AssertionFailure() << path << " does not start like a PNG file";
    // PNG stores its integers with the high byte first. The cast to unsigned char matters where
    // char is signed, since a byte above 127 would otherwise set all the higher bits.
    auto be32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
        return v;
    };
    // The width is at offset 16 and the height at 20, right after the chunk name.
    if (be32(16) == 0 || be32(20) == 0)
        return ::testing::AssertionFailure() << path << " has no pixels";
    // IEND carries no data, so its name is followed only by a 4-byte checksum and begins 8 bytes
    // before the end.
    if (bytes.compare(bytes.size() - 8, 4, "IEND") != 0)
        return ::testing::AssertionFailure() << path << " does not end with IEND";
    return ::testing::AssertionSuccess();
}

std::vector<std::string> image_sources(const std::string& html) {
    std::vector<std::string> sources;
    // The pattern matches only when src is the first attribute and directly follows the tag name.
    // The captured paths are relative to the page, so callers join them to the report folder.
    const std::regex img("<img src=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), img);
         it != std::sregex_iterator(); ++it)
        sources.push_back((*it)[1]);
    return sources;
}

// The result points into summary and is valid only as long as that object lives unchanged. It is
// null when the section has no note.
const nlohmann::json* note_for(const nlohmann::json& summary, const std::string& section) {
    for (const auto& note : summary["notes"])
        if (note["section"] == section) return &note;
    return nullptr;
}

TEST(CliReport, SummaryMatchesNumbersComputedHere) {
    TempDir dir;
    const auto events = fixture_events();
    write_full_analysis(dir.path() / "analysis", events);
    const fs::path out = dir.path() / "report";

    const CliResult result =
        run_cli({"report", (dir.path() / "analysis").string(), "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out_lines().front(), "report=" + (out / "index.html").string());
    const auto summary = read_json(out / "summary.json");

    std::map<std::int64_t, std::int64_t> by_type;
    std::int64_t accepted = 0;
    for (const auto& e : events) {
        ++by_type[e.type];
        if (e.type <= 1) ++accepted;
    }
    EXPECT_EQ(summary["events"]["total"], events.size());
    EXPECT_EQ(summary["events"]["accepted"], accepted);
    EXPECT_EQ(summary["events"]["rejected"], static_cast<std::int64_t>(events.size()) - accepted);
    ASSERT_EQ(summary["events"]["by_type"].size(), by_type.size());
    for (const auto& entry : summary["events"]["by_type"]) {
        const std::int64_t type = entry["type"];
        EXPECT_EQ(entry["count"], by_type[type]) << "type " << type;
        EXPECT_EQ(entry["accepted"], type <= 1);
        EXPECT_FALSE(entry["meaning"].get<std::string>().empty());
    }

    // The capture rate of all events, as the core fit gives it.
    std::vector<double> starts;
    for (const auto& e : events) starts.push_back(e.start_s);
    std::sort(starts.begin(), starts.end());
    const auto fit = fit_capture_rate(starts);
    ASSERT_TRUE(fit) << fit.error();
    EXPECT_NEAR(summary["capture_rate"]["rate_hz"].get<double>(), fit->rate_hz,
                1e-6 * fit->rate_hz);
    EXPECT_NEAR(summary["capture_rate"]["halfwidth_hz"].get<double>(), fit->halfwidth_hz,
                1e-6 * fit->halfwidth_hz);
    EXPECT_EQ(summary["capture_rate"]["events"], events.size());
    // And the maximum-likelihood rate beside it, its delays counted from each event's end.
    std::vector<std::pair<double, double>> timed;
    for (const auto& e : events) timed.emplace_back(e.start_s, e.duration_us * 1e-6);
    const EventTimes sorted = sorted_event_times(timed);
    const auto mle = capture_rate_mle(sorted.start_s, std::nullopt, sorted.duration_s);
    ASSERT_TRUE(mle) << mle.error();
    const auto& ml = summary["capture_rate"]["maximum_likelihood"];
    // The fixture's table rounds the durations: agreement to its digits.
    EXPECT_NEAR(ml["rate_hz"].get<double>(), mle->rate_hz, 1e-6 * mle->rate_hz);
    EXPECT_NEAR(ml["lower_hz"].get<double>(), mle->lower_hz, 1e-6 * mle->lower_hz);
    EXPECT_NEAR(ml["upper_hz"].get<double>(), mle->upper_hz, 1e-6 * mle->upper_hz);
    EXPECT_NEAR(ml["dead_time_s"].get<double>(), mle->dead_time_s, 1e-9);
    EXPECT_EQ(ml["dead_time_estimated"], true);
    EXPECT_EQ(ml["dead_time_after_event"], true);

    // One of four baseline blocks is dead.
    EXPECT_EQ(summary["baseline"]["blocks"], 4);
    EXPECT_EQ(summary["baseline"]["dead_blocks"], 1);
    EXPECT_DOUBLE_EQ(summary["baseline"]["baseline_pA"]["mean"].get<double>(), 120.5);
    EXPECT_DOUBLE_EQ(summary["threshold_sigma"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(summary["threshold_pA"].get<double>(), 120.5 - 5.0 * 3.25);

    // Inner levels of accepted events only.
    std::size_t inner_levels = 0;
    for (const auto& e : events)
        if (e.type <= 1) inner_levels += e.levels_pA.size() - 2;
    EXPECT_EQ(summary["accepted_events"]["level_current_pA"]["n"], inner_levels);
    EXPECT_EQ(summary["accepted_events"]["dwell_time_us"]["n"], accepted);
    EXPECT_EQ(summary["example_events"].size(), 12u);
    EXPECT_TRUE(summary["notes"].empty()) << summary["notes"].dump();

    const std::string html = read_file_text(out / "index.html");
    const auto sources = image_sources(html);
    EXPECT_EQ(sources.size(), summary["figures"].size());
    EXPECT_GE(sources.size(), 7u);
    for (const auto& source : sources) {
        EXPECT_TRUE(is_png(out / source));
        EXPECT_TRUE(fs::is_regular_file(out / fs::path(source).replace_extension(".svg")))
            << source;
    }
    // Self-contained: nothing runs, nothing is fetched.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_NE(html.find("Capture rate"), std::string::npos);
    EXPECT_NE(html.find("Capture rate, maximum likelihood (95 % interval)"), std::string::npos);
}

// Inner levels all one value from 2^53 on (no integer step there) once made the level
// histogram count for ever; a type or id that is no integer (1e300, 2.5) reached an int64 cast.
TEST(CliReport, HugeLevelsAndTypesThatAreNoIntegersEndTheReport) {
    TempDir dir;
    const fs::path analysis = dir.path() / "analysis";
    auto events = fixture_events();
    for (auto& e : events)
        for (std::size_t k = 1; k + 1 < e.levels_pA.size(); ++k)
            e.levels_pA[k] = 9007199254740992.0;
    write_full_analysis(analysis, events);
    std::string table = read_file_text(analysis / "events.csv");
    // Rows 3 and 5 (ids 2 and 4): type 1e300, and an id of 2.5 instead of 4.
    const std::size_t third = table.find("\n2,") + 1;
    const std::size_t type_at = table.find(',', table.find(',', third) + 1) + 1;
    table.replace(type_at, table.find(',', type_at) - type_at, "1e300");
    table.replace(table.find("\n4,") + 1, 1, "2.5");
    write_file_text(analysis / "events.csv", table);
    const fs::path out = dir.path() / "report";

    const CliResult result = run_cli({"report", analysis.string(), "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto summary = read_json(out / "summary.json");
    EXPECT_GT(summary["accepted_events"]["level_current_pA"]["n"].get<int>(), 0);
    bool unknown_type = false;
    for (const auto& by_type : summary["events"]["by_type"])
        unknown_type = unknown_type || (by_type["type"] == -1 && by_type["count"] == 1);
    EXPECT_TRUE(unknown_type) << summary["events"].dump();
}

// Without a "type" column every event read as type 0 and the report said "Accepted: 100 %":
// the column is empty now, no event counts as accepted, and the report says why.
TEST(CliReport, AColumnTheTableLacksIsNoAcceptedTypeAndIsSaid) {
    TempDir dir;
    const fs::path analysis = dir.path() / "analysis";
    write_full_analysis(analysis, fixture_events());
    std::string table = read_file_text(analysis / "events.csv");
    table.replace(table.find(",type,"), 6, ",Type,");
    write_file_text(analysis / "events.csv", table);
    const fs::path out = dir.path() / "report";

    const CliResult result = run_cli({"report", analysis.string(), "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("note: events.csv has no column type"), std::string::npos)
        << result.err;
    const auto summary = read_json(out / "summary.json");
    EXPECT_EQ(summary["events"]["accepted"], 0);
    EXPECT_EQ(summary["events"]["rejected"], fixture_events().size());
    EXPECT_NE(summary["notes"].dump().find("events.csv has no column type"), std::string::npos);
}

TEST(CliReport, MissingOptionalFilesLeaveTheirSectionsOutWithANote) {
    TempDir dir;
    const fs::path analysis = dir.path() / "analysis";
    write_full_analysis(analysis, fixture_events());
    fs::remove(analysis / "rate.csv");
    fs::remove(analysis / "baseline.csv");
    fs::remove_all(analysis / "events");
    const fs::path out = dir.path() / "report";

    const CliResult result = run_cli({"report", analysis.string(), "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto summary = read_json(out / "summary.json");
    EXPECT_TRUE(summary["baseline"].is_null());
    EXPECT_TRUE(summary["events_over_time"].is_null());
    EXPECT_TRUE(summary["example_events"].empty());
    EXPECT_FALSE(summary["capture_rate"].is_null());
    for (const char* section : {"baseline", "timing", "examples"})
        EXPECT_NE(note_for(summary, section), nullptr) << section;

    const std::string html = read_file_text(out / "index.html");
    for (const char* file :
         {"baseline.csv is missing", "rate.csv is missing", "events/ is missing"})
        EXPECT_NE(html.find(file), std::string::npos) << file;
    for (const auto& source : image_sources(html)) EXPECT_TRUE(is_png(out / source));
    EXPECT_FALSE(fs::exists(out / "figures" / "baseline.png"));
    EXPECT_NE(result.err.find("note: "), std::string::npos);

    // --png-only: the same figures without their SVG copies, and no link to one.
    const fs::path png_only = dir.path() / "png-only";
    const CliResult lean =
        run_cli({"report", analysis.string(), "--out", png_only.string(), "--png-only"});
    ASSERT_EQ(lean.exit_code, 0) << lean.err;
    const std::string lean_html = read_file_text(png_only / "index.html");
    EXPECT_EQ(image_sources(lean_html), image_sources(html));
    EXPECT_EQ(lean_html.find(".svg"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(png_only / "figures"))
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
}

TEST(CliReport, RecordingGivesATraceOverview) {
    TempDir dir;
    const fs::path recording = dir.path() / "recording";
    const CliResult simulated =
        run_cli({"simulate", "--out", recording.string(), "--format", "f64", "--seconds", "0.5",
                 "--rate-hz", "50000", "--events-per-s", "20", "--seed", "3", "--stem", "rec"});
    ASSERT_EQ(simulated.exit_code, 0) << simulated.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(recording))
        if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
    ASSERT_FALSE(files.empty());
    // The files go to the report in name order, since the directory listing promises none.
    std::sort(files.begin(), files.end());

    auto events = fixture_events();
    events.resize(10);  // the first ten start within the half second
    write_full_analysis(dir.path() / "analysis", events);
    const fs::path out = dir.path() / "report";
    // The option --recording comes last because the file names appended below are its values.
    std::vector<std::string> args{"report",     (dir.path() / "analysis").string(),
                                  "--out",      out.string(),
                                  "--type",     "binary",
                                  "--decoder",  (recording / "binary_decoder.ini").string(),
                                  "--recording"};
    args.insert(args.end(), files.begin(), files.end());
    const CliResult result = run_cli(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto summary = read_json(out / "summary.json");
    // On failure this prints the notes, which can tell why the recording was left out, and it
    // stops before the fields of a null entry are read.
    ASSERT_FALSE(summary["recording"].is_null()) << summary["notes"].dump();
    // Half a second at 50000 Hz is 25000 samples, and the tolerance of 1 ms allows a difference of
    // 50.
    EXPECT_NEAR(summary["recording"]["duration_s"].get<double>(), 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(summary["recording"]["sampling_rate_hz"].get<double>(), 50000.0);
    EXPECT_TRUE(is_png(out / "figures" / "recording_overview.png"));
    EXPECT_TRUE(is_png(out / "figures" / "recording_detail.png"));
}

TEST(CliReport, RefusalsExitTwoAndWriteNothing) {
    TempDir dir;
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    write_file_text(empty / "events.csv", "id,type,start_time_s\n");
    write_file_text(empty / "summary.txt", "threshold=6\n");
    const fs::path nothing = dir.path() / "nothing";
    fs::create_directories(nothing);
    const fs::path analysis = dir.path() / "analysis";
    write_full_analysis(analysis, fixture_events());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const fs::path out = dir.path() / "out";
    const std::vector<Case> cases{
        {"empty events.csv",
         {"report", empty.string(), "--out", out.string()},
         "events database is empty"},
        {"no events.csv",
         {"report", nothing.string(), "--out", out.string()},
         "events.csv not found"},
        {"no such folder",
         {"report", (dir.path() / "absent").string(), "--out", out.string()},
         "no analysis folder"},
        {"missing recording",
         {"report", analysis.string(), "--out", out.string(), "--recording",
          (dir.path() / "x.bin").string()},
         "no recording file"},
        {"no --out", {"report", analysis.string()}, "--out"},
    };
    for (const auto& c : cases) {
        const CliResult result = run_cli(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

// "report" runs tessaline-report: its help and exit codes come through tessaline-cli, and the
// global --query-time-limit reaches it.
TEST(CliReport, RunsTheReportProgramWithItsHelpAndTheGlobalOptions) {
    const CliResult help = run_cli({"report", "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    for (const char* text :
         {"tessaline-cli report", "--recording", "Exit codes:", "  2   bad input"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " in\n" << help.out;
    const CliResult bad = run_cli({"--query-time-limit", "-1", "report", "x", "--out", "y"});
    EXPECT_EQ(bad.exit_code, 2) << bad.err;
    TempDir dir;
    const fs::path analysis = dir.path() / "analysis";
    write_full_analysis(analysis, fixture_events());
    const CliResult limited = run_cli({"--query-time-limit", "30", "report", analysis.string(),
                                       "--out", (dir.path() / "out").string()});
    EXPECT_EQ(limited.exit_code, 0) << limited.err;
}

// The run's provenance.json is shown on the page and carried whole in summary.json; two reports
// of one analysis differ in nothing but their own date (ISO 8601).
TEST(CliReport, ProvenanceIsShownAndReportsDifferOnlyInTheirDate) {
    TempDir dir;
    const fs::path analysis = dir.path() / "analysis";
    write_full_analysis(analysis, fixture_events());
    const nlohmann::ordered_json provenance = {
        {"invocation", "tessaline-cli detect --output out run<1>.bin"},
        {"started_utc", "2027-01-02T10:00:00.000Z"},
        {"inputs",
         {{{"path", "/data/run<1>.bin"},
           {"size_bytes", 1234},
           {"modified_utc", "2027-01-01T09:00:00.000Z"},
           {"sha256", std::string(64, 'a')}}}},
        {"settings", {{{"key", "cusum_delta"}, {"value", 3.5}, {"unit", "x RMS Noise"}}}}};
    write_file_text(analysis / "provenance.json", provenance.dump(2));

    const fs::path first = dir.path() / "first", second = dir.path() / "second";
    for (const fs::path& out : {first, second}) {
        const CliResult made = run_cli({"report", analysis.string(), "--out", out.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    const std::string html = read_file_text(first / "index.html");
    for (const char* text :
         {"<h2>Provenance</h2>", "run&lt;1&gt;.bin", "cusum_delta", "2027-01-02T10:00:00.000Z"}) {
        EXPECT_NE(html.find(text), std::string::npos) << text;
    }
    EXPECT_NE(html.find(std::string(64, 'a')), std::string::npos);
    const auto summary = read_json(first / "summary.json");
    EXPECT_EQ(summary.at("provenance"), nlohmann::json::parse(provenance.dump()));
    EXPECT_TRUE(std::regex_match(summary.at("generated_utc").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    // Every file of the two folders, with the lines naming the report's own date left out.
    const auto without_date = [](const std::string& text) {
        std::string kept;
        for (const auto& line : CliResult{0, text, ""}.out_lines())
            if (line.find("generated_utc") == std::string::npos &&
                line.find("Made by tessaline-cli") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    const auto files = list_tree(first);
    EXPECT_EQ(files, list_tree(second));
    for (const auto& file : files) {
        if (fs::is_directory(first / file)) continue;
        EXPECT_EQ(without_date(read_file_text(first / file)),
                  without_date(read_file_text(second / file)))
            << file;
    }

    // Without the file: a note on the page, null in summary.json.
    fs::remove(analysis / "provenance.json");
    const fs::path bare = dir.path() / "bare";
    ASSERT_EQ(run_cli({"report", analysis.string(), "--out", bare.string()}).exit_code, 0);
    EXPECT_TRUE(read_json(bare / "summary.json").at("provenance").is_null());
    EXPECT_NE(read_file_text(bare / "index.html").find("provenance.json is missing"),
              std::string::npos);
}

// With A/L -> B/sub, "A/L/../an" and "--out A/L/../rep" are B's. A folder name and a summary
// value that are not UTF-8 come out as U+FFFD, in a summary.json that parses. On a second run
// every file of the report is a link to a file outside: each is replaced, none written through.
TEST(CliReport, PathsThroughALinkTextThatIsNotUtf8AndLinksInTheReportFolder) {
    TempDir dir;
    const auto [a, b] = make_linked_folders(dir.path());
    const std::string name = "an\xff";
    write_full_analysis(b / name, fixture_events());
    std::ofstream(b / name / "summary.txt", std::ios::app) << "operator=caf\xe9\n";
    const std::vector<std::string> args{"report", (a / "L" / ".." / name).string(), "--out",
                                        (a / "L" / ".." / "rep").string()};
    // A link in place of the figures folder is not followed out of the report folder.
    fs::create_directories(b / "rep");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", b / "rep" / "figures");

    const CliResult first = run_cli(args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_FALSE(fs::exists(a / "rep"));
    const auto summary = nlohmann::json::parse(read_file_text(b / "rep" / "summary.json"));
    const std::string replaced = "\xEF\xBF\xBD";
    EXPECT_EQ(summary.at("analysis_dir").get<std::string>(),
              (fs::canonical(b) / ("an" + replaced)).string());
    EXPECT_NE(summary.dump().find("caf" + replaced), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(b / "rep" / "index.html"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(b / "rep" / "figures"));

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(b / "rep"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_GT(files.size(), 3u);
    for (std::size_t k = 0; k < files.size(); ++k) {
        const fs::path victim = dir.path() / ("victim" + std::to_string(k));
        write_file_text(victim, "keep");
        fs::remove(files[k]);
        fs::create_symlink(victim, files[k]);
    }
    const CliResult second = run_cli(args);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    for (std::size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(read_file_text(dir.path() / ("victim" + std::to_string(k))), "keep") << files[k];
        EXPECT_FALSE(fs::is_symlink(files[k])) << files[k];
    }
}

}  // namespace
}  // namespace tessaline::testing
