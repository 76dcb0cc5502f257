#include "gui/report/ReportWriter.h"

#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <system_error>

#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/report/ReportFigures.h"

namespace tessaline {

namespace {

// Report pictures at twice the screen resolution: sharp on high-density screens and in print
// at page width, at a tenth of the size of the app's 300 dpi exports.
constexpr int REPORT_DPI = 192;

// Figures drawn for files never ask anything.
class NoPrompts : public UserPrompts {
  public:
    // Messages are dropped, questions answered with no and file choices left absent or empty, as
    // if the user had cancelled.
    void error(const std::string&, const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
    void info(const std::string&, const std::string&) override {}
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ask_open_file(const std::string&, const std::string&,
                                             const std::string&) override {
        return std::nullopt;
    }
    std::vector<std::string> ask_open_files(const std::string&, const std::string&,
                                            const std::string&) override {
        return {};
    }
    std::optional<std::string> ask_save_file(const std::string&, const std::string&,
                                             const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ask_directory(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    bool confirm_overwrite(const std::string&) override { return false; }
};

}  // namespace

HeadlessPlotting::HeadlessPlotting() {
    // An application that already runs is used as it is, and application_ stays empty.
    if (QCoreApplication::instance() != nullptr) return;
    // No display is needed to draw into files.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt warns on stderr without a runtime folder; give it the private one it would pick.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const std::filesystem::path runtime =
            std::filesystem::temp_directory_path() / ("runtime-" + std::to_string(::getuid()));
        std::error_code ec;
        std::filesystem::create_directories(runtime, ec);
        // Replaces the permissions with read, write and search for the owner alone. The call also
        // sets ec anew, so the check below reflects this step.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        if (!ec) qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // and not locals of the constructor.
    static int argc = 1;
    static char name[] = "tessaline-cli";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
}

HeadlessPlotting::~HeadlessPlotting() = default;

Status render_report_figures(const AnalysisReport& report, const std::vector<ReportFigure>& figures,
                             const std::filesystem::path& out_dir) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return Status::failure("drawing figures needs a QApplication (HeadlessPlotting)");
    std::error_code ec;
    // The report's own folder name: a link standing there is replaced, never followed out.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(out_dir / "figures", ec)))
        std::filesystem::remove(out_dir / "figures", ec);
    std::filesystem::create_directories(out_dir / "figures", ec);
    if (ec)
        return Status::failure("Failed to create " + (out_dir / "figures").string() + ": " +
                               ec.message());

    PlotStyle style = plot_style();
    const PlotStyle previous = style;
    style.save_dpi = REPORT_DPI;
    set_plot_style(style);
    NoPrompts prompts;
    Status status = Status::success();
    for (const ReportFigure& wanted : figures) {
        Figure figure(prompts);
        figure.plot()->resize(wanted.width_px, wanted.height_px);
        if (!draw_report_figure(*figure.plot(), report, wanted.id)) {
            status = Status::failure("no data for the figure " + wanted.id);
            break;
        }
        std::vector<std::string> files{wanted.png()};
        if (wanted.has_svg) files.push_back(wanted.svg());
        for (const auto& file : files) {
            if (auto saved = figure.save_figure((out_dir / file).string()); !saved) {
                status = saved;
                break;
            }
        }
        if (!status) break;
    }
    set_plot_style(previous);
    return status;
}

Status write_report_folder(const AnalysisReport& report, const ReportMeta& meta,
                           const std::filesystem::path& out_dir, bool svg) {
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (!std::filesystem::is_directory(out_dir, ec))
        return Status::failure("Failed to create " + out_dir.string());
    auto figures = report_figures(report);
    for (auto& figure : figures) figure.has_svg = svg && Figure::svg_supported();
    if (auto drawn = render_report_figures(report, figures, out_dir); !drawn) return drawn;
    return write_report_documents(report, figures, meta, out_dir);
}

}  // namespace tessaline
