// App: loading analysis folders, the subset bookkeeping and the operations it forwards to the
// Statistics tab.
#include <qcustomplot.h>

#include <QGroupBox>
#include <QTabWidget>
#include <algorithm>

#include "core/analysis/AnalysisFolder.h"
#include "core/analysis/ShortEventFitCurve.h"
#include "core/common/TraceScope.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "gui/app/App.h"
#include "gui/app/FlashableLabel.h"
#include "gui/app/FolderHistory.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/AxisLimitsDialog.h"
#include "gui/dialogs/ProgressRunner.h"
#include "gui/plotting/Figure.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/CaptureRateTab.h"
#include "gui/tabs/ClusteringTab.h"
#include "gui/tabs/EventViewerTab.h"
#include "gui/tabs/StatisticsTab.h"

namespace tessaline {

namespace {

// ['a', 'b'], as the status line and the log write a list of names.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string text = "[";
    // The separator goes in front of each name except the first: "a" and "b" give 'a' at i = 0,
    // then , 'b' at i = 1. An empty list comes out as [].
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", '" : "'") + names[i] + "'";
    return text + "]";
}

}  // namespace

void App::load_analysis(bool manual) {
    TESSALINE_TRACE("App.load_analysis");
    std::filesystem::path folder;
    if (!analysis_directory || manual) {
        const std::optional<std::string> chosen = prompts_.ask_directory(
            "Choose analysis directory", default_folder_for("analysis_folder"));
        if (!chosen || chosen->empty()) return;
        folder = *chosen;
    } else {
        folder = *analysis_directory;
    }

    // Notes about what was on view before go; this load's problems are said below.
    set_status_string("");
    AnalysisFolderContent content;
    run_with_progress("Loading analysis " + folder.string() + " ...", [&] {
        content = read_analysis_folder(folder, *data_manager, program_logger());
    });

    using Problem = AnalysisFolderContent::EventsProblem;
    switch (content.events_problem) {
        case Problem::Missing:
            prompts_.error("Analysis files missing", "events.csv not found in given directory");
            return;
        case Problem::Empty:
            prompts_.error("Empty Dataset", "events database is empty, load a non-trivial dataset");
            return;
        case Problem::Unreadable:
            throw std::runtime_error("events.csv: " + content.events.message());
        case Problem::None:
            break;
    }
    if (!content.rate) {
        prompts_.error("Analysis files missing", content.rate.error());
    }
    if (content.complete) {
        if (!content.dataset) throw std::runtime_error(content.dataset.error());
        initialize_database(content);
        initialize_dbfilter_module(currently_active_dataset_name);

    } else {
        set_status_string(content.complete.message());
    }
    update_folder_history("analysis_folder", folder.string());
    analysis_loaded = true;
    enable_analysis_tabs(true);

    if (content.baseline) {
        baseline_db = content.baseline.take();
    } else {
        overlay_flag = false;
        set_status_string(content.baseline.error());
    }
    if (!content.complete) {
        set_status_string(content.complete.message());
    } else {
        const SummaryValues& summary = content.summary;
        if (summary.threshold) threshold = *summary.threshold;
        if (summary.hysteresis) hysteresis = *summary.hysteresis;
        cutoff = summary.cutoff;
        poles = summary.poles;
        if (!summary.status)
            set_status_string("Entry missing or corrupted in summary.txt: " +
                              summary.status.message());
    }
    events_flag = baseline_flag = overlay_flag = true;
    // Columns left empty or cells that are not numbers change what every tab shows; said last,
    // after any note about the other files, so nothing above hides it.
    if (content.dataset && !(*content.dataset)->load_warnings().empty()) {
        std::string said;
        for (const std::string& warning : (*content.dataset)->load_warnings())
            said += (said.empty() ? "Event table: " : "; ") + warning;
        set_status_string(said);
    }
}

void App::initialize_database(AnalysisFolderContent& content) {
    TESSALINE_TRACE("App.initialize_database");
    events_folder = (content.folder / "events").string() + "/";
    currently_active_dataset_name = EVENTS_DATASET_NAME;
    register_events_dataset(*data_manager, currently_active_dataset_name, *content.dataset,
                            program_logger());
    ratedb.reset();
    if (content.rate) ratedb = content.rate.take();
    alias_columns();
    reset_subset_bookkeeping();
    intra_threshold = content.summary.intra_threshold;
    intra_hysteresis = content.summary.intra_hysteresis;
    manual_delete.clear();
    columns = plottable_columns(**content.dataset);

    if (!data_first_loaded) {
        data_first_loaded = true;
        for (const TabEntry& entry : tab_table())
            if (entry.first_load) entry.first_load(*this);
        set_frame_size();
    }
    // The viewer's sources follow every load; a rate table it dropped comes back here.
    event_viewer_tab->set_event_sources(events_folder, ratedb, intra_threshold, intra_hysteresis);
    event_viewer_tab->set_run_filters(analysis_filter_chain(content.folder));
    for (TabWidget* tab : tabs()) tab->analysis_replaced();
    update_subset_related_ui_elements();
}

void App::initialize_empty_database() {
    TESSALINE_TRACE("App.initialize_empty_database");
    events_folder.clear();
    currently_active_dataset_name = EVENTS_DATASET_NAME;
    Table no_events;
    no_events.add_column("id", ColumnType::Int64);
    std::shared_ptr<DBEventDataset> dataset;
    try {
        dataset = make_events_dataset(currently_active_dataset_name, std::move(no_events));
    } catch (const std::exception& e) {
        // Without the schema files no analysis can be loaded; the window still opens.
        log_at(program_logger(), LogLevel::Error,
               std::string("App > initialize_empty_database: ") + e.what());
        prompts_.error("Event Schema",
                       std::string("The event schema could not be read: ") + e.what());
        reset_subset_bookkeeping();
        return;
    }
    ratedb.reset();
    alias_columns();
    if (auto full = dataset->make_subset_via_sql(FULL_DATASET_NAME, FULL_DATASET_QUERY)) {
        if (Status added = dataset->add_subset(FULL_DATASET_NAME, *full); !added)
            log_at(program_logger(), LogLevel::Error,
                   "App > initialize_empty_database: " + added.message());
    }
    reset_subset_bookkeeping();
    intra_threshold = intra_hysteresis = 0.0;
    manual_delete.clear();
}

std::shared_ptr<DBEventDataset> App::make_events_dataset(const std::string& dataset_name,
                                                         Table events_table) {
    TESSALINE_TRACE("App.make_events_dataset");
    // The qualification is needed: inside the class the plain name finds this method and not the
    // free function. The free function's error result becomes an exception here, so callers always
    // get a dataset or a throw.
    auto made = tessaline::make_events_dataset(*data_manager, dataset_name, std::move(events_table),
                                               program_logger());
    if (!made) throw std::runtime_error("make_events_dataset: " + made.error());
    return made.value();
}

void App::alias_columns() {
    TESSALINE_TRACE("App.alias_columns");
    // Copied before columns is overwritten, so that only the alias maps change. If the dataset
    // isn't registered, columns stays as it was.
    const std::vector<std::string> kept_list = columns.column_list;
    if (auto dataset = data_manager->get_dataset(currently_active_dataset_name))
        columns = tessaline::alias_columns(*dataset);
    columns.column_list = kept_list;
}

// Afterwards the full dataset is the one entry, plotted (flag 1) and with no filter descriptions.
// init_plot_list is a separate copy, so later toggles in plot_list don't reach it.
void App::reset_subset_bookkeeping() {
    filter_list.clear();
    filter_list.set(FULL_DATASET_NAME, {});
    plot_list.clear();
    plot_list.set(FULL_DATASET_NAME, 1);
    init_plot_list = plot_list;
}

// Never returns null: a missing dataset is shown to the user and then thrown. Methods here that
// can do without a dataset ask data_manager directly and test for null.
std::shared_ptr<DBEventDataset> App::get_dataset(const std::string& dataset_name) {
    TESSALINE_TRACE("App.get_dataset");
    if (auto dataset = data_manager->get_dataset(dataset_name)) return dataset;
    prompts_.warning("Missing Dataset", "Missing data: " + currently_active_dataset_name);
    throw std::invalid_argument("get_dataset: missing dataset: " + currently_active_dataset_name);
}

// Like get_dataset, warns and throws instead of returning null, first for the dataset and then for
// the subset.
std::shared_ptr<DBEventSubset> App::get_subset(const std::string& dataset_name,
                                               const std::string& subset_name) {
    TESSALINE_TRACE("App.get_subset");
    auto dataset = data_manager->get_dataset(dataset_name);
    if (!dataset) {
        prompts_.warning("Missing Dataset", "Missing data: " + currently_active_dataset_name);
        throw std::invalid_argument("get_subset: missing dataset: " +
                                    currently_active_dataset_name);
    }
    if (auto subset = dataset->get_subset(subset_name)) return subset;
    prompts_.warning("Missing Subset", "Missing subset: " + subset_name);
    throw std::invalid_argument("get_subset: missing subset " + subset_name);
}

// Not traced, like update_folder_history.
void App::open_datamanager() {
    if (!analysis_loaded) {
        prompts_.warning("Data Manager Error", "Cannot open Data Manager. Load analysis first.");
        return;
    }
    dbfilter_module->open_filter_manager();
}

std::vector<std::string> App::subset_names() {
    auto dataset = data_manager->get_dataset(currently_active_dataset_name);
    // With no dataset registered the choosers get an empty list, not an error.
    return dataset ? dataset->get_subset_list() : std::vector<std::string>{};
}

void App::record_event_deletion(const std::string& subset_name, const std::string& description,
                                std::int64_t id) {
    std::vector<std::string>& descriptions = filter_list[subset_name];
    // Several deletions with the same description leave one entry in the subset's filter list,
    // while their ids are kept one by one below.
    if (std::find(descriptions.begin(), descriptions.end(), description) == descriptions.end())
        descriptions.push_back(description);
    // Deleting event 7 from two subsets stores the id 7 once.
    if (std::find(manual_delete.begin(), manual_delete.end(), id) == manual_delete.end())
        manual_delete.push_back(id);
}

void App::modified_subset_callback(const std::string& subset_name,
                                   const std::string& filterstring) {
    TESSALINE_TRACE("App.modified_subset_callback");
    // Outside the try on purpose of control flow: a missing subset throws to the caller, while
    // only a failing count is handled below as an invalid entry.
    std::shared_ptr<DBEventSubset> subset = get_subset(currently_active_dataset_name, subset_name);
    std::int64_t size = 0;
    try {
        // Counting is what shows whether the filter works. If it throws, the status line flashes
        // and the plot and filter lists stay unchanged.
        size = subset->length();
    } catch (const std::exception&) {
        set_status_string("Invalid Entry");
        flash_status(6);
        return;
    }
    set_status_string(subset_name + ": " + std::to_string(size) + " events");
    std::vector<std::string>& descriptions = filter_list[subset_name];
    // A subset that was switched off is plotted again once it is filtered, even if the filter
    // turns out to be redundant.
    plot_list.set(subset_name, 1);
    // Applying the same filter text twice records it once; the second time the message replaces
    // the event count just shown.
    if (std::find(descriptions.begin(), descriptions.end(), filterstring) == descriptions.end())
        descriptions.push_back(filterstring);
    else
        set_status_string("Redundant Filter Ignored");
    update_subset_related_ui_elements();
}

void App::update_subset_related_ui_elements() {
    TESSALINE_TRACE("App.update_subset_related_ui_elements");
    if (!data_first_loaded) return;  // the choosers are made on the first load
    const std::vector<std::string> names = subset_names();
    for (TabWidget* tab : tabs()) tab->update_subset_choices(names);
}

std::vector<std::string> App::get_active_subsets() {
    TESSALINE_TRACE("App.get_active_subsets");
    std::vector<std::string> active;
    for (const auto& [name, flag] : plot_list)
        if (flag == 1) active.push_back(name);
    // Byte order of UTF-8 is code-point order: upper case before lower case.
    std::sort(active.begin(), active.end());
    return active;
}

std::vector<std::string> App::get_valid_active_subsets() {
    TESSALINE_TRACE("App.get_valid_active_subsets");
    std::vector<std::string> valid, invalid;
    auto dataset = data_manager->get_dataset(currently_active_dataset_name);
    for (const std::string& name : get_active_subsets()) {
        // Without a dataset each active subset counts as invalid and the result is empty.
        std::shared_ptr<DBEventSubset> subset = dataset ? dataset->get_subset(name) : nullptr;
        bool holds_events = false;
        try {
            // A count that throws leaves the flag false. Active subsets with 12 events, 0 events
            // and a failing count thus give one valid name and two invalid ones.
            holds_events = subset && subset->length() > 0;
        } catch (const std::exception&) {
        }
        (holds_events ? valid : invalid).push_back(name);
    }
    if (!invalid.empty()) {
        log_at(program_logger(), LogLevel::Info,
               "get_valid_active_subsets: Invalid subsets: '" + quoted_list(invalid) + "'");
        set_status_string("Invalid subsets not used: '" + quoted_list(invalid) + "'");
    }
    return valid;
}

void App::subset_plot_toggle(const std::string& /*dataset_name*/, const std::string& subset_name,
                             bool state) {
    TESSALINE_TRACE("App.subset_plot_toggle");
    // Changes existing entries only; an unknown name is ignored and doesn't join the plot list.
    if (int* flag = plot_list.get(subset_name)) *flag = state ? 1 : 0;
}

std::optional<int> App::get_subset_plot_state(const std::string& /*dataset_name*/,
                                              const std::string& subset_name) {
    TESSALINE_TRACE("App.get_subset_plot_state");
    // An empty result means the subset isn't in the plot list, which differs from 0, listed but
    // switched off.
    if (const int* flag = plot_list.get(subset_name)) return *flag;
    return std::nullopt;
}

void App::update_count(const std::string& subset_name) {
    TESSALINE_TRACE("App.update_count");
    auto dataset = data_manager->get_dataset(currently_active_dataset_name);
    std::shared_ptr<DBEventSubset> subset = dataset ? dataset->get_subset(subset_name) : nullptr;
    // Stays empty when the dataset or subset is missing or the count throws, and these cases share
    // one error dialog. A count of 0 is a value and goes to the status line.
    std::optional<std::int64_t> size;
    if (subset) {
        try {
            size = subset->get_table_length("events");
        } catch (const std::exception&) {
        }
    }
    if (!size) {
        prompts_.error("Empty Subset", "Empty subset, reset and verify your filters");
        return;
    }
    set_status_string(subset_name + ": " + std::to_string(*size) + " events");
}

void App::layout_stats_panel() {
    TESSALINE_TRACE("App.layout_stats_panel");
    // Needs columns to be filled already, since the initial axes are chosen from it.
    statistics_tab->layout_stats_panel(initial_axis_choices(columns));
}

void App::update_plot() {
    TESSALINE_TRACE("App.update_plot");
    statistics_tab->update_plot();
}

void App::export_plot_data() {
    TESSALINE_TRACE("App.export_plot_data");
    statistics_tab->export_plot_data();
}

void App::set_current_plot(Figure* figure, QCPAxisRect* axis) {
    // Both members are QPointers, so they turn null by themselves when the plot is destroyed.
    currentcanvas = figure;
    currentaxis = axis;
}

void App::set_axis_limits() {
    TESSALINE_TRACE("App.set_axis_limits");
    // At most one limits dialog is kept open: an earlier one is closed before its pointer is
    // replaced.
    if (axis_limits_dialog) axis_limits_dialog->close();
    auto* dialog = new AxisLimitsDialog(&root_);
    axis_limits_dialog = dialog;
    // Also true when the plot was deleted after being set. The new dialog is then discarded
    // through deleteLater, which frees it once control is back in the event loop.
    if (!currentcanvas || !currentaxis) {
        prompts_.error("Plotting Error",
                       "No plot available, plot something before attempting to set axis limits");
        dialog->close();
        dialog->deleteLater();
        return;
    }
    dialog->attach(currentcanvas, currentaxis);
    dialog->show();
}

void App::run_with_progress(const std::string& label, std::function<void()> work) {
    // Qualified so that the free function is called; the plain name would call this method again
    // without end.
    tessaline::run_with_progress(&root_, label, work);
}

bool App::run_with_cancellable_progress(const std::string& label,
                                        std::function<void(Feedback&)> work) {
    return tessaline::run_with_cancellable_progress(&root_, label, work);
}

void App::load_analysis_folder(const std::filesystem::path& folder) {
    TESSALINE_TRACE("App.load_analysis_folder");
    // The folder stays stored, so later calls of load_analysis(false) read it again without
    // asking.
    analysis_directory = folder;
    load_analysis(false);
}

TraceOverlaySources App::trace_overlay_sources() const {
    TraceOverlaySources sources;
    // Borrowed pointers into the members, null when a table isn't loaded. They must not be kept
    // across a load, which can replace or drop the tables.
    sources.rate = ratedb ? &*ratedb : nullptr;
    sources.baseline = baseline_db ? &*baseline_db : nullptr;
    sources.threshold = threshold;
    sources.hysteresis = hysteresis;
    sources.events_flag = events_flag;
    sources.overlay_flag = overlay_flag;
    sources.baseline_flag = baseline_flag;
    return sources;
}

}  // namespace tessaline
