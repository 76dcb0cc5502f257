#pragma once
// The filter manager window: the notebook of filter tabs above the subset builder. Opened by the
// filter module (through the window factory the main window installs) and destroyed when its
// user closes it or the module is given new data.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/filter/UIElementBase.h"

namespace tessaline {

class DBFilterSubsetBuilder;
class DBFilterTabs;
class UserPrompts;
class WorkbenchWindow;

class DBFilterMainWindow : public UIElementBase {
  public:
    // Without a root element the window is its own root.
    DBFilterMainWindow(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                       QWidget* parent_widget, UIElementBase* root_element = nullptr);
    ~DBFilterMainWindow() override;

    void create() override;

    QWidget* window() const;
    DBFilterTabs* filter_tabs() const { return tabs_.get(); }
    DBFilterSubsetBuilder* subset_builder() const { return subset_builder_.get(); }

  protected:
    void on_destroy() override;

  private:
    UserPrompts& prompts_;
    QPointer<QWidget> parent_widget_;
    QPointer<WorkbenchWindow> window_;
    std::shared_ptr<DBFilterTabs> tabs_;
    std::shared_ptr<DBFilterSubsetBuilder> subset_builder_;
};

}  // namespace tessaline
