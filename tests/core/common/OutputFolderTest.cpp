// Writing into output folders: files replaced through a new temporary file and never through a
// link, paths resolved the way the system opens them, one writer per folder, all-or-nothing
// staging, and the check that a folder holds a finished run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "core/common/OutputFolder.h"
#include "core/common/ReplaceFile.h"
#include "core/common/StringUtils.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using testing::TempDir;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A link standing at the target's name is replaced by the new file; the file it pointed to,
// outside the folder, stays as it was. A failed write leaves the old file and no temporary.
TEST(ReplaceFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside.txt";
    write(outside, "keep\n");
    const fs::path folder = dir.path() / "out";
    fs::create_directories(folder);
    fs::create_symlink(outside, folder / "a.txt");
    fs::create_symlink(dir.path() / "missing.txt", folder / "dangling.txt");

    ASSERT_TRUE(replace_file_text(folder / "a.txt", "new\n")) << "a.txt";
    ASSERT_TRUE(replace_file_text(folder / "dangling.txt", "new\n"));
    EXPECT_EQ(read(outside), "keep\n");
    EXPECT_FALSE(fs::exists(dir.path() / "missing.txt"));
    for (const char* name : {"a.txt", "dangling.txt"}) {
        EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
        EXPECT_EQ(read(folder / name), "new\n") << name;
    }

    const Status refused = replace_file(folder / "a.txt", [](std::FILE*) { return false; });
    EXPECT_FALSE(refused);
    EXPECT_EQ(read(folder / "a.txt"), "new\n");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.txt", "dangling.txt"}));

    // A name for writers that need one: new, beside the target, moved over it when complete.
    auto temp = make_temporary_beside(folder / "a.txt");
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(temp->parent_path(), folder);
    EXPECT_TRUE(fs::is_empty(*temp));
    write(*temp, "moved\n");
    ASSERT_TRUE(move_into_place(*temp, folder / "a.txt"));
    EXPECT_EQ(read(folder / "a.txt"), "moved\n");
    EXPECT_FALSE(fs::exists(*temp));
}

// With A/L -> B/sub, A/L/../x is B/x: links are followed before "..", as the system does.
TEST(ResolvePath, FollowsLinksBeforeParentSteps) {
    TempDir dir;
    const auto [a, b] = testing::make_linked_folders(dir.path());
    write(b / "rec.bin", "x");
    fs::create_symlink(b / "rec.bin", a / "named.bin");
    const struct {
        fs::path given;
        fs::path resolved;
    } cases[] = {
        {a / "L" / ".." / "rec.bin", b / "rec.bin"},
        {a / "L" / ".." / "an", b / "an"},                 // not made yet
        {a / "L" / ".." / "new" / ".." / "an", b / "an"},  // below a missing folder: folded
        {a / "L" / "..", b},
        {a / "L" / "../", b},
        {a / "L" / "x" / "", b / "sub" / "x"},     // a trailing separator
        {a / "." / "named.bin", a / "named.bin"},  // the last name stays as given
        {a / "L", a / "L"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_path(c.given),
                  fs::weakly_canonical(c.resolved.parent_path()) / c.resolved.filename())
            << c.given;
    }
    EXPECT_TRUE(resolve_path("relative").is_absolute());
    EXPECT_TRUE(resolve_path("").empty());
}

// One writer per folder: a second lock is refused while the first is held (also within one
// process), and granted again once it is released.
TEST(FolderLock, ASecondWriterIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    {
        auto first = FolderLock::acquire(dir.path());
        ASSERT_TRUE(first) << first.error();
        auto second = FolderLock::acquire(dir.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), folder_in_use_text(dir.path()));
        EXPECT_NE(second.error().find("is in use"), std::string::npos);
        auto staged = StagedFiles::begin(dir.path());
        EXPECT_FALSE(staged);
    }
    EXPECT_TRUE(FolderLock::acquire(dir.path()));
    // The lock file is never opened through a link.
    TempDir other;
    write(other.path() / "target", "keep");
    fs::create_symlink(other.path() / "target", other.path() / std::string(FOLDER_LOCK_FILE));
    EXPECT_FALSE(FolderLock::acquire(other.path()));
    EXPECT_EQ(read(other.path() / "target"), "keep");
    EXPECT_FALSE(FolderLock::acquire(dir.path() / "missing"));
}

// Staged files reach the folder only on commit; without it nothing does, and the staging
// folder goes either way. Messages name the folder, not the staging folder.
TEST(StagedFiles, CommitMovesEverythingAndAbandonLeavesNothing) {
    TempDir dir;
    write(dir.path() / "b.csv", "old\n");
    write(dir.path() / ".tessaline-export-dead01" / "a.csv", "left by an export that died\n");
    {
        auto staged = StagedFiles::begin(dir.path());
        ASSERT_TRUE(staged) << staged.error();
        write(staged->staging() / "a.csv", "a\n");
        write(staged->staging() / "b.csv", "b\n");
        EXPECT_EQ(staged->shown("cannot write " + (staged->staging() / "a.csv").string()),
                  "cannot write " + (dir.path() / "a.csv").string());
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".tessaline.lock", "b.csv"}));
    EXPECT_EQ(read(dir.path() / "b.csv"), "old\n");
    {
        auto staged = StagedFiles::begin(dir.path());
        ASSERT_TRUE(staged) << staged.error();
        write(staged->staging() / "a.csv", "a\n");
        write(staged->staging() / "b.csv", "b\n");
        ASSERT_TRUE(staged->commit());
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".tessaline.lock", "a.csv", "b.csv"}));
    EXPECT_EQ(read(dir.path() / "b.csv"), "b\n");
}

// What makes a folder the results of a finished run, and the reasons a folder is refused.
TEST(CheckAnalysisComplete, RefusesFoldersOfFailedOrUnfinishedRuns) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"finished",
         {{"events.csv", "id\n0\n"},
          {"summary.txt", "x=1\n"},
          {"detection_log.txt", "result: 0\n"}},
         ""},
        {"finished without a log", {{"events.csv", "id\n0\n"}, {"summary.txt", "x=1\n"}}, ""},
        {"no events", {{"summary.txt", "x=1\n"}}, "events.csv not found in given directory"},
        {"no summary", {{"events.csv", "id\n0\n"}}, "did not finish"},
        {"failed run",
         {{"events.csv", "id\n0\n"}, {"detection_log.txt", "input: a\nerror: disk full\n\n"}},
         "the detection run into this folder failed (disk full)"},
        {"failed run beside an old summary",
         {{"events.csv", "id\n0\n"},
          {"summary.txt", "x=1\n"},
          {"detection_log.txt", "error: short write to events.csv\n"}},
         "failed (short write to events.csv)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, text] : c.files) write(dir.path() / name, text);
        const Status checked = check_analysis_complete(dir.path());
        if (std::string(c.refusal).empty()) {
            EXPECT_TRUE(checked) << checked.message();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.message().find(c.refusal), std::string::npos) << checked.message();
        }
    }
}

TEST(ValidUtf8, ReplacesEveryByteOutsideAWellFormedSequence) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // é
        {"\xE2\x82\xAC \xF0\x9F\x99\x82", "\xE2\x82\xAC \xF0\x9F\x99\x82"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC3", R},                          // cut short
        {"\xC0\xAF", R + R},                  // overlong "/"
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xE2\x82"
         "x",
         R + R + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessaline
