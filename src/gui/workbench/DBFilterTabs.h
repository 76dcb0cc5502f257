#pragma once
// The notebook of the filter manager window: one tab per open filter, then the three special
// tabs "New Filter", "Open Filter" and "Reload Filter" (always the last three, found by counting
// from the end). The filters live in the filter manager; the tabs only show them.
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/filter/UIElementBase.h"

namespace tessaline {

class DBFilterManager;
class DBFilterTabFrame;
class UserPrompts;

class DBFilterTabs : public UIElementBase {
  public:
    static const std::vector<std::string>& special_tab_names();

    DBFilterTabs(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                 UIElementBase* root_element, UIElementBase* parent_element,
                 QWidget* parent_widget);
    ~DBFilterTabs() override;

    void create() override;
    QWidget* base_element() const;

    // A new empty filter under a free name, shown in a new tab; its name.
    std::string add_filter();
    void add_filter_tab(const std::string& filter_name);
    // Also the listener of "open_loaded_filter".
    void load_filter_from_memory(const std::string& filter_name);
    void load_filter_from_file(const std::string& filename);
    void save_filter_to_file(const std::string& filter_name);
    void remove_filter(const std::string& filter_name);
    void remove_filter_tab(const std::string& filter_name);
    void rename_filter(const std::string& current_name, const std::string& new_name);
    void rename_filter_tab(const std::string& current_name, const std::string& new_name);
    void duplicate_filter(const std::string& filter_name);
    void reaload_filter_button_press();
    void update_inactive_filter_combo();
    // Names of the filters with an open tab, in the order the tabs were opened (a renamed tab
    // counts from its renaming).
    std::vector<std::string> get_active_filter_tabs() const;
    void active_filter_changed_notify();

    // The notebook's mouse handlers, by the index of the tab under the pointer.
    void handle_click(int index);
    void handle_double_click(int index);

    QTabWidget* notebook() const { return notebook_.data(); }
    QComboBox* reload_combo() const { return reload_combo_.data(); }
    QPushButton* reload_button() const { return reload_button_.data(); }
    std::shared_ptr<DBFilterTabFrame> tab_frame(const std::string& filter_name) const;
    // The "LastOpenDir" setting, or "" when unset.
    std::string last_open_dir() const;

  protected:
    void on_destroy() override;

  private:
    void set_last_open_dir(const std::string& file_path);
    void assign_commands(DBFilterTabFrame& frame, const std::string& filter_name);

    UserPrompts& prompts_;
    std::shared_ptr<DBFilterManager> filter_manager_;
    QPointer<QWidget> parent_widget_;
    QPointer<QTabWidget> notebook_;
    QPointer<QComboBox> reload_combo_;
    QPointer<QPushButton> reload_button_;
    std::vector<std::string> open_tabs_;  // filter names, in the order their tabs were opened
    QObject slots_;                       // context of every connection: they end with this object
};

}  // namespace tessaline
