#pragma once
// The shared analysis state as a tab sees it; App implements it.
//
// How a tab uses it. A tab is a TabWidget (TabWidget.h): it builds its own two frames, owns its
// controls, figures and state, and is given an AnalysisContext& at construction. Through it, and
// nothing else, it reaches what the program run shares:
//   - the event dataset: get_subset(active_dataset_name(), name) (and get_dataset) look a set up
//     and, when it is missing, show the user's warning and throw, so a handler simply stops;
//   - column choosers: column_names() (display names in order; column_name() before fetching);
//     the numbers behind a plot come from core (src/core/analysis/), never from widget code;
//   - which subsets to draw: get_valid_active_subsets() (plot flag on, non-empty, code-point
//     order); subset names for a chooser: subset_names(); a subset's plot flag:
//     get_subset_plot_state() and subset_plot_toggle();
//   - messages: set_status_string(), flash_status(), prompts() (every box and file dialog);
//   - the plot Ctrl+A acts on: set_current_plot();
//   - start folders: default_folder_for() and update_folder_history();
//   - long work: run_with_progress() (off the GUI thread, modal progress, window stays painted),
//     run_with_cancellable_progress() when the work can stop half-way.
// A tab never holds App, never reaches into another tab, and is told about changes by App
// (update_subset_choices() after subsets change, analysis_replaced() after each load). A new tab
// is one row in App::tab_table() (docs/architecture.md, "A tab").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCPAxisRect;

namespace tessaline {

class Table;

// The loaded analysis's tables and switches the trace overlays use; null tables before a load.
struct TraceOverlaySources {
    const Table* rate = nullptr;               // "rate.csv"
    const Table* baseline = nullptr;           // "baseline.csv"
    double threshold = 0.0, hysteresis = 0.0;  // from "summary.txt", in baseline stdevs
    bool events_flag = false, overlay_flag = false, baseline_flag = false;
};

struct ColumnNames;
class DBDataManager;
class DBEventDataset;
class DBEventSubset;
class Figure;
class Feedback;
class UserPrompts;

class AnalysisContext {
  public:
    virtual ~AnalysisContext() = default;

    // Messages.
    virtual UserPrompts& prompts() const = 0;
    virtual void set_status_string(const std::string& text) = 0;
    virtual void flash_status(int count) = 0;

    // The dataset registry and the active dataset ("eventsdb").
    virtual DBDataManager& registry() = 0;
    virtual const std::string& active_dataset_name() const = 0;
    virtual std::shared_ptr<DBEventDataset> get_dataset(const std::string& dataset_name) = 0;
    virtual std::shared_ptr<DBEventSubset> get_subset(const std::string& dataset_name,
                                                      const std::string& subset_name) = 0;
    // The active dataset's subsets in the order they were added.
    virtual std::vector<std::string> subset_names() = 0;

    // Plottable columns and display names of the loaded analysis.
    virtual const ColumnNames& column_names() const = 0;

    // Subset bookkeeping.
    virtual std::vector<std::string> get_active_subsets() = 0;
    virtual std::vector<std::string> get_valid_active_subsets() = 0;
    // Absent for a name without a flag.
    virtual std::optional<int> get_subset_plot_state(const std::string& dataset_name,
                                                     const std::string& subset_name) = 0;
    virtual void subset_plot_toggle(const std::string& dataset_name, const std::string& subset_name,
                                    bool state) = 0;
    virtual void modified_subset_callback(const std::string& subset_name,
                                          const std::string& filterstring) = 0;
    // "{0}: {1} events" for a subset chooser's choice.
    virtual void update_count(const std::string& subset_name) = 0;
    // An event was taken out of a subset by hand (Event Viewer): the subset's filter
    // descriptions gain description and manual_delete gains id, each unless already there.
    virtual void record_event_deletion(const std::string& subset_name,
                                       const std::string& description, std::int64_t id) = 0;

    // The plot the axis-limits dialog acts on.
    virtual void set_current_plot(Figure* figure, QCPAxisRect* axis) = 0;

    // Folder history: "binary_folder", "chimera_folder", "analysis_folder", "config_folder".
    virtual std::string default_folder_for(const std::string& key) const = 0;
    virtual void update_folder_history(const std::string& key, const std::string& value) = 0;

    // Runs work on a worker thread behind a modal progress dialog labelled label; the GUI event
    // loop keeps running (the window stays painted) and nothing else can be started. A failure
    // of work is rethrown here. work must not touch widgets.
    virtual void run_with_progress(const std::string& label, std::function<void()> work) = 0;
    // The same with a progress bar that follows the work's Feedback and a "Cancel"
    // button (gui/dialogs/ProgressRunner.h); false when the work was cancelled.
    virtual bool run_with_cancellable_progress(const std::string& label,
                                               std::function<void(Feedback&)> work) = 0;

    // A detection run finished: remembers folder as the analysis folder and loads it as the
    // current analysis (the analysis tabs open on the first load).
    virtual void load_analysis_folder(const std::filesystem::path& folder) = 0;
    // What the Raw Data trace draws over the samples once an analysis is loaded.
    virtual TraceOverlaySources trace_overlay_sources() const = 0;
};

}  // namespace tessaline
