/*
 * Gives the owner of a filter tab what it needs to build, name, enable, disable and take down the
 * page. The expected order is construction, create(), the assign calls and set_name(), after which
 * base_element() supplies the page for the notebook. The widgets belong to Qt's parent tree and
 * are watched here through QPointer, so the accessors can return null before create() or after
 * deletion.
 */
#pragma once
// The page of one filter tab: a row of filter controls (unload, help, settings, save, duplicate,
// delete, rename) above the filter's query builder.
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/filter/UIElementBase.h"
#include "gui/workbench/DBFilterQueryBuilder.h"

namespace tessaline {

class DBFilterHelpWindow;

class UserPrompts;

class DBFilterTabFrame : public UIElementBase {
  public:
    using Command = std::function<void()>;

    // prompts is kept as a reference and must outlive the frame.
    DBFilterTabFrame(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                     UIElementBase* root_element, UIElementBase* parent_element,
                     QWidget* parent_widget);
    ~DBFilterTabFrame() override;

    void create() override;
    void enable() override;
    void disable() override;

    void set_name(const std::string& filter_name);
    const std::string& filter_name() const { return filter_name_; }

    // A new command replaces the earlier one, and a click with no command assigned does nothing.
    void assign_close_command(Command command) { close_command_ = std::move(command); }
    void assign_trash_command(Command command) { trash_command_ = std::move(command); }
    void assign_duplicate_command(Command command) { duplicate_command_ = std::move(command); }
    void assign_save_command(Command command) { save_command_ = std::move(command); }

    // The page the notebook shows ("frame_main").
    QWidget* base_element() const;

    void show_rename_widgets();
    void hide_rename_widgets();
    void toggle_rename_widgets();
    bool rename_widgets_hidden() const;
    void trigger_tab_rename();
    void trigger_tab_help();
    void enable_help_button();
    void disable_help_button();

    // Null when the element is no push button.
    QPushButton* button(const std::string& name) const;
    QLineEdit* rename_entry() const { return rename_entry_.data(); }
    std::shared_ptr<DBFilterHelpWindow> help_window() const;
    DBFilterQueryBuilder* query_builder() const { return query_builder_.data(); }

  protected:
    void on_destroy() override;

  private:
    QPushButton* add_button(const std::string& name, const std::string& image,
                            const std::string& tool_tip);
    void make_query_builder();
    void bind_help_events();

    UserPrompts& prompts_;
    QPointer<QWidget> parent_widget_;
    QPointer<QWidget> page_;
    QPointer<QWidget> controls_;
    QPointer<QLineEdit> rename_entry_;
    QPointer<DBFilterQueryBuilder> query_builder_;
    // The name last given to set_name(). Text typed into the rename entry gets here only after the
    // filter manager has accepted the rename.
    std::string filter_name_;
    Command close_command_, trash_command_, duplicate_command_, save_command_;
    QObject slots_;  // context of every connection: they end with this object
};

}  // namespace tessaline
