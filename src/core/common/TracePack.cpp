#include "core/common/TracePack.h"

#include <cstring>
#include <fstream>
#include <system_error>

namespace tessaline {

namespace {

std::uint64_t u64_le(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool read_at(std::ifstream& in, std::uint64_t offset, void* out, std::uint64_t n) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::uint64_t>(in.gcount()) == n;
}

}  // namespace

void append_u64_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

Result<std::optional<std::string>> read_packed_trace(const std::filesystem::path& events_folder,
                                                     std::int64_t id) {
    using R = Result<std::optional<std::string>>;
    const auto path = events_folder / TRACE_PACK_FILE;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return R{std::nullopt};
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return R::failure(std::string(TRACE_PACK_FILE) + ": cannot be read");
    const auto damaged = [](const char* why) {
        return R::failure(std::string(TRACE_PACK_FILE) + ": " + why);
    };
    unsigned char trailer[TRACE_PACK_TRAILER];
    unsigned char magic[8];
    if (size < sizeof magic + TRACE_PACK_TRAILER || !read_at(in, 0, magic, sizeof magic) ||
        std::memcmp(magic, TRACE_PACK_MAGIC, sizeof magic) != 0 ||
        !read_at(in, size - TRACE_PACK_TRAILER, trailer, sizeof trailer) ||
        std::memcmp(trailer + 16, TRACE_PACK_MAGIC, sizeof magic) != 0) {
        return damaged("not a complete trace pack");
    }
    const std::uint64_t count = u64_le(trailer);
    const std::uint64_t index = u64_le(trailer + 8);
    // The index must sit exactly between the texts and the trailer.
    const std::uint64_t index_end = size - TRACE_PACK_TRAILER;
    if (index < sizeof magic || index > index_end || (index_end - index) / 16 != count ||
        (index_end - index) % 16 != 0) {
        return damaged("its index does not fit the file");
    }
    if (id < 0 || static_cast<std::uint64_t>(id) >= count)
        return damaged(("no trace of event " + std::to_string(id)).c_str());
    unsigned char entry[16];
    if (!read_at(in, index + 16 * static_cast<std::uint64_t>(id), entry, sizeof entry))
        return damaged("its index cannot be read");
    const std::uint64_t offset = u64_le(entry), length = u64_le(entry + 8);
    if (offset < sizeof magic || offset > index || length > index - offset)
        return damaged(
            ("the entry of event " + std::to_string(id) + " lies outside its texts").c_str());
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!read_at(in, offset, text.data(), length)) return damaged("a text cannot be read");
    return R{std::optional<std::string>(std::move(text))};
}

}  // namespace tessaline
