#pragma once
// The main window: owns the program run's shared state (dataset registry, subset bookkeeping,
// status line, folder history, current plot), the menus, the notebook of five tabs and the
// status line. It assembles and forwards; each tab's content lives in its own class
// (src/gui/tabs/), which reaches the shared state through AnalysisContext.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/PlotColumns.h"
#include "core/common/IniFile.h"
#include "core/common/Table.h"
#include "core/datastore/OrderedMap.h"
#include "gui/tabs/AnalysisContext.h"

class QKeyEvent;
class QMenu;
class QMenuBar;
class QTabWidget;
class QGroupBox;

namespace tessaline {

class AxisLimitsDialog;
class DBFilterModuleInterface;
class CaptureRateTab;
class ClusteringTab;
class EventViewerTab;
class FlashableLabel;
class RawDataTab;
class RootWindow;
class StatisticsTab;
class TabWidget;
struct AnalysisFolderContent;

class App : public QWidget, public AnalysisContext {
    Q_OBJECT
  public:
    App(RootWindow& root, int version_code, UserPrompts& prompts);
    ~App() override;

    RootWindow& root() const { return root_; }
    UserPrompts& prompts() const override { return prompts_; }

    // Shell.
    void build_menubar();
    void layout_notebook_tabs();
    void layout_status_panel();
    void handle_tab_changed(int index);
    void set_frame_size();
    void load_previous_folders();
    void update_folder_history(const std::string& key, const std::string& value) override;
    void on_closing();
    // Replaces status_string and shows it on the status line.
    void set_status_string(const std::string& text) override;
    void flash_status(int count) override;

    // data_manager becomes a new registry with the program's logger.
    void initialize_data_management_module();
    // The filter module with the main window's handlers bound to its events.
    void create_dbfilter_module();
    // Hands the registry and the dataset to the filter module, which starts afresh.
    void initialize_dbfilter_module(const std::string& dataset_name);
    // The "Data" menu is off while the filter window is open, so no second one opens.
    void enable_filter_button();
    void disable_filter_button();
    // Subset actions, called by the filter workbench through the module's events.
    void reset_subset(const std::string& dataset_name, const std::string& subset_name);
    void delete_subset(const std::string& dataset_name, const std::string& subset_name);
    void display_subset_filter(const std::string& dataset_name, const std::string& subset_name);
    // A folder of six files: the three tables, the filter history, the metadata, the filter.
    void save_subset(const std::string& dataset_name, const std::string& subset_name);
    // Subsets saved by save_subset, chosen by their metadata files.
    void load_subsets();
    // Menu commands, forwarded to the tab that does the work.
    void layout_timeseries_tab();
    void load_chimera_data();
    void load_arbitrary_binary_data();
    void load_abf_data();
    void generate_config();
    void open_tutorial_in_browser();
    void open_about_popup();
    // Hands a web address to the system's browser; replaced in tests.
    std::function<void(const std::string&)> open_in_browser;

    // Analysis loading. The folder is read and the dataset built off the GUI thread.
    void load_analysis(bool manual);
    void initialize_database(AnalysisFolderContent& content);
    void initialize_empty_database();
    std::shared_ptr<DBEventDataset> make_events_dataset(const std::string& dataset_name,
                                                        Table events_table);
    void alias_columns();
    std::shared_ptr<DBEventDataset> get_dataset(const std::string& dataset_name) override;
    std::shared_ptr<DBEventSubset> get_subset(const std::string& dataset_name,
                                              const std::string& subset_name) override;
    void open_datamanager();

    // Subset bookkeeping.
    void modified_subset_callback(const std::string& subset_name,
                                  const std::string& filterstring) override;
    void update_subset_related_ui_elements();
    std::vector<std::string> get_active_subsets() override;
    std::vector<std::string> get_valid_active_subsets() override;
    void subset_plot_toggle(const std::string& dataset_name, const std::string& subset_name,
                            bool state) override;
    std::optional<int> get_subset_plot_state(const std::string& dataset_name,
                                             const std::string& subset_name) override;
    void update_count(const std::string& subset_name) override;
    void record_event_deletion(const std::string& subset_name, const std::string& description,
                               std::int64_t id) override;

    // Statistics, forwarded to the tab.
    void layout_stats_panel();
    void update_plot();
    void export_plot_data();
    // The axis-limits dialog (Ctrl+A) on the current plot.
    void set_axis_limits();
    // Ctrl with a key pressed anywhere in the main window; true when it was acted on
    // (Ctrl+a, the lower-case key only, opens the axis-limits dialog unless a text entry has the
    // focus: there it selects all).
    bool key_press(const QKeyEvent& event);

    // AnalysisContext.
    DBDataManager& registry() override { return *data_manager; }
    const std::string& active_dataset_name() const override {
        return currently_active_dataset_name;
    }
    std::vector<std::string> subset_names() override;
    const ColumnNames& column_names() const override { return columns; }
    void set_current_plot(Figure* figure, QCPAxisRect* axis) override;
    std::string default_folder_for(const std::string& key) const override;
    void run_with_progress(const std::string& label, std::function<void()> work) override;
    bool run_with_cancellable_progress(const std::string& label,
                                       std::function<void(Feedback&)> work) override;
    void load_analysis_folder(const std::filesystem::path& folder) override;
    TraceOverlaySources trace_overlay_sources() const override;

    // State of the program run.
    std::optional<std::string> data_loaded;  // "chimera" or "binary"
    bool analysis_loaded = false;
    bool events_flag = false;
    bool overlay_flag = false;
    bool baseline_flag = false;
    int version_code;
    bool data_first_loaded = false;
    std::optional<std::filesystem::path> analysis_directory;
    std::shared_ptr<DBDataManager> data_manager;  // registry of event datasets
    std::unique_ptr<DBFilterModuleInterface> dbfilter_module;
    std::map<std::string, std::string> default_folder;  // the four start folders
    IniFile folder_history;
    std::string status_string;
    bool overwrite_flag = false;

    // The loaded analysis.
    std::string currently_active_dataset_name = "eventsdb";
    std::string events_folder;         // "<analysis folder>/events/"; empty before a load
    std::optional<Table> ratedb;       // "rate.csv"
    std::optional<Table> baseline_db;  // "baseline.csv"
    ColumnNames columns;               // alias_dict, unalias_dict, column_list
    double threshold = 0.0,
           hysteresis = 0.0;  // from "summary.txt", in baseline standard deviations
    double intra_threshold = 0.0, intra_hysteresis = 0.0;
    std::optional<double> cutoff, poles;      // kept, not used
    std::vector<std::int64_t> manual_delete;  // events deleted in the Event Viewer
    // Subset name -> plot flag 0/1, and -> descriptions of the filters that made it.
    OrderedMap<int> plot_list;
    OrderedMap<std::vector<std::string>> filter_list;
    OrderedMap<int> init_plot_list;

    // The current plot (axis-limits dialog); null until a plot that sets it has drawn.
    QPointer<Figure> currentcanvas;
    QPointer<QCPAxisRect> currentaxis;
    QPointer<AxisLimitsDialog> axis_limits_dialog;

    // Widgets.
    QMenuBar* menubar = nullptr;
    QMenu* help_menu = nullptr;  // disabled while the About window is open
    QMenu* data_menu = nullptr;  // disabled while the filter window is open
    QTabWidget* ntbk = nullptr;
    QGroupBox* status_frame = nullptr;
    FlashableLabel* status_display = nullptr;

    // The notebook's tabs, one row each in notebook order (App.cpp, tab_table()): adding a tab
    // is one row there. A tab that needs an analysis is disabled until one is loaded and laid
    // out by its first_load hook on the first load.
    struct TabEntry {
        const char* title;
        bool needs_analysis;
        std::function<TabWidget*(App&, QWidget* parent)> make;
        std::function<void(App&)> first_load;  // empty: nothing to lay out
    };
    static const std::vector<TabEntry>& tab_table();

    // The tabs by name, for the code that talks to one of them.
    RawDataTab* raw_data_tab = nullptr;
    StatisticsTab* statistics_tab = nullptr;
    ClusteringTab* clustering_tab = nullptr;
    CaptureRateTab* capture_rate_tab = nullptr;
    EventViewerTab* event_viewer_tab = nullptr;
    // Every tab, in notebook order (the rows of tab_table()).
    const std::vector<TabWidget*>& tabs() const { return tabs_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void reset_subset_bookkeeping();
    // Enables or disables every tab that needs an analysis.
    void enable_analysis_tabs(bool on);

    std::vector<TabWidget*> tabs_;

    RootWindow& root_;
    UserPrompts& prompts_;
    // The history file could not be read: it is moved aside before the first write replaces it.
    bool history_unreadable_ = false;
    bool history_write_warned_ = false;
};

}  // namespace tessaline
