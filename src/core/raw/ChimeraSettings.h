#pragma once
// Acquisition settings of one Chimera ".log" file, read from the MAT-file beside it, and the
// conversion of its raw 16-bit samples to picoamperes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"
#include "core/raw/SampleFormat.h"

namespace tessaline {

// One entry of the MAT-file contents: a variable (single-element arrays unwrapped to a scalar)
// or one of the reader's three descriptive entries ("__header__", "__version__", "__globals__").
struct MatEntry {
    std::string name;
    std::string text;              // the value's text form as the ".settings" file writes it
    std::optional<double> scalar;  // set for real numeric scalars
};

class ChimeraSettings {
  public:
    // Fails with a message naming the file when it cannot be read as a level-5 MAT-file, and
    // when it holds a variable twice (which one counts would be a guess).
    static Result<ChimeraSettings> read(const std::filesystem::path& mat_path);

    // Descriptive entries first, then the variables in file order.
    const std::vector<MatEntry>& entries() const { return entries_; }
    const MatEntry* find(std::string_view name) const;
    // A real numeric scalar variable, or absent.
    std::optional<double> scalar(std::string_view name) const;

    // "ADCSAMPLERATE" rounded down to whole hertz; fails when missing or not a positive number.
    Result<double> samplerate() const;
    // The conversion variables; fails naming the first one missing.
    Result<ChimeraScaling> scaling() const;

    // One "name=value" line per entry.
    std::string settings_text() const;
    // Writes settings_text() to path, replacing an existing file.
    Status write_settings_file(const std::filesystem::path& path) const;

  private:
    std::filesystem::path source_;
    std::vector<MatEntry> entries_;
};

// "x.log" -> "x.mat" and "x.settings": only the extension changes, so a folder name holding
// ".log" is never touched and a file without that extension never maps onto itself.
std::filesystem::path chimera_mat_path(const std::filesystem::path& log_path);
std::filesystem::path chimera_settings_path(const std::filesystem::path& log_path);

}  // namespace tessaline
