/*
 * Translates decoder settings into the texts a dialog shows and back again, and answers small
 * questions its fields ask while being edited. Settings become a form through fixed labels and
 * number formatting; accepting the form maps the labels back and parses the number texts. The
 * labels are the link between the two directions, so a changed spelling must be changed in both,
 * and in the helpers that compare them.
 */
#include "core/raw/DecoderForm.h"

#include <algorithm>
#include <cmath>

#include "core/common/NumberFormat.h"
#include "core/raw/RawMessages.h"

namespace tessaline {

namespace {

// Size in bytes to a label in bits: 2 gives "16-bit", 8 gives "64-bit".
std::string size_label(int bytes) {
    return std::to_string(8 * bytes) + "-bit";
}

std::string type_label(std::string_view type) {
    if (type == "f") return "Floats";
    if (type == "i") return "Signed Integers";
    return "Unsigned Integers";
}

// The whole-number part of a rate, as the dialog shows it ("250000" for 250000.5).
std::string whole_number_text(double value) {
    // Infinity and NaN have no whole-number part and are formatted as they are.
    if (!std::isfinite(value)) return format_double(value, false);
    return format_double(std::trunc(value), false);
}

}  // namespace

DecoderForm decoder_form_from_settings(const DecoderSettings& settings) {
    DecoderForm form;
    form.file_type = settings.file_type;
    form.header_bytes = std::to_string(settings.header_bytes);
    // The fraction is lost on a round trip: 250000.5 is shown as "250000", and accepting the
    // untouched form stores 250000.
    form.samplerate = whole_number_text(settings.samplerate);
    form.n_arrays = std::to_string(settings.n_arrays);
    form.array_index = settings.array_index;
    form.data_size = size_label(settings.data_size);
    form.data_type = type_label(settings.data_type);
    form.data_order = settings.data_order == "<" ? "Little Endian" : "Big Endian";
    form.bitmask = std::to_string(settings.bitmask);
    form.scale = format_double(settings.scale, true);
    form.offset = format_double(settings.offset, true);
    return form;
}

Result<DecoderSettings> accept_decoder_form(const DecoderForm& form) {
    auto required = [] {
        return Result<DecoderSettings>::failure(
            std::string(raw_messages::ALL_FIELDS_REQUIRED_TEXT));
    };
    DecoderSettings s;
    s.file_type = form.file_type;
    // Labels are compared as exact text; the last branch takes "16-bit" and anything else.
    if (form.data_size == "64-bit") {
        s.data_size = 8;
    } else if (form.data_size == "32-bit") {
        s.data_size = 4;
    } else {
        s.data_size = 2;
    }
    char type = 'u';
    if (form.data_type == "Floats") {
        type = 'f';
    } else if (form.data_type == "Signed Integers") {
        type = 'i';
    }
    s.data_type.assign(1, type);
    s.data_order.assign(1, form.data_order == "Little Endian" ? '<' : '>');
    s.array_index = form.array_index;

    const auto header_bytes = parse_int64(form.header_bytes);
    const auto samplerate = parse_double(form.samplerate);
    const auto n_arrays = parse_int64(form.n_arrays);
    // Parsed as unsigned because the full 64-bit mask, 18446744073709551615, does not fit a signed
    // 64-bit integer.
    const auto bitmask = parse_uint64(form.bitmask);
    const auto scale = parse_double(form.scale);
    const auto offset = parse_double(form.offset);
    // This tests whether each text could be read, not its value, so a field holding "0" is
    // accepted. One unreadable field refuses the whole form.
    if (!header_bytes || !samplerate || !n_arrays || !bitmask || !scale || !offset) {
        return required();
    }
    s.header_bytes = *header_bytes;
    s.samplerate = *samplerate;
    s.n_arrays = *n_arrays;
    s.bitmask = *bitmask;
    s.scale = *scale;
    s.offset = *offset;
    return s;
}

std::vector<std::string> decoder_preset_names(const IniFile& file) {
    return file.sections();
}

std::string file_type_for_preset(const IniFile& file, std::string_view preset) {
    // "Last Used" is a slot rather than a file type, so its type is looked up inside the section;
    // a missing key gives empty text.
    if (preset == LAST_USED_SECTION) return file.get(LAST_USED_SECTION, "file_type").value_or("");
    return std::string(preset);
}

// Each mask has every bit of the sample size set, as 2^16 - 1 = 65535 for 16 bits.
std::string bitmask_for_size_label(std::string_view data_size_label) {
    if (data_size_label == "64-bit") return "18446744073709551615";
    if (data_size_label == "32-bit") return "4294967295";
    return "65535";
}

std::vector<std::int64_t> array_index_choices(std::string_view n_arrays_text) {
    const auto n = parse_int64(n_arrays_text);
    // A runaway count would make a drop-down of millions of rows; records are never that wide.
    constexpr std::int64_t MAX_CHOICES = 4096;
    // "3" gives 0, 1, 2 and "10000" stops at 4095. There is at least one choice, so the list is
    // never empty.
    const std::int64_t count = n && *n > 0 ? std::min(*n, MAX_CHOICES) : 1;
    std::vector<std::int64_t> choices(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) choices[static_cast<std::size_t>(i)] = i;
    return choices;
}

bool bitmask_enabled(std::string_view data_type_label) {
    return data_type_label == "Unsigned Integers";
}

bool is_digits_entry(std::string_view text) {
    // A sign, point or space fails, so "-5" is refused.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_decimal_entry(std::string_view text) {
    // Empty text passes so that a field can be cleared while typing; accept_decoder_form still
    // refuses it.
    return text.empty() || parse_double(text).has_value();
}

}  // namespace tessaline
