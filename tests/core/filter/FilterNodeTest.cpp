/*
 * Exercises the path from raw filter text to SQL: sanitizers trim the input, operand nodes hold
 * the result, and operator nodes combine their children into a phrase. Most tests build a small
 * tree with create(), read phrase(), then change the tree through set_left, set_right, set_enabled
 * or unlink and read it again. An empty optional means a node has nothing to print, which differs
 * from an empty slot that prints as <Missing>. The later tests cover parent and child links,
 * rejected raw values, loops and trees too big to print.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/filter/FilterNodes.h"
#include "core/filter/FilterSanitizers.h"

namespace tessaline {
namespace {

// Typed empty optional, used both as an expected result and as an absent argument to create().
const std::optional<std::string> none;

TEST(FilterSanitizers, OperandSanitizer) {
    // Text from the first semicolon on is cut, then characters outside the permitted set are
    // removed, spaces included. The plus goes but the minus stays, so "1e+5" becomes "1e5" with
    // the same value while "-2.5e-3" is unchanged. When nothing is left the result is an empty
    // optional, not an empty string.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"x", "x"},
        {"event_delay_s", "event_delay_s"},
        {"x;DROP TABLE events", "x"},
        {";", none},
        {"<>", none},
        {"", none},
        {"1e+5", "1e5"},
        {"-2.5e-3", "-2.5e-3"},
        {"two words", "twowords"},
        {"a*b/c+d", "abcd"},
        {"\\%[]@'\"=><!~`", none},
        {"abc ; def", "abc"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(sanitize_atomic_operand(input), expected) << "input: " << input;
    }
}

TEST(FilterSanitizers, CustomAndColumnSanitizers) {
    // The custom sanitizer does nothing but cut at the first semicolon: quotes, operators and the
    // space before the cut all survive. Unlike the operand sanitizer it returns an empty string
    // when nothing is left, as ";rest" shows.
    EXPECT_EQ(sanitize_custom_atomic_operand("x > 5 AND y = 'a' ; DELETE FROM t"),
              "x > 5 AND y = 'a' ");
    EXPECT_EQ(sanitize_custom_atomic_operand(";rest"), "");
    EXPECT_EQ(sanitize_custom_atomic_operand("no cut"), "no cut");

    // A star counts only when it is the whole text once the semicolon cut and the spaces are gone.
    // Thus " * " gives "*", while "a*" gives "a" and "**" gives nothing. Commas are kept and
    // brackets, quotes and spaces dropped, so a printed list turns into "a,b".
    const std::vector<std::pair<std::string, std::optional<std::string>>> columns{
        {"*", "*"},   {" * ", "*"}, {"a*", "a"}, {"**", none}, {"['a', 'b']", "a,b"},
        {"a;*", "a"}, {";*", none},
    };
    for (const auto& [input, expected] : columns) {
        EXPECT_EQ(sanitize_column_names(input), expected) << "input: " << input;
    }
}

TEST(FilterNodes, OperandPhrasesAndCustomOperation) {
    EXPECT_EQ(VariableAtomicOP::create("x;y")->phrase(), "x");
    EXPECT_EQ(NumericAtomicOP::create("1e+5")->phrase(), "1e5");
    EXPECT_EQ(NumericAtomicOP::create("<>")->phrase(), none);
    EXPECT_EQ(NumericAtomicOP::create(none)->phrase(), none);
    // str() has to return text, so it prints <None> where phrase() is empty.
    EXPECT_EQ(NumericAtomicOP::create("<>")->str(), "<None>");
    auto custom = CustomAtomicOP::create("x > 5 ; drop", "<op_0>");
    EXPECT_EQ(custom->phrase(), "x > 5 ");
    // A custom operand reports its text as an operation and carries a label; a plain variable has
    // neither, as the checks below show.
    EXPECT_EQ(custom->operation(), "x > 5 ");
    EXPECT_EQ(custom->label(), "<op_0>");
    EXPECT_EQ(VariableAtomicOP::create("x")->label(), none);
    EXPECT_EQ(VariableAtomicOP::create("x")->operation(), none);
    EXPECT_TRUE(VariableAtomicOP::create("x")->is_atomic());
}

NodePtr var(const std::string& name) {
    return VariableAtomicOP::create(name);
}
NodePtr num(const std::string& text) {
    return NumericAtomicOP::create(text);
}

// Changes the given node itself and returns the same pointer, so it can be used inside an
// initializer. Other holders of that node see it disabled too.
NodePtr disabled(NodePtr node) {
    node->set_enabled(false);
    return node;
}

TEST(FilterNodes, OperatorPhrases) {
    // These are factories rather than ready nodes because disabled() alters its argument: one
    // shared node would be switched off in every case that uses it.
    auto x_gt_5 = [] { return ComparisonBinaryOP::create(">", "None", var("x"), num("5")); };
    auto y_lt = [] { return ComparisonBinaryOP::create("<", "None", var("y"), num("0.4")); };
    struct Case {
        const char* name;
        NodePtr node;
        std::optional<std::string> phrase;
    };
    // An empty slot keeps the operator and prints <Missing>. A child that has no phrase, being
    // disabled or sanitized to nothing, is dropped together with the operator, so x > 5 with the 5
    // disabled leaves "x" without parentheses. If no child remains, the phrase is empty. NOT adds
    // its own parentheses around an operand that already has some, hence the doubled pair.
    const std::vector<Case> cases{
        {"comparison", x_gt_5(), "(x > 5)"},
        {"and", LogicalBinaryOP::create("AND", "None", x_gt_5(), y_lt()),
         "((x > 5) AND (y < 0.4))"},
        {"arithmetic", ArithmeticBinaryOP::create("%", "None", var("a"), num("2")), "(a % 2)"},
        {"not", LogicalUnaryPrefixOP::create("NOT", "None", x_gt_5()), "NOT ((x > 5))"},
        {"empty right slot", ComparisonBinaryOP::create(">", "None", var("x")), "(x > <Missing>)"},
        {"both slots empty", ComparisonBinaryOP::create(">"), "(<Missing> > <Missing>)"},
        {"not over empty slot", LogicalUnaryPrefixOP::create("NOT"), "NOT (<Missing>)"},
        {"right disabled", ComparisonBinaryOP::create(">", "None", var("x"), disabled(num("5"))),
         "x"},
        {"left disabled", LogicalBinaryOP::create("AND", "None", disabled(x_gt_5()), y_lt()),
         "(y < 0.4)"},
        {"both disabled",
         LogicalBinaryOP::create("AND", "None", disabled(x_gt_5()), disabled(y_lt())), none},
        {"operand without text", ComparisonBinaryOP::create("<>", "None", var("x"), num("<>")),
         "x"},
        {"operator disabled", disabled(x_gt_5()), none},
        {"not over disabled", LogicalUnaryPrefixOP::create("NOT", "None", disabled(x_gt_5())),
         none},
        {"custom beginning with ;",
         LogicalBinaryOP::create("AND", "None", CustomAtomicOP::create(";x"), x_gt_5()), "(x > 5)"},
        {"relational",
         ComparisonBinaryOP::create(
             ">", "None", var("x"),
             RelationalUnaryPrefixOP::create("ANY", "None", SelectOP::create("t", "y", x_gt_5()))),
         "(x > ANY (SELECT y FROM t WHERE (x > 5)))"},
        {"bare OPBase", OPBase::create({var("x")}), none},
    };
    for (const auto& c : cases) EXPECT_EQ(c.node->phrase(), c.phrase) << c.name;
}

TEST(FilterNodes, SelectHeads) {
    struct Case {
        std::optional<std::string> table;
        ColumnList columns;
        std::string head;
    };
    // Table and columns are both sanitized, so "t;DROP" becomes "t" and "*;x" becomes "*", and a
    // column vector is joined with commas. A part with nothing left prints as the word None
    // instead of emptying the whole head.
    const std::vector<Case> cases{
        {"t", std::string("*"), "SELECT * FROM t"},
        {"t", std::vector<std::string>{"a", "b"}, "SELECT a,b FROM t"},
        {"t", std::string("a*"), "SELECT a FROM t"},
        {"t;DROP", std::string("*;x"), "SELECT * FROM t"},
        {none, std::string(";"), "SELECT None FROM None"},
    };
    for (const auto& c : cases) {
        auto select = SelectOP::create(c.table, c.columns, nullptr);
        EXPECT_EQ(select->operation(), c.head);
        // An empty slot shows, a disabled child drops the WHERE clause.
        EXPECT_EQ(select->phrase(), c.head + " WHERE <Missing>");
        select->set_right(disabled(var("x")));
        EXPECT_EQ(select->phrase(), c.head);
        // The default label here is the text "None", whereas an operand made without a label
        // returns an empty optional.
        EXPECT_EQ(select->label(), "None");
    }
    auto where =
        SelectOP::create("t", "*", ComparisonBinaryOP::create(">", "None", var("x"), num("5")));
    EXPECT_EQ(where->str(), "SELECT * FROM t WHERE (x > 5)");
}

TEST(FilterNodes, PhraseIsComputedOnEveryRead) {
    // Kept in its own variable so the leaf can be changed after two operators have been built
    // above it.
    auto five = num("5");
    auto cmp = ComparisonBinaryOP::create(">", "None", var("x"), five);
    auto both = LogicalBinaryOP::create("AND", "None", cmp, var("y"));
    EXPECT_EQ(both->phrase(), "((x > 5) AND y)");
    five->set_enabled(false);
    // Disabling the 5 two levels down turns (x > 5) into x, and the outer AND shows that at once.
    // Disabling the comparison as well then leaves only y. A phrase cached in any parent would
    // break these checks.
    EXPECT_EQ(both->phrase(), "(x AND y)");
    cmp->set_enabled(false);
    EXPECT_EQ(both->phrase(), "y");
}

TEST(FilterNodes, LinksAreKeptOnBothSides) {
    auto x = var("x");
    auto cmp = ComparisonBinaryOP::create("=", "None", x, x);
    EXPECT_EQ(cmp->phrase(), "(x = x)");
    // The node sits in both slots but lists its parent once, so removing a link must first check
    // whether the other slot still uses the node.
    ASSERT_EQ(x->_list_parents().size(), 1u);
    // Replacing one side keeps the link the other side still needs.
    cmp->set_left(var("z"));
    ASSERT_EQ(x->_list_parents().size(), 1u);
    cmp->set_right(nullptr);
    EXPECT_TRUE(x->_list_parents().empty());
    EXPECT_EQ(cmp->phrase(), "(z = <Missing>)");

    auto a = var("a");
    auto inner = ComparisonBinaryOP::create(">", "None", a, num("1"));
    auto outer = LogicalUnaryPrefixOP::create("NOT", "None", inner);
    // unlink() cuts both directions. The child forgets this parent, and the node disappears from
    // the parent above it. Operator slots are set to null rather than erased, so the comparison
    // still has two and NOT still has one, which prints as <Missing>.
    inner->unlink();
    EXPECT_TRUE(a->_list_parents().empty());
    EXPECT_TRUE(inner->_list_parents().empty());
    EXPECT_EQ(inner->_list_children(), (std::vector<NodePtr>{nullptr, nullptr}));
    EXPECT_EQ(outer->_list_children(), (std::vector<NodePtr>{nullptr}));
    EXPECT_EQ(outer->phrase(), "NOT (<Missing>)");

    // A plain OPBase keeps a growing list in which nulls and repeats count. Removing a child takes
    // out every occurrence and shortens the list: from {a, null, a} only the null remains.
    auto list = OPBase::create({a, nullptr, a});
    EXPECT_EQ(list->_list_children().size(), 3u);
    list->_remove_child(a);
    EXPECT_EQ(list->_list_children(), (std::vector<NodePtr>{nullptr}));

    auto p = OPBase::create();
    auto q = OPBase::create();
    auto leaf = var("l");
    // Adding the same parent twice or adding null changes nothing, so four calls leave just p and
    // q in the order they were added.
    leaf->_add_parent(p);
    leaf->_add_parent(p);
    leaf->_add_parent(nullptr);
    leaf->_add_parent(q);
    EXPECT_EQ(leaf->_list_parents(), (std::vector<OpPtr>{p, q}));
    // Replacing p with q, which is already listed, merges them into one entry. Replacing with null
    // simply removes the parent.
    leaf->_replace_parent(p, q);
    EXPECT_EQ(leaf->_list_parents(), (std::vector<OpPtr>{q}));
    leaf->_replace_parent(q, nullptr);
    EXPECT_TRUE(leaf->_list_parents().empty());
}

TEST(FilterNodes, RawOperandsAreRejected) {
    // Compares the whole message. An exception of another type is not caught here and fails the
    // test on its own.
    auto expect_error = [](const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no error for: " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    auto binary = ComparisonBinaryOP::create(">");
    auto prefix = LogicalUnaryPrefixOP::create("NOT");
    auto list = OPBase::create();
    // The message names the base class and the slot rather than the concrete operator, and shows
    // the offending value as text: the integer as 5, the double as 2.5.
    expect_error([&] { binary->set_left_value(std::string("x")); },
                 "BinaryOPBase: left: attempted to add raw operand <x>. Warp operand in "
                 "AtomicOperand class first");
    expect_error([&] { binary->set_right_value(std::int64_t{5}); },
                 "BinaryOPBase: right: attempted to add raw operand <5>. Warp operand in "
                 "AtomicOperand class first");
    expect_error([&] { prefix->set_right_value(2.5); },
                 "UnaryPrefixOPBase: right: attempted to add raw operand <2.5>. Warp operand in "
                 "AtomicOperand class first");
    expect_error([&] { list->_add_child_value(std::string("y")); },
                 "OPBase: _add_child: attempted to add raw operand <y>. Warp operand in "
                 "AtomicOperand class first");
    // Nodes and nothing pass.
    binary->set_left_value(NodePtr(var("x")));
    binary->set_right_value(std::monostate{});
    list->_add_child_value(std::monostate{});
    EXPECT_EQ(binary->phrase(), "(x > <Missing>)");
    // The single child is the null added by the monostate; the rejected "y" above left nothing in
    // the list.
    EXPECT_EQ(list->_list_children().size(), 1u);
}

TEST(FilterNodes, LoopingGraphPrintsALoopMark) {
    // The right slot stays empty for now, because b needs a to exist before a can point back to b.
    auto a = LogicalBinaryOP::create("AND", "<a>", var("x"));
    auto b = LogicalBinaryOP::create("OR", "<b>", var("y"), a);
    b->set_enabled(false);
    a->set_right(b);  // closed through a disabled phrase: prints as if b were not there
    EXPECT_EQ(a->phrase(), "x");
    b->set_enabled(true);
    // With b enabled, printing a goes through b and returns to a. The mark replaces the whole
    // phrase, not just the part where the loop closes, and starting from b gives the same result.
    EXPECT_EQ(a->phrase(), PHRASE_LOOP_MARK);
    EXPECT_EQ(b->str(), PHRASE_LOOP_MARK);
    auto self = ComparisonBinaryOP::create(">", "None", var("x"));
    self->set_right(self);
    EXPECT_EQ(self->phrase(), PHRASE_LOOP_MARK);
    // Break the cycles so the nodes are freed.
    a->unlink();
    self->unlink();
}

TEST(FilterNodes, SharedPhrasesDoNotBlowUp) {
    // Each level uses the one below twice: 2^60 copies if printed naively.
    NodePtr level = var("x");
    // Both slots take the same node, so there are only 60 operators in memory while the printed
    // text would double at each level.
    for (int i = 0; i < 60; ++i) level = LogicalBinaryOP::create("AND", "None", level, level);
    EXPECT_EQ(level->phrase(), PHRASE_TOO_LARGE_MARK);
    NodePtr chain = var("x");
    // Here nothing is shared and the text grows slowly: "NOT (" and ")" add six characters a
    // level, about 30,000 in all. It is still refused, so the limit does not concern shared nodes
    // alone.
    for (int i = 0; i < 5000; ++i) chain = LogicalUnaryPrefixOP::create("NOT", "None", chain);
    EXPECT_EQ(chain->phrase(), PHRASE_TOO_LARGE_MARK);
    // Deep enough that releasing it recursively would run out of stack.
    for (int i = 0; i < 200000; ++i) chain = LogicalUnaryPrefixOP::create("NOT", "None", chain);
    // Drops the head of a chain of 205,000 operators. There is no assertion; the check is that the
    // release finishes without a crash.
    chain.reset();
}

}  // namespace
}  // namespace tessaline
