#include "core/raw/RawFile.h"

namespace tessaline {

Result<RawFile> RawFile::map_binary(const std::filesystem::path& path,
                                    const DecoderSettings& layout) {
    using R = Result<RawFile>;
    if (Status checked = check_layout(layout); !checked) {
        return R::failure("decoder settings: " + checked.message());
    }
    auto mapping = MappedFile::open(path);
    if (!mapping) return R::failure(mapping.error());
    const auto header = static_cast<std::size_t>(layout.header_bytes);
    const std::size_t record_bytes =
        static_cast<std::size_t>(layout.n_arrays) * static_cast<std::size_t>(layout.data_size);
    const std::size_t size = mapping->size();
    if (header > size) {
        return R::failure(path.string() + ": the header of " + std::to_string(header) +
                          " bytes is longer than the file (" + std::to_string(size) + " bytes)");
    }
    std::size_t count = 0;
    if (layout.n_records > 0) {
        // A bounded layout (an ABF2 data section): exactly that many records, never the bytes
        // after them, and a file too short for them is truncated.
        const auto wanted = static_cast<std::uint64_t>(layout.n_records);
        if (wanted > (size - header) / record_bytes) {
            return R::failure(path.string() + ": truncated: " + std::to_string(wanted) +
                              " records of " + std::to_string(record_bytes) + " bytes from byte " +
                              std::to_string(header) + " run past the end of the file (" +
                              std::to_string(size) + " bytes)");
        }
        count = static_cast<std::size_t>(wanted);
    } else if ((size - header) % record_bytes != 0) {
        return R::failure(path.string() + ": the " + std::to_string(size - header) +
                          " bytes after the header are not a whole number of records of " +
                          std::to_string(record_bytes) + " bytes");
    } else {
        count = (size - header) / record_bytes;
    }
    RawFile file;
    file.path_ = path;
    file.mapping_ = mapping.take();
    const std::size_t field_offset =
        static_cast<std::size_t>(layout.array_index) * static_cast<std::size_t>(layout.data_size);
    file.header_bytes_ = header;
    file.record_bytes_ = record_bytes;
    file.field_offset_ = field_offset;
    file.count_ = count;
    return file;
}

Result<RawFile> RawFile::map_chimera(const std::filesystem::path& path) {
    using R = Result<RawFile>;
    auto mapping = MappedFile::open(path);
    if (!mapping) return R::failure(mapping.error());
    if (mapping->size() % 2 != 0) {
        return R::failure(path.string() + ": odd length (" + std::to_string(mapping->size()) +
                          " bytes) for 16-bit samples");
    }
    RawFile file;
    file.path_ = path;
    file.mapping_ = mapping.take();
    file.record_bytes_ = 2;
    file.count_ = file.mapping_.size() / 2;
    return file;
}

Result<FieldView> RawFile::read_records(std::size_t first, std::size_t count,
                                        std::vector<std::byte>& buffer) const {
    // Testing first before subtracting keeps count_ - first from wrapping, and avoids first +
    // count, which could overflow. With 100 records, first 90 and count 11 fail because 11 > 10.
    if (first > count_ || count > count_ - first) {
        return Result<FieldView>::failure(path_.string() + ": records " + std::to_string(first) +
                                          " to " + std::to_string(first + count) +
                                          " lie outside its " + std::to_string(count_));
    }
    const std::size_t bytes = count * record_bytes_;
    // The buffer only grows, so a caller that reuses it avoids repeated allocations.
    if (buffer.size() < bytes) buffer.resize(bytes);
    const Status read =
        mapping_.read_at(header_bytes_ + first * record_bytes_, bytes, buffer.data());
    if (!read) return Result<FieldView>::failure(path_.string() + ": " + read.message());
    // The view points into buffer, so it is valid only until the caller resizes, refills or
    // destroys it.
    return FieldView{buffer.data() + field_offset_, record_bytes_, count};
}

}  // namespace tessaline
