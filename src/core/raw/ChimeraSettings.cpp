#include "core/raw/ChimeraSettings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/raw/MatFileCheck.h"
#include "core/raw/MatioLibrary.h"

namespace tessaline {

namespace {

// matio reports problems on stderr by default; ours come back as results instead.
void quiet_matio_log(int /*level*/, char* /*message*/) {}

void silence_matio(const MatioApi& api) {
    static std::once_flag once;
    std::call_once(once, [&api] { api.log_init_func("tessaline", quiet_matio_log); });
}

struct MatCloser {
    const MatioApi* api;
    void operator()(mat_t* mat) const { api->close(mat); }
};
struct VarFreer {
    const MatioApi* api;
    void operator()(matvar_t* var) const { api->var_free(var); }
};

// Multiplies the dimensions: 2 x 3 gives 6, and one dimension of zero makes the whole array empty.
std::size_t element_count(const matvar_t& var) {
    std::size_t n = 1;
    for (int d = 0; d < var.rank; ++d) n *= var.dims[d];
    return n;
}

// T must be the element type that data really holds; numeric_element picks it from the variable's
// class.
template <class T>
double element_as_double(const void* data, std::size_t i) {
    return static_cast<double>(static_cast<const T*>(data)[i]);
}

// Real numeric element i as double; absent for other classes.
std::optional<double> numeric_element(const matvar_t& var, std::size_t i) {
    if (var.data == nullptr || var.isComplex) return std::nullopt;
    switch (var.class_type) {
        case MAT_C_DOUBLE:
            return element_as_double<double>(var.data, i);
        case MAT_C_SINGLE:
            return element_as_double<float>(var.data, i);
        case MAT_C_INT8:
            return element_as_double<std::int8_t>(var.data, i);
        case MAT_C_UINT8:
            return element_as_double<std::uint8_t>(var.data, i);
        case MAT_C_INT16:
            return element_as_double<std::int16_t>(var.data, i);
        case MAT_C_UINT16:
            return element_as_double<std::uint16_t>(var.data, i);
        case MAT_C_INT32:
            return element_as_double<std::int32_t>(var.data, i);
        case MAT_C_UINT32:
            return element_as_double<std::uint32_t>(var.data, i);
        case MAT_C_INT64:
            // A double holds each integer exactly only up to 2^53, so larger 64-bit values are
            // rounded here and below.
            return element_as_double<std::int64_t>(var.data, i);
        case MAT_C_UINT64:
            return element_as_double<std::uint64_t>(var.data, i);
        default:
            return std::nullopt;
    }
}

// Anything but the two floating classes counts as integer, text and structures included, so the
// answer means something only for classes numeric_element accepts.
bool is_integer_class(matio_classes c) {
    return c != MAT_C_DOUBLE && c != MAT_C_SINGLE;
}

std::string number_text(double value, bool integer_class) {
    if (integer_class && std::isfinite(value)) return format_double(value, false);
    return format_double(value, true);
}

// Character arrays as text (ASCII kept, other code units replaced by "?").
std::string char_text(const matvar_t& var) {
    const std::size_t n = element_count(var);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n && var.data != nullptr; ++i) {
        // Stays 0 for an element size other than 1, 2 or 4, which then comes out as "?".
        unsigned code = 0;
        if (var.data_size == 1) {
            code = static_cast<const std::uint8_t*>(var.data)[i];
        } else if (var.data_size == 2) {
            code = static_cast<const std::uint16_t*>(var.data)[i];
        } else if (var.data_size == 4) {
            code = static_cast<const std::uint32_t*>(var.data)[i];
        }
        // Control characters such as tab and newline also become "?", so a text value can't split
        // its line in settings_text().
        out.push_back(code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?');
    }
    return out;
}

MatEntry entry_of(const matvar_t& var) {
    MatEntry entry;
    entry.name = var.name != nullptr ? var.name : "";
    const std::size_t n = element_count(var);
    if (var.class_type == MAT_C_CHAR) {
        entry.text = char_text(var);
        return entry;
    }
    const bool integer = is_integer_class(var.class_type);
    // Only a single real number fills entry.scalar. Text, longer arrays and complex values leave
    // it absent, and scalar() then reports them like a missing variable.
    if (n == 1) {
        if (auto v = numeric_element(var, 0)) {
            entry.scalar = *v;
            entry.text = number_text(*v, integer);
            return entry;
        }
    }
    // Arrays (and classes the conversion never uses) as a bracketed list or a class note.
    if (n == 0 || numeric_element(var, 0)) {
        entry.text.assign(1, '[');
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) entry.text += ", ";
            // Whether an element converts depends on the variable's class and data, not on i, so
            // once element 0 has converted the rest do too.
            entry.text += number_text(numeric_element(var, i).value_or(NAN), integer);
        }
        entry.text.push_back(']');
    } else {
        entry.text = "<unsupported value>";
    }
    return entry;
}

// Strips the end only, which removes the padding of the fixed-length header text and keeps leading
// blanks.
std::string trimmed(std::string text) {
    const auto not_blank = [](char c) { return c != ' ' && c != '\0' && c != '\t'; };
    while (!text.empty() && !not_blank(text.back())) text.pop_back();
    return text;
}

// The whole file, unless it holds more than limit bytes.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path,
                                                  std::size_t limit) {
    using R = Result<std::vector<std::uint8_t>>;
    // Opening at the end makes tellg() return the file size; the seek below goes back to the start
    // for reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || !in.seekg(0)) return R::failure("not a readable MAT-file");
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<std::uintmax_t>(size) > limit) {
        return R::failure("holds " + std::to_string(size) +
                          " bytes, more than a settings file can (" + std::to_string(limit) + ")");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size)
        return R::failure("not a readable MAT-file (it changed while it was read)");
    return bytes;
}

}  // namespace

Result<ChimeraSettings> ChimeraSettings::read(const std::filesystem::path& mat_path) {
    using R = Result<ChimeraSettings>;
    auto loaded = matio();
    if (!loaded) return R::failure(mat_path.string() + ": " + loaded.error());
    const MatioApi& api = **loaded;
    silence_matio(api);
    // matio trusts every size in the file; the file's structure is checked first, so matio
    // only ever reads what was found sound.
    const MatLimits limits;
    auto bytes = read_whole_file(mat_path, limits.max_file_bytes);
    if (!bytes) return R::failure(mat_path.string() + ": " + bytes.error());
    auto checked = check_mat5(*bytes, limits);
    if (!checked) return R::failure(mat_path.string() + ": " + checked.error());
    const std::size_t count = *checked;

    std::unique_ptr<mat_t, MatCloser> mat(api.open(mat_path.c_str(), MAT_ACC_RDONLY),
                                          MatCloser{&api});
    if (!mat) return R::failure(mat_path.string() + ": not a readable MAT-file");
    if (api.get_version(mat.get()) != MAT_FT_MAT5) {
        return R::failure(mat_path.string() + ": not a level-5 MAT-file");
    }
    ChimeraSettings settings;
    settings.source_ = mat_path;
    const char* header = api.get_header(mat.get());
    settings.entries_.push_back({"__header__", trimmed(header != nullptr ? header : ""), {}});
    settings.entries_.push_back({"__version__", "1.0", {}});
    settings.entries_.push_back({"__globals__", "[]", {}});
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_ptr<matvar_t, VarFreer> var(api.var_read_next(mat.get()), VarFreer{&api});
        // A variable found sound that matio cannot read still must not vanish unnoticed.
        if (!var) {
            return R::failure(mat_path.string() + ": variable " + std::to_string(i + 1) + " of " +
                              std::to_string(count) + " cannot be read");
        }
        MatEntry entry = entry_of(*var);
        // Readers disagree on which of two same-named variables counts (first or last), so a
        // recording could be shown in one scale and analysed in another: refuse it.
        if (settings.find(entry.name) != nullptr) {
            return R::failure(mat_path.string() + ": the variable \"" + entry.name +
                              "\" is stored twice; remove one of them so the file says one value");
        }
        settings.entries_.push_back(std::move(entry));
    }
    return settings;
}

// With duplicate names the first entry wins. The pointer refers into entries_, so it is valid only
// as long as that list is unchanged.
const MatEntry* ChimeraSettings::find(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::optional<double> ChimeraSettings::scalar(std::string_view name) const {
    const MatEntry* entry = find(name);
    if (entry == nullptr) return std::nullopt;
    return entry->scalar;
}

Result<double> ChimeraSettings::samplerate() const {
    auto rate = scalar("ADCSAMPLERATE");
    if (!rate) {
        return Result<double>::failure(source_.string() +
                                       ": no numeric scalar variable \"ADCSAMPLERATE\"");
    }
    // Fractions are cut off: 4166666.67 gives 4166666, while 0.5 gives 0 and is refused. The
    // negated comparison also catches NaN, and isfinite() catches infinity.
    const double whole = std::floor(*rate);
    if (!(whole > 0.0) || !std::isfinite(whole)) {
        return Result<double>::failure(source_.string() +
                                       ": \"ADCSAMPLERATE\" must be at least 1 Hz, not " +
                                       format_double(*rate));
    }
    return whole;
}

Result<ChimeraScaling> ChimeraSettings::scaling() const {
    using R = Result<ChimeraScaling>;
    ChimeraScaling s;
    // Pairs each variable name with the field of s it fills. The order decides which name is
    // reported when several are missing.
    const std::pair<const char*, double*> wanted[] = {{"SETUP_TIAgain", &s.tia_gain},
                                                      {"SETUP_preADCgain", &s.pre_adc_gain},
                                                      {"SETUP_pAoffset", &s.pa_offset},
                                                      {"SETUP_ADCVREF", &s.adc_vref},
                                                      {"SETUP_ADCBITS", &s.adc_bits}};
    for (const auto& [name, target] : wanted) {
        auto value = scalar(name);
        if (!value) {
            return R::failure(source_.string() + ": no numeric scalar variable \"" + name + "\"");
        }
        *target = *value;
    }
    auto made =
        make_chimera_scaling(s.tia_gain, s.pre_adc_gain, s.pa_offset, s.adc_vref, s.adc_bits);
    if (!made) return R::failure(source_.string() + ": " + made.error());
    return made.take();
}

std::string ChimeraSettings::settings_text() const {
    std::string text;
    for (const auto& entry : entries_) text += entry.name + "=" + entry.text + "\n";
    return text;
}

Status ChimeraSettings::write_settings_file(const std::filesystem::path& path) const {
    if (!replace_file_text(path, settings_text()))
        return Status::failure(path.string() + ": cannot write the settings file");
    return Status::success();
}

// Only the last extension is replaced, so "run.a.log" gives "run.a.mat"; a name without one gets
// ".mat" appended.
std::filesystem::path chimera_mat_path(const std::filesystem::path& log_path) {
    return std::filesystem::path(log_path).replace_extension(".mat");
}

std::filesystem::path chimera_settings_path(const std::filesystem::path& log_path) {
    return std::filesystem::path(log_path).replace_extension(".settings");
}

}  // namespace tessaline
