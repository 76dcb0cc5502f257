/*
 * Turns INI text into ordered lists of keys and values under syntax rules the caller picks, and
 * moves text between memory and disk. The parser walks the text once and carries two things from
 * line to line: the section that receives new keys and the value that indented lines may still
 * extend. It stops at the first line it refuses, so a caller gets either the whole content or one
 * message. Lookups compare keys exactly; folding happens during parsing, so a search in folded
 * content needs a folded key.
 */
#include "core/common/IniParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/common/ReplaceFile.h"

namespace tessaline {

namespace {

// '\r' counts as blank so that lines ending in CR LF lose the CR when stripped; '\n' is absent
// because the parser splits on it first.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r';
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Changes A to Z only, so the bytes of non-ASCII UTF-8 characters pass through and the locale
// plays no part.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string in_quotes(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.append(1, '\'').append(s).append(1, '\'');
    return out;
}

}  // namespace

IniEntries::iterator find_entry(IniEntries& entries, std::string_view key) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) { return e.first == key; });
}

IniEntries::const_iterator find_entry(const IniEntries& entries, std::string_view key) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) { return e.first == key; });
}

// With defaults a=1, b=2 and own b=3, c=4 the result is a=1, b=3, c=4: an override is written in
// place, a new key is appended.
IniEntries merge_defaults(const IniEntries& defaults, const IniEntries& own) {
    IniEntries merged = defaults;
    for (const auto& [key, value] : own) {
        auto it = find_entry(merged, key);
        if (it != merged.end()) {
            it->second = value;
        } else {
            merged.emplace_back(key, value);
        }
    }
    return merged;
}

Result<IniContent> parse_ini_text(std::string_view text, const IniSyntax& syntax,
                                  std::string_view source_name) {
    IniContent content;
    IniEntries* section = nullptr;
    std::string section_name;
    std::string* open_value = nullptr;  // value that indented lines continue
    std::size_t open_indent = 0;

    auto error = [&](std::size_t line, const std::string& what) {
        return Result<IniContent>::failure(std::string(source_name) + ": line " +
                                           std::to_string(line) + ": " + what);
    };

    // A UTF-8 byte order mark would otherwise stand before a "[" on the first line and keep it
    // from being seen as a header.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t line_no = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++line_no;

        const std::string_view stripped = strip(line);
        // Comment lines are skipped before any state changes, so one between a key and its
        // indented lines does not end the value, whereas an empty line does.
        if (!stripped.empty() && (stripped.front() == '#' || stripped.front() == ';')) continue;
        if (syntax.inline_comments) {
            for (std::size_t i = 1; i < line.size(); ++i) {
                if (line[i] == ';' && is_blank(line[i - 1])) {
                    line = line.substr(0, i);
                    break;
                }
            }
        }
        const std::string_view value = strip(line);
        if (value.empty()) {
            open_value = nullptr;
            continue;
        }
        std::size_t indent = 0;
        while (indent < line.size() && is_blank(line[indent])) ++indent;
        // Tested before headers and keys, so a more deeply indented "[x]" or "b = 2" becomes value
        // text. The depth compared is that of the key's own line, not of the previous
        // continuation.
        if (open_value != nullptr && indent > open_indent) {
            *open_value += '\n';
            *open_value += value;
            continue;
        }
        open_value = nullptr;

        if (value.front() == '[' && value.back() == ']' && value.size() > 2) {
            section_name = std::string(value.substr(1, value.size() - 2));
            if (section_name == INI_DEFAULT_SECTION) {
                // DEFAULT may appear repeatedly and keeps filling the same list; other section
                // names may appear once.
                section = &content.defaults;
                continue;
            }
            for (const auto& [name, entries] : content.sections) {
                if (name == section_name)
                    return error(line_no, "section " + in_quotes(name) + " already exists");
            }
            content.sections.emplace_back(section_name, IniEntries{});
            section = &content.sections.back().second;
            continue;
        }
        if (section == nullptr) {
            return error(line_no, "entry outside of any section: " + in_quotes(value));
        }
        // The first delimiter wins: with colons accepted, "a:b=c" gives key "a" and value "b=c".
        const std::size_t delim = value.find_first_of(syntax.colon_delimiter ? "=:" : "=");
        if (delim == std::string_view::npos) {
            return error(line_no, "not a section header, comment or key" +
                                      std::string(syntax.colon_delimiter ? " = value" : "=value") +
                                      " line: " + in_quotes(value));
        }
        const std::string_view raw_key = strip(value.substr(0, delim));
        if (raw_key.empty()) return error(line_no, "empty key: " + in_quotes(value));
        std::string key = syntax.fold_keys ? fold(raw_key) : std::string(raw_key);
        // Compared after folding, so "Key" and "key" clash when fold_keys is set. DEFAULT is not
        // searched, which lets a section override its keys.
        if (find_entry(*section, key) != section->end()) {
            return error(line_no, "key " + in_quotes(key) + " in section " +
                                      in_quotes(section_name) + " already exists");
        }
        section->emplace_back(std::move(key), std::string(strip(value.substr(delim + 1))));
        // Taken after the append so that it points at the stored string.
        open_value = &section->back().second;
        open_indent = indent;
    }
    return content;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return Result<std::string>::failure(path.string() + ": is a folder, not a file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Result<std::string>::failure(path.string() +
                                            ": cannot open: " + std::strerror(errno));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return Result<std::string>::failure(path.string() + ": read error");
    return buffer.str();
}

Status write_text_file(const std::filesystem::path& path, std::string_view text) {
    // An empty text counts as success, since zero bytes written equals its size.
    return replace_file(path, [text](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

}  // namespace tessaline
