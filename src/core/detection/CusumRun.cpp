#include "core/detection/CusumRun.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/common/OutputFolder.h"
#include "core/common/RuntimePaths.h"
#include "core/common/TracePack.h"
#include "core/detection/AnalysisSummary.h"
#include "core/detection/DLLWrapper.h"
#include "core/detection/Provenance.h"
#include "core/raw/ChimeraSettings.h"

namespace fs = std::filesystem;

namespace tessaline {

namespace {

// The library's working directory: a fresh private folder in the system's temporary folder.
Result<TemporaryFolder> make_run_folder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    return TemporaryFolder::make(ec ? fs::path("/tmp") : base, "tessaline-run-");
}

// The folder the library writes into: new inside the analysis folder (same file system, so its
// outputs are renamed into place). Made under the folder's lock, so any other working folder
// there is left by a run that died: it goes.
Result<TemporaryFolder> make_work_folder(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(WORK_FOLDER_PREFIX, 0) == 0) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    return TemporaryFolder::make(folder, WORK_FOLDER_PREFIX);
}

Status move_file(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return Status::failure("cannot move " + from.string() + " to " + to.string() + ": " +
                               std::strerror(errno));
    return Status::success();
}

// Normalizing a path keeps a trailing slash, so "/data/run/" arrives here with it and leaves as
// "/data/run". The size test keeps the root "/" from becoming empty.
std::string without_trailing_slash(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The last "error: " line the library wrote to the analysis folder's log.
std::optional<std::string> library_reason(const fs::path& folder) {
    std::ifstream in(folder / "detection_log.txt", std::ios::binary);
    std::optional<std::string> reason;
    std::string line;
    while (std::getline(in, line)) {
        // Each match overwrites the one before, so the last error wins; 7 is the length of "error:
        // ". The log has to be cleared before the run, or an earlier run's error could be
        // returned.
        if (line.rfind("error: ", 0) == 0) reason = line.substr(7);
    }
    return reason;
}

// The path the library is given for Chimera file k: a link to the recording inside the run
// folder with the acquisition settings from its MAT-file beside it, so nothing is ever written
// next to the recording. Without a MAT-file the recording's own .settings file is used as is.
Result<std::string> chimera_input(const fs::path& run, std::size_t k, const fs::path& log) {
    const fs::path mat = chimera_mat_path(log);
    std::error_code ec;
    // The MAT-file comes first: the recording's own settings file is used directly just when there
    // is no MAT-file, and with neither the run cannot start.
    if (!fs::exists(mat, ec)) {
        if (fs::exists(chimera_settings_path(log), ec)) return log.generic_string();
        return Result<std::string>::failure("File missing or renamed: " + mat.string());
    }
    auto settings = ChimeraSettings::read(mat);
    if (!settings) return Result<std::string>::failure(settings.error());
    // A folder per file index keeps two recordings of the same name from different folders apart,
    // along with the settings files written beside their links.
    const fs::path dir = run / "inputs" / std::to_string(k);
    fs::create_directories(dir, ec);
    const fs::path link = dir / log.filename();
    // The link target must be absolute, as run_cusum makes it, because a relative one would be
    // resolved from the link's own folder. A failure to create the folder above shows up here too,
    // since the link then cannot be made.
    fs::create_symlink(log, link, ec);
    if (!ec) {
        if (auto s = settings->write_settings_file(chimera_settings_path(link)); !s) {
            return Result<std::string>::failure(s.message());
        }
        return link.generic_string();
    }
    // No links here: fall back to a settings file beside the recording, never over one.
    const fs::path beside = chimera_settings_path(log);
    // A settings file already there is used as it stands, even though the MAT-file has just been
    // read.
    if (!fs::exists(beside, ec)) {
        if (auto s = settings->write_settings_file(beside); !s)
            return Result<std::string>::failure(s.message());
    }
    return log.generic_string();
}

// Follows the library's progress file on a thread of its own while the library runs.
class ProgressPoller {
  public:
    ProgressPoller(fs::path folder, Feedback* feedback)
        : folder_(std::move(folder)), feedback_(feedback) {
        if (feedback_) thread_ = std::thread([this] { poll(); });
    }
    ~ProgressPoller() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    ProgressPoller(const ProgressPoller&) = delete;
    ProgressPoller& operator=(const ProgressPoller&) = delete;

  private:
    void poll() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            lock.unlock();
            report();
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
        }
        lock.unlock();
        // Where the library got to, also when it finished between two polls.
        report();
    }

    void report() {
        if (const auto p = read_detection_progress(folder_))
            feedback_->set_progress(static_cast<std::uint64_t>(p->done),
                                    static_cast<std::uint64_t>(p->total));
    }

    fs::path folder_;
    Feedback* feedback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

std::string file_system_delete_error(const fs::path& path) {
    return "Failed to delete " + path.string() +
           ", verify that you have permission to do so and that the files are not currently in "
           "use";
}

// The id of "event_<digits>.csv", absent for any other name.
std::optional<std::int64_t> event_file_id(const std::string& name) {
    constexpr std::string_view prefix = "event_", suffix = ".csv";
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    const std::string_view digits =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // More digits than an id can have: a file of ours all the same, beyond any run's last event.
    if (digits.size() > 18) return std::numeric_limits<std::int64_t>::max();
    return parse_int64(digits);
}

// Deletes doomed and the entries of folder/events whose name take accepts.
std::optional<SettingsMessage> remove_files(std::vector<fs::path> doomed, const fs::path& folder,
                                            const std::function<bool(const std::string&)>& take) {
    std::error_code ec;
    if (fs::is_directory(folder / "events", ec)) {
        for (fs::directory_iterator it(folder / "events", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (take(it->path().filename().string())) doomed.push_back(it->path());
        }
        if (ec)
            return SettingsMessage{"File System Error",
                                   file_system_delete_error(folder / "events")};
    }
    for (const fs::path& path : doomed) {
        fs::remove(path, ec);
        if (fs::exists(fs::symlink_status(path, ec)))
            return SettingsMessage{"File System Error", file_system_delete_error(path)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<DetectionProgress> read_detection_progress(const fs::path& folder) {
    std::ifstream in(folder / std::string(DETECTION_PROGRESS_FILE), std::ios::binary);
    if (!in) return std::nullopt;
    std::optional<std::int64_t> done, total;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // A value that does not parse is skipped, not treated as an error, since the file may be
        // read while the library is writing it.
        const auto value = parse_int64(std::string_view(line).substr(eq + 1));
        if (!value) continue;
        const std::string key = line.substr(0, eq);
        if (key == "samples_done") done = *value;
        if (key == "samples_total") total = *value;
    }
    // Both numbers must be present with 0 <= done <= total, so a half-written file gives no
    // progress instead of a wrong one. 0 of 0 passes, so a caller working out a percentage has to
    // allow for a total of zero.
    if (!done || !total || *total < 0 || *done < 0 || *done > *total) return std::nullopt;
    return DetectionProgress{*done, *total};
}

std::optional<SettingsMessage> remove_analysis_outputs(const fs::path& folder,
                                                       bool keep_event_files) {
    std::vector<fs::path> doomed;
    for (const char* name :
         {"events.csv", "rate.csv", "baseline.csv", "summary.txt", "detection_log.txt",
          "provenance.json", "detection_progress.txt", "detection_progress.txt.tmp"})
        doomed.push_back(folder / name);
    return remove_files(std::move(doomed), folder, [&](const std::string& name) {
        return name == TRACE_PACK_FILE || (!keep_event_files && event_file_id(name));
    });
}

std::optional<SettingsMessage> remove_event_files_from(const fs::path& folder,
                                                       std::int64_t first_stale) {
    return remove_files({}, folder, [&](const std::string& name) {
        const auto id = event_file_id(name);
        return id && *id >= first_stale;
    });
}

Status replace_analysis_outputs(const fs::path& work, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(work / "summary.txt", ec))
        return Status::failure("the detection library reported success but wrote no summary.txt");
    // The old summary goes first and the new one comes last: a swap cut short never leaves a
    // folder that looks complete.
    if (const auto m = remove_analysis_outputs(folder)) return Status::failure(m->text);
    const fs::path events = folder / "events";
    const auto events_status = fs::symlink_status(events, ec);
    // A link in place of events/ is not followed: the run's files go into the folder itself.
    if (fs::is_symlink(events_status)) fs::remove(events, ec);
    if (fs::is_directory(work / "events", ec)) {
        if (fs::is_empty(events, ec)) fs::remove(events, ec);
        if (!fs::exists(fs::symlink_status(events, ec))) {
            if (auto s = move_file(work / "events", events); !s) return s;
        } else {
            // The user's own files in events/ stay; the run's files join them.
            for (fs::directory_iterator it(work / "events", ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (auto s = move_file(it->path(), events / it->path().filename()); !s) return s;
            }
            if (ec) return Status::failure("cannot read " + (work / "events").string());
        }
    }
    for (const char* name : {"events.csv", "rate.csv", "baseline.csv", "detection_log.txt",
                             "detection_progress.txt", "provenance.json"}) {
        if (!fs::exists(fs::symlink_status(work / name, ec))) continue;
        if (auto s = move_file(work / name, folder / name); !s) return s;
    }
    return move_file(work / "summary.txt", folder / "summary.txt");
}

std::string run_done_status(int code) {
    return "CUSUM Analysis Done with status " + std::to_string(code);
}

std::optional<SettingsMessage> make_analysis_folder(const fs::path& folder) {
    const fs::path events = folder / "events";
    std::error_code ec;
    // Creating events creates the analysis folder above it as well. Success is judged by the
    // directory test below, so a folder that already exists passes and a plain file of that name
    // fails.
    fs::create_directories(events, ec);
    if (!fs::is_directory(events, ec)) {
        return SettingsMessage{
            "File System Error",
            "Failed to create " + events.string() +
                ", verify that you have permission to do so and that the files are "
                "not currently in use"};
    }
    return std::nullopt;
}

// Gives the dialog title and text for codes 1 to 5, and nothing for 0 or an unknown code.
// run_cusum takes just the title from here and passes an empty address; its reason comes from the
// log or from library_result_meaning.
std::optional<SettingsMessage> library_result_message(int code, std::string_view support_address) {
    const std::string gap(33, ' ');
    const std::string contact = "If this problem persists, contact " + std::string(support_address);
    switch (code) {
        case 1:
            return SettingsMessage{
                "How did this happen?",
                "This error should be literally impossible, so if you are seeing it, "
                "congratulations!" +
                    gap + "Please contact " + std::string(support_address) +
                    ", and consider buying a lottery ticket"};
        case 2:
            return SettingsMessage{"Memory Error",
                                   "CUSUM was unable to allocate memory for a critical task. Close "
                                   "unnecessary programs and try again." +
                                       gap + contact};
        case 3:
            return SettingsMessage{"File Error",
                                   "CUSUM was unable to open a mission-critical file." + gap +
                                       "Verify that you do not have any outputs files open that "
                                       "would normally be overwritten," +
                                       gap +
                                       "and that none of the input files have been moved or "
                                       "renamed since this analysis "
                                       "configuration was created." +
                                       gap + contact};
        case 4:
            return SettingsMessage{
                "Data Error",
                "CUSUM was unable to read data that it expected to exist on disk." + gap +
                    "Verify that none of the input files have been moved or renamed since "
                    "this analysis configuration was created." +
                    gap + contact};
        case 5:
            return SettingsMessage{
                "String Error",
                "CUSUM was unable to write data to a required string." + gap +
                    "I'll be honest, I\\m really not sure why this would ever happen." + gap +
                    contact};
        default:
            return std::nullopt;
    }
}

// Answers for every code, 7 giving "unknown result code 7", so run_cusum has a reason even when
// the library logged none.
std::string library_result_meaning(int code) {
    switch (code) {
        case 0:
            return "success";
        case 1:
            return "invalid settings or an internal error of the detection library";
        case 2:
            return "memory could not be allocated";
        case 3:
            return "a file could not be opened (an output held open elsewhere, or an input moved "
                   "or renamed)";
        case 4:
            return "data expected on disk could not be read";
        case 5:
            return "an output could not be written";
        default:
            return "unknown result code " + std::to_string(code);
    }
}

namespace {

// What a run was asked for, checked and resolved before anything is written.
struct CheckedRun {
    fs::path runtime;  // empty: no record of the run is kept for the window
    fs::path folder;
    std::string folder_text;
    std::vector<fs::path> files;
    DetectionSettings run_settings;
    fs::path decoder_path;
    std::optional<DecoderSettings> decoder;
};

struct RunRefusal {
    CusumRunOutcome outcome;
    std::string title;
    std::string reason;
};

// The paths resolved once, as the system resolves them (every later step and the library use
// these), the settings checked against the recording, the filter questions asked and the
// decoder layout found.
std::variant<CheckedRun, RunRefusal> check_run(
    const DetectionSettings& settings, const CusumRunRequest& request,
    const std::function<bool(const std::string&, const std::string&)>& confirm) {
    CheckedRun c{fs::path(), fs::path(), std::string(), {}, settings, fs::path(), std::nullopt};
    std::error_code ec;
    // Resolved once, as the system resolves them; every step below and the library use these.
    // An empty runtime folder (the command line): no record of the run is kept for the window.
    c.runtime = request.runtime_dir.empty() ? fs::path() : resolve_path(request.runtime_dir);
    c.folder = resolve_path(request.output_folder);
    const double fs_hz = request.sampling_rate_hz;

    if (request.output_folder.empty()) {
        return RunRefusal{CusumRunOutcome::Refused, INVALID_SETTING_TITLE,
                          "No output folder was given"};
    }
    c.folder_text = without_trailing_slash(c.folder.generic_string());
    if (auto why = line_unsafe_reason(c.folder_text, "The output folder path")) {
        return RunRefusal{CusumRunOutcome::Refused, INVALID_SETTING_TITLE, *why};
    }
    if (request.files.empty()) {
        return RunRefusal{CusumRunOutcome::Refused, INVALID_SETTING_TITLE,
                          "No recording files were given"};
    }
    for (const auto& f : request.files) {
        const fs::path absolute = resolve_path(f);
        if (auto why = line_unsafe_reason(absolute.generic_string(), "The recording path")) {
            return RunRefusal{CusumRunOutcome::Refused, INVALID_SETTING_TITLE, *why};
        }
        if (!fs::is_regular_file(absolute, ec)) {
            return RunRefusal{CusumRunOutcome::Refused, "Data file not found",
                              "File missing or renamed: " + f.string()};
        }
        c.files.push_back(absolute);
    }

    c.run_settings.set_everywhere("Output Folder", c.folder_text);
    if (request.recording_filter_hz > 0.0) {
        // Given beside the settings (the command line): it governs, and the settings record it.
        using Section = DetectionSettings;
        c.run_settings.set_or_add(Section::FITTING_SECTION, "Recording Filter Cutoff Frequency",
                                  request.recording_filter_hz);
        c.run_settings.set_or_add(Section::FITTING_SECTION, "Recording Filter Order",
                                  static_cast<std::int64_t>(request.recording_filter_poles));
    }
    if (const auto m = c.run_settings.check_filter_cutoffs(fs_hz)) {
        return RunRefusal{CusumRunOutcome::Refused, m->title, m->text};
    }
    if (request.viewer) {
        for (const auto& question :
             c.run_settings.filter_questions(request.viewer->cutoff, request.viewer->order)) {
            if (confirm && !confirm("Filter Warning", question)) {
                return RunRefusal{CusumRunOutcome::Declined, "Filter Warning", question};
            }
        }
    }
    if (const auto m = c.run_settings.check_chunk_size())
        return RunRefusal{CusumRunOutcome::Refused, m->title, m->text};
    if (const auto m = c.run_settings.check_ranges(fs_hz))
        return RunRefusal{CusumRunOutcome::Refused, m->title, m->text};

    c.decoder_path = !request.decoder_file.empty() ? request.decoder_file
                     : c.runtime.empty()           ? fs::path()
                                                   : c.runtime / DEFAULT_DECODER_PATH;
    if (request.kind != RecordingKind::Chimera) {
        if (request.decoder) {
            c.decoder = request.decoder;
        } else if (c.decoder_path.empty()) {
            return RunRefusal{CusumRunOutcome::Refused, "Decoder Settings Error",
                              "No decoder layout was given for the binary recording"};
        } else {
            auto read = read_last_used(c.decoder_path);
            if (!read)
                return RunRefusal{CusumRunOutcome::Refused, "Decoder Settings Error", read.error()};
            c.decoder = read.take();
        }
        if (auto checked = check_layout(*c.decoder); !checked) {
            return RunRefusal{CusumRunOutcome::Refused, "Decoder Settings Error",
                              checked.message()};
        }
    }
    return c;
}

// The library's inputs in the run's private folder (settings, input list, decoder layout), and
// the record of the run that seeds the window's next "New Analysis".
std::optional<RunRefusal> write_run_inputs(const CheckedRun& c, const CusumRunRequest& request,
                                           const DetectionSettings& library_settings,
                                           const fs::path& run, double fs_hz,
                                           const std::function<void(const std::string&)>& status) {
    std::vector<std::string> inputs;
    std::vector<std::string> recorded;
    for (std::size_t k = 0; k < c.files.size(); ++k) {
        recorded.push_back(c.files[k].generic_string());
        if (request.kind == RecordingKind::Chimera) {
            auto input = chimera_input(run, k, c.files[k]);
            if (!input)
                return RunRefusal{CusumRunOutcome::SetupFailed, "Data file not found",
                                  input.error()};
            inputs.push_back(input.take());
        } else {
            inputs.push_back(c.files[k].generic_string());
        }
    }
    if (auto s = library_settings.write_config_files_in(run, fs_hz, inputs); !s) {
        return RunRefusal{CusumRunOutcome::SetupFailed, "File System Error", s.message()};
    }
    if (c.decoder) {
        IniFile layout;
        put_decoder_section(layout, std::string(LAST_USED_SECTION), *c.decoder);
        if (auto s = layout.write_file(run / DEFAULT_DECODER_PATH); !s) {
            return RunRefusal{CusumRunOutcome::SetupFailed, "File System Error", s.message()};
        }
    }
    // The record of this run for the next one; a read-only record folder still runs.
    if (!c.runtime.empty()) {
        if (auto s = c.run_settings.write_config_files_in(c.runtime, fs_hz, recorded); !s)
            status("The settings of this run could not be kept for the next one: " + s.message());
    }
    if (request.decoder && !c.decoder_path.empty()) {
        if (auto s = save_last_used(c.decoder_path, *request.decoder); !s) {
            status("The decoder layout could not be kept as \"Last Used\": " + s.message());
        }
    }
    return std::nullopt;
}

RunProvenance make_provenance(const CusumRunRequest& request, const CheckedRun& c,
                              std::chrono::system_clock::time_point started,
                              std::vector<ProvenanceFile> described_files, int code,
                              const fs::path& work) {
    RunProvenance provenance;
    provenance.invocation = request.invocation;
    provenance.started = started;
    provenance.finished = std::chrono::system_clock::now();
    provenance.library = described_files.back();
    described_files.pop_back();
    provenance.inputs = std::move(described_files);
    provenance.decoder = c.decoder;
    provenance.sampling_rate_hz = request.sampling_rate_hz;
    provenance.library_result = code;
    provenance.log_folder = work;
    return provenance;
}

}  // namespace

CusumRunResult run_cusum(const DetectionSettings& settings, const CusumRunRequest& request,
                         const CusumRunCallbacks& callbacks, Feedback* feedback) {
    CusumRunResult result;
    const auto finish = [&](CusumRunOutcome outcome, std::string title, std::string reason) {
        result.outcome = outcome;
        result.title = std::move(title);
        result.reason = std::move(reason);
        return result;
    };
    const auto step = [&](std::size_t k) {
        if (feedback) feedback->set_status(std::string(CUSUM_RUN_STEPS[k]));
    };
    const auto cancelled = [&] { return feedback && feedback->is_cancelled(); };
    const auto status = [&](const std::string& text) {
        if (callbacks.status) callbacks.status(text);
    };

    step(0);
    const auto started = std::chrono::system_clock::now();
    auto checked = check_run(settings, request, callbacks.confirm);
    if (auto* refused = std::get_if<RunRefusal>(&checked)) {
        result.analysis_folder = resolve_path(request.output_folder);
        return finish(refused->outcome, refused->title, refused->reason);
    }
    const CheckedRun& c = std::get<CheckedRun>(checked);
    const fs::path& folder = c.folder;
    const std::vector<fs::path>& files = c.files;
    const DetectionSettings& run_settings = c.run_settings;
    result.analysis_folder = folder;
    const double fs_hz = request.sampling_rate_hz;
    std::error_code ec;
    if (cancelled())
        return finish(CusumRunOutcome::Cancelled, "", "cancelled before anything was written");

    step(1);
    if (const auto m = make_analysis_folder(folder))
        return finish(CusumRunOutcome::SetupFailed, m->title, m->text);
    // One writer per folder for the whole run.
    auto lock = FolderLock::acquire(folder);
    if (!lock) return finish(CusumRunOutcome::Refused, FOLDER_IN_USE_TITLE, lock.error());
    // The library writes into a fresh working folder inside the analysis folder; the earlier
    // results stay untouched until this run has succeeded and its outputs replace them.
    auto work_folder = make_work_folder(folder);
    if (!work_folder)
        return finish(CusumRunOutcome::SetupFailed, "File System Error", work_folder.error());
    const fs::path work = work_folder->path();
    const std::string work_text = without_trailing_slash(work.generic_string());
    if (auto why = line_unsafe_reason(work_text, "The output folder path")) {
        return finish(CusumRunOutcome::Refused, INVALID_SETTING_TITLE, *why);
    }
    DetectionSettings library_settings = run_settings;
    library_settings.set_everywhere("Output Folder", work_text);
    // A failure is told in the working folder's log, as the library's are. Earlier complete
    // results stay as they were; a folder without any is cleared of stale outputs and given this
    // run's log, so it says why it holds no results.
    const auto keep_failure_log = [&] {
        if (check_analysis_complete(folder)) return;
        if (remove_analysis_outputs(folder)) return;
        std::error_code rename_error;
        fs::rename(work / "detection_log.txt", folder / "detection_log.txt", rename_error);
    };
    const auto failed = [&](CusumRunOutcome outcome, std::string title, std::string reason) {
        std::ofstream(work / "detection_log.txt", std::ios::binary | std::ios::app)
            << "error: " << reason << "\n";
        keep_failure_log();
        return finish(outcome, std::move(title), std::move(reason));
    };
    auto run_folder = make_run_folder();
    if (!run_folder)
        return failed(CusumRunOutcome::SetupFailed, "File System Error", run_folder.error());
    const fs::path run = run_folder->path();

    if (auto refused = write_run_inputs(c, request, library_settings, run, fs_hz, status))
        return failed(refused->outcome, refused->title, refused->reason);
    // From here on the run goes to its end: a cancel either came before this or is refused.
    if (feedback && !feedback->commit())
        return finish(CusumRunOutcome::Cancelled, "", "cancelled before the library was called");

    step(2);
    status(RUN_STARTED_STATUS);
    const fs::path library_path = request.library_path.empty() ? runtime_paths().detection_library()
                                                               : resolve_path(request.library_path);
    auto library = DLLWrapper::load(library_path);
    if (!library)
        return failed(CusumRunOutcome::LibraryUnavailable, "Detection Library Error",
                      library.error());
    // The inputs' checksums are read meanwhile, on a thread of their own.
    auto described = std::async(std::launch::async, [&files, &library_path] {
        std::vector<ProvenanceFile> out;
        for (const auto& file : files) out.push_back(describe_file(file));
        out.push_back(describe_file(library_path));
        return out;
    });
    Result<int> code = Result<int>::failure("not run");
    {
        const ProgressPoller poller(work, feedback);
        code = library->run_in_directory(run);
    }
    std::vector<ProvenanceFile> described_files = described.get();
    if (!code) {
        return failed(CusumRunOutcome::SetupFailed, "File System Error", code.error());
    }
    result.code = *code;
    const RunProvenance provenance =
        make_provenance(request, c, started, std::move(described_files), *code, work);
    // Beside the run's other outputs, so it joins the folder with them and only on success.
    if (auto s = write_provenance(work, provenance_json(run_settings, provenance)); !s)
        status("provenance.json could not be written: " + s.message());
    status(run_done_status(*code));
    step(CUSUM_RUN_STEPS.size() - 1);
    if (*code != 0) {
        const auto message = library_result_message(*code, "");
        const std::string reason = library_reason(work).value_or(library_result_meaning(*code));
        keep_failure_log();
        return finish(CusumRunOutcome::LibraryFailed, message ? message->title : "", reason);
    }
    if (auto placed = replace_analysis_outputs(work, folder); !placed) {
        return failed(CusumRunOutcome::SetupFailed, "File System Error", placed.message());
    }
    return finish(CusumRunOutcome::Success, "", "");
}

}  // namespace tessaline
