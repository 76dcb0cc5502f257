// tessaline-screens [--from-screen] [--size=WxH] ANALYSIS_DIR OUT_DIR [VIEW...]: starts the main
// window as the program does (W x H, default 1500 x 900), loads the analysis through File > "Load
// Analysis", shows each registered view (or the named ones, in the order named) and saves the
// window as OUT_DIR/<view>.png, rendered from the widgets or, with --from-screen, taken off the
// X screen as a user sees it. tessaline-screens --list prints the views' names.
// Message boxes are answered by a script and any error box or handler failure makes the exit
// code 1; so does a window that cannot be made as small as asked. Run from the stage folder.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTabWidget>
#include <algorithm>
#include <iostream>
#include <optional>

#include "core/common/Logging.h"
#include "core/common/RuntimePaths.h"
#include "core/datastore/DBDataManager.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/app/StartUp.h"
#include "gui/app/TessalineApplication.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/plotting/Scatter3D.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/screens/ScreenViews.h"

namespace tessaline {

// The list is a local static, built on the first call, because registrars in other source files
// run during static initialization, before main and in no fixed order between files. A
// namespace-scope vector might not exist yet when the first of them adds its views.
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

// Walks down one menu level per text: {"File", "Load Analysis"} finds File in the menu bar, then
// searches File's own actions. Texts must match exactly, and path needs at least one entry because
// the last match is triggered after the loop.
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

void ScreenSession::load_analysis(const std::filesystem::path& folder) {
    prompts_.path_answers.push_back(std::filesystem::absolute(folder).string());
    trigger_menu({"File", "Load Analysis"});
    settle(300);
}

void ScreenSession::show_tab(QWidget* tab) {
    app_.ntbk->setCurrentWidget(tab);
    settle(100);
}

// Keeps handling events until the time is up, in slices of at most 20 ms, so timers and repaints
// go on where a plain sleep would block them. A slow handler can make the wait longer than asked.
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
    if (Status stored = dataset->store_subset(name, subset.take()); !stored)
        throw std::runtime_error("subset " + name + " could not be stored: " + stored.message());
    app_.modified_subset_callback(name, name);
}

namespace {

// The window as shown; 3-D views are rendered into their place, since a grab of a GL window
// container comes out blank.
QImage grab_window(QWidget& window) {
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    for (Scatter3D* view : window.findChildren<Scatter3D*>()) {
        // Hidden views are skipped, since their picture would otherwise be painted over whatever
        // the window really shows, such as another tab.
        if (!view->isVisible() || !view->available()) continue;
        const QImage rendered = view->grab_view();
        // mapTo turns the view's top left corner into window coordinates, so the rendering lands
        // exactly on the blank area.
        painter.drawImage(QPointF(view->mapTo(&window, QPoint(0, 0))), rendered);
    }
    return image;
}

struct ScreenOptions {
    QSize window_size{1500, 900};
    bool from_screen = false;
    std::filesystem::path analysis_dir, out_dir;
    QStringList wanted;  // views by name; empty: all
};

// The command line after the program name; false (with the reason on stderr) when unusable.
bool parse_arguments(QStringList args, ScreenOptions& options) {
    if (args.size() > 1 && args[1] == "--from-screen") {
        options.from_screen = true;
        args.removeAt(1);
    }
    if (args.size() > 1 && args[1].startsWith("--size=")) {
        const QStringList parts = args[1].mid(7).split('x');
        bool ok_w = false, ok_h = false;
        const int w = parts.size() == 2 ? parts[0].toInt(&ok_w) : 0;
        const int h = parts.size() == 2 ? parts[1].toInt(&ok_h) : 0;
        if (!ok_w || !ok_h || w < 200 || h < 200 || w > 10000 || h > 10000) {
            std::cerr << "--size wants WxH, e.g. --size=1024x640\n";
            return false;
        }
        options.window_size = QSize(w, h);
        args.removeAt(1);
    }
    if (args.size() < 3) {
        std::cerr << "usage: tessaline-screens [--from-screen] [--size=WxH] ANALYSIS_DIR OUT_DIR "
                     "[VIEW...]\n";
        return false;
    }
    options.analysis_dir = args[1].toStdString();
    options.out_dir = args[2].toStdString();
    options.wanted = args.mid(3);
    return true;
}

// The views named, in the order named (all registered ones when none is); false (with the
// name on stderr) for a name no view has.
bool choose_views(const QStringList& wanted, std::vector<const ScreenView*>& chosen) {
    for (const QString& name : wanted) {
        const auto found =
            std::find_if(screen_views().begin(), screen_views().end(),
                         [&](const ScreenView& view) { return view.name == name.toStdString(); });
        if (found == screen_views().end()) {
            std::cerr << "no view " << name.toStdString() << "\n";
            return false;
        }
        chosen.push_back(&*found);
    }
    if (wanted.isEmpty())
        for (const ScreenView& view : screen_views()) chosen.push_back(&view);
    return true;
}

// From the screen: what a user sees there, stale pixels of a closed dialog included.
QImage take_picture(QWidget& window, bool from_screen) {
    if (!from_screen) return grab_window(window);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(), window.width(),
                     window.height())
        .toImage();
}

// Shows and saves each view; the number saved, or nullopt when a view failed or its picture
// could not be written.
std::optional<int> save_views(ScreenSession& session, QWidget& root,
                              const std::vector<const ScreenView*>& chosen,
                              const ScreenOptions& options) {
    int saved = 0;
    for (const ScreenView* shown : chosen) {
        const ScreenView& view = *shown;
        session.capture(nullptr);
        session.after_capture({});
        try {
            view.show(session);
        } catch (const ScreenViewSkipped& skipped) {
            std::cout << "view " << view.name << " skipped: " << skipped.what() << "\n";
            if (auto step = session.take_after_capture()) step();
            continue;
        } catch (const std::exception& error) {
            std::cerr << "view " << view.name << " failed: " << error.what() << "\n";
            return std::nullopt;
        }
        session.settle(500);
        const std::filesystem::path png = options.out_dir / (view.name + ".png");
        QWidget* window = session.captured() ? session.captured() : &root;
        const QImage picture = take_picture(*window, options.from_screen);
        if (!picture.save(QString::fromStdString(png.string()))) {
            std::cerr << "could not write " << png << "\n";
            return std::nullopt;
        }
        std::cout << "view " << view.name << ": " << png.string() << "\n";
        ++saved;
        if (auto step = session.take_after_capture()) step();
    }
    return saved;
}

// 0 when views were saved and nothing went wrong on the way; what went wrong goes to stderr.
int exit_code(int saved, const QWidget& root, const QSize& window_size,
              const ScriptedUserPrompts& prompts, const std::vector<std::string>& failures) {
    int code = saved > 0 ? 0 : 1;
    if (root.size() != window_size) {
        std::cerr << "the window is " << root.width() << "x" << root.height() << ", not "
                  << window_size.width() << "x" << window_size.height() << "\n";
        code = 1;
    }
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
    return code;
}

}  // namespace

}  // namespace tessaline

int main(int argc, char** argv) {
    using namespace tessaline;
    // Needs no display.
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const ScreenView& view : screen_views()) std::cout << view.name << "\n";
        return 0;
    }
    keep_large_buffers_for_reuse();
    TessalineApplication application(argc, argv);
    ScreenOptions options;
    if (!parse_arguments(QApplication::arguments(), options)) return 2;
    std::filesystem::create_directories(options.out_dir);
    LogOptions log_options;
    log_options.logs_dir = runtime_paths().logs_dir();
    const LogSetupResult logging = setup_logging(log_options);
    if (!logging.setup) {
        std::cerr << "no log file: " << logging.setup.error() << "\n";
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
    root->resize(options.window_size);
    auto* app = new App(*root, 0, prompts);
    ScreenSession session(*app, prompts, options.analysis_dir, options.out_dir);
    session.settle(300);

    session.load_analysis(options.analysis_dir);
    std::cout << "loaded " << options.analysis_dir.string() << ": "
              << app->get_subset(app->currently_active_dataset_name, "Full Dataset")->length()
              << " events\n";

    std::vector<const ScreenView*> chosen;
    if (!choose_views(options.wanted, chosen)) return 1;
    const std::optional<int> saved = save_views(session, *root, chosen, options);
    if (!saved) return 1;
    const int code = exit_code(*saved, *root, options.window_size, prompts, failures);
    set_callback_error_handler(nullptr);
    delete root;
    return code;
}
