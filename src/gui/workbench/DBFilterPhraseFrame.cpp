#include "gui/workbench/DBFilterPhraseFrame.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/workbench/DBFilterPhraseBuilderBase.h"
#include "gui/workbench/DBFilterPhraseModifier.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

namespace {

QPushButton* frame_button(const char* text, const char* icon, const char* tip) {
    auto* button = new QPushButton(workbench_icon(icon), text);
    button->setToolTip(tip);
    return button;
}

}  // namespace

DBFilterPhraseFrame::DBFilterPhraseFrame(std::shared_ptr<DBFilterContext> context,
                                         UIElementBase* root_element, UIElementBase* parent_element,
                                         UserPrompts& prompts, QWidget* parent)
    : QWidget(parent),
      UIElementBase(std::move(context), root_element, parent_element),
      prompts_(prompts) {}

void DBFilterPhraseFrame::create() {
    if (created_) return;
    created_ = true;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* row = new QHBoxLayout;
    check_ = new QCheckBox;
    check_->setToolTip("toggle operation");
    label_phrase_ = new QLabel;
    label_phrase_->setWordWrap(true);
    label_phrase_->setMaximumWidth(700);
    label_phrase_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn_delete_ = frame_button("Delete", "close-16x16.png", "delete operation");
    btn_modify_ = frame_button("Modify", "edit-file-16x16.png", "modify operation");
    btn_convert_ = frame_button("Convert", "change-16x16.png", "convert to custom operation");
    row->addWidget(check_);
    row->addWidget(label_phrase_, 1);
    row->addWidget(btn_delete_);
    row->addWidget(btn_modify_);
    row->addWidget(btn_convert_);
    layout->addLayout(row);
    edit_area_ = new QWidget;
    layout->addWidget(edit_area_);

    // QCheckBox::clicked is used because setChecked() does not emit it: set_enabled() can show a
    // state without calling toggle_ back.
    connect(check_, &QCheckBox::clicked, this, [this] { toggle_button_pressed(); });
    connect(btn_delete_, &QPushButton::clicked, this, [this] { delete_button_pressed(); });
    connect(btn_modify_, &QPushButton::clicked, this, [this] { modify_button_pressed(); });
    connect(btn_convert_, &QPushButton::clicked, this, [this] { convert_button_pressed(); });
    set_element("checkbtn_toggle", check_);
    set_element("label_phrase", label_phrase_);
    set_element("btn_delete", btn_delete_);
    set_element("btn_modify", btn_modify_);
    set_element("btn_convert", btn_convert_);
    set_element("frame_edit", edit_area_);
    // Setters called earlier could only store their values, so they are painted now; a frame that
    // was given none shows "None".
    set_label(label_);
    set_phrase(phrase_);
}

DBFilterPhraseModifier* DBFilterPhraseFrame::modifier() const {
    return modifier_.data();
}

void DBFilterPhraseFrame::set_label(const std::string& label) {
    label_ = label;
    if (check_) check_->setText(QString::fromStdString("  " + label + ":"));
}

void DBFilterPhraseFrame::set_phrase(const std::string& text) {
    phrase_ = text;
    if (!label_phrase_) return;
    // Phrases that reuse phrases grow fast (each reuse doubles the text); a wrapped label of
    // that size would take seconds to lay out. The query entry keeps the whole text.
    constexpr std::size_t SHOWN_PHRASE_CHARS = 4000;
    // A text of 4001 bytes shows its first 4000 and " ...", one of exactly 4000 is shown whole;
    // phrase() returns the full text either way.
    label_phrase_->setText(QString::fromStdString(
        text.size() > SHOWN_PHRASE_CHARS ? text.substr(0, SHOWN_PHRASE_CHARS) + " ..." : text));
}

void DBFilterPhraseFrame::set_name(const std::string& filter_name) {
    filter_name_ = filter_name;
}

// The phrase itself is left out, so the modifier is not given it as a part of itself. The filter
// uses the label held at this moment, so set_label() has to come first: after a rename from A to
// B, filtering by A would keep B.
void DBFilterPhraseFrame::update_phrases(const PhraseList& phrases) {
    phrases_.clear();
    for (const auto& entry : phrases) {
        if (entry.first != label_) phrases_.push_back(entry);
    }
}

void DBFilterPhraseFrame::set_enabled(int value) {
    if (check_) check_->setChecked(value > 0);
}

// Going back to a standard phrase turns Convert on only when Modify is on. A modifier reports its
// result while it is still open and Modify is off, so Convert then waits for kill_modify_window().
void DBFilterPhraseFrame::set_custom_phrase_status(bool custom) {
    custom_phrase_ = custom;
    if (btn_convert_ && custom) btn_convert_->setEnabled(false);
    if (btn_convert_ && !custom && btn_modify_->isEnabled()) btn_convert_->setEnabled(true);
}

// Qt has already flipped the box when clicked arrives, so the value passed is the new state: 1 for
// on, 0 for off.
void DBFilterPhraseFrame::toggle_button_pressed() {
    if (toggle_) toggle_(label_, check_->isChecked() ? 1 : 0);
}

// The owner may destroy this frame during the call; on_destroy() only schedules the deletion, so
// the object outlives the click handler.
void DBFilterPhraseFrame::delete_button_pressed() {
    if (delete_) delete_(label_);
}

void DBFilterPhraseFrame::convert_button_pressed() {
    if (convert_) convert_(label_);
}

void DBFilterPhraseFrame::modify_button_pressed() {
    if (modifier_) return;
    auto* modifier =
        new DBFilterPhraseModifier(context(), root_element(), this, prompts_, edit_area_);
    modifier_ = modifier;
    set_element("phrasemodifier_main", modifier);
    modifier->assign_close_callback([this] { kill_modify_window(); });
    modifier->assign_cancel_modify_callback([this] { kill_modify_window(); });
    // The callbacks are passed by value, so the owner must have assigned its commands before
    // Modify is pressed; a later assignment does not reach an open modifier.
    modifier->assign_modify_callback(modify_);
    modifier->assign_controls_enable_callback(enable_all_);
    modifier->set_name(filter_name_);
    modifier->set_modified_label(label_);
    modifier->update_phrases(phrases_);
    modifier->set_title("Modify -" + filter_name_ + "- operation -" + label_ + "-");
    // Controls go off before the fields are loaded: a load that cancels the modifier at once
    // (an unrecognised phrase) turns them on again through the cancel callback.
    disable_modify_controls();
    if (disable_all_) disable_all_();
    modifier->show();
    modifier->load_fields_from_nodes(custom_phrase_);
}

// The modifier's own submit and cancel code leads here. The pointer is cleared before destroy(),
// so nothing reached from that teardown finds the old modifier through this frame.
void DBFilterPhraseFrame::kill_modify_window() {
    QPointer<DBFilterPhraseModifier> modifier = modifier_;
    modifier_ = nullptr;
    remove_element("phrasemodifier_main");
    enable_modify_controls();
    if (modifier) modifier->destroy();
}

void DBFilterPhraseFrame::set_controls_enabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(check_), static_cast<QWidget*>(btn_delete_),
                             static_cast<QWidget*>(btn_modify_)}) {
        if (control) control->setEnabled(enabled);
    }
    // For a custom phrase with enabled true, Convert stays off while the other three controls go
    // on.
    if (btn_convert_) btn_convert_->setEnabled(enabled && !custom_phrase_);
}

void DBFilterPhraseFrame::enable() {
    set_controls_enabled(true);
}

void DBFilterPhraseFrame::disable() {
    set_controls_enabled(false);
}

void DBFilterPhraseFrame::disable_modify_controls() {
    set_controls_enabled(false);
}

void DBFilterPhraseFrame::enable_modify_controls() {
    set_controls_enabled(true);
}

void DBFilterPhraseFrame::on_destroy() {
    // An open modifier is closed properly, so the other frames and the "Add operation" button
    // do not stay disabled.
    QPointer<DBFilterPhraseModifier> modifier = modifier_;
    modifier_ = nullptr;
    // Its on_destroy() calls enable_all_, which turns on the controls of the owner's remaining
    // frames.
    if (modifier) modifier->destroy();
    hide();
    deleteLater();
}

}  // namespace tessaline
