#pragma once
// The "Manage subsets:" panel of the filter manager window: applies the active tab's filter to
// a dataset or subset and saves the result as a named subset; and asks the main window (through
// the module's external events) to reset, delete, show, save, load or plot a chosen subset.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/filter/UIElementBase.h"

namespace tessaline {

class DBFilterSubsetManager;
class UserPrompts;

class DBFilterSubsetBuilder : public UIElementBase {
  public:
    DBFilterSubsetBuilder(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                          UIElementBase* root_element, UIElementBase* parent_element,
                          QWidget* parent_widget);
    ~DBFilterSubsetBuilder() override;

    void create() override;
    QWidget* base_element() const;

    // Absent or empty: no filter chosen.
    void set_filter_name(const std::string& name);
    const std::string& filter_name() const { return filter_name_; }

    void update_ref_lists();
    void update_ref_subset_combo();
    void update_new_subset_combo();
    void update_selection_subset_combo();
    void update_all_combos();

    void make_subset();
    void reset_subset();
    void delete_subset();
    void show_subset_filter();
    void save_subset();
    void load_subsets();
    void toggle_plot();
    void update_subset_plot_status(bool status);
    void update_plot();

    // The combo boxes' handlers (on pick, Return and losing focus).
    void check_reference_entry();
    void check_selection_entry();

    const std::string& current_set() const { return current_set_; }
    const std::vector<std::string>& reference_values() const { return reference_values_; }
    const std::vector<std::string>& subset_names() const { return subset_names_; }
    const std::string& status_text() const { return status_text_; }

    QComboBox* reference_combo() const { return reference_combo_.data(); }
    QComboBox* new_subset_combo() const { return new_subset_combo_.data(); }
    QComboBox* selection_combo() const { return selection_combo_.data(); }
    QCheckBox* auto_update_check() const { return auto_update_check_.data(); }
    QCheckBox* enable_plot_check() const { return enable_plot_check_.data(); }
    QPushButton* button(const std::string& name) const;

  protected:
    void on_destroy() override;

  private:
    void set_status(const std::string& text);
    void fire(const std::string& event, const EventArgs& args = {});
    bool auto_update() const;
    // The selected subset's name, or "" after the status said why there is none.
    std::string selected_subset(const std::string& empty_status);
    QPushButton* add_button(QWidget* parent, const std::string& name, const std::string& text,
                            const std::string& image, const std::string& tool_tip);
    DBFilterCallback plot_state_listener();
    DBFilterCallback tab_change_listener();
    DBFilterCallback subsets_modified_listener();

    UserPrompts& prompts_;
    std::shared_ptr<DBFilterSubsetManager> subset_manager_;
    std::string filter_name_;
    std::string current_set_;
    std::vector<std::string> reference_set_names_;
    std::vector<std::string> subset_names_;
    std::vector<std::string> reference_values_;
    std::string status_text_;

    QPointer<QWidget> parent_widget_;
    QPointer<QGroupBox> frame_;
    QPointer<QLabel> status_label_;
    QPointer<QComboBox> reference_combo_;
    QPointer<QComboBox> new_subset_combo_;
    QPointer<QComboBox> selection_combo_;
    QPointer<QCheckBox> auto_update_check_;
    QPointer<QCheckBox> enable_plot_check_;
    QObject slots_;  // context of every connection: they end with this object
};

}  // namespace tessaline
