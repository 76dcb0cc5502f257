/*
 * Checks the small text and list helpers and the two-way map. The text predicates are run over
 * lists of accepted and refused spellings, and the map test applies a series of changes to one
 * object, so each expectation there depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/StringUtils.h"
#include "core/common/bidict.h"

namespace tessaline {
namespace {

// Only plain decimal spellings count: "nan" and "inf" are refused here, although parse_double
// accepts them.
TEST(StringUtils, StringIsFloat) {
    for (const char* yes : {"5", "5.", ".5", "-2.5e-3", "+1", "1E5", "1e+05", "0.0", "-0"}) {
        EXPECT_TRUE(string_is_float(yes)) << yes;
    }
    for (const char* no : {"e5", ".", "1e", "nan", "inf", "", "1,5", "+", "-.", "1e+", " 1", "1 ",
                           "1.2.3", ".e5", "0x1"}) {
        EXPECT_FALSE(string_is_float(no)) << no;
    }
}

// An underscore passes both checks, and the angle brackets pass only as a phrase label. Bytes
// outside ASCII fail both, as does empty text.
TEST(StringUtils, AlphanumericAndPhraseLabel) {
    EXPECT_TRUE(string_is_alphanumeric("event_Filter_2"));
    EXPECT_TRUE(string_is_phrase_label("<op_0>"));
    for (const char* no : {"", "a b", "a-b", "caf\xC3\xA9", "a;"}) {
        EXPECT_FALSE(string_is_alphanumeric(no)) << no;
        EXPECT_FALSE(string_is_phrase_label(no)) << no;
    }
    EXPECT_FALSE(string_is_alphanumeric("<op_0>"));
}

TEST(StringUtils, ListHelpers) {
    const std::vector<std::string> list{"a", "b", "a", "c"};
    EXPECT_EQ(remove_all_items_from_list(list, std::string("a")),
              (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(list.size(), 4u);  // a new list; the input is kept

    std::vector<int> numbers{1, 2, 1, 3};
    // Unlike the removal above, this changes the given vector and returns a reference to it, which
    // the address comparison proves.
    auto& same = replace_particular_items_in_list(numbers, 1, 9);
    EXPECT_EQ(&same, &numbers);
    EXPECT_EQ(numbers, (std::vector<int>{9, 2, 9, 3}));
}

TEST(StringUtils, TrimWhitespace) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"", ""},           {" \t\r\n", ""},    {"a", "a"}, {"  a b \r\n", "a b"},
        {"\ta=1\t", "a=1"}, {"\va\f", "\va\f"},  // only spaces, tabs and line ends count
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_whitespace(text), trimmed) << text;
}

// Several keys may share a value, and inverse lists them in the order in which they took it. That
// is why "a" comes after "b" once it moves to "y".
TEST(Bidict, InverseFollowsSetsAndErases) {
    bidict<std::string, std::string> d{{"a", "x"}, {"b", "y"}, {"c", "x"}};
    EXPECT_EQ(d.inverse("x"), (std::vector<std::string>{"a", "c"}));
    d.set("a", "y");  // moves "a" from x's list to y's
    EXPECT_EQ(d.inverse("x"), (std::vector<std::string>{"c"}));
    EXPECT_EQ(d.inverse("y"), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(d.erase("c"));
    EXPECT_TRUE(d.inverse("x").empty());
    EXPECT_EQ(d.inverse_map().size(), 1u);  // an emptied list is dropped
    EXPECT_FALSE(d.erase("c"));
    EXPECT_EQ(d.at("a"), "y");
    EXPECT_THROW(d.at("zz"), std::out_of_range);
    // With two keys for "y", key_of gives the first in the list, "b".
    EXPECT_EQ(d.key_of("y"), "b");
    EXPECT_EQ(d.size(), 2u);
}

}  // namespace
}  // namespace tessaline
