#include "gui/workbench/DBFilterPhraseBuilder.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/workbench/WorkbenchCombo.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

DBFilterPhraseBuilder::DBFilterPhraseBuilder(std::shared_ptr<DBFilterContext> context,
                                             UIElementBase* root_element,
                                             UIElementBase* parent_element, QWidget* parent)
    : DBFilterPhraseBuilderBase(std::move(context), root_element, parent_element, parent) {
    // Called here and not in the base constructor, where the calls to make_base_frame() and
    // make_control_widgets() would not yet reach this class's overrides.
    create();
}

QGroupBox* DBFilterPhraseBuilder::make_base_frame() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QGroupBox("1. Add filtering operation(s)");
    layout->addWidget(frame);
    return frame;
}

void DBFilterPhraseBuilder::make_control_widgets(QHBoxLayout* row) {
    btn_submit_ = new QPushButton(workbench_icon("plus-circle-32x32.png"), "Add operation");
    btn_submit_->setIconSize(QSize(24, 24));
    press_on_return(btn_submit_);
    connect(btn_submit_, &QPushButton::clicked, this, [this] { submit_button_pressed(); });
    row->addWidget(btn_submit_);
    row->addStretch(1);
    set_element("btn_submit", btn_submit_);
}

void DBFilterPhraseBuilder::submit_button_pressed() {
    if (input_type() == "OP") {
        make_phrase();
    } else if (input_type() == "CU") {
        make_custom_phrase();
    } else {
        update_feedback_label("No input type selected: choose standard (OP) or custom (CU)");
    }
}

void DBFilterPhraseBuilder::make_phrase() {
    auto draft = build_operation_phrase();
    if (!draft) {
        update_feedback_label(draft.error());
        return;
    }
    hand_over(*draft);
}

void DBFilterPhraseBuilder::make_custom_phrase() {
    auto draft = build_custom_phrase();
    if (!draft) {
        update_feedback_label(draft.error());
        return;
    }
    hand_over(*draft);
}

void DBFilterPhraseBuilder::hand_over(const PhraseDraft& draft) {
    // With no callback assigned this is false, so the draft is discarded just as when the callback
    // refuses it.
    const bool stored = phrase_callback_ && phrase_callback_(draft.label, draft.head, draft.custom);
    if (stored) {
        reset();
        return;
    }
    draft.discard();
    update_feedback_label(
        "Validation Error: failed to add node, ensure operation label does not already exist");
}

// The label entry keeps its text; the operands, custom text and table selection start over. The
// model's table is reset before update_combo_boxes(), which copies it into the table box.
void DBFilterPhraseBuilder::reset() {
    clear_operation_fields();
    model_.reset_table();
    update_combo_boxes();
    set_custom_text("");
    focus_label_entry();
    hide_feedback_label();
}

void DBFilterPhraseBuilder::enable() {
    if (btn_submit_) btn_submit_->setEnabled(true);
}

void DBFilterPhraseBuilder::disable() {
    if (btn_submit_) btn_submit_->setEnabled(false);
}

}  // namespace tessaline
