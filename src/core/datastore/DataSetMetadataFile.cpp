// Metadata files of DBEventDataSetBase: its schema and history as JSON, optionally
// zlib-compressed.
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/common/ReplaceFile.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"

namespace tessaline {

namespace {

using json = nlohmann::ordered_json;

Result<std::string> zlib_compress(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        return Result<std::string>::failure("zlib compression failed");
    }
    out.resize(size);
    return out;
}

// The inflated text, or why there is none: not zlib data, or more than limit bytes (stopped
// there, so a small bomb cannot take gigabytes).
Result<std::string> zlib_decompress(const std::string& bytes, std::size_t limit) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return Result<std::string>::failure("is not zlib data");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[1 << 15];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof(buffer) - stream.avail_out;
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            return Result<std::string>::failure("inflates to more than " +
                                                std::to_string(limit >> 20) + " MiB");
        }
        out.append(buffer, produced);
        if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) rc = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) return Result<std::string>::failure("is not zlib data");
    return out;
}

}  // namespace

Status DBEventDataSetBase::_save_metadata(const std::filesystem::path& file_path,
                                          const std::optional<std::string>& compression) {
    if (Status known = check_metadata_compression(compression, "_save_metadata"); !known)
        return known;
    std::string text;
    try {
        text = _db_metadata->dump(4, ' ', true);
    } catch (const json::type_error& e) {
        // A name or query that is not UTF-8 would not read back as itself: refused, not altered.
        return refuse(LogLevel::Warning, "_save_metadata",
                      "Metadata [ " + name + " ] holds text that is not valid UTF-8 (" + e.what() +
                          "); not saved.");
    }
    Result<std::string> bytes = compression ? zlib_compress(text) : Result<std::string>(text);
    if (!bytes) return refuse(LogLevel::Warning, "_save_metadata", bytes.error());
    if (Status written = replace_file_text(file_path, *bytes); !written) {
        return refuse(LogLevel::Warning, "_save_metadata", written.message());
    }
    return Status::success();
}

Result<json> DBEventDataSetBase::load_metadata(const std::filesystem::path& file_path, bool assign,
                                               const std::optional<std::string>& compression) {
    const char* OP = "load_metadata";
    if (Status known = check_metadata_compression(compression, OP); !known)
        return Failure{known.message()};
    std::ifstream in(file_path, std::ios::binary);
    if (!in) {
        return refuse(LogLevel::Debug, OP, "Could not open/read [ " + file_path.string() + " ]");
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_path, ec);
    if (!ec && size > MAX_METADATA_BYTES) {
        return refuse(LogLevel::Debug, OP,
                      "[ " + file_path.string() + " ] is larger than " +
                          std::to_string(MAX_METADATA_BYTES >> 20) + " MiB, no metadata file");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return refuse(LogLevel::Debug, OP, "Could not open/read [ " + file_path.string() + " ]");
    }
    if (compression) {
        auto text = zlib_decompress(bytes, MAX_METADATA_BYTES);
        if (!text)
            return refuse(LogLevel::Debug, OP, "[ " + file_path.string() + " ] " + text.error());
        bytes = text.take();
    }
    json object;
    try {
        object = json::parse(bytes);
    } catch (const json::exception& e) {
        return refuse(LogLevel::Debug, OP,
                      "[ " + file_path.string() + " ] is not valid metadata JSON: " + e.what());
    } catch (const std::bad_alloc&) {
        return refuse(LogLevel::Debug, OP,
                      "[ " + file_path.string() + " ] needs more memory than there is to load");
    }
    if (!object.is_object()) {
        return refuse(LogLevel::Debug, OP,
                      "[ " + file_path.string() + " ] does not hold a metadata object");
    }
    if (assign) {
        // Rebuild the schema from the object, keeping the old one when that fails.
        TableMetadata previous = schema_;
        try {
            json defined = _define_tables(object);
            *_db_metadata = std::move(defined);
        } catch (const DBValueError& e) {
            schema_ = std::move(previous);
            reset_caches();
            return refuse(LogLevel::Debug, OP, e.what());
        }
    }
    return object;
}

}  // namespace tessaline
