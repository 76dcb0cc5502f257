#pragma once
// Ordinary INI files (history, decoder settings, detection defaults): keys folded to lower case,
// ":" and "=" both accepted, DEFAULT entries ahead of each section's own, no interpolation.
// Written back as "key = value" with an empty line after each section, section order kept.
// Parsing is as strict as IniDocument's; ";" after a value is part of it (no inline comments).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/IniDocument.h"
#include "core/common/Result.h"

namespace tessaline {

class IniFile {
  public:
    IniFile() = default;
    // A missing file is an error here; callers that accept one check exists() first.
    static Result<IniFile> from_file(const std::filesystem::path& path);
    static Result<IniFile> from_string(std::string_view text);

    std::vector<std::string> sections() const;  // file order, without DEFAULT
    bool has_section(std::string_view section) const;
    void add_section(const std::string& section);  // no-op when present
    bool remove_section(std::string_view section);

    bool has_option(std::string_view section, std::string_view key) const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Adds the section when missing. Keys are folded to lower case.
    void set(const std::string& section, std::string_view key, std::string value);
    bool remove_option(std::string_view section, std::string_view key);
    // DEFAULT entries first (a key the section overrides keeps its place with the section's
    // value), then the section's other keys.
    IniEntries items(std::string_view section) const;
    const IniEntries& defaults() const { return defaults_; }

    std::string to_string() const;
    Status write_file(const std::filesystem::path& path) const;  // replaces the file

  private:
    IniEntries defaults_;
    IniSections sections_;
};

}  // namespace tessaline
