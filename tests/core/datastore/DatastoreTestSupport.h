#pragma once
// Small helpers for the data store tests: tables from CSV text, a scratch folder, and the
// fixture analysis folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/common/Csv.h"
#include "core/common/Table.h"

namespace tessaline::test {

inline Table table_from_csv(const std::string& text) {
    auto table = read_csv_text(text);
    EXPECT_TRUE(table.ok()) << table.error();
    return table.ok() ? table.take() : Table{};
}

inline std::filesystem::path fixture_analysis_dir() {
    return std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small";
}

// A fresh folder under the system temp folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tessaline_datastore_" + std::to_string(::getpid()) + "_" +
                 std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tessaline::test
