#include "core/filter/DBFilterSettingsFile.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/common/StringUtils.h"

namespace tessaline {

// Zero and the empty string are false. A text is judged by its length alone, so a value of no
// counts as true, while 0 in the file is typed as an integer and counts as false.
bool setting_truth(const DBFilterSettingValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number != 0;
    if (const auto* number = std::get_if<double>(&value)) return *number != 0.0;
    return !std::get<std::string>(value).empty();
}

std::string setting_text(const DBFilterSettingValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    if (const auto* number = std::get_if<double>(&value)) return format_double(*number);
    return std::get<std::string>(value);
}

DBFilterSettings default_dbfilter_settings() {
    // The types match what typed_value gives for the same text, so defaults and loaded settings
    // can be used alike: 1 is an integer and C: stays text.
    return {{"AutosaveLastOpenDir", std::int64_t{1}}, {"LastOpenDir", std::string("C:")}};
}

namespace {

constexpr const char* LOAD = "DBFilterModuleInterface > _load_settings: ";
constexpr const char* SAVE = "DBFilterModuleInterface > _save_settings: ";

std::string trim_spaces(std::string_view text) {
    // Only the space character is stripped; tabs stay. Text made of spaces alone must return
    // early, because substr throws for a start of npos.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// A sign or a decimal point fails the test, so -5 and 1.5 are not tried as integers.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The order decides the type: integers come first so that 1 does not become 1.0, and whatever
// neither parser accepts is kept as text.
DBFilterSettingValue typed_value(const std::string& text) {
    if (all_digits(text)) {
        // Too many digits for an integer: read as a float below.
        if (const auto number = parse_int64(text)) return *number;
    }
    if (string_is_float(text)) {
        if (const auto number = parse_double(text)) return *number;
    }
    return text;
}

std::vector<std::string> split_at(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    // getline yields no last empty piece when the text ends in the separator. Adding it makes
    // "Key=" split into "Key" and "", so the key is read with an empty value.
    if (!text.empty() && text.back() == separator) pieces.emplace_back();
    return pieces;
}

}  // namespace

std::optional<DBFilterSettings> load_dbfilter_settings(const std::filesystem::path& path,
                                                       const LoggerPtr& logger) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            log_at(logger, LogLevel::Debug,
                   std::string(LOAD) + "Could not open/read [ " + path.string() + " ]");
            return std::nullopt;
        }
        DBFilterSettings read;
        std::string line;
        while (std::getline(in, line)) {
            // The stream is binary, so the carriage return of a CRLF line end arrives here and
            // would otherwise become part of the value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The comment is cut off before the = test, so an = inside a comment does not make a
            // setting. "LastOpenDir = C: ;last open file path" becomes "LastOpenDir = C:".
            line = trim_spaces(line.substr(0, line.find(';')));
            if (line.find('=') == std::string::npos) continue;
            const auto pieces = split_at(line, '=');
            if (pieces.size() < 2) continue;
            std::string key = pieces[0];
            // Inner spaces go too, so "Last Open Dir" is stored as LastOpenDir. When a key occurs
            // twice, the later line wins.
            std::erase(key, ' ');
            if (key.empty() || key.front() == '[') continue;
            read[key] = typed_value(trim_spaces(pieces[1]));
        }
        log_at(logger, LogLevel::Info,
               std::string(LOAD) + "loaded module settings from: " + path.string());
        // Only the presence of the keys is tested, not their types or values. A missing one
        // discards all that was read.
        if (!read.contains("AutosaveLastOpenDir") || !read.contains("LastOpenDir")) {
            log_at(logger, LogLevel::Error,
                   std::string(LOAD) +
                       "Error reading settings: failed to validate settings from: " +
                       path.string() + ". Will use previous");
            return std::nullopt;
        }
        return read;
    } catch (const std::exception& e) {
        log_at(logger, LogLevel::Error, std::string(LOAD) + "Error reading settings: " + e.what());
        return std::nullopt;
    }
}

bool save_dbfilter_settings(const std::filesystem::path& path, const DBFilterSettings& settings,
                            const LoggerPtr& logger) {
    namespace fs = std::filesystem;
    const auto value_of = [&](const std::string& key) {
        const auto found = settings.find(key);
        return found == settings.end() ? std::string("None") : setting_text(found->second);
    };
    // A new file of this writer beside the target, never an existing name or a link.
    auto made = make_temporary_beside(path);
    if (!made) {
        log_at(logger, LogLevel::Debug, std::string(SAVE) + made.error());
        return false;
    }
    const fs::path temp_path = *made;
    {
        std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
        if (out) {
            out << ";Settings file rules:\n"
                << "; VariableNames should not have spaces; if they do, spaces will be stripped\n"
                << "; values follow an = sign and will have spaces stripped too\n"
                << "; comments are denoted by the ; symbol\n"
                << "\n"
                << "[Directory_management]\n"
                << "AutosaveLastOpenDir = " << value_of("AutosaveLastOpenDir")
                << " ;autosave last open directory upon exiting module, 1=autosave, 0=don't "
                   "autosave\n"
                << "LastOpenDir = " << value_of("LastOpenDir") << " ;last open file path\n";
            out.close();
        }
        if (!out) {
            log_at(logger, LogLevel::Debug,
                   std::string(SAVE) + "Could not open/write [ " + temp_path.string() + " ]");
            std::error_code ignored;
            fs::remove(temp_path, ignored);
            return false;
        }
    }
    std::error_code ec;
    if (fs::exists(path, ec)) {
        const auto permissions = fs::status(path, ec).permissions();
        if (!ec) fs::permissions(temp_path, permissions, fs::perm_options::replace, ec);
        if (ec) {
            log_at(logger, LogLevel::Debug,
                   std::string(SAVE) + "Could not copy permissions: " + ec.message());
        }
    }
    // The rename replaces the old file in one step, so the old file is never removed first:
    // a failed save leaves it whole.
    fs::rename(temp_path, path, ec);
    if (!ec) {
        log_at(logger, LogLevel::Info,
               std::string(SAVE) + "saved module settings to: " + path.string());
        return true;
    }
    std::error_code copy_error;
    fs::copy_file(temp_path, path, fs::copy_options::overwrite_existing, copy_error);
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    if (copy_error) {
        log_at(logger, LogLevel::Debug,
               std::string(SAVE) + "Could not save settings to [ " + path.string() +
                   " ]: " + copy_error.message());
        return false;
    }
    log_at(logger, LogLevel::Info,
           std::string(SAVE) + "saved module settings to: " + path.string());
    return true;
}

}  // namespace tessaline
