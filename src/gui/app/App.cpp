#include "gui/app/App.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTabWidget>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/common/RuntimePaths.h"
#include "core/common/StringUtils.h"
#include "core/common/TraceScope.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "core/update/UpdateRelease.h"
#include "gui/app/FlashableLabel.h"
#include "gui/app/FolderHistory.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/About.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/KeyboardFocus.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/CaptureRateTab.h"
#include "gui/tabs/ClusteringTab.h"
#include "gui/tabs/EventViewerTab.h"
#include "gui/tabs/RawDataTab.h"
#include "gui/tabs/StatisticsTab.h"
#include "gui/workbench/DBFilterMainWindow.h"

namespace tessaline {

namespace {

std::string history_file() {
    return runtime_paths().state_file(HISTORY_FILE).string();
}

std::string help_links_file() {
    return runtime_paths().data_file(HELP_LINKS_FILE).string();
}

}  // namespace

// The order of the calls matters: the filter module must exist before it is given data, the data
// manager must exist by then too, and the tabs and the status panel both place themselves in the
// grid made first.
App::App(RootWindow& root, int version_code_, UserPrompts& prompts)
    : QWidget(&root), version_code(version_code_), root_(root), prompts_(prompts) {
    TESSALINE_TRACE("App.__init__");
    // Both the tutorial and the About window open addresses through this one callable, so
    // replacing it redirects them together.
    open_in_browser = [](const std::string& address) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
    // Later steps cast layout() to QGridLayout, so this must stay a grid. Only row 0 stretches:
    // the notebook there takes the spare height.
    auto* grid = new QGridLayout(this);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    root_.grid()->addWidget(this, 0, 0);

    root_.show();
    root_.set_close_handler(guarded("App.on_closing", [this] { on_closing(); }));

    // The manager comes first because initialize_dbfilter_module hands it to the filter module;
    // create_dbfilter_module binds the events before any data is set.
    initialize_data_management_module();
    initialize_empty_database();
    create_dbfilter_module();
    initialize_dbfilter_module("eventsdb");

    build_menubar();
    layout_notebook_tabs();
    layout_status_panel();

    data_first_loaded = false;
    analysis_directory.reset();

    // Comes after the window is built because an unreadable history puts up a warning.
    load_previous_folders();

    // Ctrl with any key anywhere in the main window goes to key_press; a shortcut would also
    // fire for an upper-case A (Caps Lock), which is not Ctrl+a.
    qApp->installEventFilter(this);
}

// Sees the events of every object in the application. Returning true swallows the key press, while
// false lets it go on to its normal receiver, so every case that is not ours must return false.
bool App::eventFilter(QObject* watched, QEvent* event) {
    // The isWidgetType test is what makes the cast to QWidget below valid; Qt also delivers key
    // presses to objects that are not widgets.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier)) return false;
    // Keys typed in dialogs or other top-level windows have a different window() and pass through
    // untouched.
    if (static_cast<QWidget*>(watched)->window() != &root_) return false;
    // Stays false unless key_press runs to its end, so a key whose handling failed is not
    // swallowed.
    bool handled = false;
    guarded("App.key_press", [&] { handled = key_press(*key); })();
    return handled;
}

bool App::key_press(const QKeyEvent& event) {
    // The lower-case key only: Shift, Caps Lock (X11 lock bit 0x2) or an upper-case keysym or
    // text make it an "A".
    constexpr quint32 X11_LOCK_MASK = 0x2;
    constexpr quint32 X11_KEYSYM_UPPER_A = 0x41;
    if (event.key() != Qt::Key_A) return false;
    // In a text entry Ctrl+A selects all of its text.
    if (text_entry_has_focus()) return false;
    if (event.modifiers() & Qt::ShiftModifier) return false;
    if (event.nativeModifiers() & X11_LOCK_MASK) return false;
    if (event.nativeVirtualKey() == X11_KEYSYM_UPPER_A || event.text() == "A") return false;
    set_axis_limits();
    return true;
}

// Without the explicit delete, the base class destructor would delete the notebook only after
// App's own members were gone. Deleting a child also detaches it from its parent, so it is not
// deleted twice.
App::~App() {
    // Tabs are children of the notebook; they go before the state they refer to.
    delete ntbk;
}

// The bar belongs to the root window's grid, not to this widget's. The Data and Help menus are
// kept in members because they are switched off and on later.
void App::build_menubar() {
    TESSALINE_TRACE("App.build_menubar");
    menubar = new QMenuBar(&root_);
    root_.grid()->setMenuBar(menubar);
    // Adds one entry and runs its operation under the given name. With this as the context object,
    // Qt drops the connection when App is destroyed.
    auto add = [this](QMenu* menu, const QString& text, const char* name, auto operation) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, guarded(name, operation));
        return action;
    };

    QMenu* file_menu = menubar->addMenu("File");
    QMenu* timeseries_menu = file_menu->addMenu("Load Timeseries");
    add(timeseries_menu, "Load Chimera File (.log)", "App.load_chimera_data",
        [this] { load_chimera_data(); });
    add(timeseries_menu, "Load Binary File (.bin)", "App.load_arbitrary_binary_data",
        [this] { load_arbitrary_binary_data(); });
    add(timeseries_menu, "Load ABF2 File (.abf)", "App.load_abf_data", [this] { load_abf_data(); });
    add(file_menu, "Load Analysis", "App.load_analysis", [this] { load_analysis(true); });
    file_menu->addSeparator();
    add(file_menu, "Exit", "App.on_closing", [this] { on_closing(); });

    // Greyed as a whole while the filter window is open: window_opened disables it and
    // window_closed enables it again.
    data_menu = menubar->addMenu("Data");
    add(data_menu, "New Analysis", "App.generate_config", [this] { generate_config(); });
    add(data_menu, "Data Manager", "App.open_datamanager", [this] { open_datamanager(); });

    help_menu = menubar->addMenu("Help");
    add(help_menu, "Tutorial", "App.open_tutorial_in_browser",
        [this] { open_tutorial_in_browser(); });
    add(help_menu, "About", "App.open_about_popup", [this] { open_about_popup(); });

    for (QMenu* menu : {file_menu, timeseries_menu, data_menu, help_menu})
        menu->setTearOffEnabled(false);
}

void App::layout_notebook_tabs() {
    TESSALINE_TRACE("App.layout_notebook_tabs");
    ntbk = new QTabWidget(this);
    static_cast<QGridLayout*>(layout())->addWidget(ntbk, 0, 0);

    for (const TabEntry& entry : tab_table()) {
        TabWidget* tab = entry.make(*this, ntbk);
        tabs_.push_back(tab);
        ntbk->addTab(tab, entry.title);
    }
    // Connected after the tabs exist so building them is not a tab change.
    connect(ntbk, &QTabWidget::currentChanged, this,
            guarded("App.handle_tab_changed", [this](int index) { handle_tab_changed(index); }));

    layout_timeseries_tab();
    enable_analysis_tabs(false);
}

const std::vector<App::TabEntry>& App::tab_table() {
    static const std::vector<TabEntry> table = {
        {"Raw Data",
         false,
         [](App& app, QWidget* parent) { return app.raw_data_tab = new RawDataTab(app, parent); },
         {}},
        {"Statistics", true,
         [](App& app, QWidget* parent) {
             return app.statistics_tab = new StatisticsTab(app, parent);
         },
         [](App& app) { app.layout_stats_panel(); }},
        {"Clustering", true,
         [](App& app, QWidget* parent) {
             return app.clustering_tab = new ClusteringTab(app, parent);
         },
         [](App& app) { app.clustering_tab->layout_cluster_tab(); }},
        {"Capture Rate", true,
         [](App& app, QWidget* parent) {
             return app.capture_rate_tab = new CaptureRateTab(app, parent);
         },
         [](App& app) { app.capture_rate_tab->layout_rate_tab(); }},
        {"Event Viewer", true,
         [](App& app, QWidget* parent) {
             return app.event_viewer_tab = new EventViewerTab(app, parent);
         },
         [](App& app) { app.event_viewer_tab->layout_event_tab(); }},
    };
    return table;
}

void App::enable_analysis_tabs(bool on) {
    const std::vector<TabEntry>& table = tab_table();
    for (std::size_t index = 0; index < table.size(); ++index)
        if (table[index].needs_analysis) ntbk->setTabEnabled(static_cast<int>(index), on);
}

void App::handle_tab_changed(int index) {
    TESSALINE_TRACE("App.handle_tab_changed");
    // Looked up for the record only; no tab needs work when it is selected.
    const QString text = ntbk->tabText(index);
    (void)text;
}

void App::layout_status_panel() {
    TESSALINE_TRACE("App.layout_status_panel");
    status_frame = new QGroupBox("Status", this);
    status_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    static_cast<QGridLayout*>(layout())->addWidget(status_frame, 2, 0, 1, 2);
    auto* grid = new QGridLayout(status_frame);
    status_display = new FlashableLabel(status_frame);
    status_display->setText(QString::fromStdString(status_string));
    // An empty status line keeps the height of one line of text.
    status_display->setMinimumHeight(status_display->fontMetrics().height() + 4);
    // A long status (a path, a list of warnings) is cut at the window's edge; it never widens
    // the window past the screen.
    status_display->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_display->setMinimumWidth(0);
    grid->addWidget(status_display, 0, 0);
    grid->setColumnStretch(0, 1);
}

void App::set_status_string(const std::string& text) {
    status_string = text;
    if (status_display) status_display->setText(QString::fromStdString(text));
}

void App::flash_status(int count) {
    if (status_display) status_display->flash(count);
}

// The key is looked up as given, but update_folder_history stores keys in lower case, so pass it
// in lower case. An unknown key gives ".", the current directory.
std::string App::default_folder_for(const std::string& key) const {
    const auto found = default_folder.find(key);
    return found == default_folder.end() ? "." : found->second;
}

void App::set_frame_size() {
    TESSALINE_TRACE("App.set_frame_size");
    std::vector<QGroupBox*> control_frames;
    for (TabWidget* tab : tabs()) control_frames.push_back(tab->control_frame());
    int widest = 0;
    for (QGroupBox* frame : control_frames) {
        frame->adjustSize();
        widest = std::max(widest, frame->sizeHint().width());
    }
    for (TabWidget* tab : tabs()) {
        tab->set_control_width(widest);
        if (auto* grid = qobject_cast<QGridLayout*>(tab->control_frame()->layout()))
            for (int column = 0; column < grid->columnCount(); ++column)
                grid->setColumnStretch(column, 1);
    }
}

void App::load_previous_folders() {
    TESSALINE_TRACE("App.load_previous_folders");
    LoadedFolderHistory loaded = read_folder_history(history_file());
    folder_history = std::move(loaded.history);
    default_folder = std::move(loaded.folders);
    history_unreadable_ = !loaded.error.empty();
    if (history_unreadable_) {
        log_at(program_logger(), LogLevel::Warning,
               std::string("App > load_previous_folders: ") + history_file() +
                   " unreadable: " + loaded.error);
        prompts_.warning("Folder History", std::string("The folder history \"") + history_file() +
                                               "\" could not be read (" + loaded.error +
                                               "). Start folders are reset to \".\".");
    }
}

void App::update_folder_history(const std::string& key, const std::string& value) {
    const std::string folded = ascii_lower(key);
    // A history read without its section gets the section here.
    folder_history.set(HISTORY_SECTION, folded, value);
    default_folder[folded] = value;

    if (history_unreadable_) {
        // Keep what could not be read instead of silently replacing it.
        std::error_code ec;
        std::filesystem::rename(history_file(), std::string(history_file()) + ".unreadable", ec);
        history_unreadable_ = false;
    }
    const Status written = write_folder_history(folder_history, history_file());
    if (written) return;
    log_at(
        program_logger(), LogLevel::Error,
        std::string("App > update_folder_history: ") + history_file() + ": " + written.message());
    if (!history_write_warned_) {
        history_write_warned_ = true;
        prompts_.warning("Folder History",
                         std::string("The folder history could not be saved to \"") +
                             history_file() + "\": " + written.message());
    }
}

// Reached both from the window's close handler and from File > Exit, so closing steps placed here
// cover both.
void App::on_closing() {
    TESSALINE_TRACE("App.on_closing");
    root_.destroy_window();
}

void App::initialize_data_management_module() {
    TESSALINE_TRACE("App.initialize_data_management_module");
    data_manager = std::make_shared<DBDataManager>(program_logger());
}

// Binds the module's events to App's methods. The module knows only event names and positional
// arguments; the lambdas unpack these into typed parameters.
void App::create_dbfilter_module() {
    TESSALINE_TRACE("App.create_dbfilter_module");
    dbfilter_module = std::make_unique<DBFilterModuleInterface>(program_logger());
    // Set source to true for an event that asks for a value; the others are notifications whose
    // handlers return nothing.
    const auto bind = [this](const std::string& event, const std::string& handler, auto function,
                             bool source = false) {
        dbfilter_module->bind_event(event, DBFilterCallback(this, handler, std::move(function)),
                                    source);
    };
    bind("window_closed", "enable_filter_button",
         [this](const EventArgs&) { enable_filter_button(); });
    bind("window_opened", "disable_filter_button",
         [this](const EventArgs&) { disable_filter_button(); });
    bind("subsets_modified", "modified_subset_callback", [this](const EventArgs& args) {
        modified_subset_callback(event_arg_text(args, 0), event_arg_text(args, 1));
    });
    bind("update_plot", "update_plot", [this](const EventArgs&) { update_plot(); });
    // The third argument arrives as an integer and any nonzero value counts as on: 0 gives false,
    // 1 gives true.
    bind("subset_plot_toggle", "subset_plot_toggle", [this](const EventArgs& args) {
        subset_plot_toggle(event_arg_text(args, 0), event_arg_text(args, 1),
                           event_arg_int(args, 2) != 0);
    });
    bind(
        "filter_ui_gets_plot_state_info", "get_subset_plot_state",
        [this](const EventArgs& args) -> EventValue {
            // The state is optional: when there is one it is returned as a 64-bit integer,
            // otherwise the module gets an empty value, which is distinct from a state of 0.
            const auto state =
                get_subset_plot_state(event_arg_text(args, 0), event_arg_text(args, 1));
            return state ? EventValue{std::int64_t{*state}} : EventValue{};
        },
        true);
    bind("reset_subset", "reset_subset", [this](const EventArgs& args) {
        reset_subset(event_arg_text(args, 0), event_arg_text(args, 1));
    });
    bind("delete_subset", "delete_subset", [this](const EventArgs& args) {
        delete_subset(event_arg_text(args, 0), event_arg_text(args, 1));
    });
    bind("show_subset_filter", "display_subset_filter", [this](const EventArgs& args) {
        display_subset_filter(event_arg_text(args, 0), event_arg_text(args, 1));
    });
    bind("save_subset", "save_subset", [this](const EventArgs& args) {
        save_subset(event_arg_text(args, 0), event_arg_text(args, 1));
    });
    bind("load_subsets", "load_subsets", [this](const EventArgs&) { load_subsets(); });
    // No window is made here. The module calls this with its context when it needs one, and the
    // root window becomes the parent.
    dbfilter_module->set_window_factory([this](const std::shared_ptr<DBFilterContext>& context) {
        return std::make_shared<DBFilterMainWindow>(context, prompts_, &root_);
    });
}

void App::initialize_dbfilter_module(const std::string& dataset_name) {
    TESSALINE_TRACE("App.initialize_dbfilter_module");
    dbfilter_module->set_data(data_manager, dataset_name);
}

// Handler for window_closed and the counterpart of disable_filter_button; the two must stay paired
// or the Data menu remains greyed.
void App::enable_filter_button() {
    TESSALINE_TRACE("App.enable_filter_button");
    if (data_menu) data_menu->menuAction()->setEnabled(true);
}

void App::disable_filter_button() {
    TESSALINE_TRACE("App.disable_filter_button");
    if (data_menu) data_menu->menuAction()->setEnabled(false);
}

void App::layout_timeseries_tab() {
    TESSALINE_TRACE("App.layout_timeseries_tab");
    raw_data_tab->layout_timeseries_tab();
}

void App::load_chimera_data() {
    TESSALINE_TRACE("App.load_chimera_data");
    raw_data_tab->load_chimera_data();
    // Copied from the tab after each load attempt, so App's flag follows what the tab reports and
    // does not assume that the load succeeded. The other two loaders do the same.
    data_loaded = raw_data_tab->data_loaded();
}

void App::load_arbitrary_binary_data() {
    TESSALINE_TRACE("App.load_arbitrary_binary_data");
    raw_data_tab->load_arbitrary_binary_data();
    data_loaded = raw_data_tab->data_loaded();
}

void App::load_abf_data() {
    TESSALINE_TRACE("App.load_abf_data");
    raw_data_tab->load_abf_data();
    data_loaded = raw_data_tab->data_loaded();
}

void App::generate_config() {
    TESSALINE_TRACE("App.generate_config");
    raw_data_tab->generate_config();
}

namespace {

// The Help menu's addresses; a broken file is logged and treated as having none.
HelpLinks help_links() {
    Result<HelpLinks> links = read_help_links(help_links_file());
    if (links) return links.take();
    log_at(program_logger(), LogLevel::Warning,
           std::string("App > help_links: ") + help_links_file() + " unreadable: " + links.error());
    return HelpLinks{};
}

}  // namespace

void App::open_tutorial_in_browser() {
    TESSALINE_TRACE("App.open_tutorial_in_browser");
    const HelpLinks links = help_links();
    if (Status usable = check_help_address(links.tutorial_address); !usable) {
        log_at(program_logger(), LogLevel::Warning,
               "App > open_tutorial_in_browser: tutorial address not opened: " + usable.message());
        prompts_.info("Tutorial", std::string("No tutorial address to open: ") + usable.message() +
                                      " (tutorial_address in " + help_links_file() + ").");
        return;
    }
    open_in_browser(links.tutorial_address);
}

void App::open_about_popup() {
    TESSALINE_TRACE("App.open_about_popup");
    const HelpLinks links = help_links();
    std::string credit_address = links.icon_credit_address;
    // An empty address just means there is no link and is not logged. One that fails the check is
    // logged and cleared, so About receives an empty string in both cases and the window still
    // opens.
    if (!credit_address.empty() && !check_help_address(credit_address)) {
        log_at(program_logger(), LogLevel::Warning,
               "App > open_about_popup: icon page address is not https://, not offered");
        credit_address.clear();
    }
    // Only one About window: the menu that opens it is off until it closes.
    help_menu->menuAction()->setEnabled(false);
    About about(&root_, version_code, links.icon_credit, credit_address,
                [this](const std::string& address) { open_in_browser(address); });
    about.setWindowModality(Qt::ApplicationModal);
    // Blocks until the window closes, so the local About object and the strings passed to it
    // outlive its use, and the Help menu comes back on only afterwards.
    about.exec();
    help_menu->menuAction()->setEnabled(true);
}

}  // namespace tessaline
