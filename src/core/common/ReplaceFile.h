#pragma once
// Writes a file through a temporary "<path>.tmp.<pid>.<n>" renamed over the target, so a failed or
// partial write leaves the old file as it was.
#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/common/Result.h"

namespace tessaline {

// write returns false on a short write; errno then names the cause.
Status replace_file(const std::filesystem::path& path,
                    const std::function<bool(std::FILE* file)>& write);

}  // namespace tessaline
