#include "gui/plotting/Scatter3D.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScatter>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <QtDataVisualization/QValue3DAxisFormatter>
#include <cmath>

#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

namespace {

// Q3DScatter crashes in its constructor on these platforms, and needs a working GL context.
bool can_make_3d_view() {
    // The platform test comes first, so no context is tried there. The context is only a probe and
    // is gone on return.
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return false;
    QOpenGLContext context;
    return context.create();
}

constexpr float CAMERA_X = -35.0f, CAMERA_Y = 20.0f, CAMERA_ZOOM = 80.0f;

// The floor's two axes meet in the front corner, where their end labels would overlap: the
// vertical-in-depth axis leaves its first label out.
class NoFirstLabelFormatter : public QValue3DAxisFormatter {
  protected:
    QValue3DAxisFormatter* createNewInstance() const override { return new NoFirstLabelFormatter; }
    void recalculate() override {
        QValue3DAxisFormatter::recalculate();
        if (!labelStrings().isEmpty()) labelStrings()[0].clear();
    }
};

bool all_whole(const std::vector<const std::vector<double>*>& values) {
    bool any = false;
    for (const std::vector<double>* column : values)
        for (double v : *column) {
            if (!std::isfinite(v)) continue;
            if (v != std::round(v)) return false;
            any = true;
        }
    return any;
}

}  // namespace

AxisTicks round_axis_ticks(double lowest, double highest, bool whole) {
    if (!std::isfinite(lowest) || !std::isfinite(highest)) return {};
    if (highest < lowest) std::swap(lowest, highest);
    if (highest - lowest <= 0.0) {
        const double pad = whole ? 1.0 : std::max(std::abs(lowest) * 0.1, 0.5);
        lowest -= pad;
        highest += pad;
    }
    const double raw = (highest - lowest) / 4.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10.0;
    for (double mantissa : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (whole && mantissa == 2.5) continue;
        if (mantissa * power >= raw * 0.999) {
            step = mantissa * power;
            break;
        }
    }
    if (whole) step = std::max(1.0, std::round(step));
    AxisTicks ticks;
    ticks.lowest = std::floor(lowest / step + 1e-9) * step;
    ticks.highest = std::ceil(highest / step - 1e-9) * step;
    ticks.segments =
        std::max(1, static_cast<int>(std::lround((ticks.highest - ticks.lowest) / step)));
    if (!whole) {
        const double digits = -std::floor(std::log10(step) + 1e-9);
        const bool quarter = std::abs(step / std::pow(10.0, -digits) - 2.5) < 1e-9;
        ticks.decimals = std::max(0, static_cast<int>(digits) + (quarter ? 1 : 0));
    }
    return ticks;
}

Scatter3D::Scatter3D(UserPrompts& prompts, QWidget* parent) : QWidget(parent), prompts_(prompts) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (can_make_3d_view()) {
        graph_ = new Q3DScatter;
        graph_->activeTheme()->setType(Q3DTheme::ThemeQt);
        graph_->activeTheme()->setBackgroundEnabled(false);
        graph_->activeTheme()->setLabelBackgroundEnabled(false);
        QFont font(plot_style().font_family, 22);
        graph_->activeTheme()->setFont(font);
        graph_->setShadowQuality(QAbstract3DGraph::ShadowQualityNone);
        // Both floor axes equally long whatever their ranges (by default the ratio follows the
        // ranges, which squeezes an axis of small numbers to nothing).
        graph_->setHorizontalAspectRatio(1.0);
        // Seen from the front left and a little above, so all three axes and their labels show.
        graph_->scene()->activeCamera()->setCameraPosition(CAMERA_X, CAMERA_Y, CAMERA_ZOOM);
        for (QValue3DAxis* axis : {graph_->axisX(), graph_->axisY(), graph_->axisZ()}) {
            axis->setTitleVisible(true);
            axis->setLabelFormat("%.3g");
            axis->setSubSegmentCount(1);
        }
        graph_->axisZ()->setFormatter(new NoFirstLabelFormatter);
        container_ = QWidget::createWindowContainer(graph_, this);
        container_->setMinimumSize(300, 300);
        container_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(container_, 1);
    } else {
        placeholder_ = new QLabel(
            "The 3-D view needs an OpenGL display, which this session does not have.", this);
        placeholder_->setAlignment(Qt::AlignCenter);
        placeholder_->setWordWrap(true);
        layout->addWidget(placeholder_, 1);
    }
    toolbar_ = new QToolBar(this);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reset_action_ = toolbar_->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), "Reset View",
                                        this, [this] { reset_view(); });
    reset_action_->setToolTip("Back to the first camera position");
    save_action_ = toolbar_->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), "Save",
                                       this, [this] { ask_and_save(); });
    save_action_->setToolTip("Save the figure");
    for (QAction* action : {reset_action_, save_action_}) action->setEnabled(graph_ != nullptr);
    legend_ = new QLabel(this);
    legend_->setAlignment(Qt::AlignCenter);
    legend_->setTextFormat(Qt::RichText);
    // Many subsets wrap onto a second line rather than widening the window.
    legend_->setWordWrap(true);
    QFont legend_font(plot_style().font_family);
    legend_font.setPointSize(plot_style().legend_pt);
    legend_->setFont(legend_font);
    layout->addWidget(legend_);
    layout->addWidget(toolbar_);
    // A dialog that closes over the GL window (the progress dialog) leaves its picture there
    // until the view draws again.
    if (graph_) qApp->installEventFilter(this);
}

bool Scatter3D::eventFilter(QObject* watched, QEvent* event) {
    if (graph_ && (event->type() == QEvent::Hide || event->type() == QEvent::WindowActivate) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        graph_->requestUpdate();
    return QWidget::eventFilter(watched, event);
}

void Scatter3D::reset_view() {
    if (!graph_) return;
    Q3DCamera* camera = graph_->scene()->activeCamera();
    camera->setTarget(QVector3D(0.0f, 0.0f, 0.0f));
    camera->setCameraPosition(CAMERA_X, CAMERA_Y, CAMERA_ZOOM);
}

void Scatter3D::set_axis_ticks(int axis, const std::vector<const std::vector<double>*>& values) {
    QValue3DAxis* axes[] = {graph_->axisX(), graph_->axisY(), graph_->axisZ()};
    double lowest = INFINITY, highest = -INFINITY;
    for (const std::vector<double>* column : values)
        for (double v : *column)
            if (std::isfinite(v)) {
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
    if (!std::isfinite(lowest)) {
        axes[axis]->setAutoAdjustRange(true);
        return;
    }
    const bool whole = all_whole(values);
    const AxisTicks ticks = round_axis_ticks(lowest, highest, whole);
    axes[axis]->setRange(static_cast<float>(ticks.lowest), static_cast<float>(ticks.highest));
    axes[axis]->setSegmentCount(ticks.segments);
    axes[axis]->setLabelFormat(QString("%.%1f").arg(ticks.decimals));
}

Scatter3D::~Scatter3D() = default;

void Scatter3D::set_data(std::vector<Series> series, const QString& x_title, const QString& y_title,
                         const QString& z_title) {
    series_ = std::move(series);
    QString legend;
    for (const Series& s : series_)
        legend += QString("<span style='color:%1'>&#9679;</span>&nbsp;%2&nbsp;&nbsp;&nbsp;")
                      .arg(s.colour.name(), s.name.toHtmlEscaped());
    legend_->setText(legend);
    if (!graph_) return;
    for (QScatter3DSeries* old : graph_->seriesList()) {
        graph_->removeSeries(old);
        delete old;
    }
    // Data x and y span the floor, data z is vertical.
    graph_->axisX()->setTitle(x_title);
    graph_->axisZ()->setTitle(y_title);
    graph_->axisY()->setTitle(z_title);
    std::vector<const std::vector<double>*> xs, ys, zs;
    for (const Series& s : series_) {
        xs.push_back(&s.x);
        ys.push_back(&s.y);
        zs.push_back(&s.z);
    }
    set_axis_ticks(0, xs);  // floor, across
    set_axis_ticks(2, ys);  // floor, in depth
    set_axis_ticks(1, zs);  // vertical
    for (const Series& s : series_) {
        auto* array = new QScatterDataArray;
        const std::size_t n = std::min({s.x.size(), s.y.size(), s.z.size()});
        array->resize(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i)
            (*array)[static_cast<qsizetype>(i)].setPosition(QVector3D(static_cast<float>(s.x[i]),
                                                                      static_cast<float>(s.z[i]),
                                                                      static_cast<float>(s.y[i])));
        auto* proxy = new QScatterDataProxy;
        proxy->resetArray(array);
        auto* drawn = new QScatter3DSeries(proxy);
        drawn->setName(s.name);
        drawn->setBaseColor(s.colour);
        // Many points: flat points keep the view responsive.
        drawn->setMesh(n > 20000 ? QAbstract3DSeries::MeshPoint : QAbstract3DSeries::MeshSphere);
        drawn->setItemSize(n > 5000 ? 0.03f : 0.08f);
        graph_->addSeries(drawn);
    }
}

// Gives a null image when there is no graph. The 0 asks for no antialiasing samples.
QImage Scatter3D::render_image(const QSize& size) const {
    if (!graph_) return {};
    return graph_->renderToImage(0, size);
}

Status Scatter3D::save_figure(const std::string& path) {
    if (!graph_ || !container_)
        return Status::failure(
            "The 3-D view needs an OpenGL display, which this session does not "
            "have; nothing to save.");
    QString file = QString::fromStdString(path);
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix.isEmpty())
        file += ".png";
    else if (suffix != "png")
        return Status::failure("The 3-D view is saved as PNG; use .png, not ." +
                               suffix.toStdString() + ".");
    constexpr int SCALE = 2;
    const QImage view = render_image(container_->size() * SCALE);
    const QImage legend = legend_->grab().toImage();
    QImage out(view.width(), view.height() + legend.height() * SCALE, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, view);
    painter.drawImage(QRectF((view.width() - legend.width() * SCALE) / 2.0, view.height(),
                             legend.width() * SCALE, legend.height() * SCALE),
                      legend);
    painter.end();
    if (!out.save(file))
        return Status::failure("Could not write the figure to " + file.toStdString());
    return Status::success();
}

void Scatter3D::ask_and_save() {
    const auto path = prompts_.ask_save_file("Save the figure", ".", "PNG image (*.png)");
    if (!path || path->empty()) return;
    const Status saved = save_figure(*path);
    if (!saved) prompts_.error("Save Figure", saved.message());
}

QImage Scatter3D::grab_view() {
    QImage image = grab().toImage();
    // grab() does not pick up what the embedded native window draws, so the graph is rendered
    // separately and painted over its place. Without a graph the plain grab already shows the
    // placeholder.
    if (graph_ && container_) {
        const qreal ratio = image.devicePixelRatio();
        // Rendered in device pixels to stay sharp: at a ratio of 2, a container 300 wide gives 600
        // pixels, which the painter fits back into the logical rectangle.
        const QImage rendered = render_image(container_->size() * ratio);
        QPainter painter(&image);
        painter.drawImage(QRectF(container_->geometry()), rendered);
    }
    return image;
}

}  // namespace tessaline
