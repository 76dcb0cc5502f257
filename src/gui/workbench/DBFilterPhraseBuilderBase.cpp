#include "gui/workbench/DBFilterPhraseBuilderBase.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "gui/workbench/WorkbenchCombo.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

namespace {

// Joins the values with single spaces. A leading empty value adds nothing: "" and "NOT" give
// "NOT", as the tip is still empty when the second is added.
std::string list_tip(const std::vector<std::string>& values) {
    std::string tip;
    for (const auto& value : values) tip += (tip.empty() ? "" : " ") + value;
    return tip;
}

// A field with its caption above it.
QWidget* captioned(const QString& caption, QWidget* field, QWidget* extra = nullptr) {
    // Has no parent yet; the layout it is added to takes it over. The caption spans both columns,
    // so that extra sits beside the field.
    auto* box = new QWidget;
    auto* layout = new QGridLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(caption), 0, 0, 1, 2);
    layout->addWidget(field, 1, 0);
    if (extra) layout->addWidget(extra, 1, 1);
    return box;
}

}  // namespace

DBFilterPhraseBuilderBase::DBFilterPhraseBuilderBase(std::shared_ptr<DBFilterContext> context,
                                                     UIElementBase* root_element,
                                                     UIElementBase* parent_element, QWidget* parent)
    : QWidget(parent), UIElementBase(std::move(context), root_element, parent_element) {}

DBFilterPhraseBuilderBase::~DBFilterPhraseBuilderBase() {
    // The combo boxes outlive this part of the object while QWidget deletes its children; a
    // focus change then must not reach the handlers.
    for (WorkbenchCombo* box :
         {cb_prefix_, cb_first_, cb_binary_, cb_second_, cb_table_, cb_column_}) {
        if (box) QObject::disconnect(box, nullptr, this, nullptr);
    }
}

void DBFilterPhraseBuilderBase::create() {
    // A second call would add a second set of widgets.
    if (created_) return;
    created_ = true;
    const auto& ctx = context();
    // Loaded before the boxes are filled below; without a data manager they show the model's
    // initial state.
    if (ctx && ctx->data_manager)
        model_.load_dataset(*ctx->data_manager, ctx->current_dataset_name);

    QGroupBox* frame = make_base_frame();
    set_element("frame_base", frame);
    auto* layout = new QVBoxLayout(frame);

    auto* radio_row = new QHBoxLayout;
    radio_op_ = new QRadioButton("OP");
    radio_op_->setToolTip("operand selection input");
    radio_cu_ = new QRadioButton("CU");
    radio_cu_->setToolTip("custom query input");
    auto* radios = new QButtonGroup(this);
    radios->addButton(radio_op_);
    radios->addButton(radio_cu_);
    radio_row->addWidget(radio_op_);
    radio_row->addWidget(radio_cu_);
    radio_row->addStretch(1);
    layout->addLayout(radio_row);
    // clicked, unlike toggled, is not emitted by setChecked(), so toggle_command_frames() can set
    // the buttons without being called again.
    connect(radio_op_, &QRadioButton::clicked, this, [this] { toggle_command_frames("OP"); });
    connect(radio_cu_, &QRadioButton::clicked, this, [this] { toggle_command_frames("CU"); });
    set_element("radio_op", radio_op_);
    set_element("radio_cu", radio_cu_);

    make_op_row(layout);
    make_cu_row(layout);
    make_table_area(layout);
    make_feedback_line(layout);

    auto* controls = new QHBoxLayout;
    layout->addLayout(controls);
    // Both hooks run after the shared rows exist, so modify_widgets() can reach everything built
    // above, but before the initial label and lists are set.
    make_control_widgets(controls);
    modify_widgets();

    set_label("<op_0>");
    update_combo_boxes();
    toggle_command_frames("OP");
    hide_feedback_label();
}

void DBFilterPhraseBuilderBase::make_op_row(QVBoxLayout* layout) {
    op_row_ = new QWidget;
    auto* row = new QHBoxLayout(op_row_);
    row->setContentsMargins(0, 0, 0, 0);
    entry_label_op_ = new QLineEdit;
    entry_label_op_->setMaximumWidth(110);
    cb_prefix_ = new WorkbenchCombo;
    cb_first_ = new WorkbenchCombo;
    cb_first_->setToolTip("data columns or operation labels");
    cb_binary_ = new WorkbenchCombo;
    cb_binary_->setToolTip(
        QString::fromStdString(list_tip(PhraseBuilderModel::binary_operators())));
    cb_second_ = new WorkbenchCombo;
    cb_second_->setToolTip("data columns or operation labels or numeric");
    cb_prefix_->set_values(PhraseBuilderModel::unary_logic_operators());
    cb_binary_->set_values(PhraseBuilderModel::binary_operators());
    // Operands are column names: shown whole, never cut to a dozen characters.
    for (WorkbenchCombo* operand : {cb_first_, cb_second_})
        operand->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* prefix_options = new QToolButton;
    const QIcon options_icon = workbench_icon("triangle-down-8x8.png");
    if (options_icon.availableSizes().isEmpty()) {
        prefix_options->setArrowType(Qt::DownArrow);
    } else {
        prefix_options->setIcon(options_icon);
    }
    prefix_options->setToolTip(
        QString::fromStdString(list_tip(PhraseBuilderModel::unary_logic_operators())));
    connect(prefix_options, &QToolButton::clicked, cb_prefix_, &QComboBox::showPopup);

    row->addWidget(captioned("Operation label", entry_label_op_));
    row->addWidget(captioned("Preceding operation", cb_prefix_, prefix_options));
    row->addWidget(captioned("First operand (variable, operation label)", cb_first_), 2);
    row->addWidget(captioned("Binary operation", cb_binary_));
    row->addWidget(captioned("Second operand (number, variable, label)", cb_second_), 2);
    layout->addWidget(op_row_);

    connect(cb_prefix_, &WorkbenchCombo::committed, this, [this] { prefix_handler(); });
    connect(cb_first_, &WorkbenchCombo::committed, this, [this] { first_operand_handler(); });
    connect(cb_binary_, &WorkbenchCombo::committed, this, [this] { binary_handler(); });
    connect(cb_second_, &WorkbenchCombo::committed, this, [this] { second_operand_handler(); });
    connect(entry_label_op_, &QLineEdit::textChanged, this, &DBFilterPhraseBuilderBase::sync_label);
    set_element("frame_op", op_row_);
    set_element("entry_label_op", entry_label_op_);
    set_element("cb_prefix", cb_prefix_);
    set_element("cb_first_operand", cb_first_);
    set_element("cb_binary", cb_binary_);
    set_element("cb_second_operand", cb_second_);
}

void DBFilterPhraseBuilderBase::make_cu_row(QVBoxLayout* layout) {
    cu_row_ = new QWidget;
    auto* row = new QHBoxLayout(cu_row_);
    row->setContentsMargins(0, 0, 0, 0);
    entry_label_cu_ = new QLineEdit;
    entry_label_cu_->setMaximumWidth(110);
    entry_custom_ = new QLineEdit;
    // 80 characters wide.
    entry_custom_->setMinimumWidth(entry_custom_->fontMetrics().averageCharWidth() * 80);
    row->addWidget(captioned("Operation label", entry_label_cu_));
    row->addWidget(captioned("Custom operation", entry_custom_), 1);
    layout->addWidget(cu_row_);
    connect(entry_label_cu_, &QLineEdit::textChanged, this, &DBFilterPhraseBuilderBase::sync_label);
    set_element("frame_cu", cu_row_);
    set_element("entry_label_cu", entry_label_cu_);
    set_element("entry_custom", entry_custom_);
}

// Lies outside both input rows, so it stays visible whichever input type is chosen.
void DBFilterPhraseBuilderBase::make_table_area(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    cb_table_ = new WorkbenchCombo;
    cb_column_ = new WorkbenchCombo;
    // The select column only matters for ANY/ALL, which are not offered.
    cb_column_->setEnabled(false);
    row->addWidget(captioned("Table", cb_table_));
    row->addWidget(captioned("Column", cb_column_));
    row->addStretch(1);
    layout->addLayout(row);
    connect(cb_table_, &WorkbenchCombo::committed, this, [this] { table_handler(); });
    connect(cb_column_, &WorkbenchCombo::committed, this, [this] { column_handler(); });
    set_element("cb_table", cb_table_);
    set_element("cb_column", cb_column_);
}

void DBFilterPhraseBuilderBase::make_feedback_line(QVBoxLayout* layout) {
    feedback_row_ = new QWidget;
    auto* row = new QHBoxLayout(feedback_row_);
    row->setContentsMargins(0, 0, 0, 0);
    label_feedback_ = new QLabel;
    label_feedback_->setWordWrap(true);
    label_feedback_->setStyleSheet("color: #b00020;");
    auto* dismiss = new QToolButton;
    const QIcon dismiss_icon = workbench_icon("cancel-8x8.png");
    if (dismiss_icon.availableSizes().isEmpty()) {
        dismiss->setText("x");
    } else {
        dismiss->setIcon(dismiss_icon);
    }
    dismiss->setToolTip("dismiss");
    connect(dismiss, &QToolButton::clicked, this, [this] { hide_feedback_label(); });
    row->addWidget(label_feedback_, 1);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    layout->addWidget(feedback_row_);
    set_element("label_feedback", label_feedback_);
    set_element("btn_feedback_dismiss", dismiss);
}

// Copies a label typed in one entry to the other. The entry being typed in already has the text
// and is skipped, which keeps its cursor where it is. Typing "a" in the OP entry thus calls
// setText() on the CU entry only.
void DBFilterPhraseBuilderBase::sync_label(const QString& text) {
    for (QLineEdit* entry : {entry_label_op_, entry_label_cu_}) {
        if (entry && entry->text() != text) {
            // Stops the copy from reporting back here; other listeners to this entry's textChanged
            // miss the change too.
            const QSignalBlocker quiet(entry);
            entry->setText(text);
        }
    }
}

void DBFilterPhraseBuilderBase::set_name(const std::string& filter_name) {
    filter_name_ = filter_name;
    const auto& ctx = context();
    // Looked up only here, so later builds use this filter until set_name() is called again. It is
    // null without a filter manager, and the build functions then fail with a message.
    filter_ = ctx && ctx->filter_manager ? ctx->filter_manager->get_filter(filter_name) : nullptr;
}

void DBFilterPhraseBuilderBase::set_label(const std::string& label) {
    // With the connections in place this already updates the second entry, and the next line then
    // changes nothing.
    if (entry_label_op_) entry_label_op_->setText(QString::fromStdString(label));
    if (entry_label_cu_) entry_label_cu_->setText(QString::fromStdString(label));
}

// Reading the OP entry is enough in custom mode too, because sync_label() keeps both entries
// equal.
std::string DBFilterPhraseBuilderBase::label_text() const {
    return entry_label_op_ ? entry_label_op_->text().toStdString() : std::string();
}

QLineEdit* DBFilterPhraseBuilderBase::label_entry() const {
    return input_type_ == "CU" ? entry_label_cu_ : entry_label_op_;
}

std::string DBFilterPhraseBuilderBase::custom_text() const {
    return entry_custom_ ? entry_custom_->text().toStdString() : std::string();
}

void DBFilterPhraseBuilderBase::set_custom_text(const std::string& text) {
    if (entry_custom_) entry_custom_->setText(QString::fromStdString(text));
}

// Works before create() as well: the model is given the phrases, and the boxes are filled once
// they exist.
void DBFilterPhraseBuilderBase::update_phrases(const PhraseList& phrases) {
    model_.set_phrases(phrases);
    update_combo_boxes();
}

void DBFilterPhraseBuilderBase::update_column_list() {
    if (!cb_column_) return;
    cb_column_->set_values(model_.current_aliased_columns());
    cb_column_->set_text(model_.alias_of(model_.select_column()));
}

void DBFilterPhraseBuilderBase::update_combo_boxes() {
    if (!cb_first_) return;
    const auto operands = model_.operand_values();
    cb_first_->set_values(operands);
    cb_second_->set_values(operands);
    cb_table_->set_values(model_.tables());
    cb_table_->set_text(model_.current_table());
    update_column_list();
}

void DBFilterPhraseBuilderBase::update_feedback_label(const std::string& text) {
    if (!label_feedback_) return;
    label_feedback_->setText(QString::fromStdString(text));
    // An empty message hides the row instead of leaving a blank line with a dismiss button.
    feedback_row_->setVisible(!text.empty());
}

void DBFilterPhraseBuilderBase::hide_feedback_label() {
    if (!label_feedback_) return;
    label_feedback_->clear();
    feedback_row_->setVisible(false);
}

std::string DBFilterPhraseBuilderBase::feedback_text() const {
    return label_feedback_ ? label_feedback_->text().toStdString() : std::string();
}

bool DBFilterPhraseBuilderBase::feedback_shown() const {
    // isHidden() tells whether the row itself was hidden, whereas isVisible() would also be false
    // while the surrounding window is not shown.
    return feedback_row_ && !feedback_row_->isHidden();
}

void DBFilterPhraseBuilderBase::toggle_command_frames(const std::string& input_type) {
    // Kept even before the widgets exist, as label_entry() reads it.
    input_type_ = input_type;
    if (!op_row_) return;
    radio_op_->setChecked(input_type == "OP");
    // In an exclusive group the checked button cannot be unchecked directly: going from OP to CU,
    // the line above has no effect and checking CU is what clears OP.
    radio_cu_->setChecked(input_type == "CU");
    // A type other than "OP" or "CU" hides both rows.
    op_row_->setVisible(input_type == "OP");
    cu_row_->setVisible(input_type == "CU");
}

void DBFilterPhraseBuilderBase::prefix_handler() {
    // The box takes over whatever the model answers, which may differ from what was typed.
    cb_prefix_->set_text(model_.accept_prefix(cb_prefix_->text()));
}

void DBFilterPhraseBuilderBase::first_operand_handler() {
    // Only an empty answer changes the box; any other leaves the text as entered, even if the
    // model returns a different form.
    if (model_.accept_first_operand(cb_first_->text()).empty()) cb_first_->set_text("");
}

void DBFilterPhraseBuilderBase::binary_handler() {
    cb_binary_->set_text(model_.accept_binary(cb_binary_->text()));
}

void DBFilterPhraseBuilderBase::second_operand_handler() {
    if (model_.accept_second_operand(cb_second_->text()).empty()) cb_second_->set_text("");
}

void DBFilterPhraseBuilderBase::table_handler() {
    model_.accept_table(cb_table_->text());
    // The answer of accept_table() is not needed: this puts the model's current table back into
    // the box, so a name the model did not take over disappears, and it refreshes operands and
    // columns too.
    update_combo_boxes();
}

void DBFilterPhraseBuilderBase::column_handler() {
    cb_column_->set_text(model_.accept_column(cb_column_->text()));
}

// Leaves the label, custom text and table alone. The model is cleared separately, since it was
// given the operands through the handlers.
void DBFilterPhraseBuilderBase::clear_operation_fields() {
    for (WorkbenchCombo* box : {cb_prefix_, cb_first_, cb_binary_, cb_second_}) {
        if (box) box->set_text("");
    }
    model_.clear_selections();
}

void DBFilterPhraseBuilderBase::focus_label_entry() {
    if (QLineEdit* entry = label_entry()) entry->setFocus();
}

Result<PhraseDraft> DBFilterPhraseBuilderBase::build_operation_phrase(
    const std::string& modified_label) {
    if (!filter_) return Failure{"Validation Error: no filter selected"};
    auto draft = modified_label.empty()
                     ? model_.make_phrase(*filter_, label_text())
                     : model_.make_modified_phrase(*filter_, label_text(), modified_label);
    // Runs whether or not the draft succeeded: a label that passes the check is shown in the form
    // the check returns.
    if (auto wrapped = model_.check_label(label_text())) set_label(*wrapped);
    return draft;
}

// Follows the same steps as build_operation_phrase(), but takes the query from the custom entry
// instead of the operand boxes.
Result<PhraseDraft> DBFilterPhraseBuilderBase::build_custom_phrase() {
    if (!filter_) return Failure{"Validation Error: no filter selected"};
    auto draft = model_.make_custom_phrase(*filter_, label_text(), custom_text());
    if (auto wrapped = model_.check_label(label_text())) set_label(*wrapped);
    return draft;
}

}  // namespace tessaline
