// Chimera file sets: members by name prefix, ordered by their stamps, and names without stamps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/raw/FileSet.h"

namespace tessaline {
namespace {

class FileSetTest : public ::testing::Test {
  protected:
    FileSetTest() {
        dir = std::filesystem::temp_directory_path() /
              ("fileset_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~FileSetTest() override { std::filesystem::remove_all(dir); }
    std::filesystem::path touch(const std::string& name) {
        std::ofstream(dir / name) << "";
        return dir / name;
    }
    std::filesystem::path dir;
};

TEST_F(FileSetTest, MembersOfThePrefixInStampOrder) {
    touch("run_20260105_130000.log");
    const auto picked = touch("run_20260105_120000.log");
    touch("run_20260104_235959.log");  // the day before sorts first
    touch("run_20260105_110000.log");
    touch("run_20260105_110000.mat");  // not a .log
    touch("rum_20260105_100000.log");  // another prefix
    const std::vector<std::filesystem::path> expected = {
        dir / "run_20260104_235959.log", dir / "run_20260105_110000.log",
        dir / "run_20260105_120000.log", dir / "run_20260105_130000.log"};
    EXPECT_EQ(chimera_file_set(picked), expected);
}

TEST_F(FileSetTest, NamesWithoutStampsAreRefused) {
    EXPECT_THROW(chimera_file_set(touch("a.log")), std::invalid_argument);
    // A member whose stamp positions hold no time stops the load.
    const auto picked = touch("run_20260105_120000.log");
    touch("run_2026x105_1200.log");
    EXPECT_THROW(chimera_file_set(picked), std::invalid_argument);
}

}  // namespace
}  // namespace tessaline
