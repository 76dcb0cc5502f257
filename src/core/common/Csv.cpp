#include "core/common/Csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "core/common/HugePages.h"
#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

// One field as found in the buffer; quoted fields point inside their quotes.
struct Field {
    const char* data;
    std::size_t size;
    bool escaped;  // holds doubled quotes that need undoubling
    std::string_view view() const { return {data, size}; }
};

enum class Kind { Unknown, Int, Double, Text };  // ordered: a column only moves up

bool is_nan_text(std::string_view f) {
    if (!f.empty() && (f.front() == '+' || f.front() == '-')) f.remove_prefix(1);
    return f.size() == 3 && (f[0] | 0x20) == 'n' && (f[1] | 0x20) == 'a' && (f[2] | 0x20) == 'n';
}

bool is_inf_text(std::string_view f) {
    if (!f.empty() && (f.front() == '+' || f.front() == '-')) f.remove_prefix(1);
    if (f.size() != 3 && f.size() != 8) return false;
    std::string lower(f);
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    return lower == "inf" || lower == "infinity";
}

// One scan: integer, decimal number, inf spelling or text.
Kind classify(std::string_view f) {
    std::size_t i = (f[0] == '+' || f[0] == '-') ? 1 : 0;
    const std::size_t int_start = i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    const std::size_t int_digits = i - int_start;
    if (i == f.size()) {
        if (int_digits == 0) return Kind::Text;
        // Up to 18 digits always fits; longer ones are checked against the int64 range.
        return (int_digits <= 18 || parse_int64(f).has_value()) ? Kind::Int : Kind::Double;
    }
    if (int_digits == 0 && f[i] != '.') return is_inf_text(f) ? Kind::Double : Kind::Text;
    return string_is_float(f) ? Kind::Double : Kind::Text;
}

std::string unescape(const Field& f) {
    std::string out;
    out.reserve(f.size);
    for (std::size_t i = 0; i < f.size; ++i) {
        out.push_back(f.data[i]);
        if (f.data[i] == '"') ++i;  // the second quote of a doubled pair
    }
    return out;
}

class Scanner {
  public:
    Scanner(std::string_view text, char delimiter)
        : p_(text.data()), end_(text.data() + text.size()), begin_(text.data()), delim_(delimiter) {
        if (text.size() >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        stop_.fill(false);
        for (char c : {delimiter, '\n', '\r'}) stop_[static_cast<unsigned char>(c)] = true;
    }

    bool at_end() const { return p_ >= end_; }
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    std::size_t record_line() const { return record_line_; }

    // Reads one record into fields, skipping blank lines. False at the end of the text.
    // On malformed quoting, fills error and returns false.
    bool next(std::vector<Field>& fields, std::string& error) {
        fields.clear();
        while (p_ < end_ && (*p_ == '\n' || *p_ == '\r')) {
            if (*p_ == '\n') ++line_;
            ++p_;
        }
        if (p_ >= end_) return false;
        record_line_ = line_;
        for (;;) {
            if (p_ < end_ && *p_ == '"') {
                if (!read_quoted(fields, error)) return false;
            } else {
                const char* start = p_;
                while (p_ < end_ && !stop_[static_cast<unsigned char>(*p_)]) ++p_;
                fields.push_back({start, static_cast<std::size_t>(p_ - start), false});
            }
            if (p_ >= end_) return true;
            if (*p_ == delim_) {
                ++p_;
                continue;
            }
            if (*p_ == '\r') ++p_;
            if (p_ < end_ && *p_ == '\n') ++p_;
            ++line_;
            return true;
        }
    }

  private:
    bool read_quoted(std::vector<Field>& fields, std::string& error) {
        const char* start = ++p_;
        bool escaped = false;
        for (;;) {
            const void* q = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
            if (q == nullptr) {
                error = "unterminated quoted field";
                return false;
            }
            const char* quote = static_cast<const char*>(q);
            if (quote + 1 < end_ && quote[1] == '"') {
                escaped = true;
                p_ = quote + 2;
                continue;
            }
            line_ += static_cast<std::size_t>(std::count(start, quote, '\n'));
            fields.push_back({start, static_cast<std::size_t>(quote - start), escaped});
            p_ = quote + 1;
            if (p_ < end_ && *p_ != delim_ && *p_ != '\n' && *p_ != '\r') {
                error = "unexpected text after a closing quote";
                return false;
            }
            return true;
        }
    }

    const char* p_;
    const char* end_;
    const char* begin_;
    char delim_;
    std::array<bool, 256> stop_;  // bytes that end an unquoted field
    std::size_t line_ = 1;
    std::size_t record_line_ = 1;
};

std::string line_error(std::string_view source, std::size_t line, const std::string& what) {
    return std::string(source) + ": line " + std::to_string(line) + ": " + what;
}

// Reports bytes done out of twice the size (a read may take two passes); false once the
// read is cancelled.
class ProgressGate {
  public:
    ProgressGate(const CsvReadOptions& options, std::size_t size)
        : feedback_(options.feedback), size_(size) {}
    bool report(std::size_t done) {
        if (!feedback_ || done < next_) return true;
        next_ = done + STEP;
        feedback_->set_progress(done, 2 * size_);
        return !feedback_->is_cancelled();
    }
    bool finish() {
        next_ = 0;  // the end is always reported
        return report(2 * size_);
    }

  private:
    static constexpr std::size_t STEP = std::size_t{1} << 20;  // report every MiB
    Feedback* feedback_;
    std::size_t size_;
    std::size_t next_ = 0;
};

// False when the field does not read as the column's type; the caller reports the line.
bool push_number(Column& column, const Field& f) {
    const std::string_view text = f.view();
    if (text.empty() || is_nan_text(text)) {
        column.push_null();
        return true;
    }
    if (column.type() == ColumnType::Int64) {
        std::int64_t v = 0;
        auto [ptr, ec] = std::from_chars(f.data, f.data + f.size, v);
        if (ec != std::errc{} || ptr != f.data + f.size) {
            const auto parsed = parse_int64(text);  // "+5"
            if (!parsed) return false;
            v = *parsed;
        }
        column.ints().push_back(v);
    } else {
        double v = 0.0;
        auto [ptr, ec] = std::from_chars(f.data, f.data + f.size, v);
        if (ec != std::errc{} || ptr != f.data + f.size) {
            const auto parsed = parse_double(text);  // "+", inf, out of range
            if (!parsed) return false;
            v = *parsed;
        }
        column.doubles().push_back(v);
    }
    column.nulls().push_back(0);
    return true;
}

// The record reader both passes use. Each pass starts its own scanner at offset 0 and reads
// the header again, so both split every record alike (a BOM is special only at offset 0);
// every record is checked for its field count in both.
class RecordReader {
  public:
    RecordReader(std::string_view text, char delimiter, std::string_view source)
        : scanner_(text, delimiter), source_(source) {}

    // False at the end of the text or on an error (then error() is set).
    bool next(std::vector<Field>& fields) {
        if (!scanner_.next(fields, what_)) {
            if (!what_.empty()) error_ = line_error(source_, scanner_.record_line(), what_);
            return false;
        }
        if (expected_ != 0 && fields.size() != expected_) {
            error_ = line_error(source_, scanner_.record_line(),
                                "expected " + std::to_string(expected_) + " fields, found " +
                                    std::to_string(fields.size()));
            return false;
        }
        return true;
    }
    void expect_fields(std::size_t count) { expected_ = count; }
    const std::string& error() const { return error_; }
    std::size_t offset() const { return scanner_.offset(); }
    std::size_t record_line() const { return scanner_.record_line(); }

  private:
    Scanner scanner_;
    std::string_view source_;
    std::string what_;
    std::string error_;
    std::size_t expected_ = 0;
};

ColumnType column_type(Kind kind) {
    return kind == Kind::Int    ? ColumnType::Int64
           : kind == Kind::Text ? ColumnType::Text
                                : ColumnType::Double;  // all-null -> Double
}

// One text cell: pointing into the owner's bytes when `stored`, else copied.
void push_text_cell(Column& column, const Field& f, bool stored) {
    if (f.size == 0 || is_nan_text(f.view())) {
        column.push_null();
    } else if (f.escaped) {
        column.push_text(unescape(f));
    } else if (stored) {
        column.push_stored_text(f.view());
    } else {
        column.push_text(f.view());
    }
}

// What the header gave: column names and the columns forced to text.
struct Header {
    std::vector<std::string> names;
    std::vector<Kind> kinds;
};

Result<Header> read_header(RecordReader& reader, std::vector<Field>& fields,
                           const CsvReadOptions& options, std::string_view source_name) {
    if (!reader.next(fields)) {
        if (!reader.error().empty()) return Result<Header>::failure(reader.error());
        return Result<Header>::failure(std::string(source_name) + ": no header row");
    }
    Header header;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string name = fields[i].escaped ? unescape(fields[i]) : std::string(fields[i].view());
        // Unnamed header cells get the name other data-frame readers give them.
        if (name.empty()) name = "Unnamed: " + std::to_string(i);
        if (std::find(header.names.begin(), header.names.end(), name) != header.names.end()) {
            return Result<Header>::failure(line_error(source_name, reader.record_line(),
                                                      "duplicate column name '" + name + "'"));
        }
        header.names.push_back(std::move(name));
    }
    header.kinds.assign(header.names.size(), Kind::Unknown);
    for (const auto& forced : options.text_columns) {
        auto it = std::find(header.names.begin(), header.names.end(), forced);
        if (it != header.names.end())
            header.kinds[static_cast<std::size_t>(it - header.names.begin())] = Kind::Text;
    }
    reader.expect_fields(header.names.size());
    return header;
}

Table make_table(std::vector<std::string>& names, std::vector<Column>& columns) {
    Table table;
    for (std::size_t c = 0; c < names.size(); ++c)
        table.add_column(std::move(names[c]), std::move(columns[c]));
    return table;
}

// Text cells that use under half of the owner's bytes are copied, so a small text column does
// not hold a large file in memory.
bool worth_keeping(std::size_t text_bytes, std::size_t total_bytes) {
    return text_bytes >= total_bytes / 2;
}

// The usual read: one pass, each cell parsed with its column's type as known so far. A column
// of integers that meets a decimal converts what it holds (an int64 converts to the double its
// text reads as, "-0" excepted); a column that would need the text of cells already read as
// numbers gives up the pass, and std::nullopt tells the caller to read in two passes.
std::optional<Result<Table>> read_one_pass(std::string_view text,
                                           const std::shared_ptr<const void>& owner,
                                           const CsvReadOptions& options,
                                           std::string_view source_name, ProgressGate& progress) {
    std::vector<Field> fields;
    RecordReader reader(text, options.delimiter, source_name);
    Result<Header> header = read_header(reader, fields, options, source_name);
    if (!header) return Result<Table>::failure(header.error());
    std::vector<Kind>& kinds = header->kinds;
    const std::size_t ncols = kinds.size();
    std::vector<Column> columns;
    columns.reserve(ncols);
    for (Kind k : kinds) {
        columns.emplace_back(column_type(k));
        if (k == Kind::Text && owner) columns.back().keep_text_store(owner);
    }
    std::vector<std::uint8_t> valued(ncols, 0);         // holds a number already
    std::vector<std::uint8_t> negative_zero(ncols, 0);  // an integer column read "-0"

    // A column that has only nulls so far takes any type; integers turn decimal in place.
    const auto retype = [&](std::size_t c, Kind to) {
        Column& column = columns[c];
        if (valued[c] == 0 ||
            (kinds[c] == Kind::Int && to == Kind::Double && negative_zero[c] == 0)) {
            column = column.converted_to(column_type(to));
            if (to == Kind::Text && owner) column.keep_text_store(owner);
        } else {
            return false;
        }
        kinds[c] = to;
        return true;
    };

    // Reserved from the size of the first records, so a large file does not regrow its columns.
    constexpr std::size_t SAMPLE_ROWS = 32;
    const std::size_t data_start = reader.offset();
    std::size_t rows = 0;
    while (reader.next(fields)) {
        for (std::size_t c = 0; c < ncols; ++c) {
            const Field& f = fields[c];
            if (kinds[c] == Kind::Text) {
                push_text_cell(columns[c], f, owner != nullptr);
                continue;
            }
            const std::string_view v = f.view();
            if (v.empty() || is_nan_text(v)) {  // nulls do not vote
                columns[c].push_null();
                continue;
            }
            const Kind cell = f.escaped ? Kind::Text : classify(v);
            if (cell > kinds[c] && !retype(c, cell)) return std::nullopt;
            if (kinds[c] == Kind::Text) {
                push_text_cell(columns[c], f, owner != nullptr);
                continue;
            }
            if (!push_number(columns[c], f)) return std::nullopt;  // the two passes report it
            valued[c] = 1;
            if (kinds[c] == Kind::Int && v.front() == '-' && columns[c].ints().back() == 0)
                negative_zero[c] = 1;
        }
        ++rows;
        if (rows == SAMPLE_ROWS) {
            const std::size_t sample = std::max<std::size_t>(1, reader.offset() - data_start);
            const std::size_t rest = text.size() - data_start;
            // Each record takes at least a byte per field, which bounds the guess.
            const std::size_t guess = std::min(rest / sample * SAMPLE_ROWS / 8 * 9 + SAMPLE_ROWS,
                                               rest / std::max<std::size_t>(1, ncols) + 1);
            try {
                for (Column& column : columns) column.reserve(guess);
            } catch (const std::bad_alloc&) {
                // Only a guess (first records unlike the rest): the columns grow as they fill.
            }
        }
        if (!progress.report(2 * reader.offset())) return Result<Table>::failure("cancelled");
    }
    if (!reader.error().empty()) return Result<Table>::failure(reader.error());

    if (owner) {
        std::size_t text_bytes = 0;
        for (const Column& column : columns) {
            if (column.type() != ColumnType::Text) continue;
            for (std::string_view cell : column.texts()) text_bytes += cell.size();
        }
        if (!worth_keeping(text_bytes, text.size())) {
            for (Column& column : columns) {
                if (column.type() == ColumnType::Text)
                    column = column.converted_to(ColumnType::Text);
            }
        }
    }
    return make_table(header->names, columns);
}

// The careful read, for a file whose column types change on the way: pass 1 checks the shape
// and learns each column's type, pass 2 fills the typed columns.
Result<Table> read_two_passes(std::string_view text, const std::shared_ptr<const void>& owner,
                              const CsvReadOptions& options, std::string_view source_name,
                              ProgressGate& progress) {
    std::vector<Field> fields;
    RecordReader first(text, options.delimiter, source_name);
    Result<Header> header = read_header(first, fields, options, source_name);
    if (!header) return Result<Table>::failure(header.error());
    std::vector<std::string>& names = header->names;
    std::vector<Kind>& kinds = header->kinds;
    const std::size_t ncols = names.size();

    std::size_t rows = 0;
    std::vector<std::size_t> bytes(ncols, 0);  // per column, to weigh keeping the text
    while (first.next(fields)) {
        for (std::size_t c = 0; c < ncols; ++c) {
            bytes[c] += fields[c].size;
            if (kinds[c] == Kind::Text) continue;
            const std::string_view f = fields[c].view();
            if (f.empty() || is_nan_text(f)) continue;  // nulls do not vote
            kinds[c] = std::max(kinds[c], fields[c].escaped ? Kind::Text : classify(f));
        }
        ++rows;
        if (!progress.report(first.offset())) return Result<Table>::failure("cancelled");
    }
    if (!first.error().empty()) return Result<Table>::failure(first.error());

    std::size_t text_bytes = 0;
    for (std::size_t c = 0; c < ncols; ++c) text_bytes += kinds[c] == Kind::Text ? bytes[c] : 0;
    const bool keep_text = owner != nullptr && worth_keeping(text_bytes, text.size());
    std::vector<Column> columns;
    columns.reserve(ncols);
    for (Kind k : kinds) {
        columns.emplace_back(column_type(k));
        columns.back().reserve(rows);
        if (k == Kind::Text && keep_text) columns.back().keep_text_store(owner);
    }
    RecordReader second(text, options.delimiter, source_name);
    second.next(fields);  // the header, read and checked above
    second.expect_fields(ncols);
    std::size_t filled = 0;
    while (second.next(fields)) {
        for (std::size_t c = 0; c < ncols; ++c) {
            Column& column = columns[c];
            const Field& f = fields[c];
            if (column.type() == ColumnType::Text) {
                push_text_cell(column, f, keep_text);
            } else if (!push_number(column, f)) {
                return Result<Table>::failure(line_error(source_name, second.record_line(),
                                                         "cannot read '" + std::string(f.view()) +
                                                             "' in column '" + names[c] +
                                                             "' as a number"));
            }
        }
        ++filled;
        if (!progress.report(text.size() + second.offset()))
            return Result<Table>::failure("cancelled");
    }
    if (!second.error().empty()) return Result<Table>::failure(second.error());
    // Both passes read the same bytes with the same reader; a difference is a fault of ours.
    if (filled != rows) {
        return Result<Table>::failure(std::string(source_name) + ": read " +
                                      std::to_string(filled) + " rows where " +
                                      std::to_string(rows) + " were counted");
    }
    return make_table(names, columns);
}

// The parse. With an owner that keeps text alive, text cells point into it instead of being
// copied, unless they use too little of it to be worth keeping.
Result<Table> read_csv(std::string_view text, const std::shared_ptr<const void>& owner,
                       const CsvReadOptions& options, std::string_view source_name) {
    ProgressGate progress(options, text.size());
    std::optional<Result<Table>> table = read_one_pass(text, owner, options, source_name, progress);
    if (!table) table = read_two_passes(text, owner, options, source_name, progress);
    if (*table && !progress.finish()) return Result<Table>::failure("cancelled");
    return std::move(*table);
}

}  // namespace

Result<Table> read_csv_text(std::string_view text, const CsvReadOptions& options,
                            std::string_view source_name) {
    return read_csv(text, nullptr, options, source_name);
}

namespace {

// A regular file's bytes, read whole into memory of our own: a file cut short while it is read
// gives an error here where a mapping of it would raise SIGBUS, and once read, nothing done to
// the file can reach the parse.
struct FileText {
    std::shared_ptr<char[]> data;  // shared with the text columns of the table read from it
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

Result<FileText> read_regular(int fd, const struct stat& before, const std::string& name) {
    using R = Result<FileText>;
    const auto size = static_cast<std::size_t>(before.st_size);
    FileText text;
    try {
        text.data = allocate_large_buffer(size);
    } catch (const std::bad_alloc&) {
        return R::failure(name + ": too large to read (" + std::to_string(size) + " bytes)");
    }
    text.size = size;
    const std::string again = "; read it again once it is complete";
    std::size_t done = 0;
    while (done < size) {
        // pread takes at most about 2 GB at a time on Linux.
        const std::size_t want = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const ssize_t n = ::pread(fd, text.data.get() + done, want, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return R::failure(name + ": read error: " + std::strerror(errno));
        }
        if (n == 0) {
            return R::failure(name + ": the file was cut short while it was read (" +
                              std::to_string(done) + " of " + std::to_string(size) + " bytes)" +
                              again);
        }
        done += static_cast<std::size_t>(n);
    }
    // A file still being written may have grown or changed under the read: its last row could be
    // half written, so it is refused rather than read as if complete.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        return R::failure(name + ": the file changed while it was read" + again);
    }
    return text;
}

Result<std::string> read_stream(int fd, const std::string& name) {
    std::string text;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result<std::string>::failure(name + ": read error: " + std::strerror(errno));
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

Result<Table> read_csv_file(const std::filesystem::path& path, const CsvReadOptions& options) {
    const std::string name = path.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result<Table>::failure(name + ": cannot open: " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Result<Table>::failure(name + ": cannot open: not a regular file");
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        Result<FileText> text = read_regular(fd, info, name);
        ::close(fd);
        if (!text) return Result<Table>::failure(text.error());
        return read_csv(text->view(), text->data, options, name);
    }
    // Empty files and pipes are read as a stream.
    Result<std::string> text = read_stream(fd, name);
    ::close(fd);
    if (!text) return Result<Table>::failure(text.error());
    return read_csv_text(*text, options, name);
}

std::string csv_quote_field(std::string_view field, char delimiter) {
    // A field starting with a byte-order mark would lose it when it opens the file.
    const bool needs_quotes = field.substr(0, 3) == "\xEF\xBB\xBF" ||
                              std::any_of(field.begin(), field.end(), [delimiter](char c) {
                                  return c == delimiter || c == '"' || c == '\n' || c == '\r';
                              });
    if (!needs_quotes) return std::string(field);
    std::string out;
    out.reserve(field.size() + 2);
    out.push_back('"');
    for (char c : field) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

namespace {

// Appends the CSV text of the table to buffer, handing it to flush whenever it grows past
// a chunk so a large table is never held twice in memory.
template <class Flush>
bool write_rows(const Table& table, const CsvWriteOptions& options, std::string& buffer,
                Flush flush) {
    constexpr std::size_t CHUNK = std::size_t{1} << 20;
    const std::size_t ncols = table.column_count();
    if (ncols == 0) return true;
    // A row of one empty field would read back as a blank line, which readers skip.
    const std::string null_text =
        (ncols == 1 && options.null_text.empty()) ? "\"\"" : options.null_text;

    for (std::size_t c = 0; c < ncols; ++c) {
        if (c > 0) buffer.push_back(options.delimiter);
        buffer += csv_quote_field(table.column_names()[c], options.delimiter);
    }
    buffer += options.line_ending;

    const std::size_t rows = table.row_count();
    char num[32];
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < ncols; ++c) {
            if (c > 0) buffer.push_back(options.delimiter);
            const Column& column = table.column(c);
            if (column.is_null(r)) {
                buffer += null_text;
                continue;
            }
            switch (column.type()) {
                case ColumnType::Int64: {
                    auto [end, ec] = std::to_chars(num, num + sizeof num, column.int_at(r));
                    (void)ec;
                    buffer.append(num, end);
                    break;
                }
                case ColumnType::Double: {
                    const double v = column.double_at(r);
                    buffer += std::isnan(v) ? null_text : format_double(v, options.keep_point_zero);
                    break;
                }
                case ColumnType::Text: {
                    const std::string_view t = column.text_at(r);
                    buffer += t.empty() ? null_text : csv_quote_field(t, options.delimiter);
                    break;
                }
            }
        }
        buffer += options.line_ending;
        if (buffer.size() >= CHUNK) {
            if (!flush(buffer)) return false;
            buffer.clear();
        }
    }
    return true;
}

}  // namespace

std::string write_csv_text(const Table& table, const CsvWriteOptions& options) {
    std::string out;
    write_rows(table, options, out, [](const std::string&) { return true; });
    return out;
}

Status write_csv_file(const Table& table, const std::filesystem::path& path,
                      const CsvWriteOptions& options) {
    return replace_file(path, [&](std::FILE* file) {
        auto flush = [file](const std::string& chunk) {
            return std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
        };
        std::string buffer;
        return write_rows(table, options, buffer, flush) && flush(buffer);
    });
}

}  // namespace tessaline
