#pragma once
// SHA-256 of a file, read in blocks so a recording of many GB never sits in memory.
#include <filesystem>
#include <string>

#include "core/common/Result.h"

namespace tessaline {

// Lower-case hex digest; the failure names the file and why it could not be read.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace tessaline
