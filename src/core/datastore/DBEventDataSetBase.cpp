// Construction, lifetime, logging and caches of DBEventDataSetBase; its other jobs live in the
// DataSet*.cpp files and EventColumnJoin.cpp, one file a job.
#include "core/datastore/DBEventDataSetBase.h"

#include <nlohmann/json.hpp>

#include "core/datastore/DBEventSubset.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

using json = nlohmann::ordered_json;

DBEventDataSetBase::DBEventDataSetBase(std::string name_, DataSetArgs args)
    : name(std::move(name_)),
      logger(args.logger ? args.logger : FakeLog::create()),
      metadata_compression(args.metadata_compression),
      _db_metadata(std::make_unique<json>(json::object())),
      caches_(std::make_unique<Caches>()) {
    bool have_schema = false;
    if (!args.db_metadata_path.empty()) {
        // An unknown compression is the caller's error, not a file that gives nothing.
        if (Status known = check_metadata_compression(metadata_compression, "load_metadata");
            !known)
            throw DBValueError(known.message());
        // load_metadata with assignment: a file that gives nothing falls back to the files.
        have_schema = load_metadata(args.db_metadata_path, true, metadata_compression).ok();
    }
    if (!have_schema) {
        json metadata = args.db_metadata != nullptr ? *args.db_metadata : json::object();
        *_db_metadata = _define_tables(std::move(metadata));
    }
    db_path = args.db_path.empty() ? ":memory:" : args.db_path;
    acquire_db(std::move(args.events_db), db_path, std::move(args.conn),
               std::move(args.other_tables));
}

DBEventDataSetBase::~DBEventDataSetBase() {
    // The dataset closes its connection even when it was handed in through args.conn, so other
    // holders of that pointer must not expect it to stay open.
    if (conn) conn->close();
}

void DBEventDataSetBase::release_db() {
    // conn keeps pointing at the closed connection, so lookups that need the database must not
    // follow, and the destructor will call close() a second time.
    if (conn) conn->close();
}

void DBEventDataSetBase::log(LogLevel level, const std::string& operation,
                             const std::string& message) const {
    log_at(logger, level, "DBEventDataSetBase > " + operation + ": " + message);
}

// Logs a refusal and returns it in one step, so a caller can write "return refuse(...)". The log
// line carries the class and operation prefix, the Failure just the bare message.
Failure DBEventDataSetBase::refuse(LogLevel level, const std::string& operation,
                                   const std::string& message) const {
    log(level, operation, message);
    return Failure{message};
}

// Hands out a copy, unlike metadata_object, which exposes the live object. Edits through that
// reference do not rebuild schema_ or reset the caches.
json DBEventDataSetBase::get_metadata() const {
    return *_db_metadata;
}
json& DBEventDataSetBase::metadata_object() {
    return *_db_metadata;
}

void DBEventDataSetBase::reset_caches() {
    *caches_ = Caches{};
}

// For use when the columns of one table change. The two combined column lists are built from the
// per-table lists, so they go too; table names and row counts do not depend on columns and stay
// cached.
void DBEventDataSetBase::clear_column_caches(const std::string& table) {
    caches_->columns_by_table.erase(table);
    caches_->singleentry_columns.reset();
    caches_->multientry_columns.reset();
}

}  // namespace tessaline
