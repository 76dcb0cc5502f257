#pragma once
// Line parser shared by IniDocument and IniFile; the two differ only in the rules below.
#include <string>
#include <string_view>

#include "core/common/IniDocument.h"
#include "core/common/Result.h"

namespace tessaline {

struct IniSyntax {
    bool fold_keys = false;        // keys folded to lower case
    bool colon_delimiter = false;  // ":" accepted beside "="
    bool inline_comments = false;  // ";" after white space starts a comment
};

struct IniContent {
    IniEntries defaults;
    IniSections sections;
};

inline constexpr std::string_view INI_DEFAULT_SECTION = "DEFAULT";

// Strict: a duplicate section or key, a key outside a section, an empty key or a line that is
// neither a section header, a comment nor "key = value" is an error naming the line.
// Indented lines after a key continue its value.
Result<IniContent> parse_ini_text(std::string_view text, const IniSyntax& syntax,
                                  std::string_view source_name);

// Whole file as text; an error names the file.
Result<std::string> read_text_file(const std::filesystem::path& path);
// Replaces the file through a temporary beside it, so a failed write keeps the old one.
Status write_text_file(const std::filesystem::path& path, std::string_view text);

// Linear lookups in an ordered entry list.
IniEntries::iterator find_entry(IniEntries& entries, std::string_view key);
IniEntries::const_iterator find_entry(const IniEntries& entries, std::string_view key);
// Defaults first (a key the section overrides keeps its place), then the section's new keys.
IniEntries merge_defaults(const IniEntries& defaults, const IniEntries& own);

}  // namespace tessaline
