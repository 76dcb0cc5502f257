#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "core/filter/DBFilterNodeSyntaxValidator.h"
#include "core/filter/FilterNodes.h"

namespace tessaline {
namespace {

// A plain operand that the operators here accept, except ANY and ALL, which take nothing but a
// SELECT. Each call makes a new node, so cases don't share any.
NodePtr var() {
    return VariableAtomicOP::create("x", "");
}
NodePtr select() {
    return SelectOP::create("t", "*", var(), "S");
}
// Wraps a SELECT because a relational prefix over anything else would be an error of its own.
NodePtr any() {
    return RelationalUnaryPrefixOP::create("ANY", "R", select());
}

TEST(SyntaxValidator, MessagesPerNodeType) {
    const DBFilterNodeSyntaxValidator validator(testing::quiet_logger());
    struct Case {
        const char* name;
        NodePtr node;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases{
        {"NOT empty", LogicalUnaryPrefixOP::create("NOT", "N"), {"'N: NOT' missing right operand"}},
        {"NOT select",
         LogicalUnaryPrefixOP::create("NOT", "N", select()),
         {" 'N: NOT' right operand can not be a SELECT operation"}},
        {"NOT relational",
         LogicalUnaryPrefixOP::create("NOT", "N", any()),
         {"'N: NOT' right operand can not be a relational 'ANY' operation"}},
        {"NOT operand", LogicalUnaryPrefixOP::create("NOT", "N", var()), {}},
        {"ANY empty",
         RelationalUnaryPrefixOP::create("ANY", "R"),
         {"'R: ANY' missing right operand"}},
        {"ALL operand",
         RelationalUnaryPrefixOP::create("ALL", "R", var()),
         {"For 'R: ALL' right operand can *only* be a SELECT operation"}},
        {"ANY select", any(), {}},
        {"SELECT empty",
         SelectOP::create("t", "*", nullptr, "S"),
         {"'S: SELECT * FROM t' missing right operand"}},
        {"SELECT select",
         SelectOP::create("t", "*", select(), "S"),
         {"For 'S: SELECT * FROM t' right operand can not be a SELECT operation"}},
        {"SELECT relational",
         SelectOP::create("t", "*", any(), "S"),
         {"For 'S: SELECT * FROM t' right operand can not be a relational 'ANY' operation"}},
        {"AND empty",
         LogicalBinaryOP::create("AND", ""),
         {"': AND' missing right operand", "': AND' missing left operand"}},
        {"AND select/relational",
         LogicalBinaryOP::create("AND", "L", any(), select()),
         {"For 'L: AND' right operand can not be a SELECT operation",
          "For 'L: AND' left operand can not be a relational 'ANY' operation"}},
        {"+ relational/select",
         ArithmeticBinaryOP::create("+", "A", select(), any()),
         {"For 'A: +' right operand can not be a relational 'ANY' operation",
          "For 'A: +' left operand can not be a SELECT operation"}},
        {"> empty",
         ComparisonBinaryOP::create(">", "C"),
         {"'C: >' missing right operand", "'C: >' missing left operand"}},
        {"> select both",
         ComparisonBinaryOP::create(">", "C", select(), select()),
         {"For 'C: >' right operand can not be a SELECT operation",
          "For 'C: >' left operand can not be a SELECT operation"}},
        {"> relational right is fine", ComparisonBinaryOP::create(">", "C", var(), any()), {}},
        {"> relational left",
         ComparisonBinaryOP::create(">", "C", any(), var()),
         {"For 'C: >' left operand can not be a relational 'ANY' operation"}},
        {"operand", var(), {}},
        {"custom", CustomAtomicOP::create("a b"), {}},
        {"bare operator", OPBase::create(), {"Invalid operand/operation found"}},
        {"generic binary",
         GenericBinaryOP::create("AND", "G", var(), var()),
         {"Invalid operand/operation found"}},
        {"bare operand", AtomicOperand::create("x"), {"Invalid operand/operation found"}},
        {"absent label",
         LogicalBinaryOP::create("AND", std::nullopt, var()),
         {"'None: AND' missing right operand"}},
    };
    for (const auto& c : cases) {
        const auto result = validator.validate_node_syntax(c.node);
        EXPECT_EQ(result.messages, c.messages) << c.name;
        EXPECT_EQ(result.ok(), c.messages.empty()) << c.name;
    }
}

TEST(SyntaxValidator, BranchIsCheckedPreOrderAndStopsAtDisabledNodes) {
    const DBFilterNodeSyntaxValidator validator(testing::quiet_logger());
    // head AND: left is a comparison with both slots empty, right a NOT over nothing.
    auto left = ComparisonBinaryOP::create(">", "<l>");
    auto right = LogicalUnaryPrefixOP::create("NOT", "<r>");
    auto head = LogicalBinaryOP::create("AND", "<h>", left, right);
    auto result = validator.validate_branch_syntax(head);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.messages, (std::vector<std::string>{"'<l>: >' missing right operand",
                                                         "'<l>: >' missing left operand",
                                                         "'<r>: NOT' missing right operand"}));
    auto outer = LogicalBinaryOP::create("OR", "<o>", nullptr, head);
    EXPECT_EQ(validator.validate_branch_syntax(outer).messages.front(),
              "'<o>: OR' missing left operand");
    EXPECT_EQ(validator.validate_branch_syntax(outer).messages.size(), 4u);

    // A disabled right child passes whatever lies beneath it.
    right->set_enabled(false);
    left->set_left(var());
    left->set_right(var());
    EXPECT_TRUE(validator.validate_branch_syntax(head).ok());
    head->set_enabled(false);
    EXPECT_TRUE(validator.validate_branch_syntax(head).ok());
    EXPECT_TRUE(validator.validate_branch_syntax(nullptr).ok());
}

TEST(SyntaxValidator, LoopSearches) {
    const DBFilterNodeSyntaxValidator validator(testing::quiet_logger());
    // <op_1> uses <op_0>; a new head labelled <op_0> using <op_1> closes a loop by label only.
    auto op0 = ComparisonBinaryOP::create(">", "<op_0>", var(), var());
    auto op1 = LogicalBinaryOP::create("AND", "<op_1>", op0, var());
    auto new_op0 = LogicalUnaryPrefixOP::create("NOT", "<op_0>", op1);
    EXPECT_TRUE(validator.has_graph_loop(new_op0, "<op_0>", true));
    EXPECT_FALSE(validator.has_graph_loop(new_op0, "<op_0>", false));
    EXPECT_FALSE(validator.has_graph_loop(var(), "", true));
    EXPECT_FALSE(validator.has_graph_loop(nullptr));
    EXPECT_FALSE(validator.has_graph_loop(CustomAtomicOP::create("x > 1"), "", true));

    // Identity loop through a phrase that is disabled at the time of the check.
    auto a = LogicalBinaryOP::create("AND", "<a>", var());
    auto b = LogicalBinaryOP::create("OR", "<b>", var(), a);
    a->set_right(b);
    b->set_enabled(false);
    EXPECT_FALSE(validator.has_graph_loop(a));
    b->set_enabled(true);
    EXPECT_TRUE(validator.has_graph_loop(a));
    // A loop below the head that does not pass through it is reported, not searched forever.
    auto above = LogicalUnaryPrefixOP::create("NOT", "<above>", a);
    EXPECT_TRUE(validator.has_graph_loop(above));
    EXPECT_TRUE(validator.has_graph_loop(above, "", true));
    const auto branch = validator.validate_branch_syntax(above);
    EXPECT_FALSE(branch.ok());
    EXPECT_EQ(branch.messages, std::vector<std::string>{"'<a>: AND' is part of an operation loop"});
    a->unlink();
}

}  // namespace
}  // namespace tessaline
