#include "core/detection/DetectionSettings.h"

#include <cfenv>
#include <cmath>
#include <fstream>

#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/common/StringUtils.h"
#include "core/detection/DetectionLimits.h"
#include "core/numerics/FilterSettling.h"

namespace tessaline {

namespace {

using T = SettingType;
using C = EntryCheck;
using V = SettingVisibility;

// The longest chunk a run takes, in seconds.
constexpr double MAX_CHUNK_S = 10.0;
// Keys an older file lacks, added with the library's own defaults: how it runs, and the
// recording's own low-pass (not known), which only the short-event fit uses.
struct LibraryDefault {
    const char* section;
    const char* key;
    const char* value;
};
constexpr LibraryDefault LIBRARY_DEFAULTS[] = {
    {DetectionSettings::IO_SECTION, "threads", "0"},
    {DetectionSettings::IO_SECTION, "trace_store", "0"},
    {DetectionSettings::FITTING_SECTION, "recording_filter_hz", "0.0"},
    {DetectionSettings::FITTING_SECTION, "recording_filter_poles", "4"}};

std::vector<SettingDefinition> make_table() {
    return {
        {"Output Folder", "output_folder", "Absolute File Path", T::Text, C::None, V::Hidden},
        {"Data Type", "datatype", "Do not modify", T::Integer, C::Digits, V::Hidden},
        {"Sampling Frequency", "samplingfreq", "Hz", T::Double, C::Decimal, V::Advanced},
        {"Chunk Size", "readlength", "s", T::Double, C::Decimal, V::Advanced},
        {"Read Whole File", "read_whole_file", "", T::Integer, C::OnOff, V::Normal},
        {"Threads", "threads", "0 - the cores this process may use", T::Integer, C::Digits,
         V::Advanced},
        {"Trace Store", "trace_store", "0 - a file per event/1 - one packed file", T::Integer,
         C::Digits, V::Advanced},
        {"Start Time", "start", "s", T::Double, C::Decimal, V::Normal},
        {"End Time", "finish", "s", T::Double, C::Decimal, V::Normal},
        {"Use Data Filter", "use_data_filter", "", T::Integer, C::OnOff, V::Normal},
        {"Use Event Filter", "use_event_filter", "", T::Integer, C::OnOff, V::Normal},
        {"Event Filter Cutoff Frequency", "event_cutoff", "Hz", T::Double, C::Decimal, V::Advanced},
        {"Event Filter Order", "event_poles", "2, 4, 6, or 8", T::Integer, C::Digits, V::Advanced},
        {"Recording Filter Cutoff Frequency", "recording_filter_hz", "Hz (-3 dB), 0 - not known",
         T::Double, C::Decimal, V::Advanced},
        {"Recording Filter Order", "recording_filter_poles", "1 to 10", T::Integer, C::Digits,
         V::Advanced},
        {"Data Filter Cutoff Frequency", "data_cutoff", "Hz", T::Double, C::Decimal, V::Advanced},
        {"Data Filter Order", "data_poles", "2, 4, 6, or 8", T::Integer, C::Digits, V::Advanced},
        {"Event Direction", "event_direction", "0 - blockage/1 - enhancement", T::Integer,
         C::Digits, V::Advanced},
        {"Minimum Baseline", "baseline_min", "pA", T::Double, C::Decimal, V::Advanced},
        {"Maximum Baseline", "baseline_max", "pA", T::Double, C::Decimal, V::Advanced},
        {"Manual Baseline Override", "manual_baseline_override", "", T::Integer, C::OnOff,
         V::Normal},
        {"Manual Baseline Mean", "manual_baseline", "pA", T::Double, C::Decimal, V::Advanced},
        {"Manual Baseline Stdev", "manual_baseline_std", "pA", T::Double, C::Decimal, V::Advanced},
        {"Detection Threshold", "threshold", "x RMS Noise", T::Double, C::Decimal, V::Advanced},
        {"Detection Hysteresis", "hysteresis", "x RMS Noise", T::Double, C::Decimal, V::Advanced},
        {"Sensitivity", "cusum_delta", "x RMS Noise", T::Double, C::Decimal, V::Normal},
        {"Elasticity", "cusum_elasticity", "x RMS Noise", T::Double, C::Decimal, V::Normal},
        {"Minimum Step Size", "cusum_minstep", "x RMS Noise", T::Double, C::Decimal, V::Normal},
        {"Minimum Step Separation", "subevent_minpoints", "us", T::Double, C::Decimal, V::Advanced},
        {"Internal Detection Threshold", "intra_threshold", "x RMS Noise", T::Double, C::Decimal,
         V::Advanced},
        {"Internal Detection Hysteresis", "intra_hysteresis", "x RMS Noise", T::Double, C::Decimal,
         V::Advanced},
        {"Baseline Wait Time", "padding_wait", "us", T::Double, C::Decimal, V::Advanced},
        {"Nonlinear Fit Threshold", "stepfit_samples", "us", T::Double, C::Decimal, V::Advanced},
        {"Attempt Recovery", "attempt_recovery", "", T::Double, C::OnOff, V::Advanced},
        {"Minimum Event Length", "event_minpoints", "us", T::Double, C::Decimal, V::Normal},
        {"Maximum Event Length", "event_maxpoints", "us", T::Double, C::Decimal, V::Normal},
    };
}

// Round half to even regardless of the caller's rounding mode.
double round_half_even(double x) {
    // The rounding mode is floating-point state of the calling thread, so it is saved and put
    // back; otherwise later arithmetic of the caller could round differently.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // nearbyint follows the mode just set: 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(x);
    std::fesetround(saved);
    return r;
}

// A value may be held as text even for a numeric setting, since set does not check types. Text
// that does not parse gives an empty optional, which callers must handle. Integers beyond 2^53 can
// lose their last digits here.
std::optional<double> as_double(const SettingValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return parse_double(std::get<std::string>(v));
}

// Writes a value in the type it is held in, so an integer stays free of a decimal point and text
// goes out unchanged.
std::string value_text(const SettingValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return format_double(*d, true);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return std::get<std::string>(v);
}

// The order or cutoff row of a filter that is on: what is wrong with it (the text after the
// setting's name), absent when nothing is.
std::optional<std::string> filter_row_problem(const SettingDefinition& setting, double v,
                                              double order, bool recording, double fs) {
    namespace limits = detection_limits;
    if (setting.type == SettingType::Integer) {
        if (v < limits::MIN_FILTER_ORDER || v > limits::MAX_FILTER_ORDER)
            return " must be 1 to 10 (the detection library's Bessel filters go no higher): " +
                   format_double(v, false);
        return std::nullopt;
    }
    // A cutoff: its filter must settle within a sane margin at this rate. An order outside the
    // range is reported on its own row.
    if (order < limits::MIN_FILTER_ORDER || order > limits::MAX_FILTER_ORDER) return std::nullopt;
    if (!(v > 0.0)) return " must be above 0 Hz: " + format_double(v, false);
    const double wn = 2.0 * v / fs;
    // The library would leave such a filter out and fit short events without it.
    if (recording && !(wn < 1.0))
        return " of " + format_double(v, false) + " Hz must lie below half the sampling rate (" +
               format_double(fs / 2.0, false) + " Hz), or be 0 when not known";
    if (!(wn < 1.0)) return std::nullopt;
    const double settle = bessel_settling_samples(static_cast<int>(order), wn);
    if (!(settle <= limits::MAX_FILTER_SETTLING_SAMPLES))
        return " of " + format_double(v, false) + " Hz is far too low for a sampling rate of " +
               format_double(fs, false) + " Hz: the filter would need " +
               format_double(settle, false) + " samples to settle (at most " +
               format_double(limits::MAX_FILTER_SETTLING_SAMPLES, false) + ")";
    return std::nullopt;
}

}  // namespace

const std::vector<SettingDefinition>& detection_setting_table() {
    // Built once on first use and never changed afterwards, so the pointers returned by the two
    // find functions stay valid until the program ends.
    static const std::vector<SettingDefinition> table = make_table();
    return table;
}

// Exact, case-sensitive match on the key used in the file. Null means the key is unknown, which
// load_config turns into a failure.
const SettingDefinition* find_setting_by_key(std::string_view file_key) {
    for (const auto& s : detection_setting_table()) {
        if (s.file_key == file_key) return &s;
    }
    return nullptr;
}

// The same lookup from the other side: settings in memory are kept under their display names, so
// checking and writing come through here.
const SettingDefinition* find_setting_by_name(std::string_view display_name) {
    for (const auto& s : detection_setting_table()) {
        if (s.display_name == display_name) return &s;
    }
    return nullptr;
}

// Empty text passes, so a field can be cleared while it is being edited. Signs, blanks and decimal
// points do not pass: "12" is accepted, "-12" and "1.5" are not.
bool check_int(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Empty text passes here too, although convert may later refuse it as a number.
bool check_float(std::string_view text) {
    return text.empty() || string_is_float(text);
}

// Returns the reason a text cannot stand on one line of a settings file, or nothing when it can.
// The parameter what names the item in the message.
std::optional<std::string> line_unsafe_reason(std::string_view path, std::string_view what) {
    const std::string name(what);
    if (path.empty()) return name + " is empty";
    for (const char c : path) {
        if (c == '\n' || c == '\r') {
            // The path is quoted only up to the first break, so the message itself stays on one
            // line.
            return name +
                   " holds a line break, which the detection library's settings files cannot "
                   "carry: " +
                   std::string(path.substr(0, path.find_first_of("\r\n"))) + "...";
        }
        if (c == '\0') return name + " holds a NUL character";
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // front and back need a non-empty path, which the first check ensures. Blanks inside the path
    // are allowed.
    if (blank(path.front()) || blank(path.back())) {
        return name + " begins or ends with a blank, which the detection library would drop: \"" +
               std::string(path) + "\"";
    }
    return std::nullopt;
}

// Purely textual clean-up that never looks at the disk. For example "C:\data\.\run\\a.bin" becomes
// "C:/data/run/a.bin". A ".." part is kept, because dropping it together with its parent could
// change the target when the parent is a symbolic link.
std::string normalise_input_path(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    std::string prefix;
    // The drive is split off first so that the slash after it still marks the path as absolute:
    // "C:/x" keeps its root while "C:x" stays relative to the drive.
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        prefix = p.substr(0, 2);
        p = p.substr(2);
    }
    const bool absolute = !p.empty() && p.front() == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The condition includes i equal to the size so that an empty path or a trailing slash ends
    // with one empty part, which is dropped, and then leaves through the break.
    while (i <= p.size()) {
        const auto next = p.find('/', i);
        const std::string part =
            p.substr(i, next == std::string::npos ? std::string::npos : next - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (next == std::string::npos) break;
        i = next + 1;
    }
    std::string out = prefix + (absolute ? "/" : "");
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    // Reached for an empty path, "." or "./", where no part remains; the current folder is written
    // instead of an empty line.
    if (out.empty()) out = ".";
    return out;
}

DetectionSettings::DetectionSettings(std::filesystem::path runtime_dir,
                                     std::filesystem::path defaults_dir)
    : runtime_dir_(std::move(runtime_dir)),
      defaults_dir_(defaults_dir.empty() ? runtime_dir_ : std::move(defaults_dir)) {
    initialize_config();
}

// Drops all loaded values and rebuilds the lookup maps from the table, keyed by display name. It
// also resets the advanced flag, so a reload goes back to the basic view state.
void DetectionSettings::initialize_config() {
    config_.clear();
    advanced_ = false;
    alias_.clear();
    units_.clear();
    datatypes_.clear();
    status_.clear();
    for (const auto& s : detection_setting_table()) {
        alias_[s.display_name] = s.file_key;
        units_[s.display_name] = s.unit;
        datatypes_[s.display_name] = s.type;
        status_[s.display_name] = s.visibility;
    }
}

// Turns file text into the setting's own type, or nothing when it does not parse. Text is taken as
// it is; numbers lose surrounding spaces first.
std::optional<SettingValue> DetectionSettings::convert(const SettingDefinition& setting,
                                                       std::string_view text) {
    switch (setting.type) {
        case SettingType::Text:
            return SettingValue{std::string(text)};
        case SettingType::Integer: {
            std::string_view t = text;
            while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
            // A single leading plus is dropped before parsing, so "+4" reads as 4.
            if (!t.empty() && t.front() == '+') t.remove_prefix(1);
            const auto v = parse_int64(t);
            if (!v) return std::nullopt;
            return SettingValue{*v};
        }
        case SettingType::Double: {
            std::string_view t = text;
            while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
            const auto v = parse_double(t);
            if (!v) return std::nullopt;
            return SettingValue{*v};
        }
    }
    return std::nullopt;
}

Result<std::optional<SettingsMessage>> DetectionSettings::load_config(
    RecordingKind kind, double sampling_rate_hz, bool last,
    const std::optional<std::filesystem::path>& path) {
    using Out = Result<std::optional<SettingsMessage>>;
    initialize_config();

    std::optional<IniFile> ini;
    bool from_default = false;
    if (path) {
        auto r = IniFile::from_file(*path);
        if (!r) return Out::failure(r.error());
        ini = r.take();
    } else {
        const auto previous = runtime_dir_ / "configs" / "config.txt";
        if (last && std::filesystem::exists(previous)) {
            auto r = IniFile::from_file(previous);
            if (!r) return Out::failure(r.error());
            // The previous run's settings only seed a recording of the same kind.
            const auto datatype = r->get(IO_SECTION, "datatype");
            const auto dt = datatype ? parse_int64(*datatype) : std::nullopt;
            const bool mismatch = (dt && *dt == 0 && kind != RecordingKind::Chimera) ||
                                  (dt && *dt == 1 && kind != RecordingKind::Binary);
            if (!mismatch) ini = r.take();
        }
        if (!ini) {
            if (kind == RecordingKind::None) return Out{MISSING_CONFIG_MESSAGE};
            const auto file = defaults_dir_ / "configs" /
                              (kind == RecordingKind::Chimera ? "default_config_chimera.ini"
                                                              : "default_config_binary.ini");
            if (!std::filesystem::exists(file)) return Out{MISSING_CONFIG_MESSAGE};
            auto r = IniFile::from_file(file);
            if (!r) return Out::failure(r.error());
            if (!r->has_section(IO_SECTION)) return Out{MISSING_CONFIG_MESSAGE};
            ini = r.take();
            from_default = true;
        }
    }

    ini->set(IO_SECTION, "samplingfreq", format_double(sampling_rate_hz, true));
    // Settings saved before the library took these keys run with their defaults; a key kept in
    // another section stays where it is.
    for (const LibraryDefault& d : LIBRARY_DEFAULTS) {
        bool held = false;
        for (const auto& section : ini->sections())
            held = held || ini->get(section, d.key).has_value();
        if (!held) ini->set(d.section, d.key, d.value);
    }
    CusumConfig loaded;
    for (const auto& section : ini->sections()) {
        SettingsSection entries;
        for (const auto& [key, text] : ini->items(section)) {
            const SettingDefinition* setting = find_setting_by_key(key);
            if (setting == nullptr) {
                return Out::failure("load_config: unknown setting '" + key + "' in section '" +
                                    section + "'");
            }
            auto value = convert(*setting, text);
            if (!value) {
                return Out::failure("load_config: value '" + text + "' of '" + key +
                                    "' is not of the setting's type");
            }
            if (setting->unit == "s" || setting->unit == "us") {
                const double samples = *as_double(*value);
                const double per =
                    setting->unit == "s" ? sampling_rate_hz : sampling_rate_hz * 1e-6;
                // Whole units, except where that would turn a length into 0: at high rates a
                // few samples are under half a microsecond, and 0 changes what the library does.
                const double rounded = round_half_even(samples / per);
                const bool lost = rounded == 0.0 && samples != 0.0 && setting->unit == "us";
                value = SettingValue{lost ? samples / per : rounded};
            }
            entries.emplace_back(setting->display_name, std::move(*value));
        }
        loaded.emplace_back(section, std::move(entries));
    }
    config_ = std::move(loaded);
    // The defaults are made for a typical rate; at a low rate the chunk would be longer than a
    // chunk may be and the filter cutoffs above half the rate, refusing every run. So defaults
    // are held to the limits; a file the user keeps is taken as it says.
    if (from_default) {
        const auto hold = [&](const char* section, const char* name, double limit) {
            const auto value = get(section, name);
            const auto number = value ? as_double(*value) : std::nullopt;
            if (number && *number > limit) set(section, name, limit);
        };
        hold(IO_SECTION, "Chunk Size", MAX_CHUNK_S);
        hold(SEGMENTATION_SECTION, "Data Filter Cutoff Frequency", sampling_rate_hz / 2.0);
        hold(FITTING_SECTION, "Event Filter Cutoff Frequency", sampling_rate_hz / 2.0);
    }
    return Out{std::nullopt};
}

// Searches on past a section that lacks the name, so a second section with the same title is still
// looked at. The result is a copy; changing it does not change the settings.
std::optional<SettingValue> DetectionSettings::get(std::string_view section,
                                                   std::string_view display_name) const {
    for (const auto& [name, entries] : config_) {
        if (name != section) continue;
        for (const auto& [display, value] : entries) {
            if (display == display_name) return value;
        }
    }
    return std::nullopt;
}

// Replaces the first match and never adds an entry; false means the section or name is not loaded.
// The value's type and range are not checked here.
bool DetectionSettings::set(std::string_view section, std::string_view display_name,
                            SettingValue value) {
    for (auto& [name, entries] : config_) {
        if (name != section) continue;
        for (auto& [display, v] : entries) {
            if (display == display_name) {
                v = std::move(value);
                return true;
            }
        }
    }
    return false;
}

// For a setting that appears in several sections, where changing one copy would leave the others
// with the old value. The value is copied, not moved, because more than one entry may need it.
bool DetectionSettings::set_everywhere(std::string_view display_name, SettingValue value) {
    bool any = false;
    for (auto& [name, entries] : config_) {
        for (auto& [display, v] : entries) {
            if (display == display_name) {
                v = value;
                any = true;
            }
        }
    }
    return any;
}

void DetectionSettings::set_or_add(std::string_view section, std::string_view display_name,
                                   SettingValue value) {
    if (set_everywhere(display_name, value)) return;
    for (auto& [name, entries] : config_) {
        if (name == section) {
            entries.emplace_back(std::string(display_name), std::move(value));
            return;
        }
    }
    config_.emplace_back(std::string(section),
                         SettingsSection{{std::string(display_name), std::move(value)}});
}

std::optional<SettingsMessage> DetectionSettings::check_filter_cutoffs(
    double sampling_rate_hz) const {
    // A missing or non-numeric value passes. The cutoff is compared whether or not its filter is
    // switched on: at 250000 Hz a cutoff of 130000 Hz is refused even with the filter off.
    const auto above_half = [&](const char* section, const char* name) {
        const auto v = get(section, name);
        const auto d = v ? as_double(*v) : std::nullopt;
        return d && *d > sampling_rate_hz / 2.0;
    };
    if (above_half(FITTING_SECTION, "Event Filter Cutoff Frequency") ||
        above_half(SEGMENTATION_SECTION, "Data Filter Cutoff Frequency")) {
        return SettingsMessage{"Invalid filter settings",
                               "Cutoff Frequency must be less than half of the sampling rate"};
    }
    return std::nullopt;
}

std::optional<SettingsMessage> DetectionSettings::check_chunk_size() const {
    const auto v = get(IO_SECTION, "Chunk Size");
    const auto d = v ? as_double(*v) : std::nullopt;
    if (d && *d > MAX_CHUNK_S) {
        return SettingsMessage{"Invalid Chunk Size",
                               "Chunk should not exceed 10 seconds: set \"Chunk Size\" "
                               "(readlength) to 10 s or less; it is " +
                                   format_double(*d, false) + " s"};
    }
    return std::nullopt;
}

std::optional<SettingsMessage> DetectionSettings::check_ranges(double fs) const {
    namespace limits = detection_limits;
    const auto refuse = [](std::string text) {
        return std::optional<SettingsMessage>{
            SettingsMessage{INVALID_SETTING_TITLE, std::move(text)}};
    };
    if (!(fs > 0.0) || !std::isfinite(fs)) {
        return refuse("Sampling Frequency must be a positive number of Hz: " + format_double(fs));
    }
    const auto first_value = [&](std::string_view name) -> std::optional<double> {
        for (const auto& [section, entries] : config_) {
            for (const auto& [display, value] : entries) {
                if (display == name) return as_double(value);
            }
        }
        return std::nullopt;
    };
    const bool data_filter = first_value("Use Data Filter").value_or(0.0) != 0.0;
    const bool event_filter = first_value("Use Event Filter").value_or(0.0) != 0.0;
    // The recording's own low-pass is on when its cutoff is known (above 0).
    const bool recording_filter =
        first_value("Recording Filter Cutoff Frequency").value_or(0.0) != 0.0;
    for (const auto& [section, entries] : config_) {
        for (const auto& [display, value] : entries) {
            const SettingDefinition* setting = find_setting_by_name(display);
            if (setting == nullptr || setting->type == SettingType::Text) continue;
            const auto number = as_double(value);
            if (!number || !std::isfinite(*number)) {
                return refuse(display + " is not a finite number");
            }
            const double v = *number;
            if (setting->unit == "s" || setting->unit == "us") {
                const double samples = setting->unit == "us" ? (v * 1e-6) * fs : v * fs;
                const bool index = setting->file_key == "start" || setting->file_key == "finish";
                const double bound = index ? limits::MAX_INDEX_SAMPLES : limits::MAX_LENGTH_SAMPLES;
                if (!(std::fabs(samples) <= bound)) {
                    return refuse(display + " of " + format_double(v, false) + " " + setting->unit +
                                  " is " + format_double(samples, false) + " samples at " +
                                  format_double(fs, false) + " Hz; at most " +
                                  format_double(bound, false) + " samples are allowed");
                }
                // The library refuses a maximum event length under one sample (its code 1);
                // say which setting it is, at this rate, before the run.
                if (setting->file_key == "event_maxpoints" && !(samples >= 1.0)) {
                    return refuse(display + " of " + format_double(v, false) + " " + setting->unit +
                                  " is " + format_double(samples, false) + " samples at " +
                                  format_double(fs, false) + " Hz; at least 1 sample (" +
                                  format_double(1e6 / fs, false) + " us) is needed");
                }
                continue;
            }
            if (setting->file_key == "datatype" || setting->file_key == "event_direction") {
                if (v != 0.0 && v != 1.0) {
                    return refuse(display + " must be 0 or 1, not " + format_double(v, false));
                }
                continue;
            }
            const bool data =
                setting->file_key == "data_poles" || setting->file_key == "data_cutoff";
            const bool event =
                setting->file_key == "event_poles" || setting->file_key == "event_cutoff";
            const bool recording = setting->file_key == "recording_filter_hz" ||
                                   setting->file_key == "recording_filter_poles";
            if (setting->file_key == "recording_filter_hz" && !(v >= 0.0))
                return refuse(display +
                              " must be 0 (not known) or more: " + format_double(v, false));
            if ((data && data_filter) || (event && event_filter) ||
                (recording && recording_filter)) {
                const auto order = first_value(data    ? "Data Filter Order"
                                               : event ? "Event Filter Order"
                                                       : "Recording Filter Order")
                                       .value_or(4.0);
                if (auto problem = filter_row_problem(*setting, v, order, recording, fs))
                    return refuse(display + *problem);
                continue;
            }
            if (!(std::fabs(v) <= limits::MAX_INTEGER_MAGNITUDE) &&
                setting->type == SettingType::Integer) {
                return refuse(display + " is out of range: " + format_double(v, false));
            }
        }
    }
    return std::nullopt;
}

// Returns the questions to put to the user, empty when there is nothing to ask. Filters that are
// off in the settings raise no question, even if the viewer is filtered.
std::vector<std::string> DetectionSettings::filter_questions(std::string_view viewer_cutoff,
                                                             std::string_view viewer_order) const {
    const auto flag_on = [&](const char* section, const char* name) {
        const auto v = get(section, name);
        const auto d = v ? as_double(*v) : std::nullopt;
        return d && *d != 0.0;
    };
    const bool data_on = flag_on(SEGMENTATION_SECTION, "Use Data Filter");
    const bool event_on = flag_on(FITTING_SECTION, "Use Event Filter");
    std::vector<std::string> questions;
    const auto cutoff = parse_double(viewer_cutoff);
    const auto order = parse_double(viewer_order);
    // Either viewer field being blank or not a number means the viewer shows unfiltered data, so
    // there is nothing to compare and one question per active filter is enough.
    if (!cutoff || !order) {
        if (data_on)
            questions.emplace_back(
                "Data filter is on in settings but the viewer is not filtered. Continue?");
        if (event_on)
            questions.emplace_back(
                "Event filter is on in settings but the viewer is not filtered. Continue?");
        return questions;
    }
    const auto differs = [&](const char* section, const char* cutoff_name, const char* order_name) {
        const auto c = get(section, cutoff_name);
        const auto o = get(section, order_name);
        const auto cd = c ? as_double(*c) : std::nullopt;
        const auto od = o ? as_double(*o) : std::nullopt;
        const auto viewer_order_int = static_cast<std::int64_t>(*order);
        // A missing setting counts as a difference. Cutoffs must be equal exactly, while orders
        // are compared as whole numbers, so a stored 4 matches a viewer text of "4.0".
        return !cd || !od || *cd != *cutoff || static_cast<std::int64_t>(*od) != viewer_order_int;
    };
    if (event_on &&
        differs(FITTING_SECTION, "Event Filter Cutoff Frequency", "Event Filter Order")) {
        questions.emplace_back(
            "Event filter settings in analysis setup differ from the viewing window. Continue?");
    }
    if (data_on &&
        differs(SEGMENTATION_SECTION, "Data Filter Cutoff Frequency", "Data Filter Order")) {
        questions.emplace_back(
            "Data filter settings in analysis setup differ from the viewing window. Continue?");
    }
    return questions;
}

std::string_view DetectionSettings::platform_line_ending() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// Reverses the conversion in load_config: 100 us at 250000 Hz is written as 25 samples. Sections
// and entries go out in their loaded order, with file keys in place of display names.
std::string DetectionSettings::config_text(double sampling_rate_hz,
                                           std::string_view line_ending) const {
    std::string out;
    for (const auto& [section, entries] : config_) {
        out += "[" + section + "]";
        out += line_ending;
        for (const auto& [display, value] : entries) {
            const SettingDefinition* setting = find_setting_by_name(display);
            const std::string& key = setting != nullptr ? setting->file_key : display;
            std::string text;
            if (setting != nullptr && (setting->unit == "s" || setting->unit == "us")) {
                // A time that is not a number would be written as 0 here; write_config_files_in
                // has already refused such a value through check_ranges.
                const auto d = as_double(value).value_or(0.0);
                // Sample counts, not rounded: (value * 1e-6) * fs in that order for "us".
                const double samples =
                    setting->unit == "us" ? (d * 1e-6) * sampling_rate_hz : d * sampling_rate_hz;
                text = format_double(samples, true);
            } else {
                text = value_text(value);
            }
            out += key + "=" + text;
            out += line_ending;
        }
        out += line_ending;
    }
    return out;
}

// One normalised path per line in the order given, which is the time order of the recording and
// must not be sorted. Paths are not checked for line breaks here; write_config_files_in does that
// first.
std::string DetectionSettings::input_text(const std::vector<std::string>& files,
                                          std::string_view line_ending) {
    std::string out;
    for (const auto& f : files) {
        out += normalise_input_path(f);
        out += line_ending;
    }
    return out;
}

Status DetectionSettings::write_config_files(double sampling_rate_hz,
                                             const std::vector<std::string>& files) const {
    return write_config_files_in(runtime_dir_, sampling_rate_hz, files);
}

// All checks come before the folder is created, so refused settings leave the disk as it was. Only
// the text of a range message is passed on, not its title.
Status DetectionSettings::write_config_files_in(const std::filesystem::path& folder,
                                                double sampling_rate_hz,
                                                const std::vector<std::string>& files) const {
    if (const auto refused = check_ranges(sampling_rate_hz)) return Status::failure(refused->text);
    for (const auto& [section, entries] : config_) {
        for (const auto& [display, value] : entries) {
            // Numbers cannot break a line, so only text values are examined. An empty setting is
            // allowed, whereas an empty recording path is refused below.
            if (const auto* text = std::get_if<std::string>(&value); text && !text->empty()) {
                if (auto why = line_unsafe_reason(*text, display)) return Status::failure(*why);
            }
        }
    }
    for (const auto& f : files) {
        if (auto why = line_unsafe_reason(f, "The recording path")) return Status::failure(*why);
    }
    const auto dir = folder / "configs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Replaced whole, never truncated in place: a reader sees the old file or the new one.
    const auto write = [](const std::filesystem::path& p, const std::string& text) -> Status {
        return replace_file(p, [&](std::FILE* f) {
            return std::fwrite(text.data(), 1, text.size(), f) == text.size();
        });
    };
    // Each file is replaced on its own, not as a pair. If config.txt fails, input.txt is left
    // alone; if input.txt fails, the new config.txt is already in place.
    if (auto s = write(dir / "config.txt", config_text(sampling_rate_hz)); !s) return s;
    return write(dir / "input.txt", input_text(files));
}

}  // namespace tessaline
