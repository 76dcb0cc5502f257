// The main window as the user first sees it: menus, tabs, status line, closing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "core/common/TraceScope.h"
#include "gui/app/App.h"
#include "gui/app/FlashableLabel.h"
#include "gui/app/RootWindow.h"
#include "gui/app/StartUp.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/tabs/TabWidget.h"

namespace tessaline {
namespace {

class AppShellTest : public ::testing::Test {
  protected:
    AppShellTest() : root(new RootWindow) { app = new App(*root, 127, prompts); }
    ~AppShellTest() override { delete root.data(); }

    void process_deferred_deletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    struct Frames {
        QGroupBox* plot;
        QGroupBox* control;
    };
    Frames frames(int index) {
        TabWidget* tab = app->tabs().at(static_cast<std::size_t>(index));
        return {tab->plot_frame(), tab->control_frame()};
    }

    QMenu* menu(const QString& title) {
        for (QAction* action : app->menubar->actions())
            if (action->text() == title) return action->menu();
        return nullptr;
    }

    test::ScratchWorkingDir scratch;
    ScriptedUserPrompts prompts;
    QPointer<RootWindow> root;
    App* app = nullptr;
};

std::vector<std::string> entries(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    return texts;
}

TEST_F(AppShellTest, MenuBarHoldsEveryEntryInOrder) {
    std::vector<std::string> titles;
    for (const QAction* action : app->menubar->actions())
        titles.push_back(action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Data", "Help"}));

    const struct {
        QString menu;
        std::vector<std::string> entries;
    } expected[] = {
        {"File", {"Load Timeseries", "Load Analysis", "---", "Exit"}},
        {"Data", {"New Analysis", "Data Manager"}},
        {"Help", {"Tutorial", "About"}},
    };
    for (const auto& row : expected) {
        QMenu* found = menu(row.menu);
        ASSERT_NE(found, nullptr) << row.menu.toStdString();
        EXPECT_EQ(entries(found), row.entries) << row.menu.toStdString();
        EXPECT_FALSE(found->isTearOffEnabled());
    }
    QMenu* timeseries = menu("File")->actions().front()->menu();
    ASSERT_NE(timeseries, nullptr);
    EXPECT_EQ(entries(timeseries),
              (std::vector<std::string>{"Load Chimera File (.log)", "Load Binary File (.bin)",
                                        "Load ABF2 File (.abf)"}));
}

TEST_F(AppShellTest, EntriesOfPendingWorkDoNothingHarmful) {
    for (QAction* action : menu("Data")->actions()) action->trigger();
    for (QAction* action : menu("File")->actions().front()->menu()->actions()) action->trigger();
    // Load Analysis, cancelled in its folder dialog.
    menu("File")->actions()[1]->trigger();
    // New Analysis needs a recording; the three loads ask for a file and, cancelled, leave a
    // status message.
    ASSERT_EQ(prompts.records.size(), 6u);
    EXPECT_EQ(prompts.records[0].title, "Analysis Setup Error");
    EXPECT_EQ(prompts.records[0].text, "You must first load a timeseries");
    EXPECT_EQ(prompts.records[1].title, "Data Manager Error");
    EXPECT_EQ(prompts.records[1].text, "Cannot open Data Manager. Load analysis first.");
    for (std::size_t k = 2; k <= 4; ++k)
        EXPECT_EQ(prompts.records[k].kind, ScriptedUserPrompts::Kind::OpenFile);
    EXPECT_EQ(app->status_string, "You must load a dataset to use the viewer");
    EXPECT_EQ(prompts.records[5].kind, ScriptedUserPrompts::Kind::Directory);
    EXPECT_EQ(prompts.records[5].title, "Choose analysis directory");
    EXPECT_FALSE(app->analysis_loaded);
    EXPECT_TRUE(root->isVisible());
}

TEST_F(AppShellTest, FiveTabsWithTitledFramesOnlyRawDataEnabled) {
    const struct {
        QString text;
        QGroupBox* plot_frame;
        QString plot_title;
        QGroupBox* control_frame;
        QString control_title;
        bool enabled;
    } expected[] = {
        {"Raw Data", frames(0).plot, "Raw Data", frames(0).control, "Raw Data Controls", true},
        {"Statistics", frames(1).plot, "Statistics", frames(1).control, "Plotting Controls", false},
        {"Clustering", frames(2).plot, "Clustering", frames(2).control, "Cluster Controls", false},
        {"Capture Rate", frames(3).plot, "Capture Rate", frames(3).control, "Capture Rate Controls",
         false},
        {"Event Viewer", frames(4).plot, "Event Viewer", frames(4).control, "Event View Controls",
         false},
    };
    ASSERT_EQ(app->ntbk->count(), 5);
    for (int index = 0; index < 5; ++index) {
        const auto& row = expected[index];
        EXPECT_EQ(app->ntbk->tabText(index), row.text);
        EXPECT_EQ(app->ntbk->isTabEnabled(index), row.enabled) << row.text.toStdString();
        ASSERT_NE(row.plot_frame, nullptr);
        ASSERT_NE(row.control_frame, nullptr);
        EXPECT_EQ(row.plot_frame->title(), row.plot_title);
        EXPECT_EQ(row.control_frame->title(), row.control_title);
        EXPECT_TRUE(app->ntbk->widget(index)->isAncestorOf(row.plot_frame));
    }
    EXPECT_EQ(app->ntbk->currentIndex(), 0);
}

TEST_F(AppShellTest, StartsWithEmptyWhiteOnBlackStatusLineAndDefaultState) {
    EXPECT_EQ(app->status_frame->title(), "Status");
    EXPECT_TRUE(app->status_display->text().isEmpty());
    EXPECT_EQ(app->status_display->foreground(), QColor(Qt::white));
    EXPECT_EQ(app->status_display->background(), QColor(Qt::black));
    EXPECT_FALSE(app->data_loaded.has_value());
    EXPECT_FALSE(app->analysis_loaded || app->events_flag || app->overlay_flag ||
                 app->baseline_flag);
    EXPECT_FALSE(app->data_first_loaded);
    EXPECT_FALSE(app->analysis_directory.has_value());
    EXPECT_EQ(app->version_code, 127);

    app->set_status_string("Loaded 12 events");
    EXPECT_EQ(app->status_display->text(), "Loaded 12 events");
    EXPECT_EQ(app->status_string, "Loaded 12 events");
}

TEST_F(AppShellTest, SetFrameSizeMakesControlFramesEquallyWide) {
    new QGroupBox("a control much wider than the others are", frames(3).control);
    app->set_frame_size();
    const int width = frames(3).control->width();
    for (QGroupBox* frame :
         {frames(0).control, frames(1).control, frames(2).control, frames(4).control}) {
        EXPECT_EQ(frame->minimumWidth(), width);
        EXPECT_EQ(frame->maximumWidth(), width);
    }
}

// The close button and File > Exit end the program the same way: the root window goes away.
TEST_F(AppShellTest, CloseButtonAndExitBothDestroyTheRootWindow) {
    for (const bool use_exit : {false, true}) {
        SCOPED_TRACE(use_exit ? "File > Exit" : "close button");
        if (!root) {
            root = new RootWindow;
            app = new App(*root, 127, prompts);
        }
        ASSERT_TRUE(root->isVisible());
        // Run the real event loop: closing must end it (exit code 0), not the guard timer, which
        // only keeps a hang from stalling the suite (closing takes milliseconds on any machine).
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(120000);
        QTimer::singleShot(0, app, [&] {
            if (use_exit)
                menu("File")->actions().back()->trigger();
            else
                root->close();
        });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(root.isNull());
    }
}

// Construction runs its steps in a fixed order; each step writes its trace records.
TEST(AppConstructionTest, StepsRunInOrderAndAreTraced) {
    test::ScratchWorkingDir scratch;
    test::CapturedLog log;
    reset_trace_counters();
    ScriptedUserPrompts prompts;
    QPointer<RootWindow> root = new RootWindow;
    App* app = new App(*root, 127, prompts);
    EXPECT_NE(app->data_manager, nullptr);
    const std::string text = log.text();
    const char* const steps[] = {
        "Entering App.__init__: 0\n",
        "  Entering App.initialize_data_management_module: 1\n",
        "  Entering App.initialize_empty_database: 2\n",
        "    Entering App.make_events_dataset: 3\n",
        "    Entering App.alias_columns: 4\n",
        "  Leaving App.initialize_empty_database: 2\n",
        "  Entering App.create_dbfilter_module: 5\n",
        "  Entering App.initialize_dbfilter_module: 6\n",
        "  Entering App.build_menubar: 7\n",
        "  Entering App.layout_notebook_tabs: 8\n",
        "    Entering App.layout_timeseries_tab: 9\n",
        "  Leaving App.layout_notebook_tabs: 8\n",
        "  Entering App.layout_status_panel: 10\n",
        "  Entering App.load_previous_folders: 11\n",
        "Leaving App.__init__: 0\n",
    };
    std::size_t position = 0;
    for (const char* step : steps) {
        const std::size_t found = text.find(step, position);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "in\n"
                                            << text;
        position = found;
    }
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(trace_counters().depth, -1);
    delete root.data();
}

TEST_F(AppShellTest, SelectingATabChangesNothing) {
    app->ntbk->setTabEnabled(1, true);
    app->ntbk->setCurrentIndex(1);
    app->ntbk->setCurrentIndex(0);
    EXPECT_TRUE(app->status_string.empty());
    EXPECT_FALSE(app->analysis_loaded);
    EXPECT_TRUE(prompts.records.empty());
}

TEST(StartUpTest, WindowIconFromRuntimeTreeOrDefault) {
    RootWindow with_icon;
    EXPECT_TRUE(with_icon.load_window_icon(TESSALINE_STAGE_DIR "/share/tessaline/icons/icon.png"));
    EXPECT_FALSE(with_icon.windowIcon().isNull());
    RootWindow without_icon;
    const QIcon before = without_icon.windowIcon();
    EXPECT_FALSE(without_icon.load_window_icon("no/such/icon.png"));
    EXPECT_EQ(without_icon.windowIcon().cacheKey(), before.cacheKey());
}

TEST(StartUpTest, LogFileFailuresNameTheirCause) {
    const struct {
        LogSetupFailure failure;
        std::string title;
        std::string text;
    } cases[] = {
        {LogSetupFailure::PermissionDenied, "Run as Administrator",
         "Tessaline must be run as administrator"},
        {LogSetupFailure::Other, "Log File", "Tessaline could not create its log file: disk full"},
    };
    for (const auto& row : cases) {
        ScriptedUserPrompts prompts;
        LogSetupResult result;
        result.failure = row.failure;
        result.setup = Failure{"disk full"};
        report_logging_failure(prompts, result);
        ASSERT_EQ(prompts.records.size(), 1u);
        EXPECT_EQ(prompts.records[0].kind, ScriptedUserPrompts::Kind::Error);
        EXPECT_EQ(prompts.records[0].title, row.title);
        EXPECT_EQ(prompts.records[0].text, row.text);
    }
}

}  // namespace
}  // namespace tessaline
