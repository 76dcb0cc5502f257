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

// Kestrun binary names: 5 characters, "_", the 19-character stamp, "_", the rate and "Hz.bin".
TEST_F(FileSetTest, KestrunBinarySetsInStampOrder) {
    touch("chipA_2026_01_05_13_00_00_250000Hz.bin");
    const auto picked = touch("chipA_2026_01_05_12_00_00_250000Hz.bin");
    touch("chipA_2026_01_05_11_00_00_250000Hz.bin");
    touch("chipA_2026_01_05_11_00_00_250000Hz.dat");  // not a .bin
    touch("chipB_2026_02_05_11_00_00_250000Hz.bin");  // another middle part
    const BinaryFileSet set = kestrun_binary_file_set(picked);
    EXPECT_TRUE(set.warning.empty());
    const std::vector<std::filesystem::path> expected = {
        dir / "chipA_2026_01_05_11_00_00_250000Hz.bin",
        dir / "chipA_2026_01_05_12_00_00_250000Hz.bin",
        dir / "chipA_2026_01_05_13_00_00_250000Hz.bin"};
    EXPECT_EQ(set.files, expected);
}

TEST_F(FileSetTest, KestrunBinaryEdgeCases) {
    // No "Hz.bin": the warning, and the picked file alone.
    const auto odd = touch("chipA_2026_01_05_12_00_00_250000.bin");
    const BinaryFileSet alone = kestrun_binary_file_set(odd);
    EXPECT_EQ(alone.files, std::vector<std::filesystem::path>{odd});
    EXPECT_EQ(alone.warning,
              "Filename does not conform to Kestrun binary convention. Only the selected file will "
              "be loaded");
    std::filesystem::remove(odd);

    // A base name of 28 characters or fewer has an empty middle: every .bin of the folder
    // joins, each sorted by the characters at the stamp positions of the picked name.
    touch("a_2026_01_05_12_00_00_Hz.bin");  // 28 characters
    touch("b_2026_01_05_09_00_00_Hz.bin");
    const BinaryFileSet all = kestrun_binary_file_set(dir / "a_2026_01_05_12_00_00_Hz.bin");
    EXPECT_EQ(all.files,
              (std::vector<std::filesystem::path>{dir / "b_2026_01_05_09_00_00_Hz.bin",
                                                  dir / "a_2026_01_05_12_00_00_Hz.bin"}));
    // A member without a stamp there stops the load.
    touch("zzzzzzzzzzzzzzzzzzzzzzzzzzz_Hz.bin");
    EXPECT_THROW(kestrun_binary_file_set(dir / "a_2026_01_05_12_00_00_Hz.bin"),
                 std::invalid_argument);
}

TEST_F(FileSetTest, EoneDatSetsInSequenceOrder) {
    touch("cell7_10.dat");
    const auto picked = touch("cell7_2.dat");
    touch("cell7_1.dat");
    touch("cell8_0.dat");
    const BinaryFileSet set = eone_dat_file_set(picked);
    EXPECT_TRUE(set.warning.empty());
    // By the number, not by the text: 10 after 2.
    EXPECT_EQ(set.files, (std::vector<std::filesystem::path>{
                             dir / "cell7_1.dat", dir / "cell7_2.dat", dir / "cell7_10.dat"}));
    const auto plain = touch("plain.dat");
    const BinaryFileSet alone = eone_dat_file_set(plain);
    EXPECT_EQ(alone.files, std::vector<std::filesystem::path>{plain});
    EXPECT_EQ(alone.warning,
              "Filename does not conform to recognized convention, only the selected file will be "
              "loaded");
}

}  // namespace
}  // namespace tessaline
