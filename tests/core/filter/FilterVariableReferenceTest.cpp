/*
 * Checks the plain text reference that lists each table with its columns, keyed either by column
 * name or by display alias. The first test compares the full text in both modes for an alias
 * shared by two columns. The second looks at the order of the tables and the description printed
 * for each.
 */
#include <gtest/gtest.h>

#include "core/filter/FilterVariableReference.h"

namespace tessaline {
namespace {

TEST(FilterVariableReferenceTest, SharedAliasIsOneLineByAliasAndTwoByVariable) {
    bidict<std::string, std::string> aliases;
    // Two columns share one alias. Listing by variable gives both a line; listing by alias gives
    // one line naming avg_pA, although max_pA was set first and also comes first in the table. The
    // id column has no alias, so it stands for itself in both modes.
    aliases.set("max_pA", "Blockage (pA)");
    aliases.set("avg_pA", "Blockage (pA)");
    aliases.set("duration_us", "Duration (us)");
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"events", {"max_pA", "duration_us", "avg_pA", "id"}}};
    const std::string header =
        "\n\nTable ' events ' :\n - main events table, uniquely keyed by event number (id)\n\n";

    EXPECT_EQ(build_variable_reference(aliases, tables, VariableReferenceMode::Variable),
              header +
                  "avg_pA\t\t\t\t:\tBlockage (pA)\n"
                  "duration_us\t\t\t\t:\tDuration (us)\n"
                  "id\t\t\t\t:\tid\n"
                  "max_pA\t\t\t\t:\tBlockage (pA)\n");
    // By alias: sorted by alias, the alphabetically first column of a shared alias.
    EXPECT_EQ(build_variable_reference(aliases, tables, VariableReferenceMode::Alias),
              header +
                  "Blockage (pA)\t\t\t\t:\tavg_pA\n"
                  "Duration (us)\t\t\t\t:\tduration_us\n"
                  "id\t\t\t\t:\tid\n");
}

TEST(FilterVariableReferenceTest, TablesAreSortedAndDescribed) {
    // Given out of order on purpose, with one name that has no description.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"sublevels", {"id"}}, {"extra", {"id"}}, {"crossings", {"id"}}, {"events", {"id"}}};
    const std::string text = build_variable_reference({}, tables, VariableReferenceMode::Variable);
    // Finds where a table's heading starts, so comparing two positions checks their order in the
    // text.
    const auto at = [&text](const std::string& table) {
        return text.find("Table ' " + table + " ' :");
    };
    EXPECT_LT(at("crossings"), at("events"));
    EXPECT_LT(at("events"), at("extra"));
    EXPECT_LT(at("extra"), at("sublevels"));
    // A table without its own description still gets a text, not an error.
    EXPECT_EQ(table_description("extra"), " - no discription");
    EXPECT_EQ(table_description("sublevels"),
              " - describes all sublevels in each event, non-uniquely keyed by event number (id)");
    // The dataset's crossing table is "crossings"; it is described, not "no discription".
    EXPECT_EQ(table_description("crossings"), table_description("crossing"));
    EXPECT_EQ(table_description("crossing"),
              " - describes crossing times, non-uniquely keyed by event number (id)");
}

}  // namespace
}  // namespace tessaline
