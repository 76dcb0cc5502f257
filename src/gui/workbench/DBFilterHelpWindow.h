#pragma once
// "Filtering Help": the usage and SQL help texts, a reference of the current dataset's variables
// with their aliases, and a notepad whose text can be saved. One at a time: while it is open the
// filter tabs' help buttons are off.
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>
#include <memory>
#include <string>

#include "core/filter/FilterVariableReference.h"
#include "core/filter/UIElementBase.h"

namespace tessaline {

class UserPrompts;
class WorkbenchWindow;

class DBFilterHelpWindow : public UIElementBase {
  public:
    // Shown when a help file cannot be read.
    static constexpr const char* MISSING_HELP_TEXT =
        "Could not find help file. Make sure module is properly installed.";

    DBFilterHelpWindow(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                       UIElementBase* root_element, UIElementBase* parent_element,
                       QWidget* parent_widget);
    ~DBFilterHelpWindow() override;

    void create() override;
    void toggle_selected_display();
    void savebutton_pressed();

    void set_display_mode(VariableReferenceMode mode);
    VariableReferenceMode display_mode() const { return mode_; }
    const std::string& usage_help() const { return usage_help_; }
    const std::string& sql_help() const { return sql_help_; }
    QWidget* window() const;
    QTabWidget* notebook() const { return notebook_.data(); }
    QTextEdit* reference_text() const { return reference_text_.data(); }
    QPlainTextEdit* note() const { return note_.data(); }

  protected:
    void on_destroy() override;

  private:
    std::string read_help(const std::string& file_name) const;
    DBFilterCallback closer();

    UserPrompts& prompts_;
    QPointer<QWidget> parent_widget_;
    QPointer<WorkbenchWindow> window_;
    QPointer<QTabWidget> notebook_;
    QPointer<QTextEdit> reference_text_;
    QPointer<QPlainTextEdit> note_;
    std::string usage_help_;
    std::string sql_help_;
    VariableReferenceMode mode_ = VariableReferenceMode::Alias;
    bool created_ = false;
    QObject slots_;  // context of every connection: they end with this object
};

}  // namespace tessaline
