// The main window at the smallest size it is meant for: nothing covers or squashes anything.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>

#include "gui/plotting/Figure.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/TabWidget.h"

namespace tessaline {
namespace {

class WindowLayoutTest : public test::AnalysisAppTest {
  protected:
    void settle_layouts() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }
    QRect in_root(const QWidget* widget) const {
        return {widget->mapTo(root.data(), QPoint(0, 0)), widget->size()};
    }
};

// Item: layout breaks below about 1280x800. At 1024x640 every tab keeps its controls whole and
// apart from its figure, and the pointer readout is on view.
TEST_F(WindowLayoutTest, LayoutUsableDownTo1024By640) {
    test::write_analysis(folder("a"), test::three_events());
    load(folder("a"));
    root->resize(1024, 640);
    root->show();
    settle_layouts();
    EXPECT_EQ(root->size(), QSize(1024, 640));
    for (int index = 0; index < app->ntbk->count(); ++index) {
        app->ntbk->setCurrentIndex(index);
        settle_layouts();
        auto* tab = static_cast<TabWidget*>(app->ntbk->widget(index));
        SCOPED_TRACE(app->ntbk->tabText(index).toStdString());
        EXPECT_EQ(root->size(), QSize(1024, 640));
        const QRect plot = in_root(tab->plot_frame());
        EXPECT_TRUE(QRect(QPoint(0, 0), root->size()).contains(plot));
        const QRect column = in_root(tab->control_scroll()->viewport());
        for (QWidget* control : tab->control_frame()->findChildren<QWidget*>()) {
            // A combo box's own line edit goes with its box.
            if (!control->isVisibleTo(tab) || qobject_cast<QComboBox*>(control->parentWidget()) ||
                !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                  qobject_cast<QComboBox*>(control) || qobject_cast<QLabel*>(control)))
                continue;
            const QRect shown = in_root(control);
            EXPECT_FALSE(shown.intersects(plot)) << control->metaObject()->className();
            // Not squashed: its own height at least; reachable by scrolling if below the view.
            EXPECT_GE(control->height(), control->minimumSizeHint().height())
                << control->metaObject()->className();
            EXPECT_LE(shown.right(), column.right() + 1) << control->metaObject()->className();
        }
        for (Figure* figure : tab->findChildren<Figure*>()) {
            if (!figure->isVisibleTo(tab)) continue;
            EXPECT_TRUE(figure->readout()->isVisibleTo(figure));
            const QRect readout = in_root(figure->readout());
            EXPECT_TRUE(plot.contains(readout)) << readout.x() << "," << readout.y();
            EXPECT_GT(readout.width(), figure->width() / 2);
        }
    }
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace tessaline
