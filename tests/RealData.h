#pragma once
// The real recordings beside the project (../shared/real-data from the source tree, or the
// folder TESSALINE_REAL_DATA names). They are never part of the repository, so tests that use
// them skip when they are absent.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaline::test {

inline std::filesystem::path real_data_root() {
    if (const char* env = std::getenv("TESSALINE_REAL_DATA"); env != nullptr && *env != '\0') {
        return env;
    }
    return TESSALINE_REAL_DATA_DIR;
}

// The sub-folder of the real recordings, or absent when it is not there.
inline std::optional<std::filesystem::path> real_data(const std::string& sub) {
    const auto dir = real_data_root() / sub;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace tessaline::test

// Skips the test, saying why, when the real recordings' sub-folder is absent; else sets var.
#define TESSALINE_REAL_DATA_OR_SKIP(var, sub)                                  \
    const auto var##_found = ::tessaline::test::real_data(sub);                \
    if (!var##_found) {                                                        \
        GTEST_SKIP() << "real recordings not found at "                        \
                     << (::tessaline::test::real_data_root() / (sub)).string() \
                     << " (set TESSALINE_REAL_DATA to their folder)";          \
    }                                                                          \
    const std::filesystem::path var = *var##_found
