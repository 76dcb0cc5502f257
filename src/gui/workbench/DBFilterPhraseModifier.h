#pragma once
// The phrase builder's fields in a window of their own, filled from a stored phrase; submitting
// puts the rebuilt phrase in the stored one's place everywhere it is used.
#include <functional>

#include "gui/workbench/DBFilterPhraseBuilderBase.h"

class QPushButton;

namespace tessaline {

class UserPrompts;

class DBFilterPhraseModifier : public DBFilterPhraseBuilderBase {
    Q_OBJECT
  public:
    using ModifyCallback = std::function<void(const std::string&, const std::string&, bool)>;
    using Callback = std::function<void()>;

    DBFilterPhraseModifier(std::shared_ptr<DBFilterContext> context, UIElementBase* root_element,
                           UIElementBase* parent_element, UserPrompts& prompts,
                           QWidget* parent = nullptr);

    void assign_modify_callback(ModifyCallback callback) { modify_ = std::move(callback); }
    void assign_cancel_modify_callback(Callback callback) { cancel_ = std::move(callback); }
    void assign_close_callback(Callback callback) { close_ = std::move(callback); }
    void assign_controls_enable_callback(Callback callback) {
        controls_enable_ = std::move(callback);
    }
    // The label of the phrase being modified (also shown in the label entry).
    void set_modified_label(const std::string& label);
    const std::string& modified_label() const { return old_label_; }
    void set_title(const std::string& title);

    // Fills the fields from the stored phrase; false when it cancelled the modifier.
    bool load_fields_from_nodes(bool custom_phrase);
    void modify_button_pressed();
    void cancel_button_pressed();
    void modify_phrase();
    void modify_custom_phrase();

    QPushButton* submit_button() const { return btn_submit_; }
    QPushButton* cancel_button() const { return btn_cancel_; }

  protected:
    QGroupBox* make_base_frame() override;
    void make_control_widgets(QHBoxLayout* row) override;
    void on_destroy() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    bool finish(Result<PhraseDraft> draft);

    UserPrompts& prompts_;
    std::string old_label_;
    bool custom_phrase_ = false;
    ModifyCallback modify_;
    Callback cancel_;
    Callback close_;
    Callback controls_enable_;
    QPushButton* btn_submit_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
};

}  // namespace tessaline
