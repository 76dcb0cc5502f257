#pragma once
// The main window: owns the program run's shared state, the menus, the notebook of five tabs and
// the status line. It only assembles; each tab's content lives in its own class (src/gui/tabs/).
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/common/IniFile.h"

class QGroupBox;
class QMenu;
class QMenuBar;
class QTabWidget;

namespace tessaline {

class CaptureRateTab;
class DBDataManager;
class ClusteringTab;
class EventViewerTab;
class FlashableLabel;
class RawDataTab;
class RootWindow;
class StatisticsTab;
class UserPrompts;

class App : public QWidget {
    Q_OBJECT
public:
    App(RootWindow& root, int version_code, UserPrompts& prompts);
    ~App() override;

    RootWindow& root() const { return root_; }
    UserPrompts& prompts() const { return prompts_; }

    // Shell.
    void build_menubar();
    void layout_notebook_tabs();
    void layout_status_panel();
    void handle_tab_changed(int index);
    void set_frame_size();
    void load_previous_folders();
    void update_folder_history(const std::string& key, const std::string& value);
    void on_closing();
    // Replaces status_string and shows it on the status line.
    void set_status_string(const std::string& text);

    // data_manager becomes a new registry with the program's logger.
    void initialize_data_management_module();
    // Operations of the data, analysis and tab work that construction and the menus call;
    // they do nothing until that work lands.
    void initialize_empty_database();
    void create_dbfilter_module();
    void initialize_dbfilter_module(const std::string& dataset_name);
    void layout_timeseries_tab();
    void load_chimera_data();
    void load_arbitrary_binary_data();
    void load_abf_data();
    void load_analysis(bool manual);
    void generate_config();
    void open_datamanager();
    void open_tutorial_in_browser();
    void open_about_popup();
    // Hands a web address to the system's browser; replaced in tests.
    std::function<void(const std::string&)> open_in_browser;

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
    std::map<std::string, std::string> default_folder;  // the four start folders
    IniFile folder_history;
    std::string status_string;
    bool overwrite_flag = false;

    // Widgets.
    QMenuBar* menubar = nullptr;
    QMenu* help_menu = nullptr;  // disabled while the About window is open
    QTabWidget* ntbk = nullptr;
    QGroupBox* status_frame = nullptr;
    FlashableLabel* status_display = nullptr;
    QWidget* timeseries_container = nullptr;
    QGroupBox* timeseries_frame = nullptr;
    QGroupBox* timeseries_control_frame = nullptr;
    QWidget* stats_container = nullptr;
    QGroupBox* stats_frame = nullptr;
    QGroupBox* stats_control_frame = nullptr;
    QWidget* cluster_container = nullptr;
    QGroupBox* cluster_frame = nullptr;
    QGroupBox* cluster_controls_frame = nullptr;
    QWidget* rate_container = nullptr;
    QGroupBox* rate_frame = nullptr;
    QGroupBox* rate_control_frame = nullptr;
    QWidget* event_container = nullptr;
    QGroupBox* event_frame = nullptr;
    QGroupBox* event_control_frame = nullptr;

    // Tabs; the four analysis tabs are made on the first analysis load.
    std::unique_ptr<RawDataTab> raw_data_tab;
    std::unique_ptr<StatisticsTab> statistics_tab;
    std::unique_ptr<ClusteringTab> clustering_tab;
    std::unique_ptr<CaptureRateTab> capture_rate_tab;
    std::unique_ptr<EventViewerTab> event_viewer_tab;

private:
    RootWindow& root_;
    UserPrompts& prompts_;
    // The history file could not be read: it is moved aside before the first write replaces it.
    bool history_unreadable_ = false;
    bool history_write_warned_ = false;
};

}  // namespace tessaline
