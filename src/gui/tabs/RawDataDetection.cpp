// RawDataTab: detection setup ("New Analysis", the settings panel's buttons, the viewer's filter
// copied into the settings) and the detection run.
#include <QGridLayout>
#include <QLineEdit>
#include <filesystem>
#include <stdexcept>

#include "core/common/Feedback.h"
#include "core/common/OutputFolder.h"
#include "core/common/RuntimePaths.h"
#include "core/common/TraceScope.h"
#include "core/detection/CusumRun.h"
#include "core/update/UpdateRelease.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/AnalysisContext.h"
#include "gui/tabs/DetectionPanel.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {

namespace {

constexpr const char* SEGMENTATION = DetectionSettings::SEGMENTATION_SECTION;
constexpr const char* FITTING = DetectionSettings::FITTING_SECTION;

// The folder a remembered analysis folder was made in: ".../output" minus "/output".
std::string parent_of_output(std::string folder) {
    // The slash belongs to the suffix, so only a whole folder name matches: "/data/run1/output/"
    // gives "/data/run1", while "/data/myoutput" stays. generate_config() adds "output" again, and
    // without the cut each new analysis would offer a folder one level deeper.
    constexpr std::string_view suffix = "/output";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The length is compared first, because the unsigned subtraction below would wrap around for a
    // shorter text.
    if (folder.size() >= suffix.size() &&
        folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0)
        folder.erase(folder.size() - suffix.size());
    return folder;
}

}  // namespace

// None without a recording; each loaded type other than "chimera" counts as binary.
RecordingKind RawDataTab::recording_kind() const {
    if (!data_loaded_) return RecordingKind::None;
    return *data_loaded_ == "chimera" ? RecordingKind::Chimera : RecordingKind::Binary;
}

std::string RawDataTab::support_address() const {
    Result<HelpLinks> links = read_help_links(runtime_paths().data_file(HELP_LINKS_FILE));
    return links ? links->support_address : HelpLinks{}.support_address;
}

void RawDataTab::build_detection_panel(const std::string& section) {
    DetectionPanel::Actions actions;
    actions.fit_baseline = [this] { set_threshold(); };
    actions.load_previous_config = [this] { get_config_path(); };
    actions.save_and_run = [this] { print_config(); };
    actions.field_left = [this](const std::string& name) { update_baseline_overlay(name); };
    actions.clear_status = [this] { context_.set_status_string(""); };
    // Every "New Analysis" builds a new frame in the same place.
    if (panel_ != nullptr) panel_->set_save_vars(false);
    delete panel_;
    panel_ = new DetectionPanel(settings_, std::move(actions), this);
    add_below_controls(panel_);
    panel_->layout_config_control_frame();
    const CusumConfig& config = settings_.cusum_config();
    std::string shown = section;
    if (shown.empty() && !config.empty()) shown = config.front().first;
    panel_->layout_dictionary(shown);
}

void RawDataTab::generate_config() {
    TESSALINE_TRACE("RawDataTab.generate_config");
    UserPrompts& prompts = context_.prompts();
    // The panel stops passing edits on while the new settings are built; a stop on the way
    // leaves it as it was.
    const bool passing = panel_ != nullptr && panel_->save_vars();
    if (panel_ != nullptr) panel_->set_save_vars(false);
    const auto stop = [&] {
        if (panel_ != nullptr) panel_->set_save_vars(passing);
    };

    if (!data_loaded_) {
        prompts.error("Analysis Setup Error", "You must first load a timeseries");
        return stop();
    }
    const std::optional<std::string> chosen =
        prompts.ask_directory("Choose a directory to store the output",
                              parent_of_output(context_.default_folder_for("analysis_folder")));
    if (!chosen || chosen->empty()) {
        context_.set_status_string("Please choose an output location to begin");
        return stop();
    }
    const std::filesystem::path folder = resolve_path(std::filesystem::path(*chosen) / "output");
    std::error_code ec;
    // The earlier results stay until the new run has succeeded: a run that fails or is
    // cancelled leaves them as they were.
    if (std::filesystem::exists(folder, ec) &&
        !prompts.confirm_overwrite(folder.string() + " Already exists, overwrite?")) {
        context_.set_status_string("Please select a different output directory and try again");
        return stop();
    }
    if (const auto failed = make_analysis_folder(folder)) {
        prompts.error(failed->title, failed->text);
        return stop();
    }
    analysis_folder_ = folder;

    Result<std::optional<SettingsMessage>> loaded =
        settings_.load_config(recording_kind(), samplerate_);
    if (!loaded) throw std::runtime_error(loaded.error());
    if (*loaded) {
        prompts.error((*loaded)->title, (*loaded)->text);
        return stop();
    }
    settings_.set_everywhere("Output Folder", folder.generic_string());

    // The setup went through: an earlier "choose another folder" note no longer holds.
    context_.set_status_string("");
    update_trace();
    if (timeseries_data_) set_threshold();
    build_detection_panel("");
}

// Loads a configuration from a file the user picks and rebuilds the panel from it. A cancelled
// dialog changes nothing, and a refused file leaves the present panel in place.
void RawDataTab::get_config_path() {
    TESSALINE_TRACE("RawDataTab.get_config_path");
    const std::optional<std::string> picked = context_.prompts().ask_open_file(
        "Please select a config file to load", context_.default_folder_for("config_folder"),
        "config files (*config*.txt)");
    if (!picked || picked->empty()) return;
    const std::filesystem::path path(*picked);
    // Remembered before the file is read, so the next dialog opens there even if this file is
    // refused.
    context_.update_folder_history("config_folder", path.parent_path().string());
    // Taken before the rebuild deletes the panel, so the user returns to the same section.
    const std::string section = panel_ != nullptr ? panel_->current_section() : "";
    Result<std::optional<SettingsMessage>> loaded =
        settings_.load_config(recording_kind(), samplerate_, true, path);
    if (!loaded) throw std::runtime_error(loaded.error());
    if (*loaded) {
        context_.prompts().error((*loaded)->title, (*loaded)->text);
        return;
    }
    build_detection_panel(section);
}

// Copies the viewer's filter into both the data filter and the event filter. Without a loaded
// configuration there is nothing to copy into.
void RawDataTab::update_cutoffs() {
    if (settings_.cusum_config().empty()) return;
    const std::string cutoff = cutoff_entry_->text().toStdString();
    const std::string order = order_entry_->text().toStdString();
    // In this order; the first text that does not convert ends the direct stores.
    const struct {
        const char* section;
        const char* name;
        const std::string& text;
    } stores[] = {{SEGMENTATION, "Data Filter Cutoff Frequency", cutoff},
                  {SEGMENTATION, "Data Filter Order", order},
                  {FITTING, "Event Filter Cutoff Frequency", cutoff},
                  {FITTING, "Event Filter Order", order}};
    for (const auto& store : stores) {
        const SettingDefinition* setting = find_setting_by_name(store.name);
        const auto value = DetectionSettings::convert(*setting, store.text);
        // With cutoff "100000" and order "abc", the data cutoff is stored and the loop ends at the
        // data order, so the event cutoff is not stored here. The panel fields below still receive
        // all the texts.
        if (!value || !settings_.get(store.section, store.name)) break;
        settings_.set(store.section, store.name, *value);
    }
    // The settings have been updated even when no panel exists yet; only the fields are skipped.
    if (panel_ == nullptr) return;
    panel_->set_var("Data Filter Cutoff Frequency", cutoff);
    panel_->set_var("Event Filter Cutoff Frequency", cutoff);
    panel_->set_var("Data Filter Order", order);
    panel_->set_var("Event Filter Order", order);
}

// The gate before a run: each check can refuse with a message, and a run starts only when all of
// them pass.
void RawDataTab::print_config() {
    TESSALINE_TRACE("RawDataTab.print_config");
    UserPrompts& prompts = context_.prompts();
    if (const auto refused = settings_.check_filter_cutoffs(samplerate_)) {
        prompts.error(refused->title, refused->text);
        return;
    }
    // An empty list of questions passes straight through. The first "no" ends the attempt, and the
    // remaining questions are not asked.
    for (const std::string& question : settings_.filter_questions(
             cutoff_entry_->text().toStdString(), order_entry_->text().toStdString())) {
        if (!prompts.ask_yes_no("Filter Warning", question)) return;
    }
    if (const auto refused = settings_.check_chunk_size()) {
        prompts.error(refused->title, refused->text);
        return;
    }
    // Counts and lengths the library cannot use are refused here rather than by the library.
    if (const auto refused = settings_.check_ranges(samplerate_)) {
        prompts.error(refused->title, refused->text);
        return;
    }
    run_cusum();
}

void RawDataTab::run_cusum() {
    TESSALINE_TRACE("RawDataTab.run_cusum");
    if (!analysis_folder_) {
        context_.prompts().error("Analysis Setup Error", "Choose Data > New Analysis first");
        return;
    }
    context_.set_status_string(RUN_STARTED_STATUS);
    CusumRunRequest request;
    request.runtime_dir = runtime_paths().state_dir();
    request.decoder_file = user_config_path(DEFAULT_DECODER_PATH);
    request.library_path = library_path_;
    request.kind = recording_kind();
    request.files = sorted_files_;
    request.sampling_rate_hz = samplerate_;
    request.output_folder = *analysis_folder_;
    request.invocation = "tessaline: Data > \"New Analysis\" > \"Save and Run Analysis\"";
    request.decoder = layout_;
    // The questions were asked above, on this thread.

    CusumRunResult result;
    context_.run_with_cancellable_progress(
        "Running the event detection on " + std::to_string(sorted_files_.size()) +
            (sorted_files_.size() == 1 ? " file" : " files") + " ...",
        // The run commits before the library call, which cannot be interrupted: Cancel goes grey.
        [&](Feedback& feedback) {
            result = tessaline::run_cusum(settings_, request, {}, &feedback);
        });

    switch (result.outcome) {
        case CusumRunOutcome::Success:
            context_.set_status_string(run_done_status(result.code));
            context_.load_analysis_folder(*analysis_folder_);
            return;
        case CusumRunOutcome::LibraryFailed:
            context_.set_status_string(run_done_status(result.code));
            if (const auto message = library_result_message(result.code, support_address()))
                context_.prompts().error(message->title, message->text);
            return;
        case CusumRunOutcome::LibraryUnavailable:
            // The status line keeps the text of the attempt.
            throw std::runtime_error(result.reason);
        case CusumRunOutcome::Declined:
        case CusumRunOutcome::Cancelled:
            context_.set_status_string("Analysis cancelled");
            return;
        case CusumRunOutcome::Refused:
        case CusumRunOutcome::SetupFailed:
            context_.set_status_string("Analysis not run: " + result.reason);
            context_.prompts().error(result.title, result.reason);
            return;
    }
}

}  // namespace tessaline
