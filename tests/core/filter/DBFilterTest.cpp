#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>

#include "FilterTestSupport.h"
#include "core/filter/DBFilter.h"
#include "core/filter/FilterNodes.h"

namespace tessaline {
namespace {

using testing::quiet_logger;

class DBFilterTest : public ::testing::Test {
  protected:
    // A new fixture object is built for each test, so the node counter starts at 0 and no label
    // carries over from another test.
    DBFilter filter{quiet_logger()};

    // Fills in just the operation text and the label and leaves the other arguments at their
    // defaults. The node comes back unstored, so a test that wants it found by label has to store
    // it.
    NodePtr make(const std::string& type, std::optional<std::string> op,
                 std::optional<std::string> label = std::nullopt) {
        NodeArgs args;
        args.op = std::move(op);
        args.label = std::move(label);
        return filter.make_node(type, args);
    }
    // Unlike make, this leaves the phrase registered under its label, so it can be removed or
    // substituted by that label straight away.
    NodePtr comparison(const std::string& label, const std::string& column,
                       const std::string& symbol, const std::string& number) {
        return testing::store_comparison(filter, label, column, symbol, number);
    }
    // Takes the operands as nodes rather than labels. Passing one node to two combinations is how
    // the tests get a phrase shared by two parents.
    NodePtr combine(const std::string& label, const std::string& symbol, const NodePtr& left,
                    const NodePtr& right) {
        return testing::store_combination(filter, label, symbol, left, right);
    }
};

TEST_F(DBFilterTest, MakeNodeGivesTypesIdsAndDefaults) {
    auto a = make("ComparisonBinaryOP", ">");
    auto b = make("VariableAtomicOP", "x");
    // Exactly fourteen digits are taken before the capture group, so m[1] holds the counter alone,
    // however many digits it has.
    const std::regex fourteen_digits_then_counter("[0-9]{14}([0-9]+)");
    std::smatch m;
    const std::string id_a = *a->_get_id();
    const std::string id_b = *b->_get_id();
    ASSERT_TRUE(std::regex_match(id_a, m, fourteen_digits_then_counter));
    EXPECT_EQ(m[1], "0");
    ASSERT_TRUE(std::regex_match(id_b, m, fourteen_digits_then_counter));
    EXPECT_EQ(m[1], "1");
    // The counter holds the next free number: ids 0 and 1 are given out, so it reads 2.
    EXPECT_EQ(filter.node_counter(), 2);
    // The two defaults differ: a comparison without a label gets the text "None", while a variable
    // has no label at all. Code that looks for an unlabelled node must handle both.
    EXPECT_EQ(a->label(), "None");
    EXPECT_EQ(b->label(), std::nullopt);
    EXPECT_EQ(filter.get_node_type(a), "ComparisonBinaryOP");
    EXPECT_EQ(filter.get_node_type(b), "VariableAtomicOP");
    // A node that this filter did not make has no type, and neither does null. Both give an empty
    // result instead of an exception.
    EXPECT_EQ(filter.get_node_type(OPBase::create()), std::nullopt);
    EXPECT_EQ(filter.get_node_type(nullptr), std::nullopt);

    // A column list given as a vector is joined with bare commas, without spaces.
    NodeArgs select_args;
    select_args.table = "events";
    select_args.column_list = std::vector<std::string>{"a", "b"};
    EXPECT_EQ(filter.make_node("SelectOP", select_args)->operation(), "SELECT a,b FROM events");

    // GenericBinaryOP is a real class, used for a cast further down, yet asking for it by name is
    // refused just like the made-up "Bogus".
    for (const char* unknown : {"GenericBinaryOP", "AtomicOperand", "Bogus"}) {
        try {
            filter.make_node(unknown);
            ADD_FAILURE() << unknown;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("DBFilter > make_node: requested node type, ") + unknown +
                          ", does not exist");
        }
    }
    // Nodes made in one second differ in the counter suffix (not zero-padded).
    for (int i = 0; i < 9; ++i) make("NumericAtomicOP", "1");
    // Two nodes at the top took 0 and 1, the SELECT took 2 and the nine in the loop took 3 to 11,
    // so this one ends in 12. The three refused requests used up no number.
    EXPECT_TRUE(make("NumericAtomicOP", "1")->_get_id()->ends_with("12"));
}

TEST_F(DBFilterTest, TypeMapsKeepTheirOrderAndInverse) {
    const auto& types = DBFilter::_get_node_type_map();
    ASSERT_EQ(types.size(), 9u);
    EXPECT_EQ(types.begin()->first, "VariableAtomicOP");
    EXPECT_EQ((types.end() - 1)->first, "SelectOP");
    const auto& symbols = DBFilter::get_opsymbol_type_map();
    // Several symbols share one node type, so the inverse lookup gives a list. The vectors are
    // compared in order, so reordering the map's entries would fail here.
    EXPECT_EQ(symbols.inverse("ComparisonBinaryOP"),
              (std::vector<std::string>{">", ">=", "<", "<=", "=", "<>"}));
    EXPECT_EQ(symbols.inverse("RelationalUnaryPrefixOP"), (std::vector<std::string>{"ANY", "ALL"}));
}

TEST_F(DBFilterTest, StoreAddRelabel) {
    auto first = make("CustomAtomicOP", "x > 1", "<op_0>");
    auto second = make("CustomAtomicOP", "y > 1", "<op_1>");
    EXPECT_TRUE(filter.add_node(first, "<op_0>"));
    // add_node refuses a label that is in use and leaves its holder in place, whereas store_node
    // below overwrites it.
    EXPECT_FALSE(filter.add_node(second, "<op_0>"));
    EXPECT_EQ(filter.get_node("<op_0>"), first);
    filter.store_node(second, "<op_0>");
    EXPECT_EQ(filter.get_node("<op_0>"), second);
    filter.store_node(first, "<op_1>");
    // Without an explicit label the node goes under "default", whatever label it was made with.
    // One node may thus sit under two labels at once.
    filter.store_node(first);
    // Overwriting "<op_0>" did not move it; it is still first in the list.
    EXPECT_EQ(filter.get_node_list(), (std::vector<std::string>{"<op_0>", "<op_1>", "default"}));

    // The result converts to bool and also carries the reason for a refusal as text.
    EXPECT_EQ(filter.relabel_node("<op_0>", "<op_1>").message(),
              "could not relabel [ <op_0> ] to [ <op_1> ]: the new label is taken");
    EXPECT_FALSE(filter.relabel_node("<nope>", "<new>"));
    EXPECT_FALSE(filter.relabel_node(std::nullopt, "<new>"));
    EXPECT_TRUE(filter.relabel_node("<op_0>", "<new>"));
    // A relabelled entry moves to the end of the list, and the node's own label changes with it.
    EXPECT_EQ(filter.get_node_list(), (std::vector<std::string>{"<op_1>", "default", "<new>"}));
    EXPECT_EQ(second->label(), "<new>");
    EXPECT_TRUE(filter.node_exists("<new>"));
    EXPECT_FALSE(filter.node_exists("<op_0>"));
}

TEST_F(DBFilterTest, RemovingAUsedPhraseLeavesAMissingSlot) {
    auto x = comparison("<op_0>", "x", ">", "5");
    auto y = comparison("<op_1>", "y", "<", "0.4");
    auto both = combine("<op_2>", "AND", x, y);
    EXPECT_EQ(both->phrase(), "((x > 5) AND (y < 0.4))");
    EXPECT_EQ(filter.remove_node("<op_0>"), x);
    // The emptied slot is printed as a placeholder and the AND is kept, so the user of a removed
    // phrase stays visibly incomplete.
    EXPECT_EQ(both->phrase(), "(<Missing> AND (y < 0.4))");
    // Removal cuts the links both ways: the node loses its parents and its own two operands, even
    // though the test still holds it.
    EXPECT_TRUE(x->_list_parents().empty());
    EXPECT_EQ(x->_list_children(), (std::vector<NodePtr>{nullptr, nullptr}));
    EXPECT_EQ(filter.remove_node("<op_0>"), nullptr);

    // ANY/ALL take their SELECT with them.
    NodeArgs select_args;
    select_args.table = "t";
    select_args.column_list = std::string("y");
    auto select = filter.make_node("SelectOP", select_args);
    auto any = std::static_pointer_cast<UnaryPrefixOPBase>(
        make("RelationalUnaryPrefixOP", "ANY", "<op_3>"));
    any->set_right(select);
    select->_add_parent(OPBase::create());  // an outside holder that is not a real slot
    filter.store_node(any, "<op_3>");
    filter.remove_node("<op_3>");
    // The whole parent list is cleared, including the entry of the outside holder, which was
    // itself not removed.
    EXPECT_TRUE(select->_list_parents().empty());
}

TEST_F(DBFilterTest, SubstitutionRewiresEveryUser) {
    auto x = comparison("<op_0>", "x", ">", "5");
    auto y = comparison("<op_1>", "y", "<", "0.4");
    auto both = combine("<op_2>", "AND", x, y);
    auto either = combine("<op_3>", "OR", x, y);
    auto replacement = make("CustomAtomicOP", "z = 1", "<op_0>");

    // Each parent of the old phrase gets the replacement in the same slot, so the AND and the OR
    // both change in one call.
    EXPECT_TRUE(filter.substitute_node_branch("<op_0>", replacement));
    EXPECT_EQ(both->phrase(), "(z = 1 AND (y < 0.4))");
    EXPECT_EQ(either->phrase(), "(z = 1 OR (y < 0.4))");
    EXPECT_EQ(filter.get_node("<op_0>"), replacement);
    // The replacement takes over the old entry's place in the label order instead of going to the
    // end.
    EXPECT_EQ(filter.get_node_list().front(), "<op_0>");
    EXPECT_EQ(replacement->_list_parents(),
              (std::vector<OpPtr>{std::static_pointer_cast<OPBase>(both),
                                  std::static_pointer_cast<OPBase>(either)}));
    EXPECT_TRUE(x->_list_parents().empty());
    EXPECT_EQ(x->_list_children(), (std::vector<NodePtr>{nullptr, nullptr}));

    EXPECT_FALSE(filter.substitute_node_branch("<nope>", replacement));
    EXPECT_FALSE(filter.substitute_node_branch("<op_1>", nullptr));
    // A phrase substituted by itself stays linked.
    EXPECT_TRUE(filter.substitute_node_branch("<op_1>", y));
    // The phrase also shows that the refused null replacement above left "<op_1>" where it was.
    EXPECT_EQ(both->phrase(), "(z = 1 AND (y < 0.4))");
}

TEST_F(DBFilterTest, PhraseCustomPhraseAndRoot) {
    // With neither a root nor a custom phrase there is no text at all, which differs from an empty
    // string.
    EXPECT_EQ(filter.phrase(), std::nullopt);
    auto x = comparison("<op_0>", "x", ">", "5");
    filter.set_root(x);
    EXPECT_EQ(filter.phrase(), "(x > 5)");
    filter.set_custom_phrase("y < 2");
    EXPECT_TRUE(filter.has_custom_phrase());
    EXPECT_EQ(filter.get_filter_string(), "y < 2");
    // The text "None" means that no custom phrase is set, so it switches back to the root's phrase
    // just as reset_custom_phrase does.
    filter.set_custom_phrase("None");
    EXPECT_FALSE(filter.has_custom_phrase());
    EXPECT_EQ(filter.phrase(), "(x > 5)");
    filter.set_custom_phrase("y < 2");
    filter.reset_custom_phrase();
    EXPECT_EQ(filter.custom_phrase(), "None");
    // The root may outlive its stored phrase.
    filter.remove_node("<op_0>");
    // Removal from the store does not clear the root. It did cut the operands, so both sides now
    // print as missing.
    EXPECT_EQ(filter.root(), x);
    EXPECT_EQ(filter.phrase(), "(<Missing> > <Missing>)");
}

TEST_F(DBFilterTest, ValidateNode) {
    EXPECT_EQ(filter.validate_node(nullptr).messages,
              std::vector<std::string>{"No node provided for validation"});
    EXPECT_FALSE(filter.validate_node(nullptr).ok());

    auto x = comparison("<op_0>", "x", ">", "5");
    EXPECT_TRUE(filter.validate_node(nullptr, "<op_0>").ok());
    EXPECT_TRUE(filter.validate_node(x).ok());

    auto half = make("LogicalBinaryOP", "AND", "<op_1>");
    auto result = filter.validate_node(half, "<op_1>");
    EXPECT_EQ(result.messages, (std::vector<std::string>{"'<op_1>: AND' missing right operand",
                                                         "'<op_1>: AND' missing left operand"}));

    // A new head labelled like a stored phrase that it reaches is a loop by label only.
    auto both = combine("<op_2>", "AND", x, x);
    auto new_x = std::static_pointer_cast<GenericBinaryOP>(make("LogicalBinaryOP", "OR", "<op_2>"));
    new_x->set_left(both);
    new_x->set_right(make("VariableAtomicOP", "z", ""));
    const std::vector<std::string> loop{
        "Operand selection would result in an operation loop. Select different operand(s)"};
    EXPECT_EQ(filter.validate_node(new_x, "<op_2>", true).messages, loop);
    EXPECT_TRUE(filter.validate_node(new_x, "<op_2>", false).ok());
    new_x->unlink();
}

TEST_F(DBFilterTest, DeepCopyKeepsSharingAndIsIndependent) {
    auto x = comparison("<op_0>", "x", ">", "5");
    auto y = comparison("<op_1>", "y", "<", "0.4");
    auto both = combine("<op_2>", "AND", x, y);
    // x is now used twice, directly here and through "<op_2>", which gives the copy a shared node
    // to preserve.
    auto either = combine("<op_3>", "OR", x, both);
    y->set_enabled(false);
    filter.set_root(either);
    filter.set_custom_phrase("custom");

    auto copy = filter.deep_copy();
    EXPECT_EQ(copy->get_node_list(), filter.get_node_list());
    EXPECT_EQ(copy->node_counter(), filter.node_counter());
    EXPECT_EQ(copy->custom_phrase(), "custom");
    // The copied root must be the copy's own node; pointing at the source's node would tie the two
    // filters together.
    EXPECT_EQ(copy->root(), copy->get_node("<op_3>"));
    EXPECT_EQ(copy->root()->phrase(), either->phrase());
    auto copy_x = copy->get_node("<op_0>");
    EXPECT_NE(copy_x, x);
    // Ids are carried over, so an id alone does not tell a node from its copy.
    EXPECT_EQ(copy_x->_get_id(), x->_get_id());
    EXPECT_FALSE(copy->get_node("<op_1>")->enabled());
    // The shared phrase is one node in the copy, with both parents in order.
    EXPECT_EQ(copy->get_node("<op_2>")->_list_children()[0], copy_x);
    EXPECT_EQ(copy->get_node("<op_3>")->_list_children()[0], copy_x);
    EXPECT_EQ(copy_x->_list_parents(),
              (std::vector<OpPtr>{std::static_pointer_cast<OPBase>(copy->get_node("<op_2>")),
                                  std::static_pointer_cast<OPBase>(copy->get_node("<op_3>"))}));
    EXPECT_EQ(copy->get_node_type(copy_x), "ComparisonBinaryOP");

    filter.remove_node("<op_0>");
    // y is disabled, so "<op_2>" prints just its left side, (x > 5), and "<op_3>" joins x with
    // that. The removal in the source filter has not reached the copy.
    EXPECT_EQ(copy->root()->phrase(), "((x > 5) OR (x > 5))");
}

TEST(DBFilterLoops, DroppingAFilterFreesItsLoopsAndLeavesNodesInUse) {
    // Held by pointer so that the test can destroy the filter while it still watches the nodes.
    auto owned = std::make_unique<DBFilter>(quiet_logger());
    auto make = [&](const std::string& type, const std::string& op) {
        NodeArgs args;
        args.op = op;
        return owned->make_node(type, args);
    };
    auto a = std::static_pointer_cast<LogicalBinaryOP>(make("LogicalBinaryOP", "AND"));
    auto b = std::static_pointer_cast<LogicalBinaryOP>(make("LogicalBinaryOP", "OR"));
    auto self = std::static_pointer_cast<ComparisonBinaryOP>(make("ComparisonBinaryOP", ">"));
    auto kept = std::static_pointer_cast<LogicalBinaryOP>(make("LogicalBinaryOP", "AND"));
    auto leaf = make("VariableAtomicOP", "x");
    // a and b hold each other as operands and self holds itself. Reference counting alone would
    // never free such rings, so the filter has to break them when it goes.
    a->set_left(leaf);
    a->set_right(b);
    b->set_right(a);
    self->set_right(self);
    kept->set_left(leaf);
    kept->set_right(kept);  // a loop someone still holds
    // Only a is stored. b and self are known to the filter just from having been made by it, and
    // must be freed all the same.
    owned->store_node(a, "<a>");
    const auto copy = owned->deep_copy();
    const std::weak_ptr<FilterNode> copied_a = copy->get_node("<a>");
    // Weak pointers watch the nodes without keeping them alive; the strong ones are dropped next.
    const std::weak_ptr<FilterNode> weak_a = a, weak_b = b, weak_self = self, weak_leaf = leaf;
    a.reset();
    b.reset();
    self.reset();
    leaf.reset();
    owned.reset();
    EXPECT_TRUE(weak_a.expired());
    EXPECT_TRUE(weak_b.expired());
    EXPECT_TRUE(weak_self.expired());
    // The held loop and what it reaches are untouched.
    EXPECT_FALSE(weak_leaf.expired());
    EXPECT_EQ(kept->_list_children()[0], weak_leaf.lock());
    EXPECT_EQ(kept->_list_children()[1], kept);
    // Printing a loop stops at a marker instead of recursing without end.
    EXPECT_EQ(kept->phrase(), PHRASE_LOOP_MARK);
    // The filter that could have broken this loop is gone, so the test breaks it to let the node
    // be freed.
    kept->unlink();
    // The copy keeps its own loop until it goes too.
    EXPECT_FALSE(copied_a.expired());
    EXPECT_EQ(copy->phrase(), std::nullopt);
}

}  // namespace
}  // namespace tessaline
