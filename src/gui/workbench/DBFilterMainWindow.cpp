#include "gui/workbench/DBFilterMainWindow.h"

#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/workbench/DBFilterSubsetBuilder.h"
#include "gui/workbench/DBFilterTabs.h"
#include "gui/workbench/WorkbenchWindow.h"

namespace tessaline {

DBFilterMainWindow::DBFilterMainWindow(std::shared_ptr<DBFilterContext> context,
                                       UserPrompts& prompts, QWidget* parent_widget,
                                       UIElementBase* root_element)
    : UIElementBase(std::move(context), root_element ? root_element : this, nullptr),
      prompts_(prompts),
      parent_widget_(parent_widget) {}

DBFilterMainWindow::~DBFilterMainWindow() = default;

QWidget* DBFilterMainWindow::window() const {
    return window_.data();
}

void DBFilterMainWindow::create() {
    window_ = new WorkbenchWindow(parent_widget_);
    window_->setWindowTitle("Database Filters");
    // 1024 x 768 where the screen has room; on a smaller one the window fits it and its
    // content scrolls.
    QSize size(1024, 768);
    if (const QScreen* screen = window_->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    window_->resize(size);
    set_element("window_dbfilter", static_cast<QWidget*>(window_.data()));
    auto* outer = new QVBoxLayout(window_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(window_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);

    tabs_ = std::make_shared<DBFilterTabs>(context(), prompts_, root_element(), this, window_);
    set_element("dbft_filtertabs", tabs_);
    tabs_->create();
    layout->addWidget(tabs_->base_element(), 1);

    subset_builder_ =
        std::make_shared<DBFilterSubsetBuilder>(context(), prompts_, root_element(), this, window_);
    set_element("subsetbuilder_main", subset_builder_);
    subset_builder_->create();
    layout->addWidget(subset_builder_->base_element(), 0);
    subset_builder_->set_filter_name("");
    // Tabs reopened from the last session leave a filter tab selected; the subset builder must
    // apply that filter rather than none.
    tabs_->active_filter_changed_notify();

    window_->set_close_handler([this] { destroy(); });
    window_->show();
    if (const auto opened = context()->external_event("window_opened")) opened->call();
}

// The internal event goes out while the tabs and the builder still exist, and a help window bound
// to it closes itself then. The parts are null if create() did not run. The window goes last.
void DBFilterMainWindow::on_destroy() {
    if (const auto closed = context()->internal_event("main_window_closed")) closed->call();
    if (const auto closed = context()->external_event("window_closed")) closed->call();
    if (tabs_) tabs_->destroy();
    if (subset_builder_) subset_builder_->destroy();
    if (window_) window_->dispose();
}

}  // namespace tessaline
