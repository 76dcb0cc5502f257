#include "gui/plotting/Figure.h"

#include <qcustomplot.h>

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#ifdef TESSALINE_HAVE_QT_SVG
#include <QSvgGenerator>
#endif

#include "core/common/ReplaceFile.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

// Axis ranges of every axis of every axis rect, in plot order.
struct Figure::Views {
    using View = std::vector<QCPRange>;
    std::vector<View> stack;
    // Position of the shown view in stack. It is also 0 while the stack is empty, so test for
    // emptiness before indexing.
    std::size_t index = 0;
};

namespace {

// The order, rect by rect, is what ties entry i of a stored view to its axis; capture() and
// restore_view() must both use it.
std::vector<QCPAxis*> all_axes(const QCustomPlot& plot) {
    std::vector<QCPAxis*> axes;
    for (QCPAxisRect* rect : plot.axisRects())
        for (QCPAxis* axis : rect->axes()) axes.push_back(axis);
    return axes;
}

std::vector<QCPRange> capture(const QCustomPlot& plot) {
    std::vector<QCPRange> ranges;
    for (QCPAxis* axis : all_axes(plot)) ranges.push_back(axis->range());
    return ranges;
}

// Exact comparison is enough here, because a click that moves nothing leaves the ranges untouched.
// A differing number of axes counts as another view.
bool same_view(const std::vector<QCPRange>& a, const std::vector<QCPRange>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

Figure::Figure(UserPrompts& prompts, QWidget* parent)
    : QWidget(parent),
      prompts_(prompts),
      plot_(new QCustomPlot(this)),
      toolbar_(new QToolBar(this)),
      readout_(new QLabel(this)),
      formatter_(&Figure::default_coordinates),
      views_(std::make_unique<Views>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_, 1);
    layout->addWidget(toolbar_);
    // On a line of its own: in the toolbar a narrow window hid it behind the overflow button.
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    readout_->setMinimumWidth(0);
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(readout_);
    // Figures open at 7 x 5 inches (100 dots per inch) where there is room and shrink in a
    // small window rather than covering the controls.
    setMinimumSize(320, 240);
    plot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    plot_->setMouseTracking(true);
    apply_plot_style(*plot_);
    build_toolbar();

    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { readout_->setText(coordinates_at(event->position())); });
    connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent*) {
        if (mode_ != Mode::None && views_->stack.empty()) push_view();
    });
    // The wheel zoom of pan mode is applied after this signal too.
    connect(plot_, &QCustomPlot::mouseWheel, this, [this](QWheelEvent*) {
        if (mode_ != Mode::Pan) return;
        if (views_->stack.empty()) push_view();
        QTimer::singleShot(0, this, [this] { push_view(); });
    });
    // The drag or rectangle zoom is applied after this signal; record the view afterwards.
    connect(plot_, &QCustomPlot::mouseRelease, this, [this](QMouseEvent*) {
        if (mode_ != Mode::None) QTimer::singleShot(0, this, [this] { push_view(); });
    });
}

Figure::~Figure() = default;

void Figure::build_toolbar() {
    QStyle* s = style();
    home_action_ = toolbar_->addAction(s->standardIcon(QStyle::SP_DirHomeIcon), "Home", this,
                                       [this] { home(); });
    back_action_ = toolbar_->addAction(s->standardIcon(QStyle::SP_ArrowBack), "Back", this,
                                       [this] { back(); });
    forward_action_ = toolbar_->addAction(s->standardIcon(QStyle::SP_ArrowForward), "Forward", this,
                                          [this] { forward(); });
    toolbar_->addSeparator();
    pan_action_ = toolbar_->addAction("Pan");
    zoom_action_ = toolbar_->addAction("Zoom");
    pan_action_->setToolTip("Pan axes with left mouse");
    zoom_action_->setToolTip("Zoom to rectangle");
    for (QAction* action : {pan_action_, zoom_action_}) action->setCheckable(true);
    connect(pan_action_, &QAction::toggled, this, [this](bool on) {
        if (on)
            set_mode(Mode::Pan);
        else if (mode_ == Mode::Pan)
            set_mode(Mode::None);
    });
    connect(zoom_action_, &QAction::toggled, this, [this](bool on) {
        if (on)
            set_mode(Mode::Zoom);
        else if (mode_ == Mode::Zoom)
            set_mode(Mode::None);
    });
    toolbar_->addSeparator();
    save_action_ = toolbar_->addAction(s->standardIcon(QStyle::SP_DialogSaveButton), "Save", this,
                                       [this] { ask_and_save(); });
    save_action_->setToolTip("Save the figure");
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    update_navigation_actions();
}

// Reuses a text element in the top left cell, which keeps its font and takes only the new text.
// Otherwise a row is inserted above the present content, and the layout takes ownership of the new
// element.
void Figure::set_title(const QString& title) {
    const PlotStyle& style = plot_style();
    QFont font(style.font_family, style.title_pt);
    if (plot_->plotLayout()->rowCount() > 0) {
        if (auto* existing = qobject_cast<QCPTextElement*>(plot_->plotLayout()->element(0, 0))) {
            existing->setText(title);
            return;
        }
    }
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->addElement(0, 0, new QCPTextElement(plot_, title, font));
}

// An empty formatter brings back the default, so formatter_ can be called without a check in
// coordinates_at().
void Figure::set_coordinate_formatter(CoordinateFormatter formatter) {
    formatter_ =
        formatter ? std::move(formatter) : CoordinateFormatter(&Figure::default_coordinates);
}

// Six significant digits: 1234567 reads as 1.23457e+06.
QString Figure::default_coordinates(double key, double value) {
    return QString("x=%1 y=%2").arg(key, 0, 'g', 6).arg(value, 0, 'g', 6);
}

// The first axis rect containing the rounded position wins, and its bottom and left axes convert
// the unrounded one. Top and right axes play no part in the readout.
QString Figure::coordinates_at(const QPointF& position) const {
    for (QCPAxisRect* rect : plot_->axisRects()) {
        if (!rect->rect().contains(position.toPoint())) continue;
        const double key = rect->axis(QCPAxis::atBottom)->pixelToCoord(position.x());
        const double value = rect->axis(QCPAxis::atLeft)->pixelToCoord(position.y());
        return formatter_(key, value);
    }
    return {};
}

void Figure::set_mode(Mode mode) {
    mode_ = mode;
    {
        // With signals blocked, setting the buttons does not run the toggled handlers, which would
        // call set_mode() again. This lets code change the mode as well as a click.
        const QSignalBlocker block_pan(pan_action_);
        const QSignalBlocker block_zoom(zoom_action_);
        pan_action_->setChecked(mode == Mode::Pan);
        zoom_action_->setChecked(mode == Mode::Zoom);
    }
    plot_->setInteraction(QCP::iRangeDrag, mode == Mode::Pan);
    plot_->setInteraction(QCP::iRangeZoom, mode == Mode::Pan);
    plot_->setSelectionRectMode(mode == Mode::Zoom ? QCP::srmZoom : QCP::srmNone);
    // Works on the rects present now; one added later keeps its own settings until the next call.
    // Top and right axes are included so that they move along with the bottom and left ones, and
    // the rectangle zoom uses the same zoom axes.
    for (QCPAxisRect* rect : plot_->axisRects()) {
        rect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
        rect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
        rect->setRangeDragAxes(rect->axes(QCPAxis::atBottom | QCPAxis::atTop),
                               rect->axes(QCPAxis::atLeft | QCPAxis::atRight));
        rect->setRangeZoomAxes(rect->axes(QCPAxis::atBottom | QCPAxis::atTop),
                               rect->axes(QCPAxis::atLeft | QCPAxis::atRight));
    }
}

// Compares with the shown view, not the newest. With three views and index 1, a changed view cuts
// the stack to two, is appended as the third and gets index 2.
void Figure::push_view() {
    auto view = capture(*plot_);
    auto& stack = views_->stack;
    if (!stack.empty() && same_view(stack[views_->index], view)) return;
    if (!stack.empty()) stack.resize(views_->index + 1);  // a new view drops the forward ones
    stack.push_back(std::move(view));
    views_->index = stack.size() - 1;
    update_navigation_actions();
}

// index must be inside the stack; the callers check it. If the number of axes has changed, only
// the leading ones both sides have are set. Nothing is pushed, so moving through the history keeps
// the forward views.
void Figure::restore_view(std::size_t index) {
    const auto& view = views_->stack[index];
    const auto axes = all_axes(*plot_);
    for (std::size_t i = 0; i < axes.size() && i < view.size(); ++i) axes[i]->setRange(view[i]);
    views_->index = index;
    plot_->replot();
    update_navigation_actions();
}

void Figure::home() {
    if (!views_->stack.empty()) restore_view(0);
}

void Figure::back() {
    if (!views_->stack.empty() && views_->index > 0) restore_view(views_->index - 1);
}

// Adding to index rather than subtracting from the size keeps an empty stack correct: 1 < 0 is
// false, while an unsigned size minus one would wrap.
void Figure::forward() {
    if (views_->index + 1 < views_->stack.size()) restore_view(views_->index + 1);
}

// Leaves the axis ranges alone; the next press or wheel step in an active mode stores the new home
// view.
void Figure::reset_view_history() {
    views_->stack.clear();
    views_->index = 0;
    update_navigation_actions();
}

std::size_t Figure::view_count() const {
    return views_->stack.size();
}

void Figure::update_navigation_actions() {
    const auto& stack = views_->stack;
    back_action_->setEnabled(!stack.empty() && views_->index > 0);
    forward_action_->setEnabled(views_->index + 1 < stack.size());
}

bool Figure::svg_supported() {
#ifdef TESSALINE_HAVE_QT_SVG
    return true;
#else
    return false;
#endif
}

Status Figure::save_figure(const std::string& path) {
    QString target = QString::fromStdString(path);
    QString suffix = QFileInfo(target).suffix().toLower();
    if (suffix.isEmpty()) {
        target += ".png";
        suffix = "png";
    }
    if (suffix != "png" && suffix != "pdf" && suffix != "svg") {
        return Status::failure("Unknown figure format \"" + suffix.toStdString() +
                               "\"; use .png, .pdf or .svg.");
    }
#ifndef TESSALINE_HAVE_QT_SVG
    if (suffix == "svg")
        return Status::failure("SVG export is not available in this build; save as PNG or PDF.");
#endif
    // Drawn into a new file beside the target and renamed over it: a link at the target's name
    // is replaced, never written through.
    const std::filesystem::path final_path = target.toStdString();
    auto temp = make_temporary_beside(final_path);
    if (!temp) return Status::failure("Could not write the figure to " + target.toStdString());
    const QString file = QString::fromStdString(temp->string());
    const int dpi = plot_style().save_dpi;
    // An unshown widget has no size yet; save at a usual figure size then.
    const int width = plot_->width() > 1 ? plot_->width() : 800;
    const int height = plot_->height() > 1 ? plot_->height() : 600;
    bool written = false;
    if (suffix == "png") {
        const double screen_dpi = plot_->logicalDpiX() > 0 ? plot_->logicalDpiX() : 96.0;
        written =
            plot_->savePng(file, width, height, dpi / screen_dpi, -1, dpi, QCP::ruDotsPerInch);
    } else if (suffix == "pdf") {
        written = plot_->savePdf(file, width, height);
    } else {
#ifdef TESSALINE_HAVE_QT_SVG
        QSvgGenerator generator;
        generator.setFileName(file);
        generator.setSize(QSize(width, height));
        generator.setViewBox(QRect(0, 0, width, height));
        // The view box is in screen pixels: fonts in points must be sized at the screen's dots
        // per inch too, or the text comes out dpi / screen dpi times too large.
        generator.setResolution(plot_->logicalDpiX() > 0 ? plot_->logicalDpiX() : 96);
        QCPPainter painter;
        if (painter.begin(&generator)) {
            plot_->toPainter(&painter, width, height);
            written = painter.end();
        }
#endif
    }
    if (!written || !move_into_place(*temp, final_path)) {
        std::error_code ec;
        std::filesystem::remove(*temp, ec);
        return Status::failure("Could not write the figure to " + target.toStdString());
    }
    return Status::success();
}

void Figure::ask_and_save() {
    QString filter = "PNG image (*.png);;PDF document (*.pdf)";
    if (svg_supported()) filter += ";;SVG image (*.svg)";
    const auto path = prompts_.ask_save_file("Save the figure", ".", filter.toStdString());
    // No path means the user cancelled, which is not an error and shows no message.
    if (!path) return;
    const Status saved = save_figure(*path);
    if (!saved) prompts_.error("Save Figure", saved.message());
}

}  // namespace tessaline
