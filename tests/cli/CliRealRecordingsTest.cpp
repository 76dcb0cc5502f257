// tessaline-cli on recordings as real rigs make them: a low sampling rate with the default
// settings, and (skipped when the folder is absent) the real recordings beside the project.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "RealData.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

// A key of summary.txt as a number, or absent.
std::optional<double> summary_value(const fs::path& folder, const std::string& key) {
    for (const auto& line : CliResult{0, read_file_text(folder / "summary.txt"), ""}.out_lines()) {
        if (line.rfind(key + "=", 0) == 0) return std::stod(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

// A working folder of the test's own: the program finds its files from its executable and a
// run writes only into its output folder, so nothing here reaches other tests.
fs::path private_runtime(const fs::path& root) {
    const fs::path work = root / "work";
    fs::create_directories(work);
    return work;
}

// A decoder file describing headerless little-endian float64 records of one value.
fs::path write_float64_decoder(const fs::path& dir, double rate_hz) {
    const std::string section =
        "header_bytes = 0\nsamplerate = " + std::to_string(rate_hz) +
        "\nn_arrays = 1\narray_index = 0\ndata_size = 8\ndata_type = f\ndata_order = <\n"
        "bitmask = 0\nscale = 1.0\noffset = 0.0\n\n";
    write_file_text(dir / "decoder.ini",
                    "[Last Used]\nfile_type = Custom\n" + section + "[Custom]\n" + section);
    return dir / "decoder.ini";
}

// The default chunk of 250,000 samples is 25 s at 10 kHz, beyond the 10 s a chunk may be, and
// the default filter cutoffs of 100 kHz lie above half the rate: the defaults are held to both
// limits, so the recording is detected as it is.
TEST(CliRealRecordings, TenKilohertzRecordingIsDetectedWithTheDefaultSettings) {
    TempDir root;
    const fs::path rec = root.path() / "rec";
    const CliResult made =
        run_cli({"simulate",   "--out",      rec.string(), "--format",      "i16",
                 "--seconds",  "4",          "--rate-hz",  "10000",         "--events-per-s",
                 "5",          "--noise-pA", "3",          "--baseline-pA", "120",
                 "--depth-pA", "40",         "60",         "--dwell-us",    "2000",
                 "5000",       "--files",    "1",          "--seed",        "5"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> args{"detect", "--output", (root.path() / "out").string(), "--decoder",
                                  (rec / "binary_decoder.ini").string()};
    int truth = -1;  // truth.csv: a header line, then one line per event
    for (const auto& entry : fs::directory_iterator(rec)) {
        if (entry.path().extension() == ".bin") args.push_back(entry.path().string());
        if (entry.path().filename() == "truth.csv")
            truth +=
                static_cast<int>(CliResult{0, read_file_text(entry.path()), ""}.out_lines().size());
    }
    const fs::path runtime = private_runtime(root.path());
    const CliResult run = run_cli(args, runtime);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(summary_value(root.path() / "out", "samples_processed"), 40000.0);
    const auto events = summary_value(root.path() / "out", "events_total");
    ASSERT_TRUE(events.has_value());
    EXPECT_NEAR(*events, truth, 2.0) << "of " << truth << " simulated events";

    // A chunk the user asks for above the limit is still refused, saying what to set.
    args.insert(args.begin() + 1, {"--set", "readlength=25"});
    const CliResult refused = run_cli(args, runtime);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("set \"Chunk Size\" (readlength) to 10 s or less; it is 25 s"),
              std::string::npos)
        << refused.err;
}

// The PEG28 slice: the public analysis's reference gives an open pore current of 135.996 pA,
// a deviation of 6.668 pA and 75 events in these 0.2 s.
TEST(CliRealRecordings, PegSliceGivesTheBaselineAndEventsOfTheReadme) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "binary");
    TempDir root;
    const fs::path file = dir / "SingleChan-0001_1.bin";
    const fs::path decoder = write_float64_decoder(root.path(), 500000.0);
    const CliResult fit = run_cli({"baseline", "--type", "binary", "--decoder", decoder.string(),
                                   "--start", "0", "--end", "0.2", file.string()});
    ASSERT_EQ(fit.exit_code, 0) << fit.err;
    const auto fields = split_fields(fit.out_lines().at(0));
    ASSERT_EQ(fields.size(), 2u) << fit.out;
    EXPECT_NEAR(std::stod(fields[0]), 136.0, 0.5);
    EXPECT_NEAR(std::stod(fields[1]), 6.7, 0.2);

    const CliResult run = run_cli({"detect", "--output", (root.path() / "out").string(),
                                   "--decoder", decoder.string(), file.string()},
                                  private_runtime(root.path()));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(summary_value(root.path() / "out", "samples_processed"), 100000.0);
    const auto events = summary_value(root.path() / "out", "events_total");
    ASSERT_TRUE(events.has_value());
    EXPECT_NEAR(*events, 75.0, 5.0);
}

// The library reads exactly the recorded samples: the data section of an ABF2 file and nothing
// after it (18425108.abf holds 250,000 samples per channel and other sections after them), and
// the Chimera recording's 102,400 samples with the settings of its MAT-file.
TEST(CliRealRecordings, DetectionReadsExactlyTheRecordedSamples) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "");
    const struct {
        const char* file;
        double samples;
    } cases[] = {{"abf/18425108.abf", 250000.0},
                 {"abf/File_axon_1.abf", 1912832.0},
                 {"chimera/spheres_20140114_154938_beginning.log", 102400.0}};
    for (const auto& c : cases) {
        TempDir root;
        const CliResult run =
            run_cli({"detect", "--output", (root.path() / "out").string(), (dir / c.file).string()},
                    private_runtime(root.path()));
        ASSERT_EQ(run.exit_code, 0) << c.file << ": " << run.err;
        EXPECT_EQ(summary_value(root.path() / "out", "samples_processed"), c.samples) << c.file;
    }
}

// Every real file, read and detected with the defaults: a result or a refusal, never a crash.
TEST(CliRealRecordings, NothingCrashesOnAnyRealFile) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "");
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto extension = entry.path().extension();
        if (extension != ".abf" && extension != ".log" && extension != ".bin") continue;
        TempDir root;
        std::vector<std::string> args{"detect", "--output", (root.path() / "out").string()};
        if (extension == ".bin") {
            args.push_back("--decoder");
            args.push_back(write_float64_decoder(root.path(), 500000.0).string());
        }
        args.push_back(entry.path().string());
        const CliResult run = run_cli(args, private_runtime(root.path()));
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 2)
            << entry.path() << ": exit " << run.exit_code << ": " << run.err;
        if (extension == ".abf") {
            const CliResult info = run_cli({"abf2-info", entry.path().string()});
            EXPECT_TRUE(info.exit_code == 0 || info.exit_code == 2)
                << entry.path() << ": exit " << info.exit_code << ": " << info.err;
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
