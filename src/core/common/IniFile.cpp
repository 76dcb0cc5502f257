/*
 * Holds an editable INI file in memory: parse it, read or change entries by section and key, then
 * write the whole text back. Keys are lower-cased by the parser and by set, and lookups fold the
 * requested key the same way. DEFAULT entries live apart from the named sections: get and items
 * take them into account, while set, remove_option and to_string work on a section's own entries.
 * Values are returned without interpolation.
 */
#include "core/common/IniFile.h"

#include <algorithm>

#include "core/common/IniParser.h"

namespace tessaline {

namespace {

// fold_keys goes with fold below: get, set and remove_option search for a lower-cased key, so
// parsed keys must be lower case as well.
constexpr IniSyntax FILE_SYNTAX{
    .fold_keys = true, .colon_delimiter = true, .inline_comments = false};

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 letters pass through
// unchanged, so those keep their case.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void write_section(std::string& out, std::string_view name, const IniEntries& entries) {
    out += '[';
    out += name;
    out += "]\n";
    for (const auto& [key, value] : entries) {
        out += key;
        out += " = ";
        // Continuation lines are indented so the value reads back whole.
        for (char c : value) {
            out += c;
            if (c == '\n') out += '\t';
        }
        out += '\n';
    }
    out += '\n';
}

}  // namespace

Result<IniFile> IniFile::from_file(const std::filesystem::path& path) {
    // Unlike IniDocument::from_file there is no existence check first, so a failed read is
    // returned as an error.
    Result<std::string> text = read_text_file(path);
    if (!text) return Result<IniFile>::failure(text.error());
    IniFile file;
    Result<IniContent> content = parse_ini_text(*text, FILE_SYNTAX, path.string());
    if (!content) return Result<IniFile>::failure(content.error());
    file.defaults_ = std::move(content->defaults);
    file.sections_ = std::move(content->sections);
    return file;
}

Result<IniFile> IniFile::from_string(std::string_view text) {
    IniFile file;
    Result<IniContent> content = parse_ini_text(text, FILE_SYNTAX, "<string>");
    if (!content) return Result<IniFile>::failure(content.error());
    file.defaults_ = std::move(content->defaults);
    file.sections_ = std::move(content->sections);
    return file;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& entry : sections_) names.push_back(entry.first);
    return names;
}

bool IniFile::has_section(std::string_view section) const {
    return std::any_of(sections_.begin(), sections_.end(),
                       [&](const auto& e) { return e.first == section; });
}

void IniFile::add_section(const std::string& section) {
    // DEFAULT is kept out of sections_ because its entries live in defaults_. A repeated name
    // leaves the existing section and its entries as they are.
    if (section == INI_DEFAULT_SECTION || has_section(section)) return;
    sections_.emplace_back(section, IniEntries{});
}

bool IniFile::remove_section(std::string_view section) {
    auto it = std::find_if(sections_.begin(), sections_.end(),
                           [&](const auto& e) { return e.first == section; });
    if (it == sections_.end()) return false;
    sections_.erase(it);
    return true;
}

bool IniFile::has_option(std::string_view section, std::string_view key) const {
    return get(section, key).has_value();
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const std::string folded = fold(key);
    if (section != INI_DEFAULT_SECTION) {
        auto sec = std::find_if(sections_.begin(), sections_.end(),
                                [&](const auto& e) { return e.first == section; });
        // An unknown section gives no value even for a key that DEFAULT defines; the fallback
        // serves only sections that exist.
        if (sec == sections_.end()) return std::nullopt;
        if (auto it = find_entry(sec->second, folded); it != sec->second.end()) return it->second;
    }
    if (auto it = find_entry(defaults_, folded); it != defaults_.end()) return it->second;
    return std::nullopt;
}

void IniFile::set(const std::string& section, std::string_view key, std::string value) {
    IniEntries* entries = &defaults_;
    if (section != INI_DEFAULT_SECTION) {
        // Creating a missing section first means the search below succeeds and needs no end check.
        // The pointer is taken after this call because appending can move the stored sections.
        add_section(section);
        auto sec = std::find_if(sections_.begin(), sections_.end(),
                                [&](const auto& e) { return e.first == section; });
        entries = &sec->second;
    }
    std::string folded = fold(key);
    if (auto it = find_entry(*entries, folded); it != entries->end()) {
        // Overwriting in place keeps the key's position in the written file; a new key goes last.
        it->second = std::move(value);
    } else {
        entries->emplace_back(std::move(folded), std::move(value));
    }
}

// Removes only the section's own entry. If DEFAULT has the same key, get then returns that value
// and has_option stays true; a key that is merely inherited gives false.
bool IniFile::remove_option(std::string_view section, std::string_view key) {
    IniEntries* entries = &defaults_;
    if (section != INI_DEFAULT_SECTION) {
        auto sec = std::find_if(sections_.begin(), sections_.end(),
                                [&](const auto& e) { return e.first == section; });
        if (sec == sections_.end()) return false;
        entries = &sec->second;
    }
    auto it = find_entry(*entries, fold(key));
    if (it == entries->end()) return false;
    entries->erase(it);
    return true;
}

IniEntries IniFile::items(std::string_view section) const {
    if (section == INI_DEFAULT_SECTION) return defaults_;
    auto sec = std::find_if(sections_.begin(), sections_.end(),
                            [&](const auto& e) { return e.first == section; });
    if (sec == sections_.end()) return {};
    return merge_defaults(defaults_, sec->second);
}

std::string IniFile::to_string() const {
    std::string out;
    // Sections are written unmerged, so a default appears under [DEFAULT] and is not copied into
    // the sections that inherit it.
    if (!defaults_.empty()) write_section(out, INI_DEFAULT_SECTION, defaults_);
    for (const auto& [name, entries] : sections_) write_section(out, name, entries);
    return out;
}

Status IniFile::write_file(const std::filesystem::path& path) const {
    return write_text_file(path, to_string());
}

}  // namespace tessaline
