// Figure: navigation history, pointer readout, saving, style colour codes.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <cmath>

#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"

namespace tessaline {
namespace {

class FigureTest : public ::testing::Test {
  protected:
    FigureTest() : figure(prompts) {
        figure.resize(800, 600);
        figure.show();
        figure.plot()->xAxis->setRange(0, 10);
        figure.plot()->yAxis->setRange(-1, 1);
        figure.plot()->replot();
    }
    void set_x(double lower, double upper) { figure.plot()->xAxis->setRange(lower, upper); }
    QCPRange x_range() const { return figure.plot()->xAxis->range(); }

    ScriptedUserPrompts prompts;
    Figure figure;
};

TEST_F(FigureTest, HomeBackForwardWalkTheViewHistory) {
    figure.push_view();  // home
    set_x(2, 4);
    figure.push_view();
    set_x(3, 3.5);
    figure.push_view();
    EXPECT_EQ(figure.view_count(), 3u);

    figure.back();
    EXPECT_EQ(x_range(), QCPRange(2, 4));
    figure.back();
    EXPECT_EQ(x_range(), QCPRange(0, 10));
    EXPECT_FALSE(figure.back_action()->isEnabled());
    figure.forward();
    EXPECT_EQ(x_range(), QCPRange(2, 4));

    // A new view after going back drops the views ahead of it.
    set_x(5, 6);
    figure.push_view();
    EXPECT_EQ(figure.view_count(), 3u);
    EXPECT_FALSE(figure.forward_action()->isEnabled());
    figure.home();
    EXPECT_EQ(x_range(), QCPRange(0, 10));

    figure.push_view();  // unchanged view: not recorded twice
    EXPECT_EQ(figure.view_count(), 3u);
}

TEST_F(FigureTest, PanAndZoomModesExcludeEachOther) {
    figure.pan_action()->trigger();
    EXPECT_EQ(figure.mode(), Figure::Mode::Pan);
    EXPECT_TRUE(figure.plot()->interactions().testFlag(QCP::iRangeDrag));
    figure.zoom_action()->trigger();
    EXPECT_EQ(figure.mode(), Figure::Mode::Zoom);
    EXPECT_FALSE(figure.pan_action()->isChecked());
    EXPECT_EQ(figure.plot()->selectionRectMode(), QCP::srmZoom);
    figure.zoom_action()->trigger();
    EXPECT_EQ(figure.mode(), Figure::Mode::None);
    EXPECT_FALSE(figure.plot()->interactions().testFlag(QCP::iRangeDrag));
}

// A rectangle drawn with the mouse zooms in and becomes a view that Back leaves.
TEST_F(FigureTest, MouseZoomIsRecordedInTheHistory) {
    figure.zoom_action()->trigger();
    const QRect rect = figure.plot()->axisRect()->rect();
    const QPoint from = rect.topLeft() + QPoint(rect.width() / 4, rect.height() / 4);
    const QPoint to = rect.topLeft() + QPoint(rect.width() / 2, rect.height() / 2);
    QTest::mousePress(figure.plot(), Qt::LeftButton, {}, from);
    QTest::mouseMove(figure.plot(), to);
    QTest::mouseRelease(figure.plot(), Qt::LeftButton, {}, to);
    QCoreApplication::processEvents();

    EXPECT_LT(x_range().size(), 10.0 / 3);
    EXPECT_EQ(figure.view_count(), 2u);
    figure.back();
    EXPECT_EQ(x_range(), QCPRange(0, 10));
}

TEST_F(FigureTest, ReadoutUsesTheReplaceableFormatter) {
    const QRect rect = figure.plot()->axisRect()->rect();
    const QPointF centre = rect.center();
    const double key = figure.plot()->xAxis->pixelToCoord(centre.x());
    EXPECT_EQ(figure.coordinates_at(centre),
              Figure::default_coordinates(key, figure.plot()->yAxis->pixelToCoord(centre.y())));

    figure.set_coordinate_formatter(
        [](double k, double) { return QString("t=%1 s").arg(std::round(k)); });
    EXPECT_EQ(figure.coordinates_at(centre), QString("t=%1 s").arg(std::round(key)));
    EXPECT_TRUE(figure.coordinates_at(QPointF(rect.left() - 5, rect.top() - 5)).isEmpty());
}

TEST_F(FigureTest, SavesPngAt300DpiAndPdf) {
    test::ScratchWorkingDir scratch;
    ASSERT_TRUE(figure.save_figure("plot.png"));
    QImage image("plot.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 300.0, 1.0);
    const double scale = 300.0 / figure.plot()->logicalDpiX();
    EXPECT_NEAR(image.width(), figure.plot()->width() * scale, 2.0);

    ASSERT_TRUE(figure.save_figure("plot.pdf"));
    EXPECT_EQ(test::read_text("plot.pdf").rfind("%PDF", 0), 0u);

    ASSERT_TRUE(figure.save_figure("noextension"));
    EXPECT_FALSE(QImage("noextension.png").isNull());

    const Status svg = figure.save_figure("plot.svg");
    EXPECT_EQ(svg.ok(), Figure::svg_supported()) << svg.message();
    if (svg) {
        EXPECT_NE(test::read_text("plot.svg").find("<svg"), std::string::npos);
    }

    const Status unknown = figure.save_figure("plot.xyz");
    EXPECT_FALSE(unknown);
    EXPECT_NE(unknown.message().find("xyz"), std::string::npos);
}

// The box holding every pixel darker than the background.
QRect ink_box(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) box |= QRect(x, y, 1, 1);
    return box;
}

// Item: SVG export is broken. The drawing rendered from the SVG's view box matches the figure on
// the screen: the same text size, every label inside the canvas.
TEST_F(FigureTest, SvgExportMatchesTheFigure) {
    if (!Figure::svg_supported()) GTEST_SKIP() << "this build has no SVG support";
    test::ScratchWorkingDir scratch;
    QCustomPlot* plot = figure.plot();
    plot->xAxis->setLabel("Duration (us)");
    plot->yAxis->setLabel("Count");
    plot->replot();
    ASSERT_TRUE(figure.save_figure("plot.svg"));

    QSvgRenderer renderer(QString("plot.svg"));
    ASSERT_TRUE(renderer.isValid());
    const QSize size = plot->size();
    EXPECT_EQ(renderer.viewBox().size(), size);
    QImage from_svg(size, QImage::Format_RGB32);
    from_svg.fill(Qt::white);
    QPainter painter(&from_svg);
    renderer.render(&painter);
    painter.end();
    const QImage on_screen = plot->toPixmap(size.width(), size.height()).toImage();
    const QRect svg_ink = ink_box(from_svg);
    const QRect screen_ink = ink_box(on_screen);
    EXPECT_NEAR(svg_ink.left(), screen_ink.left(), 3);  // the "Count" label
    EXPECT_NEAR(svg_ink.bottom(), screen_ink.bottom(), 3);
    EXPECT_NEAR(svg_ink.right(), screen_ink.right(), 3);
    EXPECT_NEAR(svg_ink.top(), screen_ink.top(), 3);
}

TEST_F(FigureTest, SaveFailureIsShownNotThrown) {
    prompts.path_answers.push_back("/nonexistent-folder/deeper/plot.png");
    figure.save_action()->trigger();
    ASSERT_EQ(prompts.count(ScriptedUserPrompts::Kind::Error), 1u);
    EXPECT_EQ(prompts.last()->title, "Save Figure");

    figure.save_action()->trigger();  // cancelled dialog: nothing happens
    EXPECT_EQ(prompts.count(ScriptedUserPrompts::Kind::Error), 1u);
}

TEST(PlotStyleTest, ColourCodesMapToThePalette) {
    const auto& cycle = make_poster_style().colour_cycle;
    ASSERT_GE(cycle.size(), 10u);
    EXPECT_EQ(colour_from_code("b"), cycle[0]);
    EXPECT_EQ(colour_from_code("g"), cycle[2]);
    EXPECT_EQ(colour_from_code("r"), cycle[3]);
    for (const char* code : {"c", "m", "y", "k"})
        EXPECT_TRUE(colour_from_code(code).has_value()) << code;
    for (const char* code : {"", "x", "bb", "B"})
        EXPECT_FALSE(colour_from_code(code).has_value()) << code;
    EXPECT_EQ(cycle_colour(cycle.size() + 1), cycle[1]);
    EXPECT_EQ(make_poster_style().title_pt, 18);
    EXPECT_EQ(make_poster_style().label_pt, 14);
    EXPECT_EQ(make_poster_style().tick_pt, 10);
}

}  // namespace
}  // namespace tessaline
