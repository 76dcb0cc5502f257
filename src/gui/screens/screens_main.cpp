// tessaline-screens ANALYSIS_DIR OUT_DIR [VIEW...]: starts the main window as the program does,
// loads the analysis through File > "Load Analysis", shows each registered view (or the named
// ones) and saves the window as OUT_DIR/<view>.png. Message boxes are answered by a script and
// any error box or handler failure makes the exit code 1. Run from the stage folder.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTabWidget>
#include <iostream>

#include "core/common/Logging.h"
#include "core/common/RuntimePaths.h"
#include "core/datastore/DBDataManager.h"
#include "gui/app/App.h"
#include "gui/app/CallbackError.h"
#include "gui/app/RootWindow.h"
#include "gui/app/StartUp.h"
#include "gui/app/TessalineApplication.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/plotting/Scatter3D.h"
#include "gui/screens/ScreenViews.h"
#include "gui/support/ScriptedUserPrompts.h"

namespace tessaline {

std::vector<ScreenView>& screen_views() {
    static std::vector<ScreenView> views;
    return views;
}

ScreenSession::ScreenSession(App& app, ScriptedUserPrompts& prompts,
                             std::filesystem::path analysis_dir, std::filesystem::path out_dir)
    : app_(app),
      prompts_(prompts),
      analysis_dir_(std::move(analysis_dir)),
      out_dir_(std::move(out_dir)) {}

void ScreenSession::trigger_menu(const QStringList& path) {
    QList<QAction*> actions = app_.menubar->actions();
    QAction* found = nullptr;
    for (const QString& text : path) {
        found = nullptr;
        for (QAction* action : actions)
            if (action->text() == text) found = action;
        if (!found) throw std::runtime_error("no menu entry " + path.join(" > ").toStdString());
        if (found->menu()) actions = found->menu()->actions();
    }
    found->trigger();
}

void ScreenSession::show_tab(QWidget* tab) {
    app_.ntbk->setCurrentWidget(tab);
    settle(100);
}

void ScreenSession::settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void ScreenSession::make_subset(const std::string& name, const std::string& sql) {
    auto dataset = app_.get_dataset(app_.currently_active_dataset_name);
    auto subset = dataset->make_subset_via_sql(name, sql);
    if (!subset) {
        throw std::runtime_error("subset " + name + " could not be made from: " + sql + ": " +
                                 subset.error());
    }
    dataset->store_subset(name, subset.take());
    app_.modified_subset_callback(name, name);
}

namespace {

// The window as shown; 3-D views are rendered into their place, since a grab of a GL window
// container comes out blank.
QImage grab_window(QWidget& window) {
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    for (Scatter3D* view : window.findChildren<Scatter3D*>()) {
        if (!view->isVisible() || !view->available()) continue;
        const QImage rendered = view->grab_view();
        painter.drawImage(QPointF(view->mapTo(&window, QPoint(0, 0))), rendered);
    }
    return image;
}

}  // namespace

}  // namespace tessaline

int main(int argc, char** argv) {
    using namespace tessaline;
    keep_large_buffers_for_reuse();
    TessalineApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        std::cerr << "usage: tessaline-screens ANALYSIS_DIR OUT_DIR [VIEW...]\n";
        return 2;
    }
    const std::filesystem::path analysis_dir = args[1].toStdString();
    const std::filesystem::path out_dir = args[2].toStdString();
    const QStringList wanted = args.mid(3);
    std::filesystem::create_directories(out_dir);
    LogOptions log_options;
    log_options.logs_dir = runtime_paths().logs_dir();
    const LogSetupResult logging = setup_logging(log_options);
    if (!logging.setup) {
        std::cerr << "no log file: " << logging.message << "\n";
        return 1;
    }
    set_program_logger(logging.setup->logger);
    set_plot_style(make_poster_style());

    ScriptedUserPrompts prompts;
    std::vector<std::string> failures;
    set_callback_error_handler([&](const CallbackFailure& failure) {
        failures.push_back(failure.where + ": " + failure.kind + ": " + failure.message);
    });
    auto* root = new RootWindow;
    root->setWindowTitle("Tessaline");
    root->load_window_icon(
        QString::fromStdString(runtime_paths().data_file("icons/icon.png").string()));
    root->resize(1500, 900);
    auto* app = new App(*root, 0, prompts);
    ScreenSession session(*app, prompts, analysis_dir, out_dir);
    session.settle(300);

    prompts.path_answers.push_back(std::filesystem::absolute(analysis_dir).string());
    session.trigger_menu({"File", "Load Analysis"});
    session.settle(300);
    std::cout << "loaded " << analysis_dir.string() << ": "
              << app->get_subset(app->currently_active_dataset_name, "Full Dataset")->length()
              << " events\n";

    int saved = 0;
    for (const ScreenView& view : screen_views()) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromStdString(view.name))) continue;
        session.capture(nullptr);
        try {
            view.show(session);
        } catch (const std::exception& error) {
            std::cerr << "view " << view.name << " failed: " << error.what() << "\n";
            return 1;
        }
        session.settle(500);
        const std::filesystem::path png = out_dir / (view.name + ".png");
        QWidget* window = session.captured() ? session.captured() : root;
        if (!grab_window(*window).save(QString::fromStdString(png.string()))) {
            std::cerr << "could not write " << png << "\n";
            return 1;
        }
        std::cout << "view " << view.name << ": " << png.string() << "\n";
        ++saved;
    }
    int code = saved > 0 ? 0 : 1;
    for (const auto& record : prompts.records)
        if (record.kind == ScriptedUserPrompts::Kind::Error ||
            record.kind == ScriptedUserPrompts::Kind::Warning) {
            std::cerr << "box: " << record.title << ": " << record.text << "\n";
            code = 1;
        }
    for (const std::string& failure : failures) {
        std::cerr << "failure: " << failure << "\n";
        code = 1;
    }
    set_callback_error_handler(nullptr);
    delete root;
    return code;
}
