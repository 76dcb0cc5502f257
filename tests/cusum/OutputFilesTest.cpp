// The library's analysis folder: a table removed or replaced while the run writes it fails the
// run with that reason and no summary.txt; links in the folder are never written through, an
// older pack only when it is a file of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/TracePack.h"
#include "cusum/OutputFiles.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    explicit Folder(const std::string& name)
        : path(fs::temp_directory_path() /
               ("tessaline_outputfiles_" + std::to_string(::getpid()) + "_" + name)) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(OutputFiles, ATableRemovedOrReplacedDuringTheRunFailsItWithoutASummary) {
    for (const char* table : {"events.csv", "rate.csv", "baseline.csv"}) {
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(std::string(table) + (replaced ? " replaced" : " removed"));
            const Folder folder(std::string(table) + (replaced ? "_r" : "_d"));
            OutputFiles out(folder.path, false);
            out.events() += "id\n0\n";
            out.flush(true);
            fs::remove(folder.path / table);
            if (replaced) std::ofstream(folder.path / table) << "someone else's\n";
            try {
                out.finish("threshold=6\n");
                ADD_FAILURE() << "the run finished";
            } catch (const RunError& e) {
                EXPECT_EQ(e.code(), RESULT_WRITE);
                EXPECT_NE(std::string(e.what()).find(std::string(table) + " in "),
                          std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("was removed or replaced"), std::string::npos);
            }
            EXPECT_FALSE(fs::exists(folder.path / "summary.txt"));
        }
    }
    // Left alone, the same run finishes with its summary.
    const Folder folder("kept");
    OutputFiles out(folder.path, false);
    out.events() += "id\n0\n";
    out.finish("threshold=6\n");
    EXPECT_EQ(read(folder.path / "summary.txt"), "threshold=6\n");
    EXPECT_EQ(read(folder.path / "events.csv"), "id\n0\n");
}

TEST(OutputFiles, LinksInTheFolderAreNotWrittenThrough) {
    const Folder folder("links");
    const Folder outside("links_outside");
    fs::create_directories(folder.path / "events");
    for (const char* name : {"events/event_00000.csv", "summary.txt", "detection_log.txt"}) {
        const fs::path victim = outside.path / fs::path(name).filename();
        std::ofstream(victim) << "keep\n";
        fs::create_symlink(victim, folder.path / name);
    }
    OutputFiles out(folder.path, false);
    EXPECT_THROW(out.write_event_file(0, "x\n"), RunError);
    out.write_log("error: x\n");
    out.finish("threshold=6\n");
    for (const char* name : {"event_00000.csv", "summary.txt", "detection_log.txt"})
        EXPECT_EQ(read(outside.path / name), "keep\n") << name;
    EXPECT_EQ(read(folder.path / "summary.txt"), "threshold=6\n");
    EXPECT_FALSE(fs::is_symlink(folder.path / "summary.txt"));
}

// An older event file is written over in place only when its name is its one name; behind a
// second hard link the file outside keeps its contents and the folder gets its own.
TEST(OutputFiles, AnOlderEventFileIsWrittenOverButNeverThroughAHardLink) {
    const Folder folder("event_hard_link");
    const Folder outside("event_hard_link_outside");
    fs::create_directories(folder.path / "events");
    const fs::path victim = outside.path / "kept.csv";
    std::ofstream(victim) << "keep, and longer than the new text\n";
    fs::create_hard_link(victim, folder.path / "events" / "event_00000.csv");
    std::ofstream(folder.path / "events" / "event_00001.csv") << "older and longer text\n";
    {
        OutputFiles out(folder.path, false);
        out.write_event_file(0, "x\n");
        out.write_event_file(1, "y\n");
        out.finish("threshold=6\n");
    }
    EXPECT_EQ(read(victim), "keep, and longer than the new text\n");
    EXPECT_EQ(read(folder.path / "events" / "event_00000.csv"), "x\n");
    EXPECT_EQ(read(folder.path / "events" / "event_00001.csv"), "y\n");
    EXPECT_EQ(fs::hard_link_count(folder.path / "events" / "event_00000.csv"), 1u);
}

// A packed run writes over an older pack in place (cut to the new length), but never through a
// link: the file a symbolic or a second hard link leads to keeps its contents.
TEST(OutputFiles, AnOlderPackIsWrittenOverButNeverThroughALink) {
    const std::string older(100000, 'x');
    for (const char* how : {"plain", "hard link", "symbolic link"}) {
        SCOPED_TRACE(how);
        const Folder folder(std::string("pack_") + how[0]);
        const Folder outside(std::string("pack_outside_") + how[0]);
        fs::create_directories(folder.path / "events");
        const fs::path pack = folder.path / "events" / TRACE_PACK_FILE;
        const fs::path victim = outside.path / "kept.pack";
        std::ofstream(how[0] == 'p' ? pack : victim, std::ios::binary) << older;
        if (how[0] == 'h') fs::create_hard_link(victim, pack);
        if (how[0] == 's') fs::create_symlink(victim, pack);
        {
            OutputFiles out(folder.path, true);
            out.append_packed("time_us\n0.0\n");
            out.finish("threshold=6\n");
        }
        const auto text = read_packed_trace(folder.path / "events", 0);
        ASSERT_TRUE(text.ok()) << text.error();
        ASSERT_TRUE(text->has_value());
        EXPECT_EQ(**text, "time_us\n0.0\n");
        EXPECT_LT(fs::file_size(pack), 200u);
        EXPECT_FALSE(fs::is_symlink(pack));
        EXPECT_FALSE(fs::exists(pack.string() + ".partial"));
        if (how[0] != 'p') {
            EXPECT_EQ(read(victim), older);
        }
    }
}

}  // namespace
}  // namespace tessaline::cusum
