#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "FilterTestSupport.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/FilterFileReader.h"
#include "core/filter/FilterNodes.h"
#include "core/filter/IndentedJson.h"

namespace tessaline {
namespace {

using testing::CapturedLog;
using testing::ScratchDir;

// Binary mode matters because whole files are compared byte for byte, line endings included.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds the node through the filter's own factory and then overrides its id, so that saved text
// has known ids. The node is not stored under its label here; the caller does that or links it
// below another node.
NodePtr make(DBFilter& filter, const std::string& type, const std::string& op,
             const std::string& label, const std::string& id) {
    NodeArgs args;
    args.op = op;
    args.label = label;
    auto node = filter.make_node(type, args);
    node->_set_id(id);
    return node;
}

// Members are constructed in the order declared, so log has to stand before manager, which takes
// its logger, and it also outlives the manager. GoogleTest makes a new fixture for each test, so
// the numbering of unnamed filters starts afresh.
class DBFilterManagerTest : public ::testing::Test {
  protected:
    CapturedLog log;
    DBFilterManager manager{log.logger()};
    ScratchDir dir;
};

// Walks through the name rules in one sequence, so the later expectations depend on the names made
// before them.
TEST_F(DBFilterManagerTest, Naming) {
    EXPECT_EQ(manager.add_filter(), "Filter1");
    EXPECT_EQ(manager.add_filter(""), "Filter2");
    EXPECT_TRUE(manager.remove_filter("Filter1"));
    EXPECT_EQ(manager.remove_filter("Filter1"), nullptr);
    // The lowest free number is reused: with Filter1 gone and Filter2 present, the next unnamed
    // filter is Filter1 again. It goes to the end of the list, after Filter2.
    EXPECT_EQ(manager.add_filter(), "Filter1");
    EXPECT_EQ(manager.add_filter("A"), "A");
    // A taken name given by the caller gets a numbered suffix, while duplicating puts "dup_" in
    // front, repeated until the name is free.
    EXPECT_EQ(manager.add_filter("A"), "A_dup1");
    EXPECT_EQ(manager.duplicate_filter("A").value_or(""), "dup_A");
    EXPECT_EQ(manager.duplicate_filter("A").value_or(""), "dup_dup_A");
    EXPECT_FALSE(manager.duplicate_filter("nope"));
    EXPECT_EQ(
        manager.get_filter_list(),
        (std::vector<std::string>{"Filter2", "Filter1", "A", "A_dup1", "dup_A", "dup_dup_A"}));
    // The copy is an object of its own and not a second name for the same filter.
    EXPECT_NE(manager.get_filter("dup_A"), manager.get_filter("A"));

    // Renaming is refused if the new name is taken or the old one is unknown. A successful rename
    // moves the filter to the end of the list.
    EXPECT_FALSE(manager.rename_filter("A", "A_dup1"));
    EXPECT_FALSE(manager.rename_filter("nope", "B"));
    EXPECT_TRUE(manager.rename_filter("Filter2", "B"));
    EXPECT_EQ(manager.get_filter_list().back(), "B");
    EXPECT_FALSE(manager.filter_exists("Filter2"));

    // A file whose filter is named A while A and A_dup1 exist.
    const auto path = dir.path() / "a.tlf";
    ASSERT_TRUE(manager.save_filter_to_file("A", path));
    // Loading uses the suffix rule: A and A_dup1 are taken, so the filter from the file becomes
    // A_dup2.
    EXPECT_EQ(manager.load_filter_from_file(path).value_or(""), "A_dup2");
}

// Pins the saved text to the byte: key order, four-space indentation, escapes, booleans written as
// the text "True", and no line break after the last brace. A change in any of these fails here
// even if the file would still load.
TEST_F(DBFilterManagerTest, FileLayoutIsExact) {
    const std::string name = manager.add_filter("Sm\xC3\xA9ll");
    auto& filter = *manager.get_filter(name);
    // The factory returns a general node pointer, and setting the left and right operand needs the
    // binary type. The cast is unchecked and relies on the type name passed to make.
    auto cmp = std::static_pointer_cast<GenericBinaryOP>(
        make(filter, "ComparisonBinaryOP", ">=", "<op_0>", "100"));
    cmp->set_left(make(filter, "VariableAtomicOP", "x", "", "101"));
    // A numeric node made with "<>" has no number: the file shows its operand as "None", and the
    // text of the whole comparison is just its left side, "x".
    cmp->set_right(make(filter, "NumericAtomicOP", "<>", "", "102"));
    // Only the comparison and the custom node are stored under labels. Nodes 101 and 102 are
    // reached as children, so they appear under "nodes" but not under "phrases".
    filter.store_node(cmp, "<op_0>");
    auto custom = make(filter, "CustomAtomicOP", "note \"\xCE\xBC\" \\ ok\t", "<op_1>", "103");
    // This node is not connected to the root, yet it must be saved because it has a label. Its
    // quotes, backslash, tab and Greek letter exercise the escapes.
    filter.store_node(custom, "<op_1>");
    filter.set_root(cmp);

    const auto path = dir.path() / "layout.tlf";
    ASSERT_TRUE(manager.save_filter_to_file(name, path));
    const std::string expected =
        "{\n"
        "    \"metadata\": {\n"
        "        \"filter_name\": \"Sm\\u00e9ll\",\n"
        "        \"filter_version\": \"0.3.0\",\n"
        "        \"filter_root\": \"100\",\n"
        "        \"filter_str\": \"x\",\n"
        "        \"custom_filter_str\": \"None\"\n"
        "    },\n"
        "    \"nodes\": {\n"
        "        \"100\": {\n"
        "            \"type\": \"ComparisonBinaryOP\",\n"
        "            \"label\": \"<op_0>\",\n"
        "            \"enabled\": \"True\",\n"
        "            \"operation\": \">=\",\n"
        "            \"parents\": [],\n"
        "            \"children\": [\n"
        "                \"101\",\n"
        "                \"102\"\n"
        "            ]\n"
        "        },\n"
        "        \"101\": {\n"
        "            \"type\": \"VariableAtomicOP\",\n"
        "            \"label\": \"\",\n"
        "            \"enabled\": \"True\",\n"
        "            \"operand\": \"x\",\n"
        "            \"parents\": [\n"
        "                \"100\"\n"
        "            ]\n"
        "        },\n"
        "        \"102\": {\n"
        "            \"type\": \"NumericAtomicOP\",\n"
        "            \"label\": \"\",\n"
        "            \"enabled\": \"True\",\n"
        "            \"operand\": \"None\",\n"
        "            \"parents\": [\n"
        "                \"100\"\n"
        "            ]\n"
        "        },\n"
        "        \"103\": {\n"
        "            \"type\": \"CustomAtomicOP\",\n"
        "            \"label\": \"<op_1>\",\n"
        "            \"enabled\": \"True\",\n"
        "            \"operand\": \"note \\\"\\u03bc\\\" \\\\ ok\\t\",\n"
        "            \"parents\": []\n"
        "        }\n"
        "    },\n"
        "    \"phrases\": {\n"
        "        \"<op_0>\": \"100\",\n"
        "        \"<op_1>\": \"103\"\n"
        "    }\n"
        "}";
    EXPECT_EQ(read_file(path), expected);

    // Root disabled: null; no root: "None"; empty filter: empty objects; a SELECT node.
    cmp->set_enabled(false);
    ASSERT_TRUE(manager.save_filter_to_file(name, path));
    EXPECT_NE(read_file(path).find("\"filter_str\": null,"), std::string::npos);

    DBFilter empty(log.logger());
    // The filter lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would delete an object that was never allocated with new. The missing name is
    // written as "None".
    ASSERT_TRUE(manager.save_filter_to_file(
        std::nullopt, path, std::shared_ptr<const DBFilter>(&empty, [](const DBFilter*) {})));
    EXPECT_EQ(read_file(path),
              "{\n    \"metadata\": {\n        \"filter_name\": \"None\",\n"
              "        \"filter_version\": \"0.3.0\",\n        \"filter_root\": \"None\",\n"
              "        \"filter_str\": \"None\",\n        \"custom_filter_str\": \"None\"\n"
              "    },\n    \"nodes\": {},\n    \"phrases\": {}\n}");

    NodeArgs select_args;
    select_args.table = "events";
    // The column list is stored as one comma-separated text, and the unset child of the SELECT
    // node is written as "None" in the children list.
    select_args.column_list = std::vector<std::string>{"a", "b"};
    auto select = empty.make_node("SelectOP", select_args);
    select->_set_id("7");
    empty.store_node(select, "<s>");
    ASSERT_TRUE(manager.save_filter_to_file(
        "S", path, std::shared_ptr<const DBFilter>(&empty, [](const DBFilter*) {})));
    EXPECT_NE(read_file(path).find("            \"enabled\": \"True\",\n"
                                   "            \"table\": \"events\",\n"
                                   "            \"column\": \"a,b\",\n"
                                   "            \"parents\": [],\n"
                                   "            \"children\": [\n"
                                   "                \"None\"\n"
                                   "            ]\n"),
              std::string::npos);
}

TEST_F(DBFilterManagerTest, RoundTripIsByteIdenticalAndKeepsSharing) {
    const std::string name = manager.add_filter("RoundTrip");
    auto& filter = *manager.get_filter(name);
    auto comparison = [&](const std::string& label, const std::string& column,
                          const std::string& symbol, const std::string& number) {
        return testing::store_comparison(filter, label, column, symbol, number);
    };
    auto combine = [&](const std::string& label, const std::string& symbol, const NodePtr& l,
                       const NodePtr& r) {
        return testing::store_combination(filter, label, symbol, l, r);
    };
    auto x = comparison("<op_0>", "x", ">", "5");
    auto y = comparison("<op_1>", "y", "<", "0.4");
    auto both = combine("<op_2>", "AND", x, y);
    auto either = combine("<op_3>", "OR", x, both);
    y->set_enabled(false);
    filter.set_root(either);
    filter.set_custom_phrase("x > 1");
    // Relabelling moves phrases to the end, so a user can come before what it uses.
    ASSERT_TRUE(filter.relabel_node("<op_0>", "<moved>").ok());
    ASSERT_TRUE(filter.relabel_node("<op_3>", "<last>").ok());

    const auto first = dir.path() / "first.tlf";
    const auto second = dir.path() / "second.tlf";
    ASSERT_TRUE(manager.save_filter_to_file(name, first));
    const auto loaded_name = manager.load_filter_from_file(first);
    ASSERT_EQ(loaded_name.value_or(""), "RoundTrip_dup1");
    ASSERT_TRUE(manager.save_filter_to_file("RoundTrip", second, manager.get_filter(*loaded_name)));
    EXPECT_EQ(read_file(second), read_file(first));

    auto loaded = manager.get_filter(*loaded_name);
    EXPECT_EQ(loaded->get_node_list(), filter.get_node_list());
    const auto moved = loaded->get_node("<moved>");
    EXPECT_EQ(loaded->get_node("<op_2>")->_list_children()[0], moved);
    EXPECT_EQ(loaded->get_node("<last>")->_list_children()[0], moved);
    EXPECT_EQ(moved->_list_parents().size(), 2u);
    EXPECT_FALSE(loaded->get_node("<op_1>")->enabled());
    EXPECT_EQ(loaded->get_node("<last>")->phrase(), "((x > 5) OR (x > 5))");
    EXPECT_EQ(loaded->root(), loaded->get_node("<last>"));
    EXPECT_EQ(loaded->phrase(), "x > 1");
    EXPECT_EQ(loaded->node_counter(), 8);  // one per node read
}

TEST_F(DBFilterManagerTest, VersionCheck) {
    const std::string name = manager.add_filter("V");
    const auto path = dir.path() / "v.tlf";
    ASSERT_TRUE(manager.save_filter_to_file(name, path));
    const std::string text = read_file(path);
    for (const auto& [version, accepted] :
         std::vector<std::pair<std::string, bool>>{{"0.3.0", true},
                                                   {"0.3.7", true},
                                                   {"0.3.", true},
                                                   {"0.4.0", false},
                                                   {"1.3.0", false},
                                                   {"0.3", false},
                                                   {"0.3.0.1", false},
                                                   {"", false}}) {
        std::string changed = text;
        // The seven characters are the version with its quotes. Each round edits a fresh copy of
        // the saved text, since the search would not find "0.3.0" once it had been replaced.
        changed.replace(changed.find("\"0.3.0\""), 7, "\"" + version + "\"");
        write_file(path, changed);
        EXPECT_EQ(manager.load_filter_from_file(path).ok(), accepted) << version;
    }
    EXPECT_TRUE(
        log.contains("DBFilterManager > load_filter_from_file: Filter not loaded d/t "
                     "filter version mismatch: 0.4.0 Compatibility: 0.3.x"));
}

TEST_F(DBFilterManagerTest, BrokenFilesAddNothing) {
    const std::string good_node =
        R"({"type": "VariableAtomicOP", "label": "", "enabled": "True", "operand": "x", "parents": []})";
    auto document = [](const std::string& nodes, const std::string& phrases = "{}") {
        return R"({"metadata": {"filter_name": "B", "filter_version": "0.3.0", "filter_root": "None",)"
               R"( "filter_str": "None", "custom_filter_str": "None"}, "nodes": )" +
               nodes + R"(, "phrases": )" + phrases + "}";
    };
    const std::vector<std::pair<const char*, std::string>> broken{
        {"not JSON", "{\"metadata\": "},
        {"not an object", "[]"},
        {"empty", ""},
        {"no metadata", R"({"nodes": {}, "phrases": {}})"},
        {"no nodes",
         R"({"metadata": {"filter_name": "B", "filter_version": "0.3.0", "filter_root": "None", "custom_filter_str": "None"}, "phrases": {}})"},
        {"version not text",
         R"({"metadata": {"filter_name": "B", "filter_version": 3, "filter_root": "None", "custom_filter_str": "None"}, "nodes": {}, "phrases": {}})"},
        {"unknown type",
         document(
             R"({"1": {"type": "GenericBinaryOP", "label": "", "enabled": "True", "operation": "AND", "parents": [], "children": []}})")},
        {"base operand type",
         document(
             R"({"1": {"type": "AtomicOperand", "label": "", "enabled": "True", "operand": "x", "parents": []}})")},
        {"missing operand",
         document(
             R"({"1": {"type": "VariableAtomicOP", "label": "", "enabled": "True", "parents": []}})")},
        {"missing children",
         document(
             R"({"1": {"type": "LogicalBinaryOP", "label": "", "enabled": "True", "operation": "AND", "parents": []}})")},
        {"id not text",
         document(
             R"({"1": {"type": "VariableAtomicOP", "label": "", "enabled": "True", "operand": "x", "parents": [2]}})")},
        {"node not object", document(R"({"1": "x"})")},
        {"phrase id not text", document("{\"1\": " + good_node + "}", R"({"<a>": 1})")},
        // An operation goes into SQL as it stands: only the operator table's symbols pass.
        {"sub-query as operation",
         document(
             R"({"1": {"type": "ComparisonBinaryOP", "label": "", "enabled": "True", "operation": "> (SELECT count(*) FROM sqlite_master) +", "parents": [], "children": []}})")},
        {"symbol of another node type",
         document(
             R"({"1": {"type": "ComparisonBinaryOP", "label": "", "enabled": "True", "operation": "AND", "parents": [], "children": []}})")},
        {"lower-case symbol",
         document(
             R"({"1": {"type": "LogicalUnaryPrefixOP", "label": "", "enabled": "True", "operation": "not", "parents": [], "children": []}})")},
        // TABs passed the sanitiser as SQL white space: a number became any expression.
        {"number with tabs",
         document(
             R"({"1": {"type": "NumericAtomicOP", "label": "", "enabled": "True", "operand": "1e9\tOR\t1", "parents": []}})")},
        {"number that is not one",
         document(
             R"({"1": {"type": "NumericAtomicOP", "label": "", "enabled": "True", "operand": "1e9 OR 1", "parents": []}})")},
        {"column with a sub-select",
         document(
             R"x({"1": {"type": "VariableAtomicOP", "label": "", "enabled": "True", "operand": "(SELECT max(id) FROM sublevels)", "parents": []}})x")},
        {"column with a newline",
         document(
             R"({"1": {"type": "VariableAtomicOP", "label": "", "enabled": "True", "operand": "id\nOR 1", "parents": []}})")},
    };
    for (const auto& [what, text] : broken) {
        const auto path = dir.path() / "broken.tlf";
        write_file(path, text);
        const auto loaded = manager.load_filter_from_file(path);
        ASSERT_FALSE(loaded) << what;
        // The reason names the file and what is wrong with it.
        EXPECT_EQ(loaded.error().rfind("Filter file [ " + path.string() + " ] not loaded: ", 0), 0u)
            << loaded.error();
    }
    EXPECT_TRUE(manager.get_filter_list().empty());
    EXPECT_TRUE(log.contains("node [ 1 ] has an operand that holds a control character"));
    EXPECT_TRUE(log.contains("node [ 1 ] has an operand that is not a number"));
    EXPECT_TRUE(log.contains("node [ 1 ] has an operand that is not a column name"));
    EXPECT_TRUE(
        log.contains("node [ 1 ] has the operation \"AND\", which is not one of a "
                     "ComparisonBinaryOP (> >= < <= = <>)"));
    EXPECT_FALSE(manager.load_filter_from_file(dir.path() / "missing.tlf"));
    EXPECT_FALSE(manager.load_filter_from_file(std::nullopt));
    EXPECT_FALSE(manager.save_filter_to_file("nope", dir.path() / "x.tlf"));
    manager.add_filter("F");
    EXPECT_FALSE(manager.save_filter_to_file("F", std::nullopt));
    EXPECT_FALSE(manager.save_filter_to_file("F", dir.path() / "no_such_dir" / "x.tlf"));
    EXPECT_TRUE(log.contains("No file name specified to save [ F ]"));
    EXPECT_TRUE(log.contains("filter [ nope ] does not exist. Not saved."));

    // The same document with a good node loads.
    const auto path = dir.path() / "good.tlf";
    write_file(path, document("{\"1\": " + good_node + "}", R"({"<a>": "1", "<gone>": "9"})"));
    const auto name = manager.load_filter_from_file(path);
    ASSERT_EQ(name.value_or(""), "B");
    EXPECT_EQ(manager.get_filter(*name)->get_node_list(), std::vector<std::string>{"<a>"});
}

// Loading is bounded before it allocates: a file may hold at most MAX_FILTER_NODES nodes and
// MAX_FILTER_PHRASES phrases, and at most MAX_FILTER_FILE_BYTES.
TEST_F(DBFilterManagerTest, FilesBeyondTheBoundsAreRefused) {
    const std::string node =
        R"({"type": "NumericAtomicOP", "label": "", "enabled": "True", "operand": "1", "parents": []})";
    auto document_of = [&](std::size_t nodes, std::size_t phrases) {
        std::string text = R"({"metadata": {"filter_name": "B", "filter_version": "0.3.0", )"
                           R"("filter_root": "None", "custom_filter_str": "None"}, "nodes": {)";
        for (std::size_t i = 0; i < nodes; ++i)
            text += (i ? ", \"" : "\"") + std::to_string(i) + "\": " + node;
        text += R"(}, "phrases": {)";
        for (std::size_t i = 0; i < phrases; ++i)
            text += (i ? ", \"<p" : "\"<p") + std::to_string(i) + ">\": \"0\"";
        return text + "}}";
    };
    const auto path = dir.path() / "big.tlf";
    write_file(path, document_of(MAX_FILTER_NODES, MAX_FILTER_PHRASES));
    const auto at_bound = manager.load_filter_from_file(path);
    ASSERT_TRUE(at_bound) << at_bound.error();
    EXPECT_EQ(manager.get_filter(*at_bound)->get_node_list().size(), MAX_FILTER_PHRASES);

    for (const auto& [nodes, phrases] :
         {std::pair<std::size_t, std::size_t>{MAX_FILTER_NODES + 1, 0},
          {1, MAX_FILTER_PHRASES + 1}}) {
        write_file(path, document_of(nodes, phrases));
        const auto loaded = manager.load_filter_from_file(path);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find("a filter file may hold at most 10000 and 10000"),
                  std::string::npos)
            << loaded.error();
    }
    write_file(path, std::string(MAX_FILTER_FILE_BYTES + 1, ' '));
    const auto huge = manager.load_filter_from_file(path);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("larger than 16 MiB"), std::string::npos) << huge.error();
}

TEST_F(DBFilterManagerTest, DanglingReferencesAndLoopsInFiles) {
    const std::string text = R"({
"metadata": {"filter_name": "", "filter_version": "0.3.2", "filter_root": "1",
             "filter_str": null, "custom_filter_str": "None"},
"nodes": {
  "1": {"type": "LogicalBinaryOP", "label": "<a>", "enabled": "True", "operation": "AND",
        "parents": ["3", "None"], "children": ["2", "3"]},
  "2": {"type": "ComparisonBinaryOP", "label": "", "enabled": "yes", "operation": ">",
        "parents": ["1", "8"], "children": ["4", "9"]},
  "3": {"type": "LogicalUnaryPrefixOP", "label": "<b>", "enabled": "False", "operation": "NOT",
        "parents": ["1"], "children": ["1"]},
  "4": {"type": "NumericAtomicOP", "label": "None", "enabled": "True", "operand": "None",
        "parents": ["2"]}
},
"phrases": {"<a>": "1", "<b>": "3", "<c>": "77"}})";
    const auto path = dir.path() / "loop.tlf";
    write_file(path, text);
    const auto name = manager.load_filter_from_file(path);
    ASSERT_EQ(name.value_or(""), "Filter1");
    auto filter = manager.get_filter(*name);
    EXPECT_TRUE(
        log.contains("Parent node load error, Parent [ 8 ] does not exist in the node "
                     "descriptor of the file"));
    EXPECT_TRUE(
        log.contains("Central binary node load error, right node [ 9 ] does not exist "
                     "in the node descriptor of the file"));
    EXPECT_TRUE(log.contains("operation loop through node"));
    // <b> (disabled) closes a loop with <a>: while disabled the phrase prints.
    EXPECT_EQ(filter->phrase(), "(None > <Missing>)");
    EXPECT_EQ(filter->get_node_list(), (std::vector<std::string>{"<a>", "<b>"}));
    auto b = filter->get_node("<b>");
    EXPECT_FALSE(b->enabled());
    EXPECT_EQ(filter->get_node("<a>")->_list_children()[0]->label(), "");
    EXPECT_EQ(filter->get_node("<a>")->_list_children()[0]->_list_children()[0]->label(), "None");
    b->set_enabled(true);
    EXPECT_EQ(filter->phrase(), PHRASE_LOOP_MARK);
    const auto check = filter->validate_node(nullptr, "<a>");
    EXPECT_FALSE(check.ok());
    EXPECT_EQ(check.messages.front(),
              "Operand selection would result in an operation loop. Select different operand(s)");
    // Saving and copying still end.
    EXPECT_TRUE(manager.save_filter_to_file(*name, dir.path() / "again.tlf"));
    EXPECT_TRUE(manager.duplicate_filter(*name).ok());
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// Output is plain ASCII. The control characters with a short form use it, others including 0x7F
// become four-digit escapes, and a slash stays as it is. Invalid UTF-8 is replaced rather than
// rejected, whereas the JSON library's own dump throws on it by default.
TEST(IndentedJson, EscapesLikeTheFilterFiles) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "\"plain\""},
        {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // beyond U+FFFF: a UTF-16 pair
        {"\x7F\x01\n\r\b\f", "\"\\u007f\\u0001\\n\\r\\b\\f\""},
        {"\xC3\xA9\xE2\x82\xAC", "\"\\u00e9\\u20ac\""},
        {"bad\xFF", "\"bad\\ufffd\""},  // not UTF-8: replacement character
        {"/", "\"/\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(write_indented_json(nlohmann::ordered_json(text)), expected) << expected;
    }
    // The ordered type keeps the order of insertion, so "b" stays before "a". An empty array stays
    // on one line, while a filled one puts each element on its own line, four spaces deeper than
    // its key.
    nlohmann::ordered_json nested = {{"b", nlohmann::ordered_json::array()},
                                     {"a", {{"x", nullptr}, {"y", {"1", "2"}}}}};
    EXPECT_EQ(write_indented_json(nested),
              "{\n    \"b\": [],\n    \"a\": {\n        \"x\": null,\n        \"y\": [\n"
              "            \"1\",\n            \"2\"\n        ]\n    }\n}");
}

}  // namespace
}  // namespace tessaline
