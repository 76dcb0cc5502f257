// The whole library call as the app makes it: config.txt, input.txt and the layout files in
// the working directory, raw files written by the simulator.
#include <gtest/gtest.h>

#include <fstream>

#include "DetectionFixtures.h"
#include "core/detection/DLLWrapper.h"
#include "core/detection/RecordingSimulator.h"
#include "cusum/DetectionRun.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

// One rate serves the simulator, the settings and the scoring; if they differed, times would
// convert to the wrong samples.
constexpr double FS = 250000.0;

// 0.4 s at 250 kHz is 100000 samples, with dwells of 50 to 150 samples and depths of at least 12
// sigma, so events are easy to find. The seed is fixed because tests compare recordings that
// differ only in their number of files.
SimulationParams small_recording(SimulatedFormat format, int files) {
    SimulationParams p;
    p.format = format;
    p.seconds = 0.4;
    p.rate_hz = FS;
    p.events_per_s = 150.0;
    p.noise_pA = 2.0;
    p.baseline_pA = 100.0;
    p.depth_min_pA = 25.0;
    p.depth_max_pA = 35.0;
    p.dwell_min_us = 200.0;
    p.dwell_max_us = 600.0;
    p.files = files;
    p.seed = 21;
    return p;
}

std::vector<TrueEvent> truth_of(const SimulationOutput& sim) {
    std::vector<TrueEvent> out;
    for (const auto& ev : sim.events) out.push_back({ev.start_sample, ev.end_sample, ev.level_pA});
    return out;
}

// Writes configs/ for a run in dir over the given files and calls the library there.
int call_in(const std::filesystem::path& dir, Settings settings,
            const std::vector<std::filesystem::path>& files,
            const std::filesystem::path& decoder = {}) {
    std::filesystem::create_directories(dir / "configs");
    // An empty folder setting means out below dir, which keeps the results of each test in its own
    // scratch folder.
    if (settings["output_folder"].empty()) settings["output_folder"] = (dir / "out").string();
    std::ofstream(dir / "configs" / "config.txt") << config_text(settings);
    std::ofstream input(dir / "configs" / "input.txt");
    // The list is written with carriage returns, so the library has to strip them from the paths.
    for (const auto& f : files) input << f.string() << "\r\n";
    // The stream is still in scope during the call, so it must be closed here or the library could
    // read an incomplete list.
    input.close();
    // Without a decoder nothing is copied, but one from an earlier call in the same dir stays.
    // Overwriting lets a test call again in that dir.
    if (!decoder.empty())
        std::filesystem::copy_file(decoder, dir / "configs" / "binary_decoder.ini",
                                   std::filesystem::copy_options::overwrite_existing);
    // The library call takes no arguments and finds its configuration through the working
    // directory, so this comes after the files are written. The old directory returns when the
    // function exits.
    const WorkingDirectory cwd(dir);
    return run_library_call();
}

struct LayoutCase {
    const char* name;
    SimulatedFormat format;
    int files;
    std::int64_t header_bytes;
    int n_arrays, array_index;
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Simulates one recording per layout, runs the library on it and scores the events against the
// simulator's own list.
TEST_P(Layouts, EveryLayoutFindsTheSimulatedEvents) {
    const auto& c = GetParam();
    const auto dir = scratch_dir(std::string("layout_") + c.name);
    auto p = small_recording(c.format, c.files);
    p.header_bytes = c.header_bytes;
    p.n_arrays = c.n_arrays;
    p.array_index = c.array_index;
    const auto sim = simulate_recording(p, dir / "raw");
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto settings = default_settings("", FS);
    // Only the Chimera format uses datatype 0; the other two share datatype 1 and differ in the
    // decoder file.
    settings["datatype"] = c.format == SimulatedFormat::Chimera ? "0" : "1";
    ASSERT_EQ(call_in(dir, settings, sim->files, sim->decoder_ini), 0);
    const auto m = match_events(read_csv(dir / "out" / "events.csv"), truth_of(*sim), FS, 3.0);
    // Recall is 1.0 when there is no truth, so the event count is checked first. With fewer than
    // 100 true events a single miss already fails the 0.99 limit: 59 of 60 is 0.983.
    EXPECT_GT(m.truth, 30);
    EXPECT_GE(m.recall, 0.99) << m.matched << "/" << m.truth;
    EXPECT_GE(m.precision, 0.99) << m.matched << "/" << m.accepted;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "summary.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    LibraryCall, Layouts,
    ::testing::Values(LayoutCase{"f64", SimulatedFormat::Float64, 1, 0, 1, 0},
                      LayoutCase{"i16_interleaved", SimulatedFormat::Int16, 3, 64, 3, 1},
                      LayoutCase{"chimera", SimulatedFormat::Chimera, 2, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// How a recording is cut into files must not affect the results, so the outputs are compared byte
// for byte.
TEST(LibraryCall, SplitFilesAndRepeatedCallsGiveIdenticalOutputs) {
    const auto dir = scratch_dir("split");
    const auto one = simulate_recording(small_recording(SimulatedFormat::Float64, 1), dir / "one");
    const auto three =
        simulate_recording(small_recording(SimulatedFormat::Float64, 3), dir / "three");
    ASSERT_TRUE(one.ok() && three.ok());
    auto settings = default_settings("", FS);
    // Filtered samples depend on their neighbours, so a filter that restarted at a file boundary
    // would show up as a difference.
    settings["use_data_filter"] = "1";
    settings["data_cutoff"] = "50000";
    settings["output_folder"] = (dir / "out1").string();
    ASSERT_EQ(call_in(dir, settings, one->files, one->decoder_ini), 0);
    settings["output_folder"] = (dir / "out3").string();
    ASSERT_EQ(call_in(dir, settings, three->files, three->decoder_ini), 0);
    EXPECT_EQ(read_file(dir / "out1" / "events.csv"), read_file(dir / "out3" / "events.csv"));
    EXPECT_EQ(read_file(dir / "out1" / "rate.csv"), read_file(dir / "out3" / "rate.csv"));

    // The same library call again, in the same process.
    const std::string first = read_file(dir / "out3" / "events.csv");
    // This call writes to out3 again, which is why the earlier result was read into memory first.
    // State left over from the previous calls would change the output.
    ASSERT_EQ(call_in(dir, settings, three->files, three->decoder_ini), 0);
    EXPECT_EQ(read_file(dir / "out3" / "events.csv"), first);
}

TEST(LibraryCall, TheSharedLibraryRunsTwiceThroughTheWrapper) {
    const auto dir = scratch_dir("shared");
    const auto sim = simulate_recording(small_recording(SimulatedFormat::Int16, 2), dir / "raw");
    ASSERT_TRUE(sim.ok());
    // This direct call gives the reference output and also leaves the configs folder that the
    // wrapper runs reuse.
    ASSERT_EQ(
        call_in(dir, default_settings((dir / "out").string(), FS), sim->files, sim->decoder_ini),
        0);
    const std::string first = read_file(dir / "out" / "events.csv");
    const auto library = DLLWrapper::load(TESSALINE_CUSUM_LIBRARY);
    ASSERT_TRUE(library.ok()) << library.error();
    // Both calls go through one loaded library, so globals that keep values between runs would
    // make the second output differ.
    for (int call = 0; call < 2; ++call) {
        const auto status = library->run_in_directory(dir);
        ASSERT_TRUE(status.ok()) << status.error();
        // ok() covers the wrapper's own errors; the value inside is the code the library returned.
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(read_file(dir / "out" / "events.csv"), first) << call;
    }
}

TEST(LibraryCall, FailuresGiveTheirCodesAndNoSummary) {
    const auto dir = scratch_dir("codes");
    const auto sim = simulate_recording(small_recording(SimulatedFormat::Int16, 1), dir / "raw");
    ASSERT_TRUE(sim.ok());
    const auto tiny = dir / "tiny.bin";
    std::ofstream(tiny) << "abc";  // shorter than the 64-byte header below
    const auto header_decoder = dir / "header_decoder.ini";
    {
        std::string text = read_file(sim->decoder_ini);
        const auto at = text.find("header_bytes = 0");
        ASSERT_NE(at, std::string::npos);
        // 16 is the length of "header_bytes = 0". The check above matters because replace throws
        // when given npos.
        text.replace(at, 16, "header_bytes = 64");
        std::ofstream(header_decoder) << text;
    }
    const auto chimera_log = dir / "lonely_20260105_090000.log";
    std::ofstream(chimera_log) << "abcd";

    const auto base = default_settings("", FS);
    auto missing_key = base;
    missing_key.erase("cusum_delta");
    auto bad_number = base;
    // A decimal comma must be refused, not read as 4.
    bad_number["threshold"] = "4,5";
    auto chimera = base;
    chimera["datatype"] = "0";
    // Each case changes one thing in a run that would otherwise work. Inputs that cannot be opened
    // give the open code, a file too short for its header the data code, and bad settings the
    // internal code.
    const struct {
        const char* name;
        Settings settings;
        std::vector<std::filesystem::path> files;
        std::filesystem::path decoder;
        int code;
    } cases[] = {
        {"missing_raw_file", base, {dir / "nowhere.bin"}, sim->decoder_ini, RESULT_OPEN},
        {"no_files_listed", base, {}, sim->decoder_ini, RESULT_OPEN},
        {"no_decoder", base, sim->files, {}, RESULT_OPEN},
        {"chimera_without_settings", chimera, {chimera_log}, {}, RESULT_OPEN},
        {"shorter_than_header", base, {tiny}, header_decoder, RESULT_DATA},
        {"missing_key", missing_key, sim->files, sim->decoder_ini, RESULT_INTERNAL},
        {"bad_number", bad_number, sim->files, sim->decoder_ini, RESULT_INTERNAL},
    };
    for (const auto& c : cases) {
        // Each case has its own folder, so no_decoder cannot pick up a decoder file copied for an
        // earlier case.
        const auto run_dir = dir / c.name;
        auto settings = c.settings;
        settings["output_folder"] = (run_dir / "out").string();
        // A summary from an earlier success must not survive a failed run.
        std::filesystem::create_directories(run_dir / "out");
        std::ofstream(run_dir / "out" / "summary.txt") << "threshold=1\n";
        EXPECT_EQ(call_in(run_dir, settings, c.files, c.decoder), c.code) << c.name;
        // Also when the library refuses the settings themselves.
        EXPECT_FALSE(std::filesystem::exists(run_dir / "out" / "summary.txt")) << c.name;
    }
    // No config.txt at all.
    const auto empty = dir / "empty";
    std::filesystem::create_directories(empty);
    // The guard lasts to the end of the test, so the call sees a directory with no configs folder.
    const WorkingDirectory cwd(empty);
    EXPECT_EQ(run_library_call(), RESULT_OPEN);
}

// Event files are written on the event threads; a file that cannot be written fails the whole
// run with the open code, as it would on one thread, and leaves no summary.
TEST(LibraryCall, AnEventFileThatCannotBeWrittenFailsTheRun) {
    const auto dir = scratch_dir("event_file");
    const auto sim = simulate_recording(small_recording(SimulatedFormat::Int16, 1), dir / "raw");
    ASSERT_TRUE(sim.ok());
    // The blocked file belongs to the fourth event, so the recording must have at least that many.
    ASSERT_GT(sim->events.size(), 5u);
    // A folder (not empty) where the fourth event's file goes.
    const auto blocker = dir / "out" / "events" / "event_00003.csv";
    std::filesystem::create_directories(blocker);
    // The content keeps a plain remove of the path from clearing the way, since a folder that is
    // not empty cannot be removed like that.
    std::ofstream(blocker / "keep.txt") << "x";
    EXPECT_EQ(call_in(dir, default_settings("", FS), sim->files, sim->decoder_ini), RESULT_OPEN);
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "summary.txt"));
    // The failed run must not have deleted what was already in the folder.
    EXPECT_TRUE(std::filesystem::exists(blocker / "keep.txt"));
}

}  // namespace
}  // namespace tessaline::cusum
