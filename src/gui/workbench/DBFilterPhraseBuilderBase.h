#pragma once
// The row of fields that makes a phrase: OP input (prefix, first operand, binary operator,
// second operand) or CU input (free SQL text), the phrase label, the table area and the
// feedback line. The phrase builder adds new phrases with it; the phrase modifier rebuilds a
// stored one. What the fields accept and the nodes they make are PhraseBuilderModel's.
#include <QWidget>
#include <memory>
#include <string>

#include "core/filter/PhraseBuilderModel.h"
#include "core/filter/UIElementBase.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QHBoxLayout;
class QVBoxLayout;
class QToolButton;

namespace tessaline {

class DBFilter;
class WorkbenchCombo;

class DBFilterPhraseBuilderBase : public QWidget, public UIElementBase {
    Q_OBJECT
  public:
    DBFilterPhraseBuilderBase(std::shared_ptr<DBFilterContext> context, UIElementBase* root_element,
                              UIElementBase* parent_element, QWidget* parent);
    ~DBFilterPhraseBuilderBase() override;

    // Builds the widgets once.
    void create() override;
    // QWidget and UIElementBase both name these: the element's operations, reaching the widget.
    void show() override { QWidget::show(); }
    void hide() override { QWidget::hide(); }
    void update() override { QWidget::update(); }
    using UIElementBase::destroy;
    using UIElementBase::destroyed;

    void set_name(const std::string& filter_name);
    const std::string& filter_name() const { return filter_name_; }
    void set_label(const std::string& label);
    std::string label_text() const;
    void update_phrases(const PhraseList& phrases);
    void update_column_list();
    void update_combo_boxes();
    void update_feedback_label(const std::string& text);
    void hide_feedback_label();
    std::string feedback_text() const;
    bool feedback_shown() const;
    // "OP" or "CU"; shows that input row.
    void toggle_command_frames(const std::string& input_type);
    const std::string& input_type() const { return input_type_; }

    // Combo handlers (pick, Return, focus-out).
    void prefix_handler();
    void first_operand_handler();
    void binary_handler();
    void second_operand_handler();
    void table_handler();
    void column_handler();

    const PhraseBuilderModel& model() const { return model_; }
    WorkbenchCombo* prefix_combo() const { return cb_prefix_; }
    WorkbenchCombo* first_operand_combo() const { return cb_first_; }
    WorkbenchCombo* binary_combo() const { return cb_binary_; }
    WorkbenchCombo* second_operand_combo() const { return cb_second_; }
    WorkbenchCombo* table_combo() const { return cb_table_; }
    WorkbenchCombo* column_combo() const { return cb_column_; }
    QLineEdit* label_entry() const;
    QLineEdit* custom_entry() const { return entry_custom_; }
    std::string custom_text() const;
    void set_custom_text(const std::string& text);

  protected:
    // The frame holding the fields; the modifier's lives in its own window.
    virtual QGroupBox* make_base_frame() = 0;
    // The buttons of the subclass, in the given row.
    virtual void make_control_widgets(QHBoxLayout* row) = 0;
    virtual void modify_widgets() {}

    // The field texts that passed the handlers, and the wrapped label shown when accepted.
    Result<PhraseDraft> build_operation_phrase(const std::string& modified_label = {});
    Result<PhraseDraft> build_custom_phrase();
    // Empties the four operation boxes and their selections.
    void clear_operation_fields();
    void focus_label_entry();

    std::shared_ptr<DBFilter> filter_;
    PhraseBuilderModel model_;

  private:
    void make_op_row(QVBoxLayout* layout);
    void make_cu_row(QVBoxLayout* layout);
    void make_table_area(QVBoxLayout* layout);
    void make_feedback_line(QVBoxLayout* layout);
    void sync_label(const QString& text);

    bool created_ = false;
    std::string filter_name_;
    std::string input_type_ = "OP";
    QRadioButton* radio_op_ = nullptr;
    QRadioButton* radio_cu_ = nullptr;
    QWidget* op_row_ = nullptr;
    QWidget* cu_row_ = nullptr;
    QLineEdit* entry_label_op_ = nullptr;
    QLineEdit* entry_label_cu_ = nullptr;
    QLineEdit* entry_custom_ = nullptr;
    WorkbenchCombo* cb_prefix_ = nullptr;
    WorkbenchCombo* cb_first_ = nullptr;
    WorkbenchCombo* cb_binary_ = nullptr;
    WorkbenchCombo* cb_second_ = nullptr;
    WorkbenchCombo* cb_table_ = nullptr;
    WorkbenchCombo* cb_column_ = nullptr;
    QWidget* feedback_row_ = nullptr;
    QLabel* label_feedback_ = nullptr;
};

}  // namespace tessaline
