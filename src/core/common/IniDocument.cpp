/*
 * Loads INI text into defaults and ordered sections, and expands percent references only when the
 * merged view is asked for. Both factories parse with one syntax and keep raw values; as_dict
 * merges the defaults into a section and runs the values through interpolate, and as_json
 * repackages that result. A bad reference therefore passes loading and surfaces as an error from
 * as_dict or as_json, while raw_section returns unexpanded text.
 */
#include "core/common/IniDocument.h"

#include <nlohmann/json.hpp>

#include "core/common/IniParser.h"

namespace tessaline {

namespace {

constexpr IniSyntax DOCUMENT_SYNTAX{
    .fold_keys = false, .colon_delimiter = false, .inline_comments = true};
constexpr int MAX_INTERPOLATION_DEPTH = 10;  // as deep as ordinary INI readers follow references

// Expands "%%" and "%(key)s" in text against the section's merged entries.
Status interpolate(std::string_view text, const IniEntries& entries, const std::string& section,
                   const std::string& key, int depth, std::string& out) {
    // Section and key pass unchanged through the recursion, so the message names the entry being
    // expanded even when the bad text sits in one it refers to.
    auto fail = [&](const std::string& what) {
        return Status::failure("bad interpolation in section '" + section + "', key '" + key +
                               "': " + what);
    };
    // as_dict starts at depth 1, so a = %(a)s is expanded ten times and fails on entry at depth 11
    // instead of recursing without end.
    if (depth > MAX_INTERPOLATION_DEPTH)
        return fail("references nested too deeply (a reference loop?)");
    while (!text.empty()) {
        const std::size_t p = text.find('%');
        if (p == std::string_view::npos) {
            out += text;
            break;
        }
        out += text.substr(0, p);
        text.remove_prefix(p);
        const char next = text.size() > 1 ? text[1] : '\0';
        if (next == '%') {
            out += '%';
            text.remove_prefix(2);
        } else if (next == '(') {
            // For "%(dir)s/x" close is 5: the name is the 3 characters from index 2, and dropping
            // 7 leaves "/x". A close of 2 means an empty name.
            const std::size_t close = text.find(')');
            if (close == std::string_view::npos || close == 2 || close + 1 >= text.size() ||
                text[close + 1] != 's') {
                return fail("bad reference '" + std::string(text) + "'");
            }
            const std::string name(text.substr(2, close - 2));
            text.remove_prefix(close + 2);
            auto it = find_entry(entries, name);
            if (it == entries.end()) return fail("unknown key '" + name + "'");
            // A value without '%' is copied directly and uses no depth level. Others are expanded
            // from their raw text, so "100%%" reached by a reference yields "100%".
            if (it->second.find('%') == std::string::npos) {
                out += it->second;
            } else if (Status s = interpolate(it->second, entries, section, key, depth + 1, out);
                       !s) {
                return s;
            }
        } else {
            return fail("'%' must be followed by '%' or '(', found '" + std::string(text) + "'");
        }
    }
    return Status::success();
}

}  // namespace

Result<IniDocument> IniDocument::from_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return IniDocument{};
    Result<std::string> text = read_text_file(path);
    if (!text) return Result<IniDocument>::failure(text.error());
    Result<IniContent> content = parse_ini_text(*text, DOCUMENT_SYNTAX, path.string());
    if (!content) return Result<IniDocument>::failure(content.error());
    IniDocument doc;
    doc.defaults_ = std::move(content->defaults);
    doc.sections_ = std::move(content->sections);
    return doc;
}

Result<IniDocument> IniDocument::from_string(std::string_view text) {
    Result<IniContent> content = parse_ini_text(text, DOCUMENT_SYNTAX, "<string>");
    if (!content) return Result<IniDocument>::failure(content.error());
    IniDocument doc;
    doc.defaults_ = std::move(content->defaults);
    doc.sections_ = std::move(content->sections);
    return doc;
}

Result<IniSections> IniDocument::as_dict() const {
    IniSections out;
    out.reserve(sections_.size());
    for (const auto& [name, own] : sections_) {
        // References resolve against the merged entries, so a DEFAULT value such as %(root)s/logs
        // can use a root set only in the section. They read raw values, not finished ones, so the
        // order of keys does not matter.
        const IniEntries merged = merge_defaults(defaults_, own);
        IniEntries values;
        values.reserve(merged.size());
        for (const auto& [key, raw] : merged) {
            std::string value;
            if (Status s = interpolate(raw, merged, name, key, 1, value); !s) {
                return Result<IniSections>::failure(s.message());
            }
            values.emplace_back(key, std::move(value));
        }
        out.emplace_back(name, std::move(values));
    }
    return out;
}

Result<nlohmann::ordered_json> IniDocument::as_json() const {
    Result<IniSections> dict = as_dict();
    if (!dict) return Result<nlohmann::ordered_json>::failure(dict.error());
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [section, entries] : *dict) {
        // ordered_json stores its members in a vector, so this reference is good only until the
        // next section is inserted.
        nlohmann::ordered_json& object = json[section] = nlohmann::ordered_json::object();
        for (const auto& [key, value] : entries) object[key] = value;
    }
    return json;
}

std::vector<std::string> IniDocument::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& entry : sections_) names.push_back(entry.first);
    return names;
}

bool IniDocument::has_section(std::string_view section) const {
    return std::any_of(sections_.begin(), sections_.end(),
                       [&](const auto& e) { return e.first == section; });
}

const IniEntries& IniDocument::raw_section(std::string_view section) const {
    // Static, so that the reference returned for an absent section outlives the call.
    static const IniEntries empty;
    for (const auto& [name, entries] : sections_) {
        if (name == section) return entries;
    }
    return empty;
}

}  // namespace tessaline
