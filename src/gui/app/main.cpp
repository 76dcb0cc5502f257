// tessaline: the desktop workbench. Start-up order: log file, plot style, update check, the
// failure hook for GUI handlers, the root window, App, the event loop.
#include <QPointer>

#include "core/common/Logging.h"
#include "core/common/RuntimePaths.h"
#include "core/common/TraceScope.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/app/StartUp.h"
#include "gui/app/TessalineApplication.h"
#include "gui/app/UpdateCheck.h"
#include "gui/app/Version.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/QtUserPrompts.h"

int main(int argc, char** argv) {
    using namespace tessaline;
    keep_large_buffers_for_reuse();
    TessalineApplication application(argc, argv);
    TessalineApplication::setApplicationName("Tessaline");
    TessalineApplication::setApplicationVersion(PROGRAM_VERSION);

    LogOptions log_options;
    log_options.debug_build = DEBUG_BUILD;
    log_options.logs_dir = runtime_paths().logs_dir();
    const LogSetupResult logging = setup_logging(log_options);
    if (!logging.setup) {
        RootWindow hidden_root;
        QtUserPrompts prompts(&hidden_root);
        report_logging_failure(prompts, logging);
        return 1;
    }
    set_program_logger(logging.setup->logger);

    TESSALINE_TRACE("main");
    set_plot_style(make_poster_style());

    {
        Result<UpdateSettings> update_settings =
            read_update_settings(runtime_paths().data_file(UPDATE_SETTINGS_FILE));
        if (!update_settings) {
            log_at(program_logger(), LogLevel::Warning,
                   std::string("main > ") + UPDATE_SETTINGS_FILE +
                       " unreadable, no update check: " + update_settings.error());
        } else {
            QtUserPrompts update_prompts;
            if (check_version(*update_settings, update_prompts)) return 0;
        }
    }

    // Deleted by App::on_closing through the event loop; the loop ends with the last window.
    auto* root = new RootWindow;
    QtUserPrompts prompts(root);
    set_callback_error_handler(
        [&prompts](const CallbackFailure& failure) { callback_error(prompts, failure); });
    root->setWindowTitle("Tessaline");
    root->load_window_icon(
        QString::fromStdString(runtime_paths().data_file("icons/icon.png").string()));
    root->resize(1280, 800);

    new App(*root, VERSION_CODE, prompts);
    QPointer<RootWindow> still_open(root);
    const int code = TessalineApplication::exec();
    set_callback_error_handler(nullptr);
    delete still_open.data();  // App refers to prompts, which goes first
    return code;
}
