// Metadata files and exports of DBEventDataSetBase.
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "core/common/Csv.h"
#include "core/common/ReplaceFile.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DBEventSubset.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

using json = nlohmann::ordered_json;

// Metadata is stored either as plain text or as zlib, so an absent value passes and anything but
// the exact string "zlib" throws DBValueError. Saving and loading both run this before they touch
// a file; operation only labels the message.
void check_compression(const std::optional<std::string>& compression, const char* operation) {
    if (compression && *compression != "zlib") {
        throw DBValueError(std::string("DBEventDataSetBase > ") + operation +
                           ": unknown metadata compression '" + *compression +
                           "', expected 'zlib' or none");
    }
}

// Gives one complete zlib stream. compressBound supplies the worst-case output size, so compress2
// can finish in a single call even where the data grows, as very short text does.
std::string zlib_compress(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compression failed");
    }
    // compress2 has replaced size with the number of bytes written; without this trim the file
    // would end in zero padding.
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

// Joins the parts with dashes: "a" and "b" give "a-b". The dash depends on out being non-empty, so
// an empty first part adds none.
std::string file_stem(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "-") + part;
    return out;
}

// Gives the first part that fails the test, so that callers can name it in their message; nullopt
// means that no part failed.
std::optional<std::string> unsafe_part(const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        if (!is_safe_file_name_part(part)) return part;
    }
    return std::nullopt;
}

std::string did_not_save(const std::string& what, const std::string& kind,
                         const std::string& text) {
    return "Did not save " + what + " because: " + kind + ", " + text;
}

}  // namespace

// ---- metadata -----------------------------------------------------------------------------

Status DBEventDataSetBase::_save_metadata(const std::filesystem::path& file_path,
                                          const std::optional<std::string>& compression) {
    check_compression(compression, "_save_metadata");
    std::string text;
    try {
        text = _db_metadata->dump(4, ' ', true);
    } catch (const json::type_error& e) {
        // A name or query that is not UTF-8 would not read back as itself: refused, not altered.
        return refuse(LogLevel::Warning, "_save_metadata",
                      "Metadata [ " + name + " ] holds text that is not valid UTF-8 (" + e.what() +
                          "); not saved.");
    }
    const std::string bytes = compression ? zlib_compress(text) : text;
    if (Status written = replace_file_text(file_path, bytes); !written) {
        return refuse(LogLevel::Warning, "_save_metadata", written.message());
    }
    return Status::success();
}

Result<json> DBEventDataSetBase::load_metadata(const std::filesystem::path& file_path, bool assign,
                                               const std::optional<std::string>& compression) {
    const char* OP = "load_metadata";
    check_compression(compression, OP);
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

// ---- exports ------------------------------------------------------------------------------

Status DBEventDataSetBase::check_export_names(const std::filesystem::path& folder) {
    // Works out, without writing, the names the three exports would use: a .sqlite file, a
    // -metadata.tlm file and a .csv for each table. The suffixes and the building of the stem must
    // stay in step with save_sqlite, save_metadata and save_csv.
    const std::vector<std::string> parts = export_name_parts();
    if (auto bad = unsafe_part(parts)) return Status::failure(unsafe_name_text(*bad));
    std::vector<std::string> names{file_stem(parts) + ".sqlite",
                                   file_stem(parts) + "-metadata.tlm"};
    for (const std::string& table : get_table_list()) {
        std::vector<std::string> file_parts = parts;
        file_parts.push_back(table);
        if (auto bad = unsafe_part(file_parts)) return Status::failure(unsafe_name_text(*bad));
        names.push_back(file_stem(file_parts) + ".csv");
    }
    // pathconf gives -1 both on an error, such as a missing folder, and where there is no fixed
    // limit.
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;  // the usual limit where the folder does not say
    // SQLite's "-journal" and the ".tmp" of a replaced file stand beside the file.
    constexpr std::size_t BESIDE = 8;
    for (const std::string& file : names) {
        // With a limit of 255, a name of 247 bytes passes (247 + 8 = 255) and one of 248 is
        // refused.
        if (file.size() + BESIDE > static_cast<std::size_t>(name_max)) {
            return Status::failure(
                "the file name " + file + " is too long (" + std::to_string(file.size()) +
                " characters; this folder holds names up to " +
                std::to_string(static_cast<std::size_t>(name_max) - BESIDE) + ")");
        }
    }
    return Status::success();
}

// Writes one CSV file per table and goes on after a failure, so a bad table costs only its own
// file and adds one message. A result without success can therefore still have written files.
ExportResult DBEventDataSetBase::save_csv(const std::filesystem::path& folder) {
    ExportResult result;
    const std::vector<std::string> parts = export_name_parts();
    for (const std::string& table : get_table_list()) {
        std::vector<std::string> file_parts = parts;
        file_parts.push_back(table);
        if (auto bad = unsafe_part(file_parts)) {
            result.success = false;
            result.messages.push_back(did_not_save(table, "unsafe name", unsafe_name_text(*bad)));
            continue;
        }
        const std::filesystem::path path = folder / (file_stem(file_parts) + ".csv");
        // Both handlers sit inside the loop, which lets the next table have its turn. SqliteError
        // is caught first so that its messages get their own label.
        try {
            const Table rows = conn->query_table("SELECT * FROM " + quote_identifier(table));
            const Status written = write_csv_file(rows, path);
            if (!written) {
                result.success = false;
                result.messages.push_back(did_not_save(table, "file error", written.message()));
            }
        } catch (const SqliteError& e) {
            result.success = false;
            result.messages.push_back(did_not_save(table, "SQL error", e.what()));
        } catch (const std::exception& e) {
            result.success = false;
            result.messages.push_back(did_not_save(table, "error", e.what()));
        }
    }
    return result;
}

ExportResult DBEventDataSetBase::save_sqlite(const std::filesystem::path& folder) {
    ExportResult result;
    const std::vector<std::string> parts = export_name_parts();
    auto fail = [&](const std::string& kind, const std::string& text) {
        result.success = false;
        result.messages.push_back(did_not_save(name, kind, text));
        return result;
    };
    if (auto bad = unsafe_part(parts)) return fail("unsafe name", unsafe_name_text(*bad));
    const std::vector<std::string> tables = get_table_list();
    for (const std::string& table : tables) {
        if (!is_safe_file_name_part(table)) return fail("unsafe name", unsafe_name_text(table));
    }
    // Made under a new name of its own and renamed into place when complete: a link or an older
    // file at the final name is never opened, and a failure leaves no half database there.
    const std::filesystem::path path = folder / (file_stem(parts) + ".sqlite");
    auto temp = make_temporary_beside(path);
    if (!temp) return fail("file error", temp.error());
    const auto discard = [&] {
        std::error_code ec;
        std::filesystem::remove(*temp, ec);
        std::filesystem::remove(temp->string() + "-journal", ec);
    };
    auto opened = SqliteConnection::open(temp->string(), true);
    if (!opened) {
        discard();
        return fail("SQL error", opened.error());
    }
    std::shared_ptr<SqliteConnection> out = opened.take();
    try {
        // The whole file is new: no journal file beside it is needed.
        out->exec("PRAGMA journal_mode=MEMORY");
        if (is_memory_path(db_path)) {
            for (const std::string& table : tables) {
                const Table rows = conn->query_table("SELECT * FROM " + quote_identifier(table));
                write_table(*out, table, rows, "");
            }
        } else {
            SqliteStatement attach = out->prepare("ATTACH DATABASE ? AS sourcetables");
            attach.bind_text(1, conn->path());
            attach.step();
            for (const std::string& table : tables) {
                out->exec("DROP TABLE IF EXISTS main." + quote_identifier(table));
                out->commit();
                out->exec("CREATE TABLE main." + quote_identifier(table) +
                          " AS SELECT * FROM sourcetables." + quote_identifier(table));
                out->commit();
            }
        }
    } catch (const std::exception& e) {
        out->close();
        discard();
        return fail("SQL error", e.what());
    }
    out->close();
    if (Status placed = move_into_place(*temp, path); !placed) {
        discard();
        return fail("file error", placed.message());
    }
    return result;
}

ExportResult DBEventDataSetBase::save_metadata(const std::filesystem::path& folder,
                                               const std::optional<std::string>& compression) {
    ExportResult result;
    const std::vector<std::string> parts = export_name_parts();
    const std::filesystem::path path = folder / (file_stem(parts) + "-metadata.tlm");
    Status saved = Status::failure(unsafe_part(parts) ? unsafe_name_text(*unsafe_part(parts))
                                                      : std::string("unsafe name"));
    if (!unsafe_part(parts)) {
        try {
            saved = _save_metadata(path, compression);
        } catch (const std::exception& e) {
            saved = refuse(LogLevel::Warning, "save_metadata", e.what());
        }
    }
    if (!saved) {
        result.success = false;
        // The writer's reason starts with the path already named here.
        std::string reason = saved.message();
        if (reason.rfind(path.string() + ": ", 0) == 0) reason.erase(0, path.string().size() + 2);
        result.messages.push_back("Could not save metadata for " + name + " to " + path.string() +
                                  ": " + reason);
    }
    return result;
}

}  // namespace tessaline
