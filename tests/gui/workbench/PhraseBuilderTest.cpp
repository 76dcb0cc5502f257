// The phrase builder and the phrase modifier: label checks, what the combo boxes accept, the
// phrases each kind of input makes, and modifications with their refusals.
#include <QAbstractItemView>

#include "WorkbenchFixture.h"
#include "core/filter/CustomAtomicOP.h"

namespace tessaline::test {
namespace {

using PhraseBuilderTest = WorkbenchTest;
using Kind = ScriptedUserPrompts::Kind;

TEST_F(PhraseBuilderTest, LabelChecks) {
    add({"", "duration_us", ">", "30"});  // <op_0>
    const struct {
        std::string typed;
        std::string feedback;  // empty: stored
        std::string stored;
    } cases[] = {
        {"op_3", "", "<op_3>"},
        {"<op_4", "", "<op_4"},
        {"my label", "Error: Invalid label characters. Acceptable: A-Za-z0-9_<>", ""},
        {"<op_0>", "Error: Phrase label already exists, enter another label", ""},
        // Checked before wrapping: caught only when the query builder cannot store it.
        {"op_0",
         "Validation Error: failed to add node, ensure operation label does not already exist", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto labels_before = filter()->get_node_list();
        EXPECT_EQ(add({"", "duration_us", "<", "10"}, c.typed), c.feedback);
        if (c.stored.empty()) {
            EXPECT_EQ(filter()->get_node_list(), labels_before);
        } else {
            EXPECT_TRUE(filter()->node_exists(c.stored));
            EXPECT_EQ(filter()->get_node(c.stored)->label(), c.stored);
        }
    }
}

TEST_F(PhraseBuilderTest, EmptyLabelIsRefused) {
    fill(phrase_builder(), "", {"", "duration_us", ">", "30"});
    phrase_builder().submit_button_pressed();
    EXPECT_EQ(phrase_builder().feedback_text(), "Error: Please enter phrase label");
    EXPECT_TRUE(filter()->get_node_list().empty());
}

TEST_F(PhraseBuilderTest, ComboBoxesAcceptOnlyWhatTheyOffer) {
    add({"", "duration_us", ">", "30"});
    auto& row = phrase_builder();
    const struct {
        WorkbenchCombo* combo;
        std::string typed;
        std::string kept;
    } cases[] = {
        {row.prefix_combo(), "not", "NOT"},
        {row.prefix_combo(), "ANY", ""},
        {row.binary_combo(), "and", "AND"},
        {row.binary_combo(), "<>", "<>"},
        {row.binary_combo(), "LIKE", ""},
        {row.first_operand_combo(), "duration_us", "duration_us"},
        {row.first_operand_combo(), "<op_0>", "<op_0>"},
        {row.first_operand_combo(), "30", ""},
        {row.first_operand_combo(), "no_such_column", ""},
        {row.second_operand_combo(), "1e+3", "1e+3"},
        {row.second_operand_combo(), "-2.5e-3", "-2.5e-3"},
        {row.second_operand_combo(), "<op_9>", ""},
        {row.table_combo(), "no_table", "events"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        enter(c.combo, c.typed);
        EXPECT_EQ(c.combo->text(), c.kept);
    }
    EXPECT_FALSE(row.column_combo()->isEnabled());
}

// Item: figures (the phrase builder shows whole names). The operand boxes and their lists are
// wide enough for the longest column name.
TEST_F(PhraseBuilderTest, FiguresPhraseBuilderShowsWholeNames) {
    auto& row = phrase_builder();
    for (WorkbenchCombo* combo : {row.first_operand_combo(), row.second_operand_combo()}) {
        ASSERT_GT(combo->count(), 0);
        int longest = 0;
        for (int i = 0; i < combo->count(); ++i)
            longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        EXPECT_GT(combo->sizeHint().width(), longest);
        EXPECT_GT(combo->view()->minimumWidth(), longest);
    }
}

TEST_F(PhraseBuilderTest, AFirstOperandThatIsNoColumnFailsTheMissingOperandCheck) {
    EXPECT_EQ(add({"", "durtion_us", ">", "30"}),
              "Validation Errors: \n'<op_0>: >' missing left operand\n");
    EXPECT_TRUE(filter()->get_node_list().empty());
    // The refused nodes were unlinked; the filter's ids only moved on.
    EXPECT_EQ(phrase_builder().label_text(), "<op_0>");
}

TEST_F(PhraseBuilderTest, PhrasesOfEveryKind) {
    const struct {
        OpFields fields;
        std::string phrase;
    } cases[] = {
        {{"", "duration_us", ">", "1e+3"}, "(duration_us > 1e3)"},
        {{"", "duration_us", "*", "2"}, "(duration_us * 2)"},
        {{"NOT", "<op_0>", "", ""}, "NOT ((duration_us > 1e3))"},
        // Without a binary operator the second operand is not used.
        {{"NOT", "<op_0>", "", "start_time_s"}, "NOT ((duration_us > 1e3))"},
        {{"NOT", "<op_0>", "OR", "<op_1>"}, "NOT (((duration_us > 1e3) OR (duration_us * 2)))"},
        {{"", "-1", "<", "start_time_s"}, ""},  // a number is no first operand
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        const std::string label = "<op_" + std::to_string(stored) + ">";
        const std::string feedback = add(c.fields);
        if (c.phrase.empty()) {
            EXPECT_NE(feedback, "");
            continue;
        }
        EXPECT_EQ(feedback, "");
        EXPECT_EQ(frame_text(label), c.phrase);
        ++stored;
    }
    EXPECT_EQ(add({"", "", "", ""}), "Syntax Error: No operations present");
}

TEST_F(PhraseBuilderTest, CustomPhrasesExpandLabels) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    EXPECT_EQ(add_custom("<op_1> OR <zz> AND x<>3; DROP TABLE events"), "");
    const NodePtr custom = filter()->get_node("<op_2>");
    ASSERT_TRUE(std::dynamic_pointer_cast<CustomAtomicOP>(custom));
    EXPECT_EQ(custom->operation(), "(start_time_s < 2) OR <Missing> AND x<>3");
    EXPECT_TRUE(frame("<op_2>").custom_phrase());
    EXPECT_FALSE(frame("<op_2>").convert_button()->isEnabled());
    // The text was taken as it was: it does not follow <op_1> any more.
    QTest::mouseClick(frame("<op_1>").check_button(), Qt::LeftButton);
    EXPECT_EQ(frame_text("<op_2>"), "(start_time_s < 2) OR <Missing> AND x<>3");

    EXPECT_EQ(add_custom(""), "Validation Error: No input within the custom operation field");
    // A switched-off phrase has no text: it stands as missing.
    EXPECT_EQ(add_custom("<op_1> AND <op_0>"), "");
    EXPECT_EQ(filter()->get_node("<op_3>")->operation(), "<Missing> AND (duration_us > 30)");
}

TEST_F(PhraseBuilderTest, ModifyingARootPhraseRelabelsItEverywhere) {
    add({"", "duration_us", ">", "30"});
    add({"", "<op_0>", "AND", "start_time_s"});
    builder->choose_root("<op_1>");

    auto& modifier = open_modifier("<op_1>");
    EXPECT_EQ(modifier.windowTitle().toStdString(),
              "Modify -" + filter_name + "- operation -<op_1>-");
    EXPECT_EQ(modifier.first_operand_combo()->text(), "<op_0>");
    EXPECT_EQ(modifier.binary_combo()->text(), "AND");
    EXPECT_EQ(modifier.second_operand_combo()->text(), "start_time_s");
    // While it is open nothing else can change a phrase or add one.
    EXPECT_FALSE(frame("<op_0>").delete_button()->isEnabled());
    EXPECT_FALSE(frame("<op_1>").modify_button()->isEnabled());
    EXPECT_FALSE(phrase_builder().submit_button()->isEnabled());

    modifier.label_entry()->setText("op_5");
    enter(modifier.second_operand_combo(), "0.5");
    QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);

    EXPECT_EQ(builder->phrase_frame("<op_1>"), nullptr);
    EXPECT_EQ(frame("<op_5>").check_button()->text().toStdString(), "  <op_5>:");
    EXPECT_EQ(frame_text("<op_5>"), "((duration_us > 30) AND 0.5)");
    EXPECT_EQ(root_shown(), "<op_5>");
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE ((duration_us > 30) AND 0.5)");
    EXPECT_EQ(filter()->get_node_list(), (std::vector<std::string>{"<op_0>", "<op_5>"}));
    const auto values = phrase_builder().second_operand_combo()->values();
    EXPECT_NE(std::find(values.begin(), values.end(), "<op_5>"), values.end());
    EXPECT_EQ(std::find(values.begin(), values.end(), "<op_1>"), values.end());
    EXPECT_EQ(phrase_builder().label_text(), "<op_1>");
    EXPECT_EQ(frame("<op_5>").modifier(), nullptr);
    EXPECT_TRUE(frame("<op_0>").delete_button()->isEnabled());
    EXPECT_TRUE(phrase_builder().submit_button()->isEnabled());
}

TEST_F(PhraseBuilderTest, ModificationsThatWouldLoopAreRefused) {
    add({"", "duration_us", ">", "30"});
    add({"NOT", "<op_0>", "", ""});
    const std::string loop =
        "Validation Errors: \nOperand selection would result in an operation loop. Select "
        "different operand(s)\n";
    // Keeping the label, and under a new label (which the label search alone would miss).
    for (const std::string label : {"<op_0>", "<op_7>"}) {
        SCOPED_TRACE(label);
        auto& modifier = open_modifier("<op_0>");
        fill(modifier, label, {"", "<op_1>", "AND", "duration_us"});
        QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
        EXPECT_EQ(modifier.feedback_text(), loop);
        EXPECT_EQ(frame("<op_0>").modifier(), &modifier);
        QTest::mouseClick(modifier.cancel_button(), Qt::LeftButton);
        EXPECT_EQ(frame_text("<op_1>"), "NOT ((duration_us > 30))");
        EXPECT_EQ(filter()->get_node("<op_0>")->_list_parents().size(), 1u);
    }
    // Also through a phrase that is switched off when the modification is made.
    QTest::mouseClick(frame("<op_1>").check_button(), Qt::LeftButton);
    auto& modifier = open_modifier("<op_0>");
    fill(modifier, "<op_0>", {"", "<op_1>", "AND", "duration_us"});
    QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
    EXPECT_EQ(modifier.feedback_text(), loop);
}

TEST_F(PhraseBuilderTest, ModifiedLabelMayStayButNotTakeAnother) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    auto& modifier = open_modifier("<op_0>");
    fill(modifier, "<op_1>", {"", "duration_us", ">=", "40"});
    QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
    EXPECT_EQ(modifier.feedback_text(), "Error: Phrase label already exists, enter another label");

    fill(modifier, "<op_0>", {"", "duration_us", ">=", "40"});
    QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
    EXPECT_EQ(frame_text("<op_0>"), "(duration_us >= 40)");
    EXPECT_EQ(frame("<op_0>").modifier(), nullptr);
}

TEST_F(PhraseBuilderTest, ATakenLabelTypedWithoutBracketsKeepsTheStoredLabel) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    auto& modifier = open_modifier("<op_1>");
    fill(modifier, "op_0", {"", "start_time_s", "<", "3"});
    QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
    EXPECT_EQ(filter()->get_node_list(), (std::vector<std::string>{"<op_0>", "<op_1>"}));
    EXPECT_EQ(frame_text("<op_1>"), "(start_time_s < 3)");
    EXPECT_EQ(filter()->get_node("<op_1>")->label(), "<op_1>");
    EXPECT_EQ(filter()->get_node("<op_0>")->label(), "<op_0>");
}

TEST_F(PhraseBuilderTest, HandlersRunOnPickAndOnFocusLoss) {
    auto& row = phrase_builder();
    WorkbenchCombo* first = row.first_operand_combo();
    first->setEditText("no_such_column");
    QFocusEvent focus_out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(first, &focus_out);
    EXPECT_EQ(first->text(), "");
    // Opening the list is no commit.
    first->setEditText("no_such_column");
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(first, &popup);
    EXPECT_EQ(first->text(), "no_such_column");

    const int index = row.binary_combo()->findText("OR");
    ASSERT_GE(index, 0);
    row.binary_combo()->setCurrentIndex(index);
    emit row.binary_combo()->activated(index);
    EXPECT_EQ(row.model().selections().binary, "OR");

    // Return on the focused "Add operation" button presses it.
    fill(row, "<op_0>", {"", "duration_us", ">", "30"});
    QTest::keyClick(row.submit_button(), Qt::Key_Return);
    EXPECT_TRUE(filter()->node_exists("<op_0>"));
}

TEST_F(PhraseBuilderTest, ModifierReadsBackNotPhrases) {
    add({"", "duration_us", ">", "30"});
    add({"NOT", "<op_0>", "", ""});
    add({"NOT", "duration_us", "<=", "1e+3"});
    const struct {
        std::string label;
        OpFields shown;
    } cases[] = {
        {"<op_1>", {"NOT", "<op_0>", "", ""}},
        {"<op_2>", {"NOT", "duration_us", "<=", "1e3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& modifier = open_modifier(c.label);
        EXPECT_EQ(modifier.input_type(), "OP");
        EXPECT_EQ(modifier.prefix_combo()->text(), c.shown.prefix);
        EXPECT_EQ(modifier.first_operand_combo()->text(), c.shown.first);
        EXPECT_EQ(modifier.binary_combo()->text(), c.shown.binary);
        EXPECT_EQ(modifier.second_operand_combo()->text(), c.shown.second);
        // Submitting unchanged fields gives the same phrase.
        const std::string before = frame_text(c.label);
        QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
        EXPECT_EQ(frame_text(c.label), before);
    }
}

TEST_F(PhraseBuilderTest, ModifierOpensCustomPhrasesInTheCustomRow) {
    add_custom("duration_us BETWEEN 10 AND 30");
    auto& modifier = open_modifier("<op_0>");
    EXPECT_EQ(modifier.input_type(), "CU");
    EXPECT_EQ(modifier.custom_text(), "duration_us BETWEEN 10 AND 30");
    modifier.custom_entry()->setText("duration_us > 60");
    QTest::mouseClick(modifier.submit_button(), Qt::LeftButton);
    EXPECT_EQ(frame_text("<op_0>"), "duration_us > 60");
    EXPECT_TRUE(frame("<op_0>").custom_phrase());
}

TEST_F(PhraseBuilderTest, UnrecognisedPhraseIsNotOpenedAndLeavesTheControlsOn) {
    add({"", "duration_us", ">", "30"});
    // A bare column stored as a phrase can only come from a file.
    NodeArgs args;
    args.op = "duration_us";
    args.label = "<col>";
    filter()->store_node(filter()->make_node("VariableAtomicOP", args), "<col>");
    builder->show_filter();

    QTest::mouseClick(frame("<col>").modify_button(), Qt::LeftButton);
    ASSERT_EQ(prompts.count(Kind::Error), 1u);
    EXPECT_EQ(prompts.last()->title, "Modify error");
    EXPECT_EQ(prompts.last()->text, "Unrecognized node detected. Can't modify phrase.");
    EXPECT_EQ(frame("<col>").modifier(), nullptr);
    EXPECT_TRUE(frame("<col>").modify_button()->isEnabled());
    EXPECT_TRUE(frame("<op_0>").modify_button()->isEnabled());
    EXPECT_TRUE(phrase_builder().submit_button()->isEnabled());
}

TEST_F(PhraseBuilderTest, ClosingTheModifierWindowIsACancel) {
    add({"", "duration_us", ">", "30"});
    auto& modifier = open_modifier("<op_0>");
    modifier.close();
    EXPECT_EQ(frame("<op_0>").modifier(), nullptr);
    EXPECT_TRUE(frame("<op_0>").modify_button()->isEnabled());
    EXPECT_TRUE(phrase_builder().submit_button()->isEnabled());
    EXPECT_EQ(frame_text("<op_0>"), "(duration_us > 30)");
}

}  // namespace
}  // namespace tessaline::test
