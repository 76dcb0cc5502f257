#pragma once
// What tests of every layer share: scratch folders that clean up after themselves, and number
// comparisons that treat NaN as a value (a column or trace may hold NaN on purpose).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/RuntimePaths.h"

namespace tessaline::test {

// A fresh folder under the system temp folder, removed with everything in it (read-only
// entries a test made included).
class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tessaline_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A TempDir that is the working directory and the program's data, settings and state folder
// while it lives (the program reads and writes "configs/..." there); the detection library is
// still the installation's.
class ScratchWorkingDir {
  public:
    ScratchWorkingDir()
        : previous_(std::filesystem::current_path()), previous_paths_(runtime_paths()) {
        std::filesystem::current_path(dir_.path());
        set_runtime_paths(RuntimePaths::in_one_folder(dir_.path(), previous_paths_.home()));
    }
    ~ScratchWorkingDir() {
        set_runtime_paths(previous_paths_);
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScratchWorkingDir(const ScratchWorkingDir&) = delete;
    ScratchWorkingDir& operator=(const ScratchWorkingDir&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    std::filesystem::path previous_;
    RuntimePaths previous_paths_;
    TempDir dir_;
};

// A named folder under the temporary folder for this test process, made empty; it and
// everything in it are removed when the process ends, so helpers that hand out folders by name
// leave nothing behind.
inline std::filesystem::path process_scratch_dir(const std::string& prefix,
                                                 const std::string& name) {
    struct Registry {
        std::mutex mutex;
        std::vector<std::filesystem::path> dirs;
        ~Registry() {
            std::error_code ec;
            for (const auto& dir : dirs) std::filesystem::remove_all(dir, ec);
        }
    };
    static Registry registry;
    const auto dir = std::filesystem::temp_directory_path() /
                     (prefix + "_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.dirs.push_back(dir);
    return dir;
}

// Equal, or both NaN.
inline bool same_or_both_nan(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// |actual - expected| <= rel_tol * |expected|; NaN matches only NaN, infinities only themselves.
// Use as EXPECT_TRUE(near_relative(a, b, 1e-6)).
inline ::testing::AssertionResult near_relative(double actual, double expected, double rel_tol) {
    if (same_or_both_nan(actual, expected)) return ::testing::AssertionSuccess();
    if (std::isfinite(actual) && std::isfinite(expected) &&
        std::abs(actual - expected) <= rel_tol * std::abs(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual << " is not within a relative " << rel_tol << " of " << expected;
}

// A file's whole text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Writes text to path, making the folders on the way.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The names of the entries of folder, sorted (to check nothing else was written).
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A refusal is checked by the reason the user reads, not only by its failing: passes when
// result (a Result or a Status) failed with an error that contains piece.
template <class R>
::testing::AssertionResult fails_with(const R& result, std::string_view piece) {
    if (result.ok())
        return ::testing::AssertionFailure() << "succeeded; expected \"" << piece << '"';
    if (result.error().find(piece) == std::string::npos)
        return ::testing::AssertionFailure()
               << "failed with \"" << result.error() << "\"; expected \"" << piece << '"';
    return ::testing::AssertionSuccess();
}

}  // namespace tessaline::test
