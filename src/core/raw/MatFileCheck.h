#pragma once
// Structural check of a level-5 MAT-file before matio reads it. matio sizes its buffers from the
// tags it reads (dimension count, cell and field counts, data sizes) without comparing them with
// what the file holds, so one damaged or hostile header makes it allocate gigabytes or walk far
// past the data. This walks every element tag itself, inflating compressed variables, and checks
// each size and count against the bytes that hold it and against the limits below.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/common/Result.h"

namespace tessaline {

// What a settings MAT-file may hold. Acquisition settings files are a few kilobytes; these leave
// three orders of magnitude of room and still bound what matio and the ".settings" text allocate.
struct MatLimits {
    std::size_t max_file_bytes = std::size_t{16} << 20;
    std::size_t max_inflated_bytes = std::size_t{16} << 20;  // all compressed variables together
    std::size_t max_arrays = std::size_t{1} << 16;  // variables, cells and fields, all levels
    int max_depth = 32;                             // cells and structs inside each other
    int max_rank = 32;                              // dimensions of one array
};

// The number of variables when every element is sound; otherwise why not, without the file name.
// bytes is the whole file, header included.
Result<std::size_t> check_mat5(std::span<const std::uint8_t> bytes, const MatLimits& limits = {});

}  // namespace tessaline
