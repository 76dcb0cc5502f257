#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterSubsetManager.h"
#include "core/filter/FilterNodes.h"

namespace tessaline {
namespace {

// Five events with durations 20, 70, 0, 60 and 15 us (the data store's small fixture).
std::filesystem::path fixture_analysis_dir() {
    return std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small";
}

// GoogleTest builds a new fixture for each test, so filters and subsets made in one test never
// reach another. The members that need the loaded dataset stay null until SetUp fills them.
class SubsetManagerTest : public ::testing::Test {
  protected:
    // A failed ASSERT here ends SetUp and keeps the test body from running, so no test
    // dereferences a null data or subsets pointer.
    void SetUp() override {
        auto loaded = load_analysis_dataset(fixture_analysis_dir(), *registry, logger);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        // Must follow the load: the "eventsdb" dataset is looked up in the registry while the map
        // is being built.
        data = std::make_shared<DBFilterDataManager>(
            FilterDataMap{registry, registry->get_dataset("eventsdb")}, logger);
        subsets = std::make_unique<DBFilterSubsetManager>(data, filters, logger);
    }

    NodePtr comparison(DBFilter& filter, const std::string& label, const std::string& column,
                       const std::string& symbol, const std::string& number) {
        return testing::store_comparison(filter, label, column, symbol, number);
    }
    // Returns -1 for a missing subset, so it can't be mistaken for an existing subset with 0
    // events.
    std::int64_t events_in(const std::string& subset_name) {
        auto subset = data->get_subset("eventsdb", subset_name);
        return subset ? subset->length() : -1;
    }

    // Must stay the first member: members are initialised in declaration order, and the registry
    // and filter manager below take the logger in their initialisers.
    LoggerPtr logger = testing::quiet_logger();
    std::shared_ptr<DBDataManager> registry = std::make_shared<DBDataManager>(logger);
    std::shared_ptr<DBFilterManager> filters = std::make_shared<DBFilterManager>(logger);
    std::shared_ptr<DBFilterDataManager> data;
    std::unique_ptr<DBFilterSubsetManager> subsets;
};

// An OR of 200 conditions built as the workbench builds it, one after the other, nested
// "((a OR b) OR c)..." past SQLite's parser stack; AND and OR chains now print flat.
TEST_F(SubsetManagerTest, LongOrChainsRunAndPrintFlat) {
    const std::string name = filters->add_filter("F");
    auto filter = filters->get_filter(name);
    NodePtr chain = comparison(*filter, "<c0>", "duration_us", ">", "1000");
    for (int i = 1; i < 200; ++i) {
        auto next = comparison(*filter, "<c" + std::to_string(i) + ">", "duration_us", "=",
                               std::to_string(i));
        chain =
            testing::store_combination(*filter, "<or" + std::to_string(i) + ">", "OR", chain, next);
    }
    filter->set_root(chain);
    const std::string phrase = *chain->phrase();
    EXPECT_EQ(phrase.rfind("((duration_us > 1000) OR (duration_us = 1) OR ", 0), 0u) << phrase;
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "any", name).value_or(""), "any");
    EXPECT_EQ(events_in("any"), 4);  // durations 20, 70, 60 and 15, not 0

    // Another operator inside keeps its parentheses; AND binds tighter than OR.
    auto a = comparison(*filter, "<a>", "duration_us", ">", "10");
    auto b = comparison(*filter, "<b>", "duration_us", "<", "30");
    auto both = testing::store_combination(*filter, "<both>", "AND", a, b);
    auto either = testing::store_combination(*filter, "<either>", "OR", both, a);
    auto all = testing::store_combination(*filter, "<all>", "AND", either, both);
    EXPECT_EQ(*all->phrase(),
              "((((duration_us > 10) AND (duration_us < 30)) OR (duration_us > 10)) AND "
              "(duration_us > 10) AND (duration_us < 30))");
}

// A column operand must name a column of the set; a number operand must be a number.
TEST_F(SubsetManagerTest, OperandsThatAreNoColumnOrNumberAreRefused) {
    const std::string name = filters->add_filter("F");
    auto filter = filters->get_filter(name);
    filter->set_root(comparison(*filter, "<x>", "no_such_column", ">", "1"));
    const auto unknown = subsets->create_subset_from_set("eventsdb", "x", name);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "failed to create subset: the filter's column [ no_such_column ] is not a column "
              "of [ eventsdb ]");
    EXPECT_FALSE(subsets->subset_exists("eventsdb", "x"));
    // A refused number would leave "(duration_us)" alone, selecting another set of events.
    filter->set_root(comparison(*filter, "<y>", "duration_us", ">", "1e999"));
    const auto refused = subsets->create_subset_from_set("eventsdb", "y", name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "failed to create subset: 1 column or number operand(s) of the filter are empty or "
              "were refused");

    const struct {
        const char* type;
        const char* text;
        bool kept;
    } operands[] = {
        {"NumericAtomicOP", "1e9\tOR\t1", false},  {"NumericAtomicOP", "1e9 OR 1", false},
        {"NumericAtomicOP", "inf", false},         {"NumericAtomicOP", "-2.5e3", true},
        {"VariableAtomicOP", "(SELECT 1)", false}, {"VariableAtomicOP", "id\n", false},
        {"VariableAtomicOP", "2x", false},         {"VariableAtomicOP", "duration_us", true},
    };
    for (const auto& operand : operands) {
        SCOPED_TRACE(operand.text);
        NodeArgs args;
        args.op = operand.text;
        args.label = "";
        auto node = std::static_pointer_cast<AtomicOperand>(filter->make_node(operand.type, args));
        EXPECT_EQ(node->operand().has_value(), operand.kept);
    }
}

TEST_F(SubsetManagerTest, QueryFromRootAndCustomPhrase) {
    const std::string name = filters->add_filter("F");
    auto filter = filters->get_filter(name);
    // The filter exists but has no root yet, which gives a different error from an unknown filter
    // name.
    EXPECT_EQ(subsets->_make_filter_query("events", name).error(),
              "could not obtain operation root for filter [ F ]");
    EXPECT_EQ(subsets->_make_filter_query("events", "nope").error(),
              "could not obtain filter [ nope ]");
    EXPECT_FALSE(subsets->create_subset_from_set("eventsdb", "none", name));
    EXPECT_FALSE(subsets->subset_exists("eventsdb", "none"));

    // Above 30 us leaves the events of 70 and 60 us, hence the length of 2 expected for "long".
    auto longer = comparison(*filter, "<op_0>", "duration_us", ">", "30");
    filter->set_root(longer);
    // Both values are taken before the query is built, because building it wraps the root in a
    // temporary node.
    const auto parents_before = longer->_list_parents();
    const auto counter_before = filter->node_counter();
    const auto [query, used] = subsets->_make_filter_query("events", name).value();
    EXPECT_EQ(query, "SELECT * FROM events WHERE (duration_us > 30)");
    EXPECT_EQ(used, filter);
    // The wrapper came and went: only the counter moved.
    EXPECT_EQ(longer->_list_parents(), parents_before);
    EXPECT_EQ(filter->node_counter(), counter_before + 1);
    EXPECT_EQ(filter->get_node_list(), std::vector<std::string>{"<op_0>"});

    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "long", name).value_or(""), "long");
    EXPECT_EQ(events_in("long"), 2);

    // A disabled root puts no condition on the events, so all five are selected instead of the
    // call failing.
    longer->set_enabled(false);
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "all", name).value_or(""), "all");
    EXPECT_EQ(events_in("all"), 5);

    // A custom phrase wins over the root, and is cut at ";".
    filter->set_custom_phrase("duration_us < 18; DELETE FROM events");
    EXPECT_EQ(subsets->_make_filter_query("events", name).value().first,
              "SELECT * FROM events WHERE duration_us < 18");
    // Below 18 us leaves the events of 0 and 15 us. The dataset length checked afterwards shows
    // that the text behind ";" had no effect.
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "short", name).value_or(""), "short");
    EXPECT_EQ(events_in("short"), 2);
    EXPECT_EQ(registry->get_dataset("eventsdb")->length(), 5);
}

// A subset has a filter object of its own, so later edits to the live filter change neither its
// phrase nor its node list.
TEST_F(SubsetManagerTest, SubsetsKeepTheirOwnFilterAndReplaceByName) {
    const std::string name = filters->add_filter("F");
    auto filter = filters->get_filter(name);
    // Above 10 us drops just the 0 us event, leaving 4 of 5.
    filter->set_root(comparison(*filter, "<op_0>", "duration_us", ">", "10"));
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "s", name).value_or(""), "s");
    EXPECT_EQ(events_in("s"), 4);

    auto attached = data->get_subset("eventsdb", "s")->get_filter();
    ASSERT_NE(attached, nullptr);
    EXPECT_NE(attached, filter);
    filter->remove_node("<op_0>");
    // The live filter now asks for more than 65 us, which only the 70 us event meets. The attached
    // filter must still print the old limit of 10.
    filter->set_root(comparison(*filter, "<op_1>", "duration_us", ">", "65"));
    EXPECT_EQ(attached->phrase(), "(duration_us > 10)");
    EXPECT_EQ(attached->get_node_list(), std::vector<std::string>{"<op_0>"});

    // Same name again: replaced in place.
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "s", name).value_or(""), "s");
    EXPECT_EQ(events_in("s"), 1);
    EXPECT_EQ(data->get_subset_list("eventsdb"), (std::vector<std::string>{"Full Dataset", "s"}));

    // From a subset: the reference subset's events only, stored in the dataset.
    const std::string under = filters->add_filter("U");
    filters->get_filter(under)->set_root(
        comparison(*filters->get_filter(under), "<op_0>", "duration_us", "<", "65"));
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "big", name).value_or(""), "big");
    // With its root disabled, the live filter selects all five events for "every". "s" was created
    // earlier and must stay at its single event.
    filters->get_filter(name)->get_node("<op_1>")->set_enabled(false);
    ASSERT_EQ(subsets->create_subset_from_set("eventsdb", "every", name).value_or(""), "every");
    // "s" holds only the 70 us event and "U" wants less than 65 us, so the result is a valid
    // subset of length 0, not a failure.
    ASSERT_EQ(subsets->create_subset_from_subset("eventsdb", "s", "nested", under).value_or(""),
              "nested");
    EXPECT_EQ(events_in("nested"), 0);
    // Reuses the name "nested", so the empty subset is replaced. Of the five events in "every",
    // 20, 0, 60 and 15 us pass and 70 us does not.
    ASSERT_EQ(subsets->create_subset_from_subset("eventsdb", "every", "nested", under).value_or(""),
              "nested");
    EXPECT_EQ(events_in("nested"), 4);
    EXPECT_FALSE(subsets->create_subset_from_subset("eventsdb", "nope", "x", under));
}

// Each failing attempt uses the name "bad", so one check near the end shows that none of them left
// a subset behind.
TEST_F(SubsetManagerTest, BadFiltersMakeNoSubset) {
    const std::string name = filters->add_filter("F");
    auto filter = filters->get_filter(name);
    // No operand node is passed in: the filter has a root, yet that alone is not enough to get a
    // subset.
    auto half =
        filter->make_node("ComparisonBinaryOP", {">", "<op_0>", std::nullopt, std::string()});
    filter->store_node(half, "<op_0>");
    filter->set_root(half);
    EXPECT_FALSE(subsets->create_subset_from_set("eventsdb", "bad", name));
    // A condition without an "id" column in the result is refused, not raised.
    filter->set_custom_phrase("1 UNION SELECT 1");
    EXPECT_FALSE(subsets->create_subset_from_set("eventsdb", "bad", name));
    // The custom phrase wins over the root, so it has to go before the looped root can be tried.
    filter->reset_custom_phrase();
    // A loop prints as "<Loop>", which no database runs.
    auto loop = LogicalBinaryOP::create("AND", "<l>", comparison(*filter, "<x>", "a", ">", "1"));
    // The node becomes its own right operand, which can only be done after it has been created.
    loop->set_right(loop);
    filter->set_root(loop);
    EXPECT_FALSE(subsets->create_subset_from_set("eventsdb", "bad", name));
    // Undoes the self reference, since a node kept alive by its own shared pointer would never be
    // freed.
    loop->unlink();
    EXPECT_FALSE(subsets->subset_exists("eventsdb", "bad"));
    EXPECT_FALSE(subsets->create_subset_from_set("nodata", "x", name));
}

// Unknown datasets and subsets are answered with false, an empty list, nullopt or null, not with
// an exception.
TEST_F(SubsetManagerTest, AdapterAnswersForUnknownNames) {
    EXPECT_FALSE(data->subset_exists("nodata", "Full Dataset"));
    EXPECT_TRUE(data->subset_exists("eventsdb", "Full Dataset"));
    EXPECT_TRUE(data->get_dataset_aliases("nodata").empty());
    EXPECT_FALSE(data->get_dataset_aliases("eventsdb").empty());
    EXPECT_TRUE(data->get_dataset_variables("nodata").empty());
    EXPECT_TRUE(data->get_dataset_table_list("nodata").empty());
    // With true the names come back in alphabetical order, as the variables do further down.
    EXPECT_EQ(data->get_dataset_table_list("eventsdb", true),
              (std::vector<std::string>{"crossings", "events", "sublevels"}));
    EXPECT_EQ(data->get_reference_set_table("eventsdb"), "events");
    EXPECT_EQ(data->get_reference_set_table("nodata"), std::nullopt);
    EXPECT_EQ(data->get_reference_subset_table("eventsdb", "nope"), std::nullopt);
    EXPECT_EQ(subsets->get_set_list(), std::vector<std::string>{"eventsdb"});
    EXPECT_FALSE(subsets->set_exists("nodata"));
    const auto variables = data->get_dataset_variables("eventsdb", true);
    EXPECT_TRUE(std::is_sorted(variables.begin(), variables.end()));
    EXPECT_NE(std::find(variables.begin(), variables.end(), "duration_us"), variables.end());
    EXPECT_FALSE(data->set_subset_filter("eventsdb", "Full Dataset", nullptr));
    EXPECT_EQ(data->remove_subset("nodata", "Full Dataset"), nullptr);
    // Removal hands back the removed subset, or null when there was nothing to remove. "Full
    // Dataset" can be removed like any other, so this comes after the checks that need it.
    EXPECT_NE(subsets->remove_subset("eventsdb", "Full Dataset"), nullptr);
    EXPECT_TRUE(subsets->get_subset_list("eventsdb").empty());
    // An empty map is refused at construction, unlike the unknown names above, which are answered
    // quietly.
    EXPECT_THROW(DBFilterDataManager(FilterDataMap{}, logger), std::invalid_argument);
}

}  // namespace
}  // namespace tessaline
