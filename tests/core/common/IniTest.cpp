#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/common/IniDocument.h"
#include "core/common/IniFile.h"
#include "core/common/TempDir.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

using testing::TempDir;

// Uses EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value. On a
// parse error the test is marked as failed and goes on with an empty document, so take() is not
// called on an error.
IniDocument doc_ok(std::string_view text) {
    Result<IniDocument> r = IniDocument::from_string(text);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.take() : IniDocument{};
}

// Does for IniFile what doc_ok does for IniDocument, with the same empty fallback.
IniFile file_ok(std::string_view text) {
    Result<IniFile> r = IniFile::from_string(text);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.take() : IniFile{};
}

TEST(IniDocument, KeepsCaseMergesDefaultsAndStripsComments) {
    // A semicolon after a space starts a comment, but the one inside "a;b" belongs to the value.
    // The colon in "x:y" is plain text too.
    const IniDocument doc = doc_ok(
        "# schema\n"
        "; another comment\n"
        "[DEFAULT]\n"
        "visible = True\n"
        "Unit = pA\n"
        "\n"
        "[events]\n"
        "Key = id ; inline comment\n"
        "type=base\n"
        "visible = False\n"
        "path = a;b\n"
        "empty =\n"
        "ratio = x:y\n"
        "[sublevels]\n"
        "  key   =   id  \n");
    EXPECT_EQ(doc.sections(), (std::vector<std::string>{"events", "sublevels"}));
    EXPECT_FALSE(doc.has_section("DEFAULT"));
    Result<IniSections> dict = doc.as_dict();
    ASSERT_TRUE(dict.ok()) << dict.error();
    // Entries from DEFAULT come first, in their own order. A key the section overrides keeps that
    // first place but takes the section's value, as visible does here.
    const IniEntries events{{"visible", "False"}, {"Unit", "pA"}, {"Key", "id"},   {"type", "base"},
                            {"path", "a;b"},      {"empty", ""},  {"ratio", "x:y"}};
    const IniEntries sublevels{{"visible", "True"}, {"Unit", "pA"}, {"key", "id"}};
    EXPECT_EQ(*dict, (IniSections{{"events", events}, {"sublevels", sublevels}}));
    // raw_section gives just what the section itself holds, without the defaults, and an absent
    // section gives an empty list.
    EXPECT_EQ(doc.raw_section("sublevels"), (IniEntries{{"key", "id"}}));
    EXPECT_TRUE(doc.raw_section("absent").empty());

    Result<nlohmann::ordered_json> json = doc.as_json();
    ASSERT_TRUE(json.ok());
    // The comparison depends on key order, which ordered_json keeps as inserted; plain
    // nlohmann::json would sort the keys.
    EXPECT_EQ(
        json->dump(),
        R"({"events":{"visible":"False","Unit":"pA","Key":"id","type":"base","path":"a;b",)"
        R"("empty":"","ratio":"x:y"},"sublevels":{"visible":"True","Unit":"pA","key":"id"}})");
}

TEST(IniDocument, PercentInterpolation) {
    const IniDocument doc = doc_ok(
        "[DEFAULT]\n"
        "base = /data\n"
        "[paths]\n"
        "raw = %(base)s/raw\n"
        "deep = %(raw)s/x\n"
        "percent = 100%%\n"
        "both = %(base)s is 50%% full\n");
    Result<IniSections> dict = doc.as_dict();
    ASSERT_TRUE(dict.ok()) << dict.error();
    const IniEntries& paths = dict->front().second;
    // Index 0 is base, merged in from DEFAULT, so the section's own keys start at index 1.
    EXPECT_EQ(paths[1], (std::pair<std::string, std::string>{"raw", "/data/raw"}));
    // References resolve through each other: deep uses raw, raw uses base, and /data becomes
    // /data/raw and then /data/raw/x.
    EXPECT_EQ(paths[2].second, "/data/raw/x");
    EXPECT_EQ(paths[3].second, "100%");
    EXPECT_EQ(paths[4].second, "/data is 50% full");
}

TEST(IniDocument, BadInterpolationIsAnError) {
    const struct {
        const char* value;
        const char* error_part;
    } cases[] = {
        {"%(missing)s", "unknown key 'missing'"},
        {"50%", "'%' must be followed by '%' or '('"},
        {"%d", "'%' must be followed by '%' or '('"},
        {"%(open", "bad reference"},
        {"%(base)d", "bad reference"},
        {"%(Base)s", "unknown key 'Base'"},  // keys keep their case
        {"%(v)s", "nested too deeply"},
    };
    for (const auto& c : cases) {
        // Parsing accepts these values, and the error appears only in as_dict. The section has a
        // key base, so %(Base)s fails on case alone and %(base)d on its ending. The key v refers
        // to itself, which the nesting limit stops.
        const IniDocument doc = doc_ok(std::string("[s]\nbase = b\nv = ") + c.value + "\n");
        Result<IniSections> dict = doc.as_dict();
        ASSERT_FALSE(dict.ok()) << c.value;
        EXPECT_NE(dict.error().find(c.error_part), std::string::npos) << dict.error();
        EXPECT_NE(dict.error().find("section 's'"), std::string::npos) << dict.error();
    }
}

// Both flavours refuse the same kinds of broken text, naming the line.
TEST(Ini, MalformedTextIsAnErrorNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"key = value\n", "<string>: line 1: entry outside of any section: 'key = value'"},
        {"[a]\nx = 1\n[a]\n", "<string>: line 3: section 'a' already exists"},
        {"[a]\nx = 1\nx = 2\n", "<string>: line 3: key 'x' in section 'a' already exists"},
        {"[a]\n= 1\n", "<string>: line 2: empty key: '= 1'"},
        {"[a]\njust words\n", "<string>: line 2: not a section header, comment or key"},
        {"[]\n", "<string>: line 1: entry outside of any section: '[]'"},
    };
    for (const auto& c : cases) {
        Result<IniDocument> doc = IniDocument::from_string(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_EQ(doc.error().rfind(c.error, 0), 0u) << doc.error();
        Result<IniFile> file = IniFile::from_string(c.text);
        ASSERT_FALSE(file.ok()) << c.text;
        EXPECT_EQ(file.error().rfind(c.error, 0), 0u) << file.error();
    }
    // Only IniFile folds keys, so only it sees these two as the same key.
    EXPECT_TRUE(IniDocument::from_string("[a]\nX = 1\nx = 2\n").ok());
    EXPECT_TRUE(test::fails_with(IniFile::from_string("[a]\nX = 1\nx = 2\n"),
                                 "<string>: line 3: key 'x' in section 'a' already exists"));
    // ":" is a delimiter only for IniFile.
    EXPECT_FALSE(IniDocument::from_string("[a]\nx: 1\n").ok());
}

TEST(IniDocument, MissingFileIsEmptyButUnreadableOneIsAnError) {
    TempDir dir;
    Result<IniDocument> missing = IniDocument::from_file(dir.path() / "absent.ini");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->sections().empty());

    Result<IniDocument> folder = IniDocument::from_file(dir.path());
    EXPECT_TRUE(test::fails_with(folder, "is a folder, not a file"));

    std::ofstream(dir.path() / "bad.ini") << "[a]\nnonsense\n";
    Result<IniDocument> bad = IniDocument::from_file(dir.path() / "bad.ini");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("bad.ini: line 2"), std::string::npos) << bad.error();
}

TEST(IniFile, FoldsKeysAcceptsColonAndMergesDefaultsFirst) {
    // The note line shows a difference from IniDocument: here a semicolon after a space stays in
    // the value, and only lines that begin with a comment sign are dropped.
    IniFile ini = file_ok(
        "[DEFAULT]\n"
        "Shared = 1\n"
        "other = d\n"
        "[HISTORY]\n"
        "Analysis_Folder: /data/run1\n"
        "other = mine\n"
        "note = a ; not a comment here\n"
        "# comment\n"
        "; comment\n");
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"HISTORY"});
    EXPECT_EQ(ini.get("HISTORY", "ANALYSIS_FOLDER"), "/data/run1");
    EXPECT_EQ(ini.get("HISTORY", "shared"), "1");           // from DEFAULT
    EXPECT_EQ(ini.get("history", "shared"), std::nullopt);  // section names keep case
    EXPECT_TRUE(ini.has_option("HISTORY", "Other"));
    // The keys shared and other come first because DEFAULT is merged first. other keeps that place
    // with the section's value, and the remaining keys follow in file order.
    EXPECT_EQ(ini.items("HISTORY"), (IniEntries{{"shared", "1"},
                                                {"other", "mine"},
                                                {"analysis_folder", "/data/run1"},
                                                {"note", "a ; not a comment here"}}));
}

TEST(IniFile, EditsAndWritesKeyEqualsValueWithBlankLines) {
    IniFile ini = file_ok("[b]\nx = 1\n[a]\ny = 2\n");
    // The key folds to y, so this replaces the existing value in place instead of adding a second
    // entry.
    ini.set("a", "Y", "3");
    // Setting a key in a section that does not exist creates the section at the end.
    ini.set("HISTORY", "Binary_Folder", "/raw");
    // DEFAULT is written first even though it is set last, and an empty value still leaves a space
    // after the equals sign.
    ini.set("DEFAULT", "d", "");
    ini.add_section("b");  // present: no-op
    EXPECT_EQ(ini.to_string(),
              "[DEFAULT]\nd = \n\n"
              "[b]\nx = 1\n\n"
              "[a]\ny = 3\n\n"
              "[HISTORY]\nbinary_folder = /raw\n\n");
    // X folds to x and removes the entry, so the second call finds nothing and returns false.
    EXPECT_TRUE(ini.remove_option("b", "X"));
    EXPECT_FALSE(ini.remove_option("b", "x"));
    EXPECT_TRUE(ini.remove_section("a"));
    EXPECT_FALSE(ini.remove_section("a"));
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"b", "HISTORY"}));
}

TEST(IniFile, MultiLineValuesRoundTrip) {
    IniFile ini;
    ini.set("s", "text", "one\ntwo");
    const std::string written = ini.to_string();
    // A line break inside a value is written with a tab after it, which marks the next line as a
    // continuation. Reading takes the tab off again.
    EXPECT_EQ(written, "[s]\ntext = one\n\ttwo\n\n");
    EXPECT_EQ(file_ok(written).get("s", "text"), "one\ntwo");
}

TEST(IniFile, FilesRoundTripAndMissingFileIsAnError) {
    TempDir dir;
    const auto path = dir.path() / "history.ini";
    EXPECT_TRUE(
        test::fails_with(IniFile::from_file(path), "cannot open: No such file or directory"));
    IniFile ini;
    ini.set("HISTORY", "analysis_folder", "/data");
    ASSERT_TRUE(ini.write_file(path).ok());
    Result<IniFile> back = IniFile::from_file(path);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->get("HISTORY", "analysis_folder"), "/data");
    EXPECT_TRUE(test::fails_with(ini.write_file(dir.path() / "none" / "history.ini"),
                                 "cannot write: No such file or directory"));
}

}  // namespace
}  // namespace tessaline
