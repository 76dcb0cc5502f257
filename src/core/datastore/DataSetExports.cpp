// Exports of DBEventDataSetBase into a folder: a CSV file per table, an SQLite file and the
// metadata file, under names that cannot leave the folder.
#include <unistd.h>

#include "core/common/Csv.h"
#include "core/common/ReplaceFile.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

std::string file_stem(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "-") + part;
    return out;
}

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

bool is_safe_file_name_part(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

Status DBEventDataSetBase::check_export_names(const std::filesystem::path& folder) {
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
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;  // the usual limit where the folder does not say
    // SQLite's "-journal" and the ".tmp" of a replaced file stand beside the file.
    constexpr std::size_t BESIDE = 8;
    for (const std::string& file : names) {
        if (file.size() + BESIDE > static_cast<std::size_t>(name_max)) {
            return Status::failure(
                "the file name " + file + " is too long (" + std::to_string(file.size()) +
                " characters; this folder holds names up to " +
                std::to_string(static_cast<std::size_t>(name_max) - BESIDE) + ")");
        }
    }
    return Status::success();
}

StatusList DBEventDataSetBase::save_csv(const std::filesystem::path& folder) {
    StatusList result;
    const std::vector<std::string> parts = export_name_parts();
    for (const std::string& table : get_table_list()) {
        std::vector<std::string> file_parts = parts;
        file_parts.push_back(table);
        if (auto bad = unsafe_part(file_parts)) {
            result.messages.push_back(did_not_save(table, "unsafe name", unsafe_name_text(*bad)));
            continue;
        }
        const std::filesystem::path path = folder / (file_stem(file_parts) + ".csv");
        try {
            const Table rows = conn->query_table("SELECT * FROM " + quote_identifier(table));
            const Status written = write_csv_file(rows, path);
            if (!written) {
                result.messages.push_back(did_not_save(table, "file error", written.message()));
            }
        } catch (const SqliteError& e) {
            result.messages.push_back(did_not_save(table, "SQL error", e.what()));
        } catch (const std::exception& e) {
            result.messages.push_back(did_not_save(table, "error", e.what()));
        }
    }
    return result;
}

StatusList DBEventDataSetBase::save_sqlite(const std::filesystem::path& folder) {
    StatusList result;
    const std::vector<std::string> parts = export_name_parts();
    auto fail = [&](const std::string& kind, const std::string& text) {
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

StatusList DBEventDataSetBase::save_metadata(const std::filesystem::path& folder,
                                             const std::optional<std::string>& compression) {
    StatusList result;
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
        // The writer's reason starts with the path already named here.
        std::string reason = saved.message();
        if (reason.rfind(path.string() + ": ", 0) == 0) reason.erase(0, path.string().size() + 2);
        result.messages.push_back("Could not save metadata for " + name + " to " + path.string() +
                                  ": " + reason);
    }
    return result;
}

}  // namespace tessaline
