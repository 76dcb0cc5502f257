#pragma once
// The data store's INI reader: keys keep their case, "=" is the only delimiter, ";"/"#" start
// comment lines and ";" after white space starts an inline comment; DEFAULT entries are merged
// into every section and values get percent interpolation ("%%" and "%(key)s").
// Parsing is strict: a duplicate section or key, an entry before any section, an empty key or a
// line that is neither a header, a comment nor "key = value" is an error naming the line.
// Lines indented deeper than their key continue its value.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

// An ordered list of (key, value) pairs; small, so lookups are linear.
using IniEntries = std::vector<std::pair<std::string, std::string>>;
using IniSections = std::vector<std::pair<std::string, IniEntries>>;

class IniDocument {
  public:
    IniDocument() = default;
    // A missing file gives an empty document and no error; a malformed one is an error.
    static Result<IniDocument> from_file(const std::filesystem::path& path);
    static Result<IniDocument> from_string(std::string_view text);

    // Section -> (key -> interpolated value), file order, DEFAULT entries added to each section.
    // Fails on a bad interpolation (unknown key, lone "%", too deep).
    Result<IniSections> as_dict() const;
    // The same as an nlohmann ordered_json object of objects of strings.
    Result<nlohmann::ordered_json> as_json() const;

    std::vector<std::string> sections() const;  // without DEFAULT
    bool has_section(std::string_view section) const;
    const IniEntries& raw_section(std::string_view section) const;  // empty when absent
    const IniEntries& defaults() const { return defaults_; }

  private:
    IniEntries defaults_;
    IniSections sections_;
};

}  // namespace tessaline
