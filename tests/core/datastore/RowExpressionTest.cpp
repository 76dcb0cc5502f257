/*
 * Checks the small filter language that picks table rows. An expression is parsed first, without
 * any table, and the parsed result is then evaluated against a table to give one byte per row, 1
 * for selected and 0 for not. Syntax errors therefore surface from parsing, while unknown or
 * non-numeric columns surface from evaluation. The cases share one five-row table whose zero, NULL
 * and text cells reach the edge rules.
 */
#include <gtest/gtest.h>

#include "core/datastore/DatastoreTestSupport.h"
#include "core/datastore/RowExpression.h"

namespace tessaline {
namespace {

// Five events: a NULL duration in the last row.
Table events() {
    return test::table_from_csv(
        "id,duration_us,n_levels,label\n"
        "0,20.0,3,a\n"
        "1,70.0,4,b\n"
        "2,0.0,2,c\n"
        "3,60.0,5,d\n"
        "4,,3,e\n");
}

// A failure in either step is reported and gives an empty vector, which cannot equal a five-entry
// mask, so the caller's comparison fails as well.
std::vector<std::uint8_t> select(const std::string& text) {
    auto expression = RowExpression::parse(text);
    EXPECT_TRUE(expression.ok()) << text << ": " << expression.error();
    if (!expression) return {};
    auto selected = expression->evaluate(events());
    EXPECT_TRUE(selected.ok()) << text << ": " << selected.error();
    return selected.ok() ? selected.value() : std::vector<std::uint8_t>{};
}

TEST(RowExpression, SelectsRows) {
    struct Case {
        const char* expression;
        std::vector<std::uint8_t> expected;
    };
    // Several cases pin precedence. In the || case row 1 is chosen by -70 < -65 alone, so && must
    // bind tighter than ||; otherwise its id of 1 would fail id > 3. A bare column selects where
    // its value is neither zero nor NULL.
    const Case cases[] = {
        {"duration_us > 50", {0, 1, 0, 1, 0}},
        {"duration_us >= 20 and n_levels < 5", {1, 1, 0, 0, 0}},
        {"n_levels == 2 or n_levels = 5", {0, 0, 1, 1, 0}},
        {"not (duration_us > 50)", {1, 0, 1, 0, 1}},  // NULL compares false, so "not" holds
        {"duration_us != 20", {0, 1, 1, 1, 1}},
        {"duration_us / (n_levels - 2) > 25", {0, 1, 0, 0, 0}},  // 0/0 is NaN: not selected
        {"-duration_us < -65 || id % 2 == 0 && id > 3", {0, 1, 0, 0, 1}},
        {"n_levels ** 2 >= 16 AND NOT id = 3", {0, 1, 0, 0, 0}},
        {"1.5e1 < duration_us - 0", {1, 1, 0, 1, 0}},
        {"id", {0, 1, 1, 1, 1}},
        {"duration_us", {1, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(select(c.expression), c.expected);
    }
}

TEST(RowExpression, ParseErrorsNameTheProblem) {
    struct Case {
        std::string expression;
        const char* error_part;
    };
    // Positions count from zero: in "id > 1)" the bracket is at index 6. The 5000 brackets must
    // hit the nesting limit before the missing end is noticed.
    const Case cases[] = {
        {"", "empty expression"},
        {"duration_us >", "unexpected end"},
        {"(id > 1", "unexpected end"},
        {"id > 1)", "unexpected ')' at position 6"},
        {"id > 1; DROP TABLE events", "unexpected character ';'"},
        {"id > 'a'", "unexpected character"},
        {"and id", "unexpected 'and'"},
        {"1..2 > id", "bad number"},
        {std::string(5000, '('), "nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        auto parsed = RowExpression::parse(c.expression);
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
}

TEST(RowExpression, EvaluationChecksColumns) {
    // Parsing succeeds for a column no table has; column_names() lets a caller see what is needed
    // before evaluating.
    auto unknown = RowExpression::parse("blockage > 1");
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(unknown->column_names(), std::vector<std::string>{"blockage"});
    auto result = unknown->evaluate(events());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "unknown column 'blockage'");

    auto text = RowExpression::parse("label > 1");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->evaluate(events()).error(), "column 'label' is not numeric");
}

}  // namespace
}  // namespace tessaline
