#pragma once
// One mapped file of a recording with the view of its current samples. Used by DataMap and by
// readers that convert sample ranges without DataMap's cache (the detection library).
#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/common/Result.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/MappedFile.h"
#include "core/raw/SampleFormat.h"

namespace tessaline {

class RawFile {
  public:
    // A binary or ABF2 file: records of n_arrays values after header_bytes, the view on value
    // array_index. With n_records set, exactly that many records (fails when the file is too
    // short for them); otherwise records to the end of the file. Fails when the layout is not
    // valid, the header is longer than the file, or (unbounded) the bytes after it are not a
    // whole number of records.
    static Result<RawFile> map_binary(const std::filesystem::path& path,
                                      const DecoderSettings& layout);
    // A Chimera ".log": unsigned 16-bit little-endian samples, no header; odd lengths fail.
    static Result<RawFile> map_chimera(const std::filesystem::path& path);

    std::size_t sample_count() const { return count_; }
    std::size_t record_bytes() const { return record_bytes_; }
    const std::filesystem::path& path() const { return path_; }

    // Reads records [first, first + count) (first + count <= sample_count()) into buffer and
    // returns the view of the current value in it. A file that shrank since it was opened
    // gives an error naming it, never a crash.
    Result<FieldView> read_records(std::size_t first, std::size_t count,
                                   std::vector<std::byte>& buffer) const;

  private:
    std::filesystem::path path_;
    MappedFile mapping_;
    std::size_t header_bytes_ = 0;
    std::size_t record_bytes_ = 0;
    std::size_t field_offset_ = 0;  // of the current value inside a record
    std::size_t count_ = 0;
};

}  // namespace tessaline
