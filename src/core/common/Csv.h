#pragma once
// RFC 4180 CSV in and out of Table: UTF-8, a header row, empty cell = null, quotes only where a
// field holds the delimiter, a quote or a line break. Column types are inferred: all integers ->
// Int64, all numbers -> Double, else Text (nulls do not vote; an all-null column is Double).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/Feedback.h"
#include "core/common/Result.h"
#include "core/common/Table.h"

namespace tessaline {

struct CsvReadOptions {
    char delimiter = ',';
    // Columns forced to text whatever they hold (e.g. ";"-joined lists that look numeric).
    std::vector<std::string> text_columns;
    // Progress in bytes, about every MiB, out of twice the size (a read may take two passes);
    // cancelling it ends the read with the error "cancelled".
    Feedback* feedback = nullptr;
};

struct CsvWriteOptions {
    char delimiter = ',';
    std::string line_ending = "\n";
    bool keep_point_zero = true;  // doubles: "250000.0" as the program's files write them
    std::string null_text;        // how a null cell is written (NaN doubles count as null)
};

// Errors name the line: "events.csv: line 12: expected 40 fields, found 39"; also for an
// unterminated quote, text after a closing quote and a duplicate column name. A leading UTF-8
// BOM and blank lines are skipped; "nan" cells (any case, optional sign) read as null, as
// data-frame readers do; an empty header cell is named "Unnamed: <position>".
Result<Table> read_csv_file(const std::filesystem::path& path, const CsvReadOptions& options = {});
Result<Table> read_csv_text(std::string_view text, const CsvReadOptions& options = {},
                            std::string_view source_name = "<text>");

// A one-column row whose cell is empty is written as "" so it does not read back as a blank line.
std::string write_csv_text(const Table& table, const CsvWriteOptions& options = {});
// Written to a temporary "<path>.tmp.*" and renamed over path, so a failed write leaves the old
// file.
Status write_csv_file(const Table& table, const std::filesystem::path& path,
                      const CsvWriteOptions& options = {});

// One field as the writer would quote it.
std::string csv_quote_field(std::string_view field, char delimiter = ',');

}  // namespace tessaline
