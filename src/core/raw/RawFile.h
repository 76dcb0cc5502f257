#pragma once
// One mapped file of a recording with the view of its current samples. Used by DataMap and by
// readers that convert sample ranges without DataMap's cache (the detection library).
#include <cstddef>
#include <filesystem>

#include "core/common/Result.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/MappedFile.h"
#include "core/raw/SampleFormat.h"

namespace tessaline {

class RawFile {
public:
    // A binary or ABF2 file: records of n_arrays values after header_bytes, the view on value
    // array_index. Fails when the layout is not valid, the header is longer than the file, or
    // the bytes after it are not a whole number of records.
    static Result<RawFile> map_binary(const std::filesystem::path& path,
                                      const DecoderSettings& layout);
    // A Chimera ".log": unsigned 16-bit little-endian samples, no header; odd lengths fail.
    static Result<RawFile> map_chimera(const std::filesystem::path& path);

    const FieldView& view() const { return view_; }
    std::size_t sample_count() const { return view_.count; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    MappedFile mapping_;
    FieldView view_;
};

}  // namespace tessaline
