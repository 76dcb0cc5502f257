#pragma once
// "1. Add filtering operation(s)": makes new phrases and hands them to the query builder, which
// stores them.
#include <functional>

#include "gui/workbench/DBFilterPhraseBuilderBase.h"

class QPushButton;

namespace tessaline {

class DBFilterPhraseBuilder : public DBFilterPhraseBuilderBase {
    Q_OBJECT
  public:
    // (label, head node, custom phrase): whether the phrase was stored.
    using PhraseCallback = std::function<bool(const std::string&, const NodePtr&, bool)>;

    DBFilterPhraseBuilder(std::shared_ptr<DBFilterContext> context, UIElementBase* root_element,
                          UIElementBase* parent_element, QWidget* parent = nullptr);

    void assign_phrase_callback(PhraseCallback callback) { phrase_callback_ = std::move(callback); }
    void submit_button_pressed();
    void make_phrase();
    void make_custom_phrase();

    void reset() override;
    // Only the "Add operation" button.
    void enable() override;
    void disable() override;
    QPushButton* submit_button() const { return btn_submit_; }

  protected:
    QGroupBox* make_base_frame() override;
    void make_control_widgets(QHBoxLayout* row) override;

  private:
    void hand_over(const PhraseDraft& draft);

    PhraseCallback phrase_callback_;
    QPushButton* btn_submit_ = nullptr;
};

}  // namespace tessaline
