#include "gui/workbench/DBFilterPhraseModifier.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/filter/DBFilter.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/workbench/WorkbenchCombo.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

DBFilterPhraseModifier::DBFilterPhraseModifier(std::shared_ptr<DBFilterContext> context,
                                               UIElementBase* root_element,
                                               UIElementBase* parent_element, UserPrompts& prompts,
                                               QWidget* parent)
    : DBFilterPhraseBuilderBase(std::move(context), root_element, parent_element, parent),
      prompts_(prompts) {
    // Qt::Window makes this a top-level window although it has a parent, which still owns it.
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Modify Phrase");
    // Called here and not left to the base constructor, where the pure virtual make_base_frame()
    // and make_control_widgets() could not yet reach this class's versions.
    create();
}

QGroupBox* DBFilterPhraseModifier::make_base_frame() {
    auto* layout = new QVBoxLayout(this);
    auto* frame = new QGroupBox;
    layout->addWidget(frame);
    return frame;
}

void DBFilterPhraseModifier::make_control_widgets(QHBoxLayout* row) {
    btn_submit_ = new QPushButton(workbench_icon("checkmark-32x32.png"), "Modify");
    btn_cancel_ = new QPushButton(workbench_icon("close-32x32.png"), "Cancel");
    for (QPushButton* button : {btn_submit_, btn_cancel_}) {
        button->setIconSize(QSize(24, 24));
        press_on_return(button);
    }
    connect(btn_submit_, &QPushButton::clicked, this, [this] { modify_button_pressed(); });
    connect(btn_cancel_, &QPushButton::clicked, this, [this] { cancel_button_pressed(); });
    row->addStretch(1);
    row->addWidget(btn_submit_);
    row->addWidget(btn_cancel_);
    set_element("btn_submit", btn_submit_);
    set_element("btn_cancel", btn_cancel_);
}

void DBFilterPhraseModifier::set_modified_label(const std::string& label) {
    old_label_ = label;
    set_label(label);
}

void DBFilterPhraseModifier::set_title(const std::string& title) {
    setWindowTitle(QString::fromStdString(title));
}

bool DBFilterPhraseModifier::load_fields_from_nodes(bool custom_phrase) {
    const PhraseFields fields =
        filter_ ? PhraseBuilderModel::read_phrase_fields(*filter_, old_label_, custom_phrase)
                : PhraseFields{};
    switch (fields.kind) {
        case PhraseFields::Kind::UnknownType:
            toggle_command_frames("CU");
            update_feedback_label(
                "Node Error: Could not load unknown operation type. Modification will overwrite.");
            focus_label_entry();
            return true;
        case PhraseFields::Kind::Custom:
            custom_phrase_ = true;
            toggle_command_frames("CU");
            set_custom_text(fields.custom_text);
            focus_label_entry();
            hide_feedback_label();
            return true;
        case PhraseFields::Kind::Unrecognized:
            // The cancel comes before the message, so the owner's controls are released before the
            // user is told.
            cancel_button_pressed();
            prompts_.error("Modify error", "Unrecognized node detected. Can't modify phrase.");
            return false;
        case PhraseFields::Kind::Operation:
            break;
    }
    toggle_command_frames("OP");
    // The table named by the phrase wins; otherwise it is looked up from the first operand, and if
    // that finds none the box keeps its text.
    if (fields.table) {
        table_combo()->set_text(*fields.table);
    } else if (auto table = model_.table_of_column(fields.texts.first_operand)) {
        table_combo()->set_text(*table);
    }
    table_handler();
    if (fields.select_column) column_combo()->set_text(*fields.select_column);
    prefix_combo()->set_text(fields.texts.prefix);
    first_operand_combo()->set_text(fields.texts.first_operand);
    binary_combo()->set_text(fields.texts.binary);
    second_operand_combo()->set_text(fields.texts.second_operand);
    focus_label_entry();
    hide_feedback_label();
    // As if the user had entered each value: accepted ones become the selections.
    column_handler();
    prefix_handler();
    first_operand_handler();
    binary_handler();
    second_operand_handler();
    return true;
}

// The input row chosen at submission decides, not the kind that was loaded, so a standard phrase
// can become custom here and the other way round.
void DBFilterPhraseModifier::modify_button_pressed() {
    if (input_type() == "OP") {
        custom_phrase_ = false;
        modify_phrase();
    } else if (input_type() == "CU") {
        custom_phrase_ = true;
        modify_custom_phrase();
    } else {
        update_feedback_label("No input type selected: choose standard (OP) or custom (CU)");
    }
}

void DBFilterPhraseModifier::modify_phrase() {
    finish(build_operation_phrase(old_label_));
}

void DBFilterPhraseModifier::modify_custom_phrase() {
    finish(build_custom_phrase());
}

bool DBFilterPhraseModifier::finish(Result<PhraseDraft> draft) {
    if (!draft) {
        update_feedback_label(draft.error());
        return false;
    }
    if (!filter_ || !filter_->substitute_node_branch(old_label_, draft->head)) {
        // The draft did not get into the filter, so it is given up; the window stays open and the
        // next submit builds a new one.
        draft->discard();
        update_feedback_label(
            "Validation Error: failed to modify operations, node branch substitution error, "
            "please report!");
        return false;
    }
    // The callbacks may destroy this modifier's frame; keep what they need.
    const std::string old_label = old_label_;
    const std::string new_label = draft->label;
    const bool custom = custom_phrase_;
    auto modify = modify_;
    auto close = close_;
    // Substitution used the old label only. If the user changed A to B, the new node now stands in
    // A's place and the owner gets (A, B, custom) to do the renaming.
    if (modify) modify(old_label, new_label, custom);
    if (close) close();
    destroy();
    return true;
}

void DBFilterPhraseModifier::cancel_button_pressed() {
    // A local copy keeps the function alive while it runs, since the call leads to this modifier's
    // own teardown.
    auto cancel = cancel_;
    if (cancel) cancel();
    destroy();
}

void DBFilterPhraseModifier::on_destroy() {
    // Submit, cancel and a window close all end here, so the controls switched off at opening come
    // back on whichever way the user leaves.
    if (controls_enable_) controls_enable_();
    hide();
    deleteLater();
}

void DBFilterPhraseModifier::closeEvent(QCloseEvent* event) {
    // Closed by the window manager: a cancel.
    if (!destroyed()) cancel_button_pressed();
    // Accepting lets Qt hide the window; with WA_DeleteOnClose off, deletion stays with
    // on_destroy().
    event->accept();
}

}  // namespace tessaline
