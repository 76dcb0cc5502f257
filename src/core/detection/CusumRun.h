#pragma once
// One detection run as "Save and Run Analysis" and `tessaline-cli detect` make it: check the
// settings, make the analysis folder, write the library's files into a working folder of this
// run alone, call the library there, and report its result code with its reason. The fronts
// bring their own prompts, status line and progress display; nothing here talks to a user.
//
// The library reads configs/config.txt, configs/input.txt and, for binary recordings,
// configs/binary_decoder.ini relative to its working directory. Each run gets a fresh folder
// holding those files and the library runs with that folder as its working directory (on a
// thread of its own), so runs in different processes or threads never read each other's
// settings. The app also replaces configs/config.txt and configs/input.txt of its record folder
// (the user's state folder), as the record of the last run that seeds the next "New Analysis";
// the command line records nothing outside the run's own folders.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Feedback.h"
#include "core/common/Result.h"
#include "core/detection/DetectionSettings.h"
#include "core/raw/DecoderSettings.h"

namespace tessaline {

// The Raw Data tab's Cutoff and Filter Order texts, as typed.
struct ViewerFilter {
    std::string cutoff;
    std::string order;
};

struct CusumRunRequest {
    // Holds the configs/ where the run is recorded for the next one; empty: nothing recorded.
    std::filesystem::path runtime_dir;
    std::filesystem::path library_path;  // empty: the installation's lib/tessaline/libcusum.so
    // The decoder file whose "Last Used" is read when no decoder is given, and where a given one
    // is recorded; empty: runtime_dir / DEFAULT_DECODER_PATH (none without a runtime_dir).
    std::filesystem::path decoder_file;
    RecordingKind kind = RecordingKind::Binary;
    std::vector<std::filesystem::path> files;  // the recording, in time order
    double sampling_rate_hz = 0.0;             // of the loaded recording
    // Binary and ABF2 layout. Given: recorded as "Last Used" in the decoder file (when there is
    // one) and handed to the library. Absent: "Last Used" of that file is read once, here.
    std::optional<DecoderSettings> decoder;
    // The analysis folder; it governs over the settings' Output Folder, which is set to it.
    std::filesystem::path output_folder;
    // Given (the app): the filter questions comparing the settings with the viewer are asked.
    std::optional<ViewerFilter> viewer;
    // The command line or the app's action, recorded in the folder's provenance.json.
    std::string invocation;
    // The recording's own Bessel low-pass (-3 dB, Hz; 0: not known), which the library's
    // short-event fit models; handed to the library beside the settings.
    double recording_filter_hz = 0.0;
    int recording_filter_poles = 4;
};

struct CusumRunCallbacks {
    std::function<void(const std::string& text)> status;  // status line texts
    // A yes/no question; false stops the run. Absent: every question is answered yes.
    std::function<bool(const std::string& title, const std::string& question)> confirm;
};

// The run's steps, the feedback's status texts in this order; the last says it is done.
inline constexpr std::array<std::string_view, 4> CUSUM_RUN_STEPS = {
    "Checking the settings", "Writing the settings files", "Running the detection library", "Done"};

enum class CusumRunOutcome {
    Success,             // the library returned 0: the analysis folder is complete
    Refused,             // a check failed; title and reason are the message; nothing written
    Declined,            // a question was answered no
    Cancelled,           // cancelled before the library was called
    SetupFailed,         // a folder or file could not be made; the library was not called
    LibraryUnavailable,  // the library could not be loaded or has no main
    LibraryFailed,       // the library returned a code other than 0
};

struct CusumRunResult {
    CusumRunOutcome outcome = CusumRunOutcome::SetupFailed;
    int code = -1;       // the library's result code; -1 when it was not called
    std::string title;   // message box title: the check's, or the result code's (1 to 5)
    std::string reason;  // why: the check's text, the setup failure, or the library's own reason
    std::filesystem::path analysis_folder;

    bool ok() const { return outcome == CusumRunOutcome::Success; }
};

// feedback: each step's text as its status; while the library runs, the samples done of the
// run's range as its progress file says, about every 100 ms, from a thread of its own and never
// after run_cusum returned. A cancel is noticed between steps; the library call itself cannot
// be interrupted, so the feedback is committed before it.
CusumRunResult run_cusum(const DetectionSettings& settings, const CusumRunRequest& request,
                         const CusumRunCallbacks& callbacks = {}, Feedback* feedback = nullptr);

// The library's progress file in the analysis folder (docs/detection.md): samples done and
// the range's total, absent while there is no complete file.
inline constexpr std::string_view DETECTION_PROGRESS_FILE = "detection_progress.txt";
struct DetectionProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
};
std::optional<DetectionProgress> read_detection_progress(const std::filesystem::path& folder);

// Removes what a detection run writes into an analysis folder, so that nothing of an earlier
// run can be taken for the next one's: events.csv, rate.csv, baseline.csv, summary.txt,
// detection_log.txt, provenance.json, the progress file (and its temporary), events/traces.pack
// and, unless
// keep_event_files, every events/event_<digits>.csv. Anything else in the folder is the user's
// and stays. The failure is the "File System Error" message naming the file that could not be
// deleted.
std::optional<SettingsMessage> remove_analysis_outputs(const std::filesystem::path& folder,
                                                       bool keep_event_files = false);

// Removes events/event_<digits>.csv whose id is first_stale or more: after a run that kept the
// earlier files to overwrite them in place, those beyond its last event. Same failure message.
std::optional<SettingsMessage> remove_event_files_from(const std::filesystem::path& folder,
                                                       std::int64_t first_stale);

// The library's outputs of a successful run, written into work (a folder inside the analysis
// folder), replace the earlier run's in folder: the earlier outputs go (remove_analysis_outputs),
// the new ones are renamed in, summary.txt last. The failure names the file.
Status replace_analysis_outputs(const std::filesystem::path& work,
                                const std::filesystem::path& folder);

// Working folders of runs in an analysis folder start with this name.
inline constexpr std::string_view WORK_FOLDER_PREFIX = ".tessaline-run-";
// The title of the refusal when another run or export holds the folder.
inline constexpr const char* FOLDER_IN_USE_TITLE = "Output Folder In Use";

// "New Analysis": creates folder/events with every missing parent; the failure is the
// "File System Error" message.
std::optional<SettingsMessage> make_analysis_folder(const std::filesystem::path& folder);

// The message box of result codes 1 to 5 with the support address in place; absent for others.
std::optional<SettingsMessage> library_result_message(int code, std::string_view support_address);
// One line saying what a result code means, for logs and the command line.
std::string library_result_meaning(int code);

// The status line texts of a run.
inline constexpr const char* RUN_STARTED_STATUS =
    "Attempting to run CUSUSM analysis. This may takes a few minutes";
std::string run_done_status(int code);  // "CUSUM Analysis Done with status {0}"

}  // namespace tessaline
