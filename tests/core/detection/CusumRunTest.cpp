// The detection run both fronts call: its checks, questions, status texts and progress, its
// private working folder, and what it leaves in the runtime and analysis folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/common/OutputFolder.h"
#include "core/common/TempDir.h"
#include "core/detection/CusumRun.h"
#include "core/detection/RecordingSimulator.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path root;
    fs::path runtime;
    explicit Fixture(const std::string& name) {
        root = fs::temp_directory_path() /
               ("tessaline_cusumrun_" + std::to_string(::getpid()) + "_" + name);
        // A crashed process with the same id may have left this folder behind; its files would
        // break the tests that expect a file to be absent.
        fs::remove_all(root);
        runtime = root / "runtime";
        fs::create_directories(runtime / "configs");
        // Runs write into the configs folder, for example the decoder layout they used, so they
        // work on copies and leave the source runtime folder unchanged.
        for (const char* file :
             {"default_config_binary.ini", "default_config_chimera.ini", "binary_decoder.ini"}) {
            fs::copy_file(fs::path(TESSALINE_RUNTIME_DIR) / "configs" / file,
                          runtime / "configs" / file);
        }
    }
    ~Fixture() { fs::remove_all(root); }

    SimulationOutput simulate(SimulatedFormat format, const fs::path& where = {},
                              double seconds = 0.3) const {
        SimulationParams p;
        p.format = format;
        p.seconds = seconds;
        p.rate_hz = 250000.0;
        p.events_per_s = 50.0;
        p.files = 2;
        p.seed = 4;
        auto sim = simulate_recording(p, where.empty() ? root / "rec" : where);
        EXPECT_TRUE(sim.ok()) << sim.error();
        return sim.take();
    }
    CusumRunRequest request(const SimulationOutput& sim, RecordingKind kind) const {
        CusumRunRequest r;
        r.runtime_dir = runtime;
        r.library_path = TESSALINE_CUSUM_LIBRARY;
        r.kind = kind;
        r.files = sim.files;
        r.sampling_rate_hz = 250000.0;
        r.output_folder = root / "analysis" / "output";
        if (kind == RecordingKind::Binary) r.decoder = *read_last_used(sim.decoder_ini);
        return r;
    }
    DetectionSettings settings(RecordingKind kind) const {
        DetectionSettings s(runtime);
        EXPECT_TRUE(s.load_config(kind, 250000.0, false).ok());
        return s;
    }
};

// Returns the whole file unchanged, in binary mode. A file that cannot be opened gives an empty
// string, so a search for expected text then fails as an ordinary test failure.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(CusumRun, RunsWithStatusAndProgressAndKeepsARecordOfTheRun) {
    const Fixture f("binary");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    std::vector<std::string> status;
    std::vector<int> steps;
    CusumRunCallbacks callbacks;
    callbacks.status = [&](const std::string& text) { status.push_back(text); };
    Feedback feedback;
    feedback.set_status_listener([&](const std::string& text) {
        const auto total = static_cast<int>(CUSUM_RUN_STEPS.size()) - 1;
        const auto step = std::find(CUSUM_RUN_STEPS.begin(), CUSUM_RUN_STEPS.end(), text);
        ASSERT_NE(step, CUSUM_RUN_STEPS.end()) << text;
        EXPECT_EQ(total, 3);
        steps.push_back(static_cast<int>(step - CUSUM_RUN_STEPS.begin()));
    });
    const auto request = f.request(sim, RecordingKind::Binary);
    // An earlier run's traces: overwritten where this run has the event, removed beyond.
    fs::create_directories(request.output_folder / "events");
    std::ofstream(request.output_folder / "events" / "event_00000.csv") << std::string(9000, 'x');
    std::ofstream(request.output_folder / "events" / "event_99999.csv") << "old\n";
    const auto result = run_cusum(f.settings(RecordingKind::Binary), request, callbacks, &feedback);
    ASSERT_TRUE(result.ok()) << result.title << ": " << result.reason;
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(read(result.analysis_folder / "events" / "event_00000.csv").rfind("time_us,", 0), 0u);
    EXPECT_EQ(read(result.analysis_folder / "events" / "event_00000.csv").find('x'),
              std::string::npos);
    EXPECT_FALSE(fs::exists(result.analysis_folder / "events" / "event_99999.csv"));
    // A packed run leaves no per-event file of the earlier run beside its pack.
    auto packed = f.settings(RecordingKind::Binary);
    ASSERT_TRUE(packed.set_everywhere("Trace Store", std::int64_t{1}));
    const auto again = run_cusum(packed, request, {});
    ASSERT_TRUE(again.ok()) << again.title << ": " << again.reason;
    EXPECT_TRUE(fs::exists(result.analysis_folder / "events" / "traces.pack"));
    EXPECT_FALSE(fs::exists(result.analysis_folder / "events" / "event_00000.csv"));
    EXPECT_EQ(status,
              (std::vector<std::string>{RUN_STARTED_STATUS, "CUSUM Analysis Done with status 0"}));
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(fs::exists(result.analysis_folder / "summary.txt"));
    EXPECT_TRUE(fs::is_directory(result.analysis_folder / "events"));
    // The record that seeds the next "New Analysis", and the layout kept as "Last Used".
    const std::string config = read(f.runtime / "configs" / "config.txt");
    EXPECT_NE(config.find("output_folder=" + result.analysis_folder.generic_string() + "\n"),
              std::string::npos);
    EXPECT_NE(
        read(f.runtime / "configs" / "input.txt").find(fs::absolute(sim.files[0]).generic_string()),
        std::string::npos);
    EXPECT_EQ(read_last_used(f.runtime / "configs" / "binary_decoder.ini")->data_type, "i");
}

TEST(CusumRun, QuestionsAndChecksStopTheRunBeforeAnythingIsWritten) {
    const Fixture f("refused");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    auto settings = f.settings(RecordingKind::Binary);
    settings.set_everywhere("Use Data Filter", std::int64_t{1});
    auto request = f.request(sim, RecordingKind::Binary);
    request.viewer = ViewerFilter{"", ""};  // the viewer is not filtered
    std::vector<std::string> asked;
    CusumRunCallbacks callbacks;
    callbacks.confirm = [&](const std::string& title, const std::string& question) {
        asked.push_back(title + ": " + question);
        return false;
    };
    auto result = run_cusum(settings, request, callbacks);
    EXPECT_EQ(result.outcome, CusumRunOutcome::Declined);
    EXPECT_EQ(asked, (std::vector<std::string>{"Filter Warning: Data filter is on in settings but "
                                               "the viewer is not filtered. Continue?"}));
    EXPECT_EQ(result.code, -1);

    settings.set_everywhere("Data Filter Cutoff Frequency", 200000.0);
    result = run_cusum(settings, request, callbacks);
    EXPECT_EQ(result.outcome, CusumRunOutcome::Refused);
    EXPECT_EQ(result.title, "Invalid filter settings");

    settings.set_everywhere("Data Filter Cutoff Frequency", 10000.0);
    settings.set_everywhere("Data Filter Order", std::int64_t{11});
    request.viewer.reset();
    result = run_cusum(settings, request, callbacks);
    EXPECT_EQ(result.outcome, CusumRunOutcome::Refused);
    EXPECT_NE(result.reason.find("Data Filter Order must be 1 to 10"), std::string::npos)
        << result.reason;

    Feedback cancel;
    cancel.cancel();
    settings.set_everywhere("Data Filter Order", std::int64_t{4});
    result = run_cusum(settings, request, {}, &cancel);
    EXPECT_EQ(result.outcome, CusumRunOutcome::Cancelled);
    EXPECT_FALSE(fs::exists(f.root / "analysis"));
    EXPECT_FALSE(fs::exists(f.runtime / "configs" / "config.txt"));
}

// Chimera: the library's settings file is written where the run works, never beside the
// recording, and the person's own file there stays as it was.
TEST(CusumRun, ChimeraRunsWriteNothingBesideTheRecording) {
    const Fixture f("chimera");
    const auto sim = f.simulate(SimulatedFormat::Chimera);
    const auto beside = fs::path(sim.files[0]).replace_extension(".settings");
    // The two files cover both ways to disturb the folder: this one exists and must keep its text,
    // and the second is removed so that a newly written one would be noticed.
    std::ofstream(beside, std::ios::trunc) << "notes by hand\n";
    const auto second = fs::path(sim.files[1]).replace_extension(".settings");
    fs::remove(second);
    auto settings = f.settings(RecordingKind::Chimera);  // defaults made for 4 MHz recordings
    // The recording is sampled at 250 kHz, so both cutoffs must lie below 125 kHz; 10 kHz does.
    settings.set_everywhere("Data Filter Cutoff Frequency", 10000.0);
    settings.set_everywhere("Event Filter Cutoff Frequency", 10000.0);
    settings.set_everywhere("Chunk Size", 1.0);
    const auto result = run_cusum(settings, f.request(sim, RecordingKind::Chimera));
    ASSERT_TRUE(result.ok()) << result.title << ": " << result.reason;
    EXPECT_EQ(read(beside), "notes by hand\n");
    EXPECT_FALSE(fs::exists(second));
}

// A library that refuses the settings leaves no summary.txt, also none from an earlier run,
// and its own reason comes back.
TEST(CusumRun, AFailedRunLeavesNoSummaryAndGivesTheLibrarysReason) {
    const Fixture f("failed");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    auto request = f.request(sim, RecordingKind::Binary);
    request.decoder->header_bytes = 1 << 30;
    fs::create_directories(request.output_folder);
    std::ofstream(request.output_folder / "summary.txt") << "threshold=6.0\n";
    const auto result = run_cusum(f.settings(RecordingKind::Binary), request);
    EXPECT_EQ(result.outcome, CusumRunOutcome::LibraryFailed);
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.title, "Data Error");
    EXPECT_NE(result.reason.find("shorter than its header"), std::string::npos) << result.reason;
    EXPECT_FALSE(fs::exists(request.output_folder / "summary.txt"));
    // The folder says why it holds no results, and no command takes it for a finished run.
    EXPECT_NE(read(request.output_folder / "detection_log.txt").find("error: "), std::string::npos);
    EXPECT_FALSE(check_analysis_complete(request.output_folder));
}

TEST(CusumRun, AMissingLibraryIsToldInTheLogAndLeavesNoSummary) {
    const Fixture f("nolib");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    auto request = f.request(sim, RecordingKind::Binary);
    // The lib folder is never created, so loading must fail. The test does not create the output
    // folder either: finding the log there shows that the run made the folder and reported the
    // failure in it.
    request.library_path = f.root / "lib" / "libcusum.so";
    const auto result = run_cusum(f.settings(RecordingKind::Binary), request);
    EXPECT_EQ(result.outcome, CusumRunOutcome::LibraryUnavailable);
    EXPECT_NE(read(request.output_folder / "detection_log.txt")
                  .find("error: Cannot load the detection library"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(request.output_folder / "summary.txt"));
}

// Code 3 has a message that starts with a fixed sentence of 49 characters and ends with the given
// address, 16 characters here. Code 6 has no message and gives an empty optional.
TEST(CusumRun, ResultMessagesCarryTheSupportAddress) {
    const auto m = library_result_message(3, "help@example.org");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->title, "File Error");
    EXPECT_EQ(m->text.substr(0, 49), "CUSUM was unable to open a mission-critical file.");
    EXPECT_NE(m->text.find(std::string(33, ' ') + "Verify that"), std::string::npos);
    EXPECT_EQ(m->text.substr(m->text.size() - 16), "help@example.org");
    EXPECT_FALSE(library_result_message(6, "x").has_value());
    EXPECT_NE(library_result_message(5, "x")->text.find("I\\m really not sure"), std::string::npos);
}

// What an earlier run left is removed when the next one has succeeded, so no stale file can
// pass for the new run's; files that are not a run's stay.
TEST(CusumRun, EarlierOutputsGoBeforeARunAndOtherFilesStay) {
    const Fixture f("stale");
    const fs::path out = f.root / "out";
    fs::create_directories(out / "events");
    const std::vector<std::string> run_files = {"events.csv",
                                                "rate.csv",
                                                "baseline.csv",
                                                "summary.txt",
                                                "detection_log.txt",
                                                "provenance.json",
                                                "detection_progress.txt",
                                                "events/event_00000.csv",
                                                "events/event_12345.csv",
                                                "events/traces.pack"};
    const std::vector<std::string> other_files = {"notes.txt", "events/event_1.txt",
                                                  "events/event_x.csv", "events/my.csv",
                                                  "events/traces.pack.bak"};
    for (const auto& name : run_files) std::ofstream(out / name) << "old\n";
    for (const auto& name : other_files) std::ofstream(out / name) << "mine\n";
    EXPECT_FALSE(remove_analysis_outputs(out).has_value());
    for (const auto& name : run_files) EXPECT_FALSE(fs::exists(out / name)) << name;
    for (const auto& name : other_files) EXPECT_TRUE(fs::exists(out / name)) << name;
    // A folder that does not exist has nothing to remove.
    EXPECT_FALSE(remove_analysis_outputs(f.root / "none").has_value());
    // A run file that cannot be deleted (here a folder in its place) is named.
    fs::create_directories(out / "summary.txt" / "inside");
    const auto refused = remove_analysis_outputs(out);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->title, "File System Error");
    EXPECT_EQ(refused->text.rfind("Failed to delete " + (out / "summary.txt").string(), 0), 0u);
}

bool has_working_folder(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(WORK_FOLDER_PREFIX, 0) == 0) return true;
    return false;
}

// The earlier results stay through a run that fails or is cancelled; a run that succeeds
// replaces them, event files beyond its own last event included, and leaves the user's files.
TEST(CusumRun, TheEarlierResultsStayUntilARunSucceeds) {
    const Fixture f("rerun");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    auto request = f.request(sim, RecordingKind::Binary);
    const auto settings = f.settings(RecordingKind::Binary);
    ASSERT_TRUE(run_cusum(settings, request).ok());
    const fs::path out = request.output_folder;
    std::ofstream(out / "events" / "event_99999.csv") << "stale\n";
    std::ofstream(out / "events" / "mine.txt") << "mine\n";
    std::ofstream(out / "notes.txt") << "mine\n";
    const std::string events = read(out / "events.csv"), summary = read(out / "summary.txt");
    const auto unchanged = [&] {
        EXPECT_EQ(read(out / "events.csv"), events);
        EXPECT_EQ(read(out / "summary.txt"), summary);
        EXPECT_TRUE(fs::exists(out / "events" / "event_99999.csv"));
        EXPECT_TRUE(check_analysis_complete(out));
        EXPECT_FALSE(has_working_folder(out));
    };

    auto failing = request;
    failing.decoder->header_bytes = 1 << 30;
    const auto failed = run_cusum(settings, failing);
    EXPECT_EQ(failed.outcome, CusumRunOutcome::LibraryFailed);
    EXPECT_NE(failed.reason.find("shorter than its header"), std::string::npos) << failed.reason;
    unchanged();

    Feedback cancel_after_setup;
    cancel_after_setup.set_status_listener([&](const std::string& text) {
        if (text == CUSUM_RUN_STEPS[1]) cancel_after_setup.cancel();
    });
    EXPECT_EQ(run_cusum(settings, request, {}, &cancel_after_setup).outcome,
              CusumRunOutcome::Cancelled);
    unchanged();

    ASSERT_TRUE(run_cusum(settings, request).ok());
    EXPECT_FALSE(fs::exists(out / "events" / "event_99999.csv"));
    EXPECT_TRUE(fs::exists(out / "events" / "event_00000.csv"));
    EXPECT_EQ(read(out / "events" / "mine.txt"), "mine\n");
    EXPECT_EQ(read(out / "notes.txt"), "mine\n");
    EXPECT_EQ(read(out / "events.csv"), events);  // the same recording and settings
    EXPECT_TRUE(check_analysis_complete(out));
    EXPECT_FALSE(has_working_folder(out));
}

// Two runs into one folder never mix: while one holds the folder, the next is refused before it
// writes anything.
TEST(CusumRun, ARunIntoAFolderInUseIsRefused) {
    const Fixture f("locked");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    const auto request = f.request(sim, RecordingKind::Binary);
    fs::create_directories(request.output_folder);
    auto held = FolderLock::acquire(request.output_folder);
    ASSERT_TRUE(held) << held.error();
    const auto refused = run_cusum(f.settings(RecordingKind::Binary), request);
    EXPECT_EQ(refused.outcome, CusumRunOutcome::Refused);
    EXPECT_EQ(refused.title, FOLDER_IN_USE_TITLE);
    EXPECT_EQ(refused.reason, folder_in_use_text(request.output_folder));
    EXPECT_FALSE(fs::exists(request.output_folder / "events.csv"));
    EXPECT_FALSE(has_working_folder(request.output_folder));
}

// Links left in the analysis folder under the names of the run's files are replaced; the files
// they point to, outside the folder, stay as they were.
TEST(CusumRun, LinksInTheFolderAreReplacedNeverWrittenThrough) {
    const Fixture f("links");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    const auto request = f.request(sim, RecordingKind::Binary);
    const fs::path out = request.output_folder;
    fs::create_directories(out / "events");
    const std::vector<std::string> names = {"events.csv",
                                            "rate.csv",
                                            "baseline.csv",
                                            "summary.txt",
                                            "summary.txt.partial",
                                            "detection_log.txt",
                                            "detection_progress.txt",
                                            "events/event_00000.csv"};
    for (std::size_t k = 0; k < names.size(); ++k) {
        const fs::path victim = f.root / ("victim" + std::to_string(k));
        std::ofstream(victim) << "keep\n";
        fs::create_symlink(victim, out / names[k]);
    }
    ASSERT_TRUE(run_cusum(f.settings(RecordingKind::Binary), request).ok());
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(read(f.root / ("victim" + std::to_string(k))), "keep\n") << names[k];
    for (const char* name : {"events.csv", "summary.txt", "events/event_00000.csv"}) {
        EXPECT_FALSE(fs::is_symlink(out / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    }
}

// With A/L -> B/sub, the recording A/L/../rec and the folder A/L/../an are B's: the run
// analyses and writes exactly what the paths name, not A's files of the same names.
TEST(CusumRun, PathsThroughALinkMeanWhatTheSystemOpens) {
    const Fixture f("linkpaths");
    const auto [a, b] = testing::make_linked_folders(f.root);
    const auto in_a = f.simulate(SimulatedFormat::Int16, a, 0.2);
    const auto in_b = f.simulate(SimulatedFormat::Int16, b, 0.3);
    ASSERT_EQ(in_a.files.front().filename(), in_b.files.front().filename());
    auto request = f.request(in_b, RecordingKind::Binary);
    request.files.clear();
    for (const auto& file : in_b.files) request.files.push_back(a / "L" / ".." / file.filename());
    request.output_folder = a / "L" / ".." / "an";
    const auto result = run_cusum(f.settings(RecordingKind::Binary), request);
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.analysis_folder, fs::canonical(b) / "an");
    EXPECT_TRUE(fs::is_regular_file(b / "an" / "summary.txt"));
    EXPECT_FALSE(fs::exists(a / "an"));
    EXPECT_EQ(read_detection_progress(b / "an")->total, 75000);  // B's 0.3 s, not A's 0.2 s
    EXPECT_NE(read(b / "an" / "detection_log.txt")
                  .find("input: " + (fs::canonical(b) / in_b.files.front().filename()).string()),
              std::string::npos);
}

// A run keeps the earlier event files to overwrite them in place and afterwards removes only
// those beyond its last event; the pack always goes first.
TEST(CusumRun, EarlierEventFilesStayForTheRunAndThoseBeyondItsEventsGoAfter) {
    const Fixture f("stale_kept");
    const fs::path out = f.root / "out";
    fs::create_directories(out / "events");
    for (const char* name :
         {"events/event_00000.csv", "events/event_00004.csv", "events/event_00005.csv",
          "events/event_00000012.csv", "events/event_1234567890123456789012.csv",
          "events/traces.pack", "events/event_x.csv", "summary.txt"})
        std::ofstream(out / name) << "old\n";
    EXPECT_FALSE(remove_analysis_outputs(out, true).has_value());
    EXPECT_FALSE(fs::exists(out / "summary.txt"));
    EXPECT_FALSE(fs::exists(out / "events" / "traces.pack"));
    EXPECT_TRUE(fs::exists(out / "events" / "event_00005.csv"));
    EXPECT_FALSE(remove_event_files_from(out, 5).has_value());
    const struct {
        const char* name;
        bool stays;
    } after[] = {{"event_00000.csv", true},
                 {"event_00004.csv", true},
                 {"event_00005.csv", false},
                 {"event_00000012.csv", false},
                 {"event_1234567890123456789012.csv", false},
                 {"event_x.csv", true}};
    for (const auto& a : after) EXPECT_EQ(fs::exists(out / "events" / a.name), a.stays) << a.name;
    EXPECT_FALSE(remove_event_files_from(out, 0).has_value());
    EXPECT_FALSE(fs::exists(out / "events" / "event_00000.csv"));
    EXPECT_TRUE(fs::exists(out / "events" / "event_x.csv"));
}

// The library call cannot be interrupted: the run commits before it, so a Cancel from then on
// is refused and the run's results arrive as if it had not been pressed.
TEST(CusumRun, CancelDuringTheLibraryCallIsRefused) {
    const Fixture f("committed");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    Feedback feedback;
    bool refused = false;
    feedback.set_status_listener([&](const std::string& text) {
        if (text == CUSUM_RUN_STEPS[2]) refused = feedback.is_committed() && !feedback.cancel();
    });
    const auto result = run_cusum(f.settings(RecordingKind::Binary),
                                  f.request(sim, RecordingKind::Binary), {}, &feedback);
    EXPECT_TRUE(refused);
    ASSERT_TRUE(result.ok()) << result.title << ": " << result.reason;
    EXPECT_FALSE(feedback.is_cancelled());
}

TEST(CusumRun, LibraryProgressIsReportedFromItsFile) {
    const Fixture f("progress");
    const auto sim = f.simulate(SimulatedFormat::Int16);
    auto request = f.request(sim, RecordingKind::Binary);
    std::int64_t last_done = -1, last_total = -1;
    std::mutex mutex;
    Feedback feedback;
    feedback.set_progress_listener([&](std::uint64_t samples_done, std::uint64_t samples_total) {
        const auto done = static_cast<std::int64_t>(samples_done);
        const auto total = static_cast<std::int64_t>(samples_total);
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LE(done, total);
        EXPECT_GE(done, last_done);  // never backwards within a run
        last_done = done;
        last_total = total;
    });
    const auto result = run_cusum(f.settings(RecordingKind::Binary), request, {}, &feedback);
    ASSERT_TRUE(result.ok()) << result.reason;
    const auto progress = read_detection_progress(result.analysis_folder);
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->total, 75000);  // 0.3 s at 250 kHz over the two files
    EXPECT_EQ(progress->done, progress->total);
    // A run this short may end before the first poll; a report, when made, is of this range.
    if (last_total >= 0) {
        EXPECT_EQ(last_total, progress->total);
    }

    // Torn or foreign texts are no progress.
    const fs::path folder = f.root / "p";
    fs::create_directories(folder);
    for (const char* text : {"samples_done=5\n", "samples_done=9\nsamples_total=5\n",
                             "samples_done=x\nsamples_total=5\n", ""}) {
        std::ofstream(folder / "detection_progress.txt", std::ios::trunc) << text;
        EXPECT_FALSE(read_detection_progress(folder).has_value()) << text;
    }
}

// The recording's filter given beside the settings (the command line's --recording-filter)
// reaches the library once and the run's provenance records it, so the viewer can draw the fit.
TEST(CusumRun, RecordingFilterGivenBesideTheSettingsIsRecorded) {
    const Fixture f("recording");
    const auto sim = f.simulate(SimulatedFormat::Float64);
    auto request = f.request(sim, RecordingKind::Binary);
    request.recording_filter_hz = 50000.0;
    request.recording_filter_poles = 6;
    const auto result = run_cusum(f.settings(RecordingKind::Binary), request, {});
    ASSERT_TRUE(result.ok()) << result.title << ": " << result.reason;
    const std::string provenance = read(result.analysis_folder / "provenance.json");
    EXPECT_NE(provenance.find("recording_filter_hz=50000.0\\nrecording_filter_poles=6"),
              std::string::npos)
        << provenance;
    // The settings kept for the next run say the same.
    const std::string kept = read(f.runtime / "configs" / "config.txt");
    EXPECT_NE(kept.find("recording_filter_hz=50000.0"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("recording_filter_hz"), kept.rfind("recording_filter_hz"));
}

}  // namespace
}  // namespace tessaline
