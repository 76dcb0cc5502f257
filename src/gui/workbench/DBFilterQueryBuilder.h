#pragma once
// One filter tab's body, "Make filter:": the phrase builder (1.), the list of the filter's
// phrases as phrase frames (2.) and the root phrase with the resulting query (3.). It stores
// phrases in the filter, keeps every frame's text in step with the graph and sets the root.
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "core/filter/PhraseBuilderModel.h"
#include "core/filter/SelectOP.h"
#include "core/filter/UIElementBase.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tessaline {

class DBFilter;
class DBFilterPhraseBuilder;
class DBFilterPhraseFrame;
class QtUserPrompts;
class UserPrompts;
class WorkbenchCombo;

class DBFilterQueryBuilder : public QWidget, public UIElementBase {
    Q_OBJECT
  public:
    // prompts: where error and warning boxes go (tests script them); null shows real ones.
    DBFilterQueryBuilder(std::shared_ptr<DBFilterContext> context, std::string filter_name,
                         QWidget* parent = nullptr, UserPrompts* prompts = nullptr,
                         UIElementBase* root_element = nullptr,
                         UIElementBase* parent_element = nullptr);
    ~DBFilterQueryBuilder() override;

    void create() override;
    // QWidget and UIElementBase both name these: the element's operations, reaching the widget.
    void show() override { QWidget::show(); }
    void hide() override { QWidget::hide(); }
    void update() override { QWidget::update(); }
    using UIElementBase::destroy;
    using UIElementBase::destroyed;
    // Rebuilds the phrase frames from the stored filter.
    void show_filter() { set_name(filter_name_); }
    // Switches to another filter (a renamed tab) and rebuilds everything from it.
    void set_name(const std::string& filter_name);
    std::string query_text() const;
    const std::string& filter_name() const { return filter_name_; }

    bool add_phrase(const std::string& label, const NodePtr& node, bool custom_phrase = false);
    void add_phrase_frame(const std::string& label, const NodePtr& node, bool custom_phrase);
    void delete_phrase_frame(const std::string& label);
    void delete_all_phrase_frames();

    void toggle_phrase(const std::string& label, int value);
    void delete_phrase(const std::string& label);
    void modify_phrase(const std::string& label, const std::string& new_label,
                       bool custom_phrase = false);
    void convert_to_custom_phrase(const std::string& label);

    void update_phrasebuilder_label();
    void update_query_root_combo();
    void update_query_entry();
    void update_query_root_list();
    void update_phrase_builder_phrases();
    void update_all_phrase_frames();
    void update_all_phrase_frame_phrases();
    void disable_all_phrase_frame_controls();
    void enable_all_phrase_frame_controls();
    void assign_filter_object(const std::string& filter_name);
    void load_phrases_from_filter(const std::string& filter_name);
    void update_phrases_from_filter(const std::string& filter_name);

    // Picks a root phrase as the user does in the root combo box.
    void choose_root(const std::string& label);

    const PhraseList& phrases() const { return phrases_; }
    const std::shared_ptr<DBFilter>& filter() const { return filter_; }
    DBFilterPhraseBuilder* phrase_builder() const { return phrase_builder_; }
    DBFilterPhraseFrame* phrase_frame(const std::string& label) const;
    WorkbenchCombo* root_combo() const { return cb_query_root_; }
    QLineEdit* query_entry() const { return entry_query_result_; }

  protected:
    void on_destroy() override;

  private:
    bool is_custom(const NodePtr& node) const;
    void set_phrase_entry(const std::string& label, const NodePtr& node);

    std::unique_ptr<QtUserPrompts> own_prompts_;
    UserPrompts* prompts_;
    bool created_ = false;
    std::string filter_name_;
    std::shared_ptr<DBFilter> filter_;
    PhraseList phrases_;
    std::shared_ptr<SelectOP> preview_select_;
    // The label the root combo box shows (it may be no longer among its values).
    std::string root_label_;
    std::map<std::string, DBFilterPhraseFrame*> frames_;
    DBFilterPhraseBuilder* phrase_builder_ = nullptr;
    QWidget* frames_area_ = nullptr;
    QVBoxLayout* frames_layout_ = nullptr;
    WorkbenchCombo* cb_query_root_ = nullptr;
    QLineEdit* entry_query_result_ = nullptr;
};

}  // namespace tessaline
