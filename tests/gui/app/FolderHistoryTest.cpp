// The folder history "configs/history.ini": read at start, written after each folder choice.
#include <gtest/gtest.h>

#include <QPointer>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "core/common/IniFile.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"

namespace tessaline {
namespace {

using Folders = std::map<std::string, std::string>;

Folders folders(std::string binary, std::string chimera, std::string analysis, std::string config) {
    return {{"binary_folder", binary},
            {"chimera_folder", chimera},
            {"analysis_folder", analysis},
            {"config_folder", config}};
}

// Builds App in a scratch folder holding the given history file (none when absent).
class FolderHistoryTest : public ::testing::Test {
  protected:
    void start(const std::optional<std::string>& history_text) {
        if (history_text) test::write_text("configs/history.ini", *history_text);
        root = new RootWindow;
        app = new App(*root, 127, prompts);
    }
    ~FolderHistoryTest() override { delete root.data(); }

    test::ScratchWorkingDir scratch;
    ScriptedUserPrompts prompts;
    QPointer<RootWindow> root;
    App* app = nullptr;
};

TEST_F(FolderHistoryTest, ReadsKeysAndFillsMissingOnesWithDot) {
    const struct {
        const char* name;
        std::optional<std::string> file;
        Folders expected;
    } cases[] = {
        {"no file", std::nullopt, folders(".", ".", ".", ".")},
        {"one key", "[HISTORY]\nanalysis_folder = /data/run7\n",
         folders(".", ".", "/data/run7", ".")},
        {"several keys, any case, either delimiter",
         "[HISTORY]\nBinary_Folder = /bin/a\nchimera_folder: /chim\nconfig_folder=/cfg\n",
         folders("/bin/a", "/chim", ".", "/cfg")},
        {"no HISTORY section", "[OTHER]\nanalysis_folder = /elsewhere\n",
         folders(".", ".", ".", ".")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all("configs");
        delete root.data();
        start(row.file);
        EXPECT_EQ(app->default_folder, row.expected);
        EXPECT_TRUE(prompts.records.empty());
    }
}

// Bad input at start: defaults, a clear warning, and nothing lost when the file is next written.
TEST_F(FolderHistoryTest, UnreadableFileGivesDotsAndAWarning) {
    std::filesystem::create_directories(
        "configs/history.ini");  // a folder where the file should be
    start(std::nullopt);
    EXPECT_EQ(app->default_folder, folders(".", ".", ".", "."));
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, ScriptedUserPrompts::Kind::Warning);
    EXPECT_EQ(prompts.records[0].title, "Folder History");
    EXPECT_NE(prompts.records[0].text.find("configs/history.ini"), std::string::npos);
}

TEST_F(FolderHistoryTest, MalformedFileIsKeptAsideWhenReplaced) {
    const std::string malformed = "analysis_folder = /no/section/above\n[HISTORY\n";
    start(malformed);
    EXPECT_EQ(app->default_folder, folders(".", ".", ".", "."));
    ASSERT_EQ(prompts.count(ScriptedUserPrompts::Kind::Warning), 1u);

    app->update_folder_history("analysis_folder", "/data/new");
    EXPECT_EQ(test::read_text("configs/history.ini.unreadable"), malformed);
    auto written = IniFile::from_file("configs/history.ini");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->get("HISTORY", "analysis_folder"), "/data/new");
}

TEST_F(FolderHistoryTest, UpdateKeepsOtherKeysAndSections) {
    start("[HISTORY]\nbinary_folder = /bin/a\n\n[OTHER]\nx = 1\n");
    app->update_folder_history("analysis_folder", "/data/run8");

    auto written = IniFile::from_file("configs/history.ini");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->get("HISTORY", "binary_folder"), "/bin/a");
    EXPECT_EQ(written->get("HISTORY", "analysis_folder"), "/data/run8");
    EXPECT_EQ(written->get("OTHER", "x"), "1");
    EXPECT_EQ(app->default_folder["analysis_folder"], "/data/run8");
}

// The history was read without a HISTORY section: the update creates it.
TEST_F(FolderHistoryTest, UpdateCreatesMissingSectionAndFolder) {
    start("[OTHER]\nx = 1\n");
    app->update_folder_history("chimera_folder", "/chim");
    auto written = IniFile::from_file("configs/history.ini");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->get("HISTORY", "chimera_folder"), "/chim");
    EXPECT_EQ(written->get("OTHER", "x"), "1");

    std::filesystem::remove_all("configs");
    app->update_folder_history("binary_folder", "/bin/b");
    written = IniFile::from_file("configs/history.ini");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->get("HISTORY", "binary_folder"), "/bin/b");
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(FolderHistoryTest, UnwritableHistoryWarnsOnce) {
    start(std::nullopt);
    std::ofstream("configs") << "";  // a file where the folder should be
    app->update_folder_history("analysis_folder", "/a");
    app->update_folder_history("analysis_folder", "/b");
    EXPECT_EQ(prompts.count(ScriptedUserPrompts::Kind::Warning), 1u);
    EXPECT_EQ(app->default_folder["analysis_folder"], "/b");
}

}  // namespace
}  // namespace tessaline
