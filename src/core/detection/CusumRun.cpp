#include "core/detection/CusumRun.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/detection/DLLWrapper.h"
#include "core/raw/ChimeraSettings.h"

namespace fs = std::filesystem;

namespace tessaline {

namespace {

constexpr int STEPS = 3;

// A fresh private folder, removed with everything in it when the run ends.
class RunFolder {
  public:
    static Result<RunFolder> make() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::string pattern = ((ec ? fs::path("/tmp") : base) / "tessaline-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return Result<RunFolder>::failure("cannot make a working folder for the run in " +
                                              fs::path(pattern).parent_path().string());
        }
        RunFolder folder;
        folder.path_ = pattern;
        return folder;
    }
    RunFolder(RunFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    RunFolder& operator=(RunFolder&&) = delete;
    ~RunFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    RunFolder() = default;
    fs::path path_;
};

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
    if (!fs::exists(mat, ec)) {
        if (fs::exists(chimera_settings_path(log), ec)) return log.generic_string();
        return Result<std::string>::failure("File missing or renamed: " + mat.string());
    }
    auto settings = ChimeraSettings::read(mat);
    if (!settings) return Result<std::string>::failure(settings.error());
    const fs::path dir = run / "inputs" / std::to_string(k);
    fs::create_directories(dir, ec);
    const fs::path link = dir / log.filename();
    fs::create_symlink(log, link, ec);
    if (!ec) {
        if (auto s = settings->write_settings_file(chimera_settings_path(link)); !s) {
            return Result<std::string>::failure(s.message());
        }
        return link.generic_string();
    }
    // No links here: fall back to a settings file beside the recording, never over one.
    const fs::path beside = chimera_settings_path(log);
    if (!fs::exists(beside, ec)) {
        if (auto s = settings->write_settings_file(beside); !s)
            return Result<std::string>::failure(s.message());
    }
    return log.generic_string();
}

// Follows the library's progress file on a thread of its own while the library runs.
class ProgressPoller {
  public:
    ProgressPoller(fs::path folder, std::function<void(std::int64_t, std::int64_t)> report)
        : folder_(std::move(folder)), report_(std::move(report)) {
        if (report_) thread_ = std::thread([this] { poll(); });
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
            if (const auto p = read_detection_progress(folder_)) report_(p->done, p->total);
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
        }
        lock.unlock();
        // Where the library got to, also when it finished between two polls.
        if (const auto p = read_detection_progress(folder_)) report_(p->done, p->total);
    }

    fs::path folder_;
    std::function<void(std::int64_t, std::int64_t)> report_;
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

bool is_event_file_name(const std::string& name) {
    constexpr std::string_view prefix = "event_", suffix = ".csv";
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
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
        const auto value = parse_int64(std::string_view(line).substr(eq + 1));
        if (!value) continue;
        const std::string key = line.substr(0, eq);
        if (key == "samples_done") done = *value;
        if (key == "samples_total") total = *value;
    }
    if (!done || !total || *total < 0 || *done < 0 || *done > *total) return std::nullopt;
    return DetectionProgress{*done, *total};
}

std::optional<SettingsMessage> remove_analysis_outputs(const fs::path& folder) {
    std::vector<fs::path> doomed;
    for (const char* name :
         {"events.csv", "rate.csv", "baseline.csv", "summary.txt", "detection_log.txt",
          "detection_progress.txt", "detection_progress.txt.tmp"})
        doomed.push_back(folder / name);
    std::error_code ec;
    if (fs::is_directory(folder / "events", ec)) {
        for (fs::directory_iterator it(folder / "events", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (is_event_file_name(it->path().filename().string())) doomed.push_back(it->path());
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

std::string run_done_status(int code) {
    return "CUSUM Analysis Done with status " + std::to_string(code);
}

std::optional<SettingsMessage> make_analysis_folder(const fs::path& folder) {
    const fs::path events = folder / "events";
    std::error_code ec;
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

CusumRunResult run_cusum(const DetectionSettings& settings, const CusumRunRequest& request,
                         const CusumRunCallbacks& callbacks) {
    CusumRunResult result;
    const auto finish = [&](CusumRunOutcome outcome, std::string title, std::string reason) {
        result.outcome = outcome;
        result.title = std::move(title);
        result.reason = std::move(reason);
        return result;
    };
    const auto step = [&](int k, const char* what) {
        if (callbacks.progress) callbacks.progress(k, STEPS, what);
    };
    const auto cancelled = [&] { return callbacks.cancelled && callbacks.cancelled(); };
    const auto status = [&](const std::string& text) {
        if (callbacks.status) callbacks.status(text);
    };

    step(0, "Checking the settings");
    std::error_code ec;
    const fs::path runtime = fs::absolute(request.runtime_dir, ec).lexically_normal();
    const fs::path folder = fs::absolute(request.output_folder, ec).lexically_normal();
    result.analysis_folder = folder;
    const double fs_hz = request.sampling_rate_hz;

    if (request.output_folder.empty()) {
        return finish(CusumRunOutcome::Refused, INVALID_SETTING_TITLE,
                      "No output folder was given");
    }
    const std::string folder_text = without_trailing_slash(folder.generic_string());
    if (auto why = line_unsafe_reason(folder_text, "The output folder path")) {
        return finish(CusumRunOutcome::Refused, INVALID_SETTING_TITLE, *why);
    }
    if (request.files.empty()) {
        return finish(CusumRunOutcome::Refused, INVALID_SETTING_TITLE,
                      "No recording files were given");
    }
    std::vector<fs::path> files;
    for (const auto& f : request.files) {
        const fs::path absolute = fs::absolute(f, ec).lexically_normal();
        if (auto why = line_unsafe_reason(absolute.generic_string(), "The recording path")) {
            return finish(CusumRunOutcome::Refused, INVALID_SETTING_TITLE, *why);
        }
        if (!fs::is_regular_file(absolute, ec)) {
            return finish(CusumRunOutcome::Refused, "Data file not found",
                          "File missing or renamed: " + f.string());
        }
        files.push_back(absolute);
    }

    DetectionSettings run_settings = settings;
    run_settings.set_everywhere("Output Folder", folder_text);
    if (const auto m = run_settings.check_filter_cutoffs(fs_hz)) {
        return finish(CusumRunOutcome::Refused, m->title, m->text);
    }
    if (request.viewer) {
        for (const auto& question :
             run_settings.filter_questions(request.viewer->cutoff, request.viewer->order)) {
            if (callbacks.confirm && !callbacks.confirm("Filter Warning", question)) {
                return finish(CusumRunOutcome::Declined, "Filter Warning", question);
            }
        }
    }
    if (const auto m = run_settings.check_chunk_size())
        return finish(CusumRunOutcome::Refused, m->title, m->text);
    if (const auto m = run_settings.check_ranges(fs_hz))
        return finish(CusumRunOutcome::Refused, m->title, m->text);

    const fs::path decoder_path = runtime / DEFAULT_DECODER_PATH;
    std::optional<DecoderSettings> decoder;
    if (request.kind != RecordingKind::Chimera) {
        if (request.decoder) {
            decoder = request.decoder;
        } else {
            auto read = read_last_used(decoder_path);
            if (!read)
                return finish(CusumRunOutcome::Refused, "Decoder Settings Error", read.error());
            decoder = read.take();
        }
        if (auto checked = check_layout(*decoder); !checked) {
            return finish(CusumRunOutcome::Refused, "Decoder Settings Error", checked.message());
        }
    }
    if (cancelled())
        return finish(CusumRunOutcome::Cancelled, "", "cancelled before anything was written");

    step(1, "Writing the settings files");
    if (const auto m = make_analysis_folder(folder))
        return finish(CusumRunOutcome::SetupFailed, m->title, m->text);
    // From here on a failure must never leave an old summary.txt that makes the folder look done,
    // an old log whose reason would be taken for this run's, nor event files beyond this run's
    // last event that would be read as its own.
    if (const auto m = remove_analysis_outputs(folder))
        return finish(CusumRunOutcome::SetupFailed, m->title, m->text);
    // Failures from here on are also told in the analysis folder's log, as the library's are.
    const auto failed = [&](CusumRunOutcome outcome, std::string title, std::string reason) {
        std::ofstream(folder / "detection_log.txt", std::ios::binary | std::ios::app)
            << "error: " << reason << "\n";
        return finish(outcome, std::move(title), std::move(reason));
    };
    auto run_folder = RunFolder::make();
    if (!run_folder)
        return failed(CusumRunOutcome::SetupFailed, "File System Error", run_folder.error());
    const fs::path run = run_folder->path();

    std::vector<std::string> inputs;
    std::vector<std::string> recorded;
    for (std::size_t k = 0; k < files.size(); ++k) {
        recorded.push_back(files[k].generic_string());
        if (request.kind == RecordingKind::Chimera) {
            auto input = chimera_input(run, k, files[k]);
            if (!input)
                return failed(CusumRunOutcome::SetupFailed, "Data file not found", input.error());
            inputs.push_back(input.take());
        } else {
            inputs.push_back(files[k].generic_string());
        }
    }
    if (auto s = run_settings.write_config_files_in(run, fs_hz, inputs); !s) {
        return failed(CusumRunOutcome::SetupFailed, "File System Error", s.message());
    }
    if (request.recording_filter_hz > 0.0) {
        // The run folder is private to this run: appending before the library starts is safe.
        std::ofstream config(run / "configs" / "config.txt", std::ios::app | std::ios::binary);
        config << "[Recording]\nrecording_filter_hz="
               << format_double(request.recording_filter_hz, true)
               << "\nrecording_filter_poles=" << request.recording_filter_poles << '\n';
        if (!config.flush())
            return failed(CusumRunOutcome::SetupFailed, "File System Error",
                          "The recording's filter could not be added to the run's settings");
    }
    if (decoder) {
        IniFile layout;
        put_decoder_section(layout, std::string(LAST_USED_SECTION), *decoder);
        if (auto s = layout.write_file(run / DEFAULT_DECODER_PATH); !s) {
            return failed(CusumRunOutcome::SetupFailed, "File System Error", s.message());
        }
    }
    // The record of this run in the runtime folder; a read-only installation still runs.
    if (auto s = run_settings.write_config_files(fs_hz, recorded); !s) {
        status("The settings of this run could not be kept for the next one: " + s.message());
    }
    if (request.decoder) {
        if (auto s = save_last_used(decoder_path, *request.decoder); !s) {
            status("The decoder layout could not be kept as \"Last Used\": " + s.message());
        }
    }
    if (cancelled())
        return finish(CusumRunOutcome::Cancelled, "", "cancelled before the library was called");

    step(2, "Running the detection library");
    status(RUN_STARTED_STATUS);
    const fs::path library_path = request.library_path.empty()
                                      ? runtime / DETECTION_LIBRARY_PATH
                                      : fs::absolute(request.library_path, ec);
    auto library = DLLWrapper::load(library_path);
    if (!library)
        return failed(CusumRunOutcome::LibraryUnavailable, "Detection Library Error",
                      library.error());
    Result<int> code = Result<int>::failure("not run");
    {
        const ProgressPoller poller(folder, callbacks.library_progress);
        code = library->run_in_directory(run);
    }
    if (!code) return failed(CusumRunOutcome::SetupFailed, "File System Error", code.error());
    result.code = *code;
    status(run_done_status(*code));
    step(STEPS, "Done");
    if (*code == 0) return finish(CusumRunOutcome::Success, "", "");
    const auto message = library_result_message(*code, "");
    return finish(CusumRunOutcome::LibraryFailed, message ? message->title : "",
                  library_reason(folder).value_or(library_result_meaning(*code)));
}

}  // namespace tessaline
