#include "core/raw/DecoderSettings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

// Paired by index with the values array in put_decoder_section, so a key added or moved here needs
// the same change there. "file_type" has to stay first, because that function leaves it out by
// starting at index 1.
constexpr std::string_view KEY_ORDER[] = {"file_type",   "header_bytes", "samplerate", "n_arrays",
                                          "array_index", "data_size",    "data_type",  "data_order",
                                          "bitmask",     "scale",        "offset"};

std::string key_error(std::string_view section, std::string_view key, std::string_view what) {
    return "decoder settings, section \"" + std::string(section) + "\", key \"" + std::string(key) +
           "\": " + std::string(what);
}

}  // namespace

std::optional<std::uint64_t> parse_uint64(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign, leading space or base prefix and stops at the first character that
    // does not fit. Comparing ptr with end therefore rejects "12x", while ec reports "-1" as
    // invalid and 18446744073709551616 (2^64) as out of range.
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

Result<DecoderSettings> decoder_settings_from_section(const IniFile& file,
                                                      std::string_view section) {
    using R = Result<DecoderSettings>;
    if (!file.has_section(section)) {
        return R::failure("decoder settings have no section \"" + std::string(section) + "\"");
    }
    std::string error;
    auto text = [&](std::string_view key) -> std::string {
        auto value = file.get(section, key);
        if (!value && error.empty()) error = key_error(section, key, "missing");
        return value.value_or("");
    };
    auto integer = [&](std::string_view key) -> std::int64_t {
        const std::string value = text(key);
        auto parsed = parse_int64(value);
        if (!parsed && error.empty()) error = key_error(section, key, "not an integer: " + value);
        return parsed.value_or(0);
    };
    auto number = [&](std::string_view key) -> double {
        const std::string value = text(key);
        auto parsed = parse_double(value);
        if (!parsed && error.empty()) error = key_error(section, key, "not a number: " + value);
        return parsed.value_or(0.0);
    };

    DecoderSettings s;
    s.file_type = file.get(section, "file_type").value_or("");
    s.header_bytes = integer("header_bytes");
    s.samplerate = number("samplerate");
    s.n_arrays = integer("n_arrays");
    s.array_index = integer("array_index");
    s.data_size = static_cast<int>(integer("data_size"));
    s.data_type = text("data_type");
    s.data_order = text("data_order");
    const std::string mask_text = text("bitmask");
    if (auto mask = parse_uint64(mask_text)) {
        s.bitmask = *mask;
    } else if (error.empty()) {
        error = key_error(section, "bitmask", "not an unsigned integer: " + mask_text);
    }
    s.scale = number("scale");
    s.offset = number("offset");
    if (file.get(section, "n_records")) s.n_records = integer("n_records");
    if (!error.empty()) return R::failure(error);
    return s;
}

Result<DecoderSettings> read_last_used(const std::filesystem::path& path) {
    auto file = IniFile::from_file(path);
    if (!file) return Result<DecoderSettings>::failure(file.error());
    return decoder_settings_from_section(*file, LAST_USED_SECTION);
}

Status check_layout(const DecoderSettings& settings) {
    if (auto format = sample_format_of(settings); !format) return Status::failure(format.error());
    if (settings.header_bytes < 0) {
        return Status::failure("header_bytes must not be negative: " +
                               std::to_string(settings.header_bytes));
    }
    if (settings.n_arrays < 1) {
        return Status::failure("n_arrays must be at least 1: " + std::to_string(settings.n_arrays));
    }
    // Record sizes must stay countable in bytes.
    if (settings.n_arrays > std::numeric_limits<std::int64_t>::max() / 8) {
        return Status::failure("n_arrays is too large: " + std::to_string(settings.n_arrays));
    }
    if (settings.array_index < 0 || settings.array_index >= settings.n_arrays) {
        return Status::failure("array_index " + std::to_string(settings.array_index) +
                               " is outside a record of " + std::to_string(settings.n_arrays) +
                               " values");
    }
    if (!(settings.samplerate > 0.0) || !std::isfinite(settings.samplerate)) {
        return Status::failure("samplerate must be a positive number: " +
                               format_double(settings.samplerate));
    }
    if (settings.n_records < 0) {
        return Status::failure("n_records must not be negative: " +
                               std::to_string(settings.n_records));
    }
    return Status::success();
}

Result<SampleFormat> sample_format_of(const DecoderSettings& settings) {
    return make_sample_format(settings.data_order, settings.data_type, settings.data_size);
}

bool is_abf2_file_type(std::string_view file_type) {
    if (file_type.size() != 4) return false;
    return ascii_lower(file_type) == "abf2";
}

BinaryScaling binary_scaling_of(const DecoderSettings& settings, std::string_view type) {
    BinaryScaling scaling;
    // All three conditions must hold. Data type "u" with type "binary" and file type "ABF2" gives
    // no mask, because the file type is compared without regard to case; the same layout with
    // another file type is masked. The mask is copied below in either case, so apply_mask alone
    // decides.
    scaling.apply_mask =
        settings.data_type == "u" && type != "abf2" && !is_abf2_file_type(settings.file_type);
    scaling.bitmask = settings.bitmask;
    scaling.scale = settings.scale;
    scaling.offset = settings.offset;
    return scaling;
}

void put_decoder_section(IniFile& file, const std::string& section,
                         const DecoderSettings& settings) {
    if (file.has_section(section)) {
        for (const auto& [key, value] : file.items(section)) file.remove_option(section, key);
    } else {
        file.add_section(section);
    }
    const std::string values[] = {settings.file_type,
                                  std::to_string(settings.header_bytes),
                                  format_double(settings.samplerate, true),
                                  std::to_string(settings.n_arrays),
                                  std::to_string(settings.array_index),
                                  std::to_string(settings.data_size),
                                  settings.data_type,
                                  settings.data_order,
                                  std::to_string(settings.bitmask),
                                  format_double(settings.scale, true),
                                  format_double(settings.offset, true)};
    // "file_type" belongs to "Last Used" alone.
    const std::size_t first_key = section == LAST_USED_SECTION ? 0 : 1;
    for (std::size_t i = first_key; i < std::size(KEY_ORDER); ++i) {
        file.set(section, KEY_ORDER[i], values[i]);
    }
    if (settings.n_records > 0) file.set(section, "n_records", std::to_string(settings.n_records));
}

Status save_last_used(const std::filesystem::path& path, const DecoderSettings& settings) {
    IniFile file;
    std::error_code ec;
    // An existing file that cannot be loaded ends the save here, before write_file, so its
    // contents are not replaced by a file holding a single section.
    if (std::filesystem::exists(path, ec)) {
        auto existing = IniFile::from_file(path);
        if (!existing) return Status::failure(existing.error());
        file = existing.take();
    }
    put_decoder_section(file, std::string(LAST_USED_SECTION), settings);
    return file.write_file(path);
}

}  // namespace tessaline
