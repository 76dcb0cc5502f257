/*
 * Tests the model behind a phrase builder form: which tables, columns and operands it offers, what
 * it accepts, and how its selections become a phrase. Accept calls return the value now in force,
 * so a refused entry shows in the return value. Phrases are made through a DBFilter, stored there
 * by the test, and read back into form fields by label. The last tests cover label numbering,
 * message joining and the query preview.
 */
#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "core/filter/DBFilter.h"
#include "core/filter/FilterNodes.h"
#include "core/filter/FilterQueryPreview.h"
#include "core/filter/PhraseBuilderModel.h"

namespace tessaline {
namespace {

// Gives each test a new filter and a model with three tables, "events" being the base. The id
// column is in all three, which makes lookups by column ambiguous, and just two columns have
// aliases, so the rest are shown under their own names.
class PhraseBuilderModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bidict<std::string, std::string> aliases;
        aliases.set("duration_us", "Duration (us)");
        aliases.set("level_current_pA", "Level current (pA)");
        model.set_tables({"crossings", "events", "sublevels"},
                         {{"crossings", {"intra_crossing_times_us", "id"}},
                          {"events", {"start_time_s", "duration_us", "id"}},
                          {"sublevels", {"level_current_pA", "id"}}},
                         aliases, "events");
    }

    DBFilter filter{testing::quiet_logger()};
    PhraseBuilderModel model;
};

TEST_F(PhraseBuilderModelTest, StartsOnTheBaseTableAndGoesBackToIt) {
    EXPECT_EQ(model.current_table(), "events");
    // Columns come back sorted, not in the order given to set_tables.
    EXPECT_EQ(model.current_columns(),
              (std::vector<std::string>{"duration_us", "id", "start_time_s"}));
    EXPECT_EQ(model.current_aliased_columns(),
              (std::vector<std::string>{"Duration (us)", "id", "start_time_s"}));
    EXPECT_EQ(model.select_column(), "duration_us");
    EXPECT_EQ(model.accept_table("sublevels"), "sublevels");
    // Changing the table moves the selection to that table's first column in sorted order: id
    // comes before level_current_pA.
    EXPECT_EQ(model.select_column(), "id");
    // An unknown table is refused and the current one stays.
    EXPECT_EQ(model.accept_table("nope"), "sublevels");
    EXPECT_EQ(model.table_of_column("id"), "sublevels");  // the last table holding it
    EXPECT_EQ(model.table_of_column("nope"), std::nullopt);
    model.reset_table();
    EXPECT_EQ(model.current_table(), "events");
}

TEST_F(PhraseBuilderModelTest, OperandsAreTranslatedFromTheirDisplayNames) {
    // The label alone is enough to be offered as an operand; its node may be null.
    model.set_phrases({{"<op_0>", nullptr}});
    EXPECT_EQ(model.operand_values(),
              (std::vector<std::string>{"<op_0>", "Duration (us)", "id", "start_time_s"}));
    EXPECT_EQ(model.accept_first_operand("Duration (us)"), "duration_us");
    EXPECT_EQ(model.accept_first_operand("<op_0>"), "<op_0>");
    // A column of another table is not offered.
    EXPECT_EQ(model.accept_first_operand("Level current (pA)"), "");
    // A refused operand clears the field: the <op_0> accepted just before is gone.
    EXPECT_EQ(model.selections().first_operand, "");
    // Numbers may have a sign, no leading digit and an exponent, but an exponent without digits is
    // refused.
    EXPECT_EQ(model.accept_second_operand("+.5E-2"), "+.5E-2");
    EXPECT_EQ(model.accept_second_operand("1e"), "");
    EXPECT_EQ(model.accept_column("start_time_s"), "start_time_s");
    // A refused column behaves differently from a refused operand: the previous choice is kept.
    EXPECT_EQ(model.accept_column("level_current_pA"), "start_time_s");
}

TEST_F(PhraseBuilderModelTest, CustomTextExpansion) {
    auto x = testing::store_comparison(filter, "<op_1>", "x", ">", "5");
    auto off = testing::store_comparison(filter, "<op_2>", "y", "<", "1");
    off->set_enabled(false);
    model.set_phrases({{"<op_1>", x}, {"<op_2>", off}, {"<op_3>", nullptr}});
    // Known labels are replaced first, which is why two adjacent <op_1> both expand. A label whose
    // phrase is null or disabled gives <Missing>, as does any remaining run in angle brackets
    // without spaces. Comparison signs survive because "<>" has nothing inside and "< d" contains
    // a space.
    const struct {
        std::string text;
        std::string expanded;
    } cases[] = {
        {"<op_1> AND <zz>", "(x > 5) AND <Missing>"},
        {"<op_1><op_1>", "(x > 5)(x > 5)"},
        {"<op_2> OR <op_3>", "<Missing> OR <Missing>"},
        {"a <> b AND c < d", "a <> b AND c < d"},
        {"<a b>", "<a b>"},
        {"<zz>AND<yy>", "<Missing>"},  // one run, as long as possible
    };
    for (const auto& c : cases) EXPECT_EQ(model.expand_custom_text(c.text), c.expanded) << c.text;
}

TEST_F(PhraseBuilderModelTest, FieldsReadBackFromEveryKindOfPhrase) {
    auto first = testing::store_comparison(filter, "<op_0>", "duration_us", ">", "30");
    model.set_phrases({{"<op_0>", first}});
    model.accept_prefix("NOT");
    model.accept_first_operand("<op_0>");
    model.accept_binary("OR");
    model.accept_second_operand("id");
    // The label is given without brackets and the draft comes back with them. The draft has to be
    // stored before it can be read back by label.
    auto draft = model.make_phrase(filter, "op_1");
    ASSERT_TRUE(draft.ok()) << draft.error();
    EXPECT_EQ(draft->label, "<op_1>");
    filter.store_node(draft->head, draft->label);

    const auto fields = PhraseBuilderModel::read_phrase_fields(filter, "<op_1>", false);
    EXPECT_EQ(fields.kind, PhraseFields::Kind::Operation);
    EXPECT_EQ(fields.texts.prefix, "NOT");
    // An operand that is itself a stored phrase reads back as its label, not as its text
    // (duration_us > 30), so the form can offer it again.
    EXPECT_EQ(fields.texts.first_operand, "<op_0>");
    EXPECT_EQ(fields.texts.binary, "OR");
    EXPECT_EQ(fields.texts.second_operand, "id");

    const auto comparison = PhraseBuilderModel::read_phrase_fields(filter, "<op_0>", false);
    EXPECT_EQ(comparison.texts.first_operand, "duration_us");
    EXPECT_EQ(comparison.texts.second_operand, "30");
    // The last argument decides the kind: the same stored comparison reads as Custom when it is
    // true.
    EXPECT_EQ(PhraseBuilderModel::read_phrase_fields(filter, "<op_0>", true).kind,
              PhraseFields::Kind::Custom);
    // An unknown label gives a kind of its own rather than an exception.
    EXPECT_EQ(PhraseBuilderModel::read_phrase_fields(filter, "<none>", false).kind,
              PhraseFields::Kind::UnknownType);
}

TEST_F(PhraseBuilderModelTest, NextFreeLabelAndMessages) {
    EXPECT_EQ(next_free_phrase_label({}), "<op_0>");
    // The lowest gap is used, so 1 is chosen between 0 and 2 instead of 3.
    EXPECT_EQ(next_free_phrase_label({"<op_0>", "<op_2>"}), "<op_1>");
    EXPECT_EQ(join_validation_messages({"a", "b"}), "\na\nb\n");
}

TEST_F(PhraseBuilderModelTest, PreviewDetachesItsSelect) {
    auto x = testing::store_comparison(filter, "<op_0>", "x", ">", "5");
    // Starts empty; the first preview fills it and later calls reuse it.
    std::shared_ptr<SelectOP> select;
    auto preview = preview_filter_query(filter, select, "<op_0>");
    EXPECT_EQ(preview.query, "SELECT * FROM (subset) WHERE (x > 5)");
    EXPECT_EQ(preview.root_label, "<op_0>");
    // The preview's SELECT must let go of the stored node, or the node would keep a parent that is
    // not part of the filter.
    EXPECT_TRUE(x->_list_parents().empty());
    EXPECT_EQ(filter.root(), x);
    // Holding a second reference keeps the first object alive, so equal pointers below really mean
    // the same SELECT.
    const auto reused = select;
    preview_filter_query(filter, select, "<op_0>");
    EXPECT_EQ(select, reused);

    preview = preview_filter_query(filter, select, "<gone>");
    EXPECT_EQ(preview.query, "");
    // Previewing an unknown label also clears the root that the earlier preview had set.
    EXPECT_EQ(filter.root(), nullptr);
}

}  // namespace
}  // namespace tessaline
