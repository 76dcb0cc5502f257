/*
 * Declares a row that mirrors one stored phrase and reports the user's actions through assigned
 * callbacks. The owner calls create(), fills the row with the setters and assigns the commands;
 * label_ is the key that toggle, delete, convert and modify hand back. One modifier window at a
 * time can be open per frame, and the frame's controls are disabled when it opens.
 */
#pragma once
// One phrase in "2. Review filtering operations": its switch, its text, and the buttons that
// delete, modify (in a phrase modifier window) or convert it to a custom phrase. The query
// builder owns the phrases; the frame only calls back.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "core/filter/PhraseBuilderModel.h"
#include "core/filter/UIElementBase.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessaline {

class DBFilterPhraseModifier;
class UserPrompts;

class DBFilterPhraseFrame : public QWidget, public UIElementBase {
    Q_OBJECT
  public:
    using LabelCallback = std::function<void(const std::string&)>;
    using ToggleCallback = std::function<void(const std::string&, int)>;
    // (old label, new label, custom phrase)
    using ModifyCallback = std::function<void(const std::string&, const std::string&, bool)>;
    using ControlsCallback = std::function<void()>;

    DBFilterPhraseFrame(std::shared_ptr<DBFilterContext> context, UIElementBase* root_element,
                        UIElementBase* parent_element, UserPrompts& prompts,
                        QWidget* parent = nullptr);

    void create() override;
    // QWidget and UIElementBase both name these: the element's operations, reaching the widget.
    void show() override { QWidget::show(); }
    void hide() override { QWidget::hide(); }
    void update() override { QWidget::update(); }
    using UIElementBase::destroy;
    using UIElementBase::destroyed;
    void set_label(const std::string& label);
    // Keeps the whole text, though the label on screen may show a shortened one.
    void set_phrase(const std::string& text);
    void set_name(const std::string& filter_name);
    // Call after set_label(), because the entry with the current label is dropped from the list.
    void update_phrases(const PhraseList& phrases);
    // Unlike the label and the text, the value is not stored: before create() the call has no
    // effect.
    void set_enabled(int value);
    void set_custom_phrase_status(bool custom);

    // Commands may be left unassigned; each is tested before it is called.
    void assign_toggle_command(ToggleCallback callback) { toggle_ = std::move(callback); }
    void assign_modify_command(ModifyCallback callback) { modify_ = std::move(callback); }
    void assign_delete_command(LabelCallback callback) { delete_ = std::move(callback); }
    void assign_disable_all_command(ControlsCallback callback) {
        disable_all_ = std::move(callback);
    }
    void assign_enable_all_command(ControlsCallback callback) { enable_all_ = std::move(callback); }
    void assign_convert_command(LabelCallback callback) { convert_ = std::move(callback); }

    void toggle_button_pressed();
    void delete_button_pressed();
    void modify_button_pressed();
    void convert_button_pressed();
    void kill_modify_window();

    void enable() override;
    void disable() override;
    void disable_modify_controls();
    void enable_modify_controls();

    const std::string& label() const { return label_; }
    const std::string& phrase() const { return phrase_; }
    const std::string& filter_name() const { return filter_name_; }
    bool custom_phrase() const { return custom_phrase_; }
    const PhraseList& phrases() const { return phrases_; }
    QCheckBox* check_button() const { return check_; }
    QLabel* phrase_label() const { return label_phrase_; }
    QPushButton* delete_button() const { return btn_delete_; }
    QPushButton* modify_button() const { return btn_modify_; }
    QPushButton* convert_button() const { return btn_convert_; }
    DBFilterPhraseModifier* modifier() const;

  protected:
    void on_destroy() override;

  private:
    void set_controls_enabled(bool enabled);

    // Held by reference and passed on to each modifier, so it must outlive the frame.
    UserPrompts& prompts_;
    bool created_ = false;
    std::string filter_name_ = "None";
    std::string label_ = "None";
    std::string phrase_ = "None";
    // Copied into the modifier when it opens; a later update does not reach one that is already
    // open.
    PhraseList phrases_;
    // Tells the modifier how to read the stored phrase, and keeps Convert off while true.
    bool custom_phrase_ = false;
    ToggleCallback toggle_;
    ModifyCallback modify_;
    LabelCallback delete_;
    ControlsCallback disable_all_;
    // Handed to the modifier, which calls it on its destruction; disable_all_ is called by the
    // frame itself.
    ControlsCallback enable_all_;
    LabelCallback convert_;
    QCheckBox* check_ = nullptr;
    QLabel* label_phrase_ = nullptr;
    QPushButton* btn_delete_ = nullptr;
    QPushButton* btn_modify_ = nullptr;
    QPushButton* btn_convert_ = nullptr;
    // Serves as the modifier's Qt parent; the modifier sets Qt::Window, so it appears as a window
    // of its own and not inside this area.
    QWidget* edit_area_ = nullptr;
    // A QPointer, because the modifier schedules its own deletion and the pointer then turns null
    // by itself.
    QPointer<DBFilterPhraseModifier> modifier_;
};

}  // namespace tessaline
