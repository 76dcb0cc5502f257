#pragma once
// Shared pieces of the fuzz targets: the input as text, and a scratch file for readers that
// take a path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaline::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One file per process, rewritten for every input; the name keeps the given extension.
inline std::filesystem::path write_scratch_file(const std::uint8_t* data, std::size_t size,
                                                const std::string& extension) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tessaline_fuzz_" + std::to_string(::getpid()) + extension);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
    std::fclose(file);
    return path;
}

}  // namespace tessaline::fuzz
