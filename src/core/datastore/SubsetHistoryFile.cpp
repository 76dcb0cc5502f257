#include "core/datastore/SubsetHistoryFile.h"

#include <fstream>
#include <sstream>

#include "core/common/Csv.h"
#include "core/common/ReplaceFile.h"

namespace tessaline {

namespace {

constexpr char SEPARATOR = '\t';
// The history file is small; a longer one is not ours.
constexpr std::size_t MAX_HISTORY_BYTES = std::size_t{64} << 20;

// Splits text into records of fields: CSV rules (quoted fields, "" for a quote inside one) with
// a tab between fields. Blank lines are skipped.
Result<std::vector<std::vector<std::string>>> split_records(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    bool in_quotes = false, field_started = false;
    // line also counts line feeds inside quotes, while record_line keeps the line on which the
    // current record began, so an unclosed quote is reported where its record starts and not at
    // the end of the text.
    std::size_t line = 1, record_line = 1;
    const auto end_record = [&] {
        // A bare line end leaves both conditions false and adds no record, but a line holding just
        // "" has set field_started and gives one empty field.
        if (field_started || !fields.empty()) {
            fields.push_back(std::move(field));
            records.push_back(std::move(fields));
        }
        fields.clear();
        field.clear();
        field_started = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '"' && field.empty()) {
            in_quotes = field_started = true;
        } else if (c == SEPARATOR) {
            fields.push_back(std::move(field));
            field.clear();
            field_started = true;
        } else if (c == '\n' || c == '\r') {
            // Taking \r\n as one line end keeps the line count right.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_record();
            record_line = ++line;
        } else {
            field += c;
            field_started = true;
        }
    }
    if (in_quotes) {
        return Failure{"line " + std::to_string(record_line) + ": a quoted field is not closed"};
    }
    // The last record may lack a line end; after a final line end this adds nothing.
    end_record();
    return records;
}

}  // namespace

std::string filter_history_text(const std::vector<FilterTriple>& history) {
    std::string text = "Filter_operation\tParent_set_name\tFilter_string\tResult_subset_name\n";
    for (std::size_t index = 0; index < history.size(); ++index) {
        text += std::to_string(index);
        for (const std::string& field : history[index])
            text += SEPARATOR + csv_quote_field(field, SEPARATOR);
        text += '\n';
    }
    return text;
}

Status write_filter_history_file(const std::filesystem::path& path,
                                 const std::vector<FilterTriple>& history) {
    return replace_file_text(path, filter_history_text(history));
}

Result<std::vector<FilterTriple>> parse_filter_history(const std::string& text) {
    auto records = split_records(text);
    if (!records) return Failure{records.error()};
    std::vector<FilterTriple> history;
    // Record 0 is the header and is skipped unchecked, so an empty text gives an empty history.
    for (std::size_t i = 1; i < records->size(); ++i) {
        const std::vector<std::string>& fields = (*records)[i];
        if (fields.size() != 4) {
            // The header counts as record 1 and blank lines are not counted: a first step with
            // three fields gives "record 2 has 3 fields, expected 4".
            return Failure{"record " + std::to_string(i + 1) + " has " +
                           std::to_string(fields.size()) + " fields, expected 4"};
        }
        history.push_back({fields[1], fields[2], fields[3]});
    }
    return history;
}

Result<std::vector<FilterTriple>> read_filter_history_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure{"cannot open " + path.string()};
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > MAX_HISTORY_BYTES) {
        return Failure{path.string() + " is too large for a filter history (" +
                       std::to_string(size) + " bytes)"};
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parse_filter_history(buffer.str());
}

}  // namespace tessaline
