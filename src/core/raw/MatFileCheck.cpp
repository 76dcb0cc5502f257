#include "core/raw/MatFileCheck.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace tessaline {

namespace {

// Data types of element tags and array classes of the array flags, as the level-5 format
// numbers them.
enum : std::uint32_t {
    MI_INT8 = 1,
    MI_UINT8 = 2,
    MI_INT16 = 3,
    MI_UINT16 = 4,
    MI_INT32 = 5,
    MI_UINT32 = 6,
    MI_SINGLE = 7,
    MI_DOUBLE = 9,
    MI_INT64 = 12,
    MI_UINT64 = 13,
    MI_MATRIX = 14,
    MI_COMPRESSED = 15,
    MI_UTF8 = 16,
    MI_UTF16 = 17,
    MI_UTF32 = 18,
};
enum : std::uint32_t {
    MX_CELL = 1,
    MX_STRUCT = 2,
    MX_OBJECT = 3,
    MX_CHAR = 4,
    MX_SPARSE = 5,
    MX_DOUBLE = 6,   // the numeric classes run from here ...
    MX_UINT64 = 15,  // ... to here
};
constexpr std::uint32_t COMPLEX_FLAG = 0x0800;
constexpr std::size_t HEADER_BYTES = 128;
constexpr std::size_t TAG_BYTES = 8;

// Bytes per value of a numeric or character data type; 0 for the others.
std::size_t value_bytes(std::uint32_t type) {
    switch (type) {
        case MI_INT8:
        case MI_UINT8:
        case MI_UTF8:
            return 1;
        case MI_INT16:
        case MI_UINT16:
        case MI_UTF16:
            return 2;
        case MI_INT32:
        case MI_UINT32:
        case MI_SINGLE:
        case MI_UTF32:
            return 4;
        case MI_DOUBLE:
        case MI_INT64:
        case MI_UINT64:
            return 8;
        default:
            return 0;
    }
}

// A variable name as a message can show it: printable ASCII, at most 64 characters.
std::string printable(const std::uint8_t* text, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && out.size() < 64; ++i) {
        if (text[i] == 0) break;
        out.push_back(text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '?');
    }
    return out;
}

// One element inside a buffer: its data type, its data [data, data + size) and where the
// element after it starts.
struct Element {
    std::uint32_t type = 0;
    std::size_t data = 0;
    std::size_t size = 0;
    std::size_t next = 0;
};

using Bytes = std::span<const std::uint8_t>;

class Walker {
  public:
    Walker(bool swap, const MatLimits& limits) : swap_(swap), limits_(limits) {}

    // The top-level element at pos (a variable, plain or compressed); its end, or why not.
    Result<std::size_t> variable(Bytes file, std::size_t pos, std::size_t index) {
        who_ = "variable " + std::to_string(index) + " (at byte " + std::to_string(pos) + ")";
        compressed_end_ = 0;
        auto outer = element(file, pos, file.size(), false, "the file");
        if (!outer) return Result<std::size_t>::failure(outer.error());
        Status walked = Status::success();
        if (outer->type == MI_MATRIX) {
            walked = matrix(file, outer->data, outer->data + outer->size, 1);
        } else if (outer->type == MI_COMPRESSED) {
            walked = compressed(file.subspan(outer->data, outer->size));
        } else {
            walked = damaged("is not an array (element type " + std::to_string(outer->type) + ")");
        }
        if (!walked) return Result<std::size_t>::failure(walked.message());
        return outer->next;
    }

  private:
    std::uint32_t u32(Bytes buf, std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, buf.data() + at, sizeof v);
        return swap_ ? __builtin_bswap32(v) : v;
    }

    std::string damage(const std::string& what) const {
        return who_ + " " + what + "; the file is damaged";
    }
    Status damaged(const std::string& what) const { return Status::failure(damage(what)); }

    // The element at pos of a region ending at end. Elements inside an array start on 8-byte
    // boundaries (padded); variables follow each other unpadded, as matio reads them.
    // clamp forgives a size running past end by cutting it there.
    Result<Element> element(Bytes buf, std::size_t pos, std::size_t end, bool padded,
                            const char* region, bool clamp = false) const {
        using R = Result<Element>;
        if (end - pos < TAG_BYTES) return R::failure(damage("has an element tag cut short"));
        Element e;
        const std::uint32_t first = u32(buf, pos);
        if ((first >> 16) != 0) {
            // Small data element: type and size share the first word, up to 4 bytes follow.
            e.type = first & 0xFFFF;
            e.size = first >> 16;
            if (e.size > 4) {
                return R::failure(
                    damage("has a small element of " + std::to_string(e.size) + " bytes"));
            }
            e.data = pos + 4;
            e.next = pos + TAG_BYTES;
            return e;
        }
        e.type = first;
        e.size = u32(buf, pos + 4);
        e.data = pos + TAG_BYTES;
        if (e.size > end - e.data && clamp) e.size = end - e.data;
        if (e.size > end - e.data) {
            return R::failure(damage("has an element of " + std::to_string(e.size) +
                                     " bytes that runs past the end of " + region));
        }
        e.next = e.data + e.size;
        if (padded) e.next = std::min(end, e.data + ((e.size + 7) & ~std::size_t{7}));
        return e;
    }

    // A compressed variable: inflated within the limit, then checked as a plain one.
    Status compressed(Bytes deflated) {
        std::vector<std::uint8_t> inflated;
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            return Status::failure("cannot inflate a compressed variable");
        struct End {
            z_stream* zs;
            ~End() { inflateEnd(zs); }
        } end_stream{&zs};
        zs.next_in = const_cast<Bytef*>(deflated.data());
        zs.avail_in = static_cast<uInt>(deflated.size());  // within max_file_bytes
        constexpr std::size_t CHUNK = 64 * 1024;
        for (;;) {
            const std::size_t room = limits_.max_inflated_bytes - inflated_;
            const std::size_t have = static_cast<std::size_t>(zs.total_out);
            if (have == room) {
                return Status::failure(
                    who_ + " inflates past " + std::to_string(limits_.max_inflated_bytes) +
                    " bytes of compressed variables, more than a settings file holds");
            }
            inflated.resize(std::min(room, have + CHUNK));
            zs.next_out = inflated.data() + have;
            zs.avail_out = static_cast<uInt>(inflated.size() - have);
            const int status = inflate(&zs, Z_NO_FLUSH);
            if (status == Z_STREAM_END) break;
            // Input used up before the stream's end: what was inflated is checked below.
            if (status == Z_BUF_ERROR || (status == Z_OK && zs.avail_in == 0 && zs.avail_out > 0))
                break;
            if (status != Z_OK) return damaged("holds compressed data that does not inflate");
        }
        inflated.resize(static_cast<std::size_t>(zs.total_out));
        inflated_ += inflated.size();
        const Bytes buf(inflated);
        if (buf.size() < TAG_BYTES) return damaged("has an element tag cut short");
        if (u32(buf, 0) != MI_MATRIX) return damaged("holds compressed data that is not an array");
        std::size_t size = u32(buf, 4);
        // matio's own writer counts the inner tag in this size, 8 bytes more than follow it; its
        // reader never uses the size, so those 8 bytes are forgiven.
        if (size == buf.size()) size -= TAG_BYTES;
        if (size > buf.size() - TAG_BYTES) {
            return damaged("has an element of " + std::to_string(size) +
                           " bytes that runs past the end of its compressed data");
        }
        compressed_end_ = TAG_BYTES + size;
        return matrix(buf, TAG_BYTES, compressed_end_, 1);
    }

    // The contents [begin, end) of one array element; depth 1 for a variable.
    Status matrix(Bytes buf, std::size_t begin, std::size_t end, int depth) {
        if (depth > limits_.max_depth) {
            return Status::failure(who_ + " nests cells or structs deeper than " +
                                   std::to_string(limits_.max_depth) + " levels");
        }
        if (++arrays_ > limits_.max_arrays) {
            return Status::failure("the file holds more than " +
                                   std::to_string(limits_.max_arrays) +
                                   " arrays, more than a settings file holds");
        }
        // An empty element stands for an empty array inside a cell or struct.
        if (begin == end) return depth > 1 ? Status::success() : damaged("is empty");

        auto flags = element(buf, begin, end, true, "its variable");
        if (!flags) return Status::failure(flags.error());
        if (flags->type != MI_UINT32 || flags->size != 8) return damaged("has no array flags");
        const std::uint32_t flag_word = u32(buf, flags->data);
        const std::uint32_t array_class = flag_word & 0xFF;
        const int parts = (flag_word & COMPLEX_FLAG) != 0 ? 2 : 1;

        auto dims = element(buf, flags->next, end, true, "its variable");
        if (!dims) return Status::failure(dims.error());
        if (dims->type != MI_INT32 || dims->size == 0 || dims->size % 4 != 0) {
            return damaged("has no dimensions field");
        }
        const std::size_t rank = dims->size / 4;
        if (rank > static_cast<std::size_t>(limits_.max_rank)) {
            return Status::failure(who_ + " has " + std::to_string(rank) + " dimensions; at most " +
                                   std::to_string(limits_.max_rank) + " are read");
        }

        auto name = element(buf, dims->next, end, true, "its variable");
        if (!name) return Status::failure(name.error());
        if (name->type != MI_INT8 && name->type != MI_UINT8) return damaged("has no name field");
        if (depth == 1) {
            who_ = "variable \"" + printable(buf.data() + name->data, name->size) + "\"";
        }

        // Element count; any zero dimension makes the array empty, whatever the others say.
        std::size_t count = 1;
        bool empty = false;
        for (std::size_t i = 0; i < rank; ++i) {
            const auto dim = static_cast<std::int32_t>(u32(buf, dims->data + 4 * i));
            if (dim < 0) return damaged("has a negative dimension");
            if (dim == 0) empty = true;
        }
        if (empty) {
            count = 0;
        } else {
            for (std::size_t i = 0; i < rank; ++i) {
                const auto dim = static_cast<std::size_t>(u32(buf, dims->data + 4 * i));
                if (count > SIZE_MAX / dim)
                    return damaged("declares more data than the file can hold");
                count *= dim;
            }
        }

        std::size_t pos = name->next;
        if (array_class == MX_CHAR || (array_class >= MX_DOUBLE && array_class <= MX_UINT64)) {
            return values(buf, pos, end, count, parts);
        }
        if (array_class == MX_SPARSE) return sparse(buf, pos, end, parts);
        if (array_class == MX_CELL) return children(buf, pos, end, count, depth);
        if (array_class == MX_STRUCT || array_class == MX_OBJECT) {
            if (array_class == MX_OBJECT) {
                auto class_name = element(buf, pos, end, true, "its variable");
                if (!class_name) return Status::failure(class_name.error());
                if (class_name->type != MI_INT8) return damaged("has no class name");
                pos = class_name->next;
            }
            auto name_length = element(buf, pos, end, true, "its variable");
            if (!name_length) return Status::failure(name_length.error());
            if (name_length->type != MI_INT32 || name_length->size != 4) {
                return damaged("has no field name length");
            }
            const std::uint32_t length = u32(buf, name_length->data);
            if (length == 0) return damaged("has field names of length 0");
            auto names = element(buf, name_length->next, end, true, "its variable");
            if (!names) return Status::failure(names.error());
            if (names->type != MI_INT8 || names->size % length != 0) {
                return damaged("has field names that do not fill whole entries");
            }
            const std::size_t fields = names->size / length;
            if (fields != 0 && count > SIZE_MAX / fields) {
                return damaged("declares more data than the file can hold");
            }
            return children(buf, names->next, end, count * fields, depth);
        }
        return Status::failure(who_ + " is of array class " + std::to_string(array_class) +
                               ", which a settings file never holds");
    }

    // The real and, for complex arrays, the imaginary values of a numeric or character array:
    // each part must hold every declared element. Empty arrays may leave their parts out.
    Status values(Bytes buf, std::size_t pos, std::size_t end, std::size_t count, int parts) {
        for (int part = 0; part < parts; ++part) {
            if (count == 0 && end - pos < TAG_BYTES) return Status::success();
            auto data = element(buf, pos, end, true, "its variable");
            if (!data) return damaged("declares more data than the file can hold");
            const std::size_t unit = value_bytes(data->type);
            if (unit == 0)
                return damaged("holds values of unknown type " + std::to_string(data->type));
            if (count > data->size / unit)
                return damaged("declares more data than the file can hold");
            pos = data->next;
        }
        return Status::success();
    }

    // Row indices, column starts, then the real and imaginary values: each must lie inside.
    Status sparse(Bytes buf, std::size_t pos, std::size_t end, int parts) {
        for (int part = 0; part < 2 + parts; ++part) {
            auto data = element(buf, pos, end, true, "its variable");
            if (!data) return Status::failure(data.error());
            const bool index = part < 2;
            if (index ? data->type != MI_INT32 : value_bytes(data->type) == 0) {
                return damaged("holds a sparse array of unknown layout");
            }
            pos = data->next;
        }
        return Status::success();
    }

    // The cells of a cell array or the fields of a struct array, one array element each.
    Status children(Bytes buf, std::size_t pos, std::size_t end, std::size_t count, int depth) {
        // Each one takes a tag of 8 bytes at least.
        if (count > (end - pos) / TAG_BYTES) {
            return damaged("declares " + std::to_string(count) +
                           " cells or fields, more than the file can hold");
        }
        for (std::size_t i = 0; i < count; ++i) {
            // matio's writer declares text arrays inside compressed variables 8 bytes longer
            // than they are; where nothing in the variable follows one, the excess is forgiven.
            const bool last_in_compressed = end == compressed_end_ && i + 1 == count;
            auto child = element(buf, pos, end, true, "its variable", last_in_compressed);
            if (!child) return Status::failure(child.error());
            if (child->type != MI_MATRIX)
                return damaged("holds a cell or field that is not an array");
            if (auto walked = matrix(buf, child->data, child->data + child->size, depth + 1);
                !walked) {
                return walked;
            }
            pos = child->next;
        }
        return Status::success();
    }

    bool swap_;
    const MatLimits& limits_;
    std::string who_;         // the variable being checked, as messages name it
    std::size_t arrays_ = 0;  // arrays met so far, all levels
    std::size_t inflated_ = 0;
    std::size_t compressed_end_ =
        0;  // end of the compressed variable being checked, if any  // bytes inflated so far
};

}  // namespace

Result<std::size_t> check_mat5(Bytes bytes, const MatLimits& limits) {
    using R = Result<std::size_t>;
    if (bytes.size() > limits.max_file_bytes) {
        return R::failure("holds " + std::to_string(bytes.size()) +
                          " bytes, more than a settings file can (" +
                          std::to_string(limits.max_file_bytes) + ")");
    }
    if (bytes.size() < HEADER_BYTES)
        return R::failure("not a level-5 MAT-file (no 128-byte header)");
    // The writer's 16-bit "MI" in its own byte order tells the order of every number after it.
    bool big_endian = false;
    if (bytes[126] == 'M' && bytes[127] == 'I') {
        big_endian = true;
    } else if (!(bytes[126] == 'I' && bytes[127] == 'M')) {
        return R::failure("not a level-5 MAT-file");
    }
    const unsigned version =
        big_endian ? (bytes[124] << 8 | bytes[125]) : (bytes[125] << 8 | bytes[124]);
    if (version == 0x0200)
        return R::failure("a level-7.3 MAT-file; only level-5 MAT-files are read");
    if (version != 0x0100) return R::failure("not a level-5 MAT-file");

    const bool swap = big_endian != (std::endian::native == std::endian::big);
    Walker walker(swap, limits);
    std::size_t count = 0;
    std::size_t pos = HEADER_BYTES;
    // A tail shorter than a tag is ignored, as matio ignores it.
    while (bytes.size() - pos >= TAG_BYTES) {
        auto next = walker.variable(bytes, pos, count + 1);
        if (!next) return R::failure(next.error());
        pos = *next;
        ++count;
    }
    return count;
}

}  // namespace tessaline
