// The query builder and its phrase frames driven as a user does: phrases typed into the phrase
// builder, frames switched, deleted, converted, and the root picked; texts the user sees checked.
#include <QLabel>

#include "WorkbenchFixture.h"
#include "core/filter/CustomAtomicOP.h"

namespace tessaline::test {
namespace {

using QueryBuilderTest = WorkbenchTest;
using Kind = ScriptedUserPrompts::Kind;

TEST_F(QueryBuilderTest, OffersTheNextFreeLabelAfterAddingAndDeleting) {
    EXPECT_EQ(phrase_builder().label_text(), "<op_0>");
    EXPECT_EQ(add({"", "duration_us", ">", "30"}), "");
    EXPECT_EQ(add({"", "start_time_s", "<", "2"}), "");
    EXPECT_EQ(filter()->get_node_list(), (std::vector<std::string>{"<op_0>", "<op_1>"}));
    EXPECT_EQ(frame_text("<op_0>"), "(duration_us > 30)");
    EXPECT_EQ(frame(("<op_1>")).check_button()->text().toStdString(), "  <op_1>:");
    EXPECT_EQ(phrase_builder().label_text(), "<op_2>");
    // The builder's fields were reset and its operand lists offer the new phrases.
    EXPECT_EQ(phrase_builder().first_operand_combo()->text(), "");
    const auto values = phrase_builder().first_operand_combo()->values();
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[0], "<op_0>");
    EXPECT_EQ(values[1], "<op_1>");

    QTest::mouseClick(frame("<op_0>").delete_button(), Qt::LeftButton);
    EXPECT_EQ(builder->phrase_frame("<op_0>"), nullptr);
    EXPECT_EQ(filter()->get_node_list(), std::vector<std::string>{"<op_1>"});
    EXPECT_EQ(phrase_builder().label_text(), "<op_0>");
    EXPECT_EQ(prompts.records.size(), 0u);
}

TEST_F(QueryBuilderTest, SwitchingOffAPhraseTakesItOutOfTheQueryAtOnce) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    add({"", "<op_0>", "AND", "<op_1>"});
    builder->choose_root("<op_2>");
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE ((duration_us > 30) AND (start_time_s < 2))");
    EXPECT_EQ(filter()->root(), filter()->get_node("<op_2>"));

    QTest::mouseClick(frame("<op_0>").check_button(), Qt::LeftButton);
    EXPECT_FALSE(filter()->get_node("<op_0>")->enabled());
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE (start_time_s < 2)");
    EXPECT_EQ(frame_text("<op_2>"), "(start_time_s < 2)");
    EXPECT_EQ(frame_text("<op_0>"), "<None>");

    QTest::mouseClick(frame("<op_0>").check_button(), Qt::LeftButton);
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE ((duration_us > 30) AND (start_time_s < 2))");
    // The preview SELECT never stays among the root's parents (it would be saved with them).
    EXPECT_TRUE(filter()->get_node("<op_2>")->_list_parents().empty());
}

TEST_F(QueryBuilderTest, DeletingTheRootClearsRootComboAndQuery) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    builder->choose_root("<op_1>");
    EXPECT_EQ(root_shown(), "<op_1>");
    ASSERT_FALSE(query().empty());

    QTest::mouseClick(frame("<op_1>").delete_button(), Qt::LeftButton);
    EXPECT_EQ(root_shown(), "");
    EXPECT_EQ(filter()->root(), nullptr);
    EXPECT_EQ(query(), "");
    EXPECT_EQ(builder->root_combo()->values(), std::vector<std::string>{"<op_0>"});
}

TEST_F(QueryBuilderTest, RootWithAMissingOperandWarnsAndLeavesTheQueryEmpty) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    add({"", "<op_0>", "AND", "<op_1>"});
    QTest::mouseClick(frame("<op_0>").delete_button(), Qt::LeftButton);
    EXPECT_EQ(frame_text("<op_2>"), "(<Missing> AND (start_time_s < 2))");

    builder->choose_root("<op_2>");
    ASSERT_EQ(prompts.count(Kind::Warning), 1u);
    EXPECT_EQ(prompts.last()->title, "Filter syntax check failed");
    EXPECT_EQ(prompts.last()->text, "Filter update errors: \n'<op_2>: AND' missing left operand\n");
    EXPECT_EQ(query(), "");
    EXPECT_EQ(root_shown(), "");
    EXPECT_EQ(filter()->root(), filter()->get_node("<op_2>"));
}

TEST_F(QueryBuilderTest, ConvertingAUsedPhraseKeepsItsUsersWorking) {
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    add({"", "<op_0>", "OR", "<op_1>"});
    builder->choose_root("<op_2>");
    const std::string before = frame_text("<op_2>");

    QTest::mouseClick(frame("<op_0>").convert_button(), Qt::LeftButton);
    const NodePtr converted = filter()->get_node("<op_0>");
    ASSERT_TRUE(std::dynamic_pointer_cast<CustomAtomicOP>(converted));
    EXPECT_EQ(converted->operation(), "(duration_us > 30)");
    EXPECT_EQ(frame_text("<op_2>"), before);
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE " + before);
    EXPECT_TRUE(frame("<op_0>").custom_phrase());
    EXPECT_FALSE(frame("<op_0>").convert_button()->isEnabled());
    EXPECT_TRUE(frame("<op_2>").convert_button()->isEnabled());

    // The user of the converted phrase still switches and follows it.
    QTest::mouseClick(frame("<op_0>").check_button(), Qt::LeftButton);
    EXPECT_EQ(frame_text("<op_2>"), "(start_time_s < 2)");
    // A switched-off root leaves the bare SELECT: the subset would hold every event.
    QTest::mouseClick(frame("<op_2>").check_button(), Qt::LeftButton);
    EXPECT_EQ(query(), "SELECT * FROM (subset)");
    EXPECT_EQ(prompts.records.size(), 0u);
}

TEST_F(QueryBuilderTest, ConvertingASwitchedOffPhraseKeepsItsTextAndStaysOff) {
    add({"", "duration_us", ">", "30"});
    QTest::mouseClick(frame("<op_0>").check_button(), Qt::LeftButton);
    QTest::mouseClick(frame("<op_0>").convert_button(), Qt::LeftButton);
    const NodePtr converted = filter()->get_node("<op_0>");
    EXPECT_EQ(converted->operation(), "(duration_us > 30)");
    EXPECT_FALSE(converted->enabled());
    EXPECT_FALSE(frame("<op_0>").check_button()->isChecked());
}

TEST_F(QueryBuilderTest, LoadedFilterShowsItsPhrasesStatesAndCustomRoot) {
    auto& filters = *module->context()->filter_manager;
    add({"", "duration_us", ">", "30"});
    add({"", "start_time_s", "<", "2"});
    builder->choose_root("<op_1>");
    QTest::mouseClick(frame("<op_0>").check_button(), Qt::LeftButton);
    const auto file = scratch.path() / "two.tlf";
    ASSERT_TRUE(filters.save_filter_to_file(filter_name, file));

    const auto loaded = filters.load_filter_from_file(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    builder->set_name(*loaded);
    EXPECT_EQ(builder->filter_name(), *loaded);
    EXPECT_FALSE(frame("<op_0>").check_button()->isChecked());
    EXPECT_TRUE(frame("<op_1>").check_button()->isChecked());
    EXPECT_EQ(root_shown(), "<op_1>");
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE (start_time_s < 2)");

    // A filter-wide custom phrase wins over whatever phrases and root the filter has.
    filters.get_filter(*loaded)->set_custom_phrase("duration_us < 18");
    ASSERT_TRUE(filters.save_filter_to_file(*loaded, file));
    const auto custom = filters.load_filter_from_file(file);
    ASSERT_TRUE(custom.ok()) << custom.error();
    builder->set_name(*custom);
    EXPECT_EQ(root_shown(), "<custom>");
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE duration_us < 18");
    builder->choose_root("<op_0>");
    EXPECT_EQ(root_shown(), "<custom>");
}

TEST_F(QueryBuilderTest, PhrasesAreListedInLabelOrderWhenShown) {
    for (int i = 0; i < 11; ++i) add({"", "duration_us", ">", std::to_string(i)});
    builder->show_filter();
    std::vector<std::string> labels;
    for (const auto& entry : builder->phrases()) labels.push_back(entry.first);
    // Plain string order: "0" sorts before ">".
    EXPECT_EQ(labels[1], "<op_10>");
    EXPECT_EQ(labels[2], "<op_1>");
    EXPECT_EQ(labels[3], "<op_2>");
    EXPECT_EQ(phrase_builder().label_text(), "<op_11>");
}

TEST_F(QueryBuilderTest, LongPhrasesAreCutInTheirFramesButNotInTheQuery) {
    add({"", "duration_us", ">", "1"});
    // Each phrase uses the one before twice, doubling the text.
    for (int i = 1; i <= 10; ++i) {
        const std::string previous = "<op_" + std::to_string(i - 1) + ">";
        ASSERT_EQ(add({"", previous, "OR", previous}), "");
    }
    builder->choose_root("<op_10>");
    const std::string whole = filter()->get_node("<op_10>")->phrase().value();
    ASSERT_GT(whole.size(), 4000u);
    EXPECT_EQ(frame_text("<op_10>"), whole);
    EXPECT_EQ(frame("<op_10>").phrase_label()->text().toStdString(),
              whole.substr(0, 4000) + " ...");
    EXPECT_EQ(query(), "SELECT * FROM (subset) WHERE " + whole);
}

TEST_F(QueryBuilderTest, UnknownLabelsOfTheFrameCallbacksShowErrors) {
    builder->toggle_phrase("<nope>", 1);
    builder->delete_phrase("<nope>");
    ASSERT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[0].title, "Phrase toggle error");
    EXPECT_EQ(prompts.records[0].text, "Can not toggle phrase that does not exist");
    EXPECT_EQ(prompts.records[1].title, "Phrase delete error");
    EXPECT_EQ(prompts.records[1].text, "Can not delete phrase that does not exist");
}

}  // namespace
}  // namespace tessaline::test
