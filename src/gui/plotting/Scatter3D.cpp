/*
 * Shows point series in a Qt Data Visualization scatter graph with a rich-text legend below it, or
 * a text placeholder where no such graph can be made. The constructor makes that choice once, and
 * the other methods test graph_ to see which case holds. set_data() replaces all series and the
 * legend together. For pictures, render_image() renders the graph alone, and grab_view() lays that
 * rendering over a grab of the whole widget.
 */
#include "gui/plotting/Scatter3D.h"

#include <QGuiApplication>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QVBoxLayout>
#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScatter>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QtDataVisualization/QValue3DAxis>

#include "gui/plotting/PlotStyle.h"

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

}  // namespace

Scatter3D::Scatter3D(QWidget* parent) : QWidget(parent) {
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
        graph_->scene()->activeCamera()->setCameraPosition(-35.0f, 20.0f, 80.0f);
        for (QValue3DAxis* axis : {graph_->axisX(), graph_->axisY(), graph_->axisZ()}) {
            axis->setTitleVisible(true);
            // Three significant digits: 12345 is labelled 1.23e+04.
            axis->setLabelFormat("%.3g");
        }
        // Q3DScatter is a window, not a widget, so it needs a container to sit in the layout. The
        // container takes ownership of it and is itself a child of this widget, which is why the
        // destructor has nothing to delete.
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
    // Made in both cases, so set_data() can fill the legend even without a graph.
    legend_ = new QLabel(this);
    legend_->setAlignment(Qt::AlignCenter);
    legend_->setTextFormat(Qt::RichText);
    QFont legend_font(plot_style().font_family);
    legend_font.setPointSize(plot_style().legend_pt);
    legend_->setFont(legend_font);
    layout->addWidget(legend_);
}

Scatter3D::~Scatter3D() = default;

void Scatter3D::set_data(std::vector<Series> series, const QString& x_title, const QString& y_title,
                         const QString& z_title) {
    series_ = std::move(series);
    QString legend;
    // Names are escaped because the label reads HTML; a series called "a<b" shows as written. Both
    // arguments go in with one arg() call, so a "%1" inside a name is not replaced.
    for (const Series& s : series_)
        legend += QString("<span style='color:%1'>&#9679;</span>&nbsp;%2&nbsp;&nbsp;&nbsp;")
                      .arg(s.colour.name(), s.name.toHtmlEscaped());
    legend_->setText(legend);
    if (!graph_) return;
    for (QScatter3DSeries* old : graph_->seriesList()) {
        // Detached before deletion, so the graph holds no pointer to a deleted series.
        graph_->removeSeries(old);
        delete old;
    }
    // Data x and y span the floor, data z is vertical.
    graph_->axisX()->setTitle(x_title);
    // The library's Y axis is the vertical one, so the y and z titles swap places just as the
    // coordinates do below.
    graph_->axisZ()->setTitle(y_title);
    graph_->axisY()->setTitle(z_title);
    for (const Series& s : series_) {
        auto* array = new QScatterDataArray;
        // Coordinates of unequal length are cut to the shortest. A series without points is still
        // added and keeps its legend entry.
        const std::size_t n = std::min({s.x.size(), s.y.size(), s.z.size()});
        array->resize(static_cast<qsizetype>(n));
        // The point (1, 2, 3) is stored as (1, 3, 2). Narrowing to float leaves about seven
        // significant digits.
        for (std::size_t i = 0; i < n; ++i)
            (*array)[static_cast<qsizetype>(i)].setPosition(QVector3D(static_cast<float>(s.x[i]),
                                                                      static_cast<float>(s.z[i]),
                                                                      static_cast<float>(s.y[i])));
        auto* proxy = new QScatterDataProxy;
        // Ownership passes along a chain: the proxy takes the array, the series takes the proxy
        // and the graph takes the series, so none of them is deleted here.
        proxy->resetArray(array);
        auto* drawn = new QScatter3DSeries(proxy);
        drawn->setName(s.name);
        drawn->setBaseColor(s.colour);
        // Many points: flat points keep the view responsive.
        drawn->setMesh(n > 20000 ? QAbstract3DSeries::MeshPoint : QAbstract3DSeries::MeshSphere);
        // The size drops at a lower count than the mesh changes: 5000 points are large spheres,
        // 6000 small spheres and 25000 flat points.
        drawn->setItemSize(n > 5000 ? 0.03f : 0.08f);
        graph_->addSeries(drawn);
    }
}

// Gives a null image when there is no graph. The 0 asks for no antialiasing samples.
QImage Scatter3D::render_image(const QSize& size) const {
    if (!graph_) return {};
    return graph_->renderToImage(0, size);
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
