#include "cusum/LibraryConfig.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "core/detection/DetectionLimits.h"
#include "core/numerics/FilterSettling.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view trim_text(std::string_view text) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only and ignores the locale; bytes of other characters pass through
// unchanged.
std::string lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// Whole-text double; "True"/"False" as 1/0 because on/off keys may be written that way.
std::optional<double> parse_number(std::string_view text) {
    const std::string low = lower_text(text);
    if (low == "true") return 1.0;
    if (low == "false") return 0.0;
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "10 kHz" and "1,5" are refused, as is an empty value.
    // from_chars also reads "inf" and "nan", which is why the finite test is needed.
    if (res.ec != std::errc{} || res.ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string shown(double value) {
    // 17 significant digits identify a double exactly, and the longest such text, 24 characters,
    // fits the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Typed access to the merged entries. Lookup is exact, so callers pass lower-case keys, the form
// in which parse_library_config stores them.
class KeyReader {
  public:
    explicit KeyReader(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}

    bool has(const std::string& key) const { return entries_.count(key) != 0; }

    // An empty fallback makes the key mandatory. The fallback covers only an absent key: one that
    // is present but empty or malformed throws even where a fallback exists.
    double number(const std::string& key, std::optional<double> fallback) const {
        const auto it = entries_.find(key);
        if (it == entries_.end()) {
            if (!fallback) throw RunError(RESULT_INTERNAL, "config.txt: missing key " + key);
            return *fallback;
        }
        const auto value = parse_number(it->second);
        if (!value) {
            throw RunError(RESULT_INTERNAL,
                           "config.txt: " + key + " is not a number: '" + it->second + "'");
        }
        return *value;
    }
    // Bounded before rounding: a huge value must never reach an integer conversion.
    int integer(const std::string& key, std::optional<double> fallback) const {
        const double value = number(key, fallback);
        // Written as a negated comparison so that NaN would fail it too.
        if (!(std::fabs(value) <= detection_limits::MAX_INTEGER_MAGNITUDE)) {
            throw RunError(RESULT_INTERNAL,
                           "config.txt: " + key + " is out of range: " + shown(value));
        }
        // Halves round away from zero: 2.5 poles become 3, and a direction of 0.4 becomes 0.
        return static_cast<int>(std::lround(value));
    }
    // A sample count or index: finite and at most bound in magnitude.
    double samples(const std::string& key, std::optional<double> fallback, double bound) const {
        // The fallback passes the same bound check as a value from the file. Fractions are kept,
        // and negative values down to -bound are accepted.
        const double value = number(key, fallback);
        if (!(std::fabs(value) <= bound)) {
            throw RunError(RESULT_INTERNAL, "config.txt: " + key + " of " + shown(value) +
                                                " samples is out of range (at most " +
                                                shown(bound) + ")");
        }
        return value;
    }
    bool flag(const std::string& key, bool fallback) const {
        // The cut at 0.5 gives "True" and 1 as on, "False", 0 and negative numbers as off.
        return number(key, fallback ? 1.0 : 0.0) >= 0.5;
    }
    const std::map<std::string, std::string>& entries() const { return entries_; }

  private:
    std::map<std::string, std::string> entries_;
};

void require(bool ok, const std::string& message) {
    if (!ok) throw RunError(RESULT_INTERNAL, "config.txt: " + message);
}

// A filter that is on must have an order the cascade realises and a cutoff whose settling
// margin stays bounded; a cutoff at or above fs/2 switches the filter off later, with a warning.
void check_filter(bool on, const std::string& which, double cutoff, int poles, double fs) {
    // The settings of a filter that is off are not range-checked, so leftovers in the file do not
    // stop a run.
    if (!on) return;
    require(
        poles >= detection_limits::MIN_FILTER_ORDER && poles <= detection_limits::MAX_FILTER_ORDER,
        which + "_poles must be 1 to 10 (the order of the Bessel filter), not " +
            std::to_string(poles));
    require(cutoff > 0.0, which + "_cutoff must be above 0 Hz");
    // Cutoff as a fraction of half the sampling rate: 10000 Hz at 100000 Hz gives 0.2. The caller
    // must have checked that fs is positive.
    const double wn = 2.0 * cutoff / fs;
    // Such a filter will not run, so its settling length is of no interest.
    if (wn >= 1.0) return;
    const double settle = bessel_settling_samples(poles, wn);
    if (!(settle <= detection_limits::MAX_FILTER_SETTLING_SAMPLES)) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "_cutoff of %g Hz is far too low for %g Hz sampling: the filter would need %.3g "
            "samples to settle (at most %.0f)",
            cutoff, fs, settle, detection_limits::MAX_FILTER_SETTLING_SAMPLES);
        require(false, which + text);
    }
}

}  // namespace

// Follows the same rules as parse_library_config for comments, letter case and repeated keys, so
// both find the same folder. Without the key the result is empty, and nothing is thrown for
// malformed lines.
std::string find_output_folder(std::string_view text) {
    std::string folder;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = trim_text(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const auto eq = line.find('=');
        // The test for '=' comes first: a line that contains one is not empty, so front() is valid
        // after it.
        if (eq == std::string_view::npos || line.front() == ';' || line.front() == '#') continue;
        if (lower_text(trim_text(line.substr(0, eq))) == "output_folder") {
            folder = std::string(trim_text(line.substr(eq + 1)));
        }
    }
    return folder;
}

namespace {

// key=value lines; comments and section headers are skipped.
std::map<std::string, std::string> config_entries(std::string_view text) {
    std::map<std::string, std::string> entries;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = trim_text(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') {
            continue;
        }
        // Split at the first '=' only: paths contain ':'.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        entries[lower_text(trim_text(line.substr(0, eq)))] =
            std::string(trim_text(line.substr(eq + 1)));
    }
    return entries;
}

// The output folder, the sampling rate and the stretch of the recording to read.
void read_recording_keys(const KeyReader& keys, LibraryConfig& c) {
    const double length = detection_limits::MAX_LENGTH_SAMPLES;
    const double index = detection_limits::MAX_INDEX_SAMPLES;
    const auto out = keys.entries().find("output_folder");
    require(out != keys.entries().end() && !out->second.empty(), "missing key output_folder");
    c.output_folder = out->second;
    c.datatype = keys.integer("datatype", std::nullopt);
    c.fs = keys.number("samplingfreq", std::nullopt);
    require(c.fs > 0.0, "samplingfreq must be positive");
    c.readlength = keys.samples("readlength", c.fs, length);
    // The panel rounds Chunk Size to whole seconds, so fast recordings can arrive with 0.
    if (c.readlength <= 0.0) c.readlength = c.fs;
    c.read_whole_file = keys.flag("read_whole_file", true);
    c.start = keys.samples("start", 0.0, index);
    c.finish = keys.samples("finish", 0.0, index);
}

// The data and event filters.
void read_filter_keys(const KeyReader& keys, LibraryConfig& c) {
    c.use_data_filter = keys.flag("use_data_filter", false);
    c.data_cutoff =
        keys.number("data_cutoff", c.use_data_filter ? std::nullopt : std::optional(0.0));
    c.data_poles = keys.integer("data_poles", 4.0);
    c.use_event_filter = keys.flag("use_event_filter", false);
    c.event_cutoff =
        keys.number("event_cutoff", c.use_event_filter ? std::nullopt : std::optional(0.0));
    c.event_poles = keys.integer("event_poles", 4.0);
    check_filter(c.use_data_filter, "data", c.data_cutoff, c.data_poles, c.fs);
    check_filter(c.use_event_filter, "event", c.event_cutoff, c.event_poles, c.fs);
}

// The event direction and the baseline: fitted within limits, or given.
void read_baseline_keys(const KeyReader& keys, LibraryConfig& c) {
    c.event_direction = keys.integer("event_direction", 0.0);
    require(c.event_direction == 0 || c.event_direction == 1, "event_direction must be 0 or 1");
    c.manual_baseline_override = keys.flag("manual_baseline_override", false);
    if (c.manual_baseline_override) {
        c.manual_baseline = keys.number("manual_baseline", std::nullopt);
        c.manual_baseline_std = keys.number("manual_baseline_std", std::nullopt);
        require(c.manual_baseline_std > 0.0, "manual_baseline_std must be positive");
        c.baseline_min = keys.number("baseline_min", -1e300);
        c.baseline_max = keys.number("baseline_max", 1e300);
    } else {
        c.baseline_min = keys.number("baseline_min", std::nullopt);
        c.baseline_max = keys.number("baseline_max", std::nullopt);
        require(c.baseline_max > c.baseline_min, "baseline_max must exceed baseline_min");
    }
}

// Thresholds, level fit, event lengths and the recording's own low-pass.
void read_detection_keys(const KeyReader& keys, LibraryConfig& c) {
    const double length = detection_limits::MAX_LENGTH_SAMPLES;
    c.threshold = keys.number("threshold", std::nullopt);
    require(c.threshold > 0.0, "threshold must be positive");
    c.hysteresis = keys.number("hysteresis", c.threshold + 1.0);
    if (c.hysteresis < 0.0) c.hysteresis = 0.0;
    c.cusum_delta = keys.number("cusum_delta", std::nullopt);
    c.cusum_elasticity = keys.number("cusum_elasticity", std::nullopt);
    c.cusum_minstep = keys.number("cusum_minstep", std::nullopt);
    require(c.cusum_delta > 0.0, "cusum_delta must be positive");
    require(c.cusum_elasticity > 0.0, "cusum_elasticity must be positive");
    c.subevent_minpoints = keys.samples("subevent_minpoints", 1.0, length);
    c.intra_threshold = keys.number("intra_threshold", 0.0);
    c.intra_hysteresis = keys.number("intra_hysteresis", 0.0);
    c.padding_wait = keys.samples("padding_wait", std::nullopt, length);
    c.stepfit_samples = keys.samples("stepfit_samples", 0.0, length);
    c.attempt_recovery = keys.flag("attempt_recovery", false);
    c.event_minpoints = keys.samples("event_minpoints", std::nullopt, length);
    c.event_maxpoints = keys.samples("event_maxpoints", std::nullopt, length);
    require(c.event_maxpoints > 0.0, "event_maxpoints must be positive");
    c.recording_filter_hz = keys.number("recording_filter_hz", 0.0);
    c.recording_filter_poles = keys.integer("recording_filter_poles", 4.0);
    require(c.recording_filter_hz >= 0.0, "recording_filter_hz must be 0 (not known) or more");
    check_filter(c.recording_filter_hz > 0.0, "recording_filter", c.recording_filter_hz,
                 c.recording_filter_poles, c.fs);
}

// How traces are stored and how many threads run.
void read_run_keys(const KeyReader& keys, LibraryConfig& c) {
    const int store = keys.integer("trace_store", 0.0);
    require(store == 0 || store == 1, "trace_store must be 0 (a file per event) or 1 (packed)");
    c.packed_traces = store == 1;
    c.threads = keys.integer("threads", 0.0);
    require(c.threads >= 0 && c.threads <= detection_limits::MAX_THREADS,
            "threads must be 0 (one per core) to " + std::to_string(detection_limits::MAX_THREADS));
}

// Keys in the file that no setting reads, for the run log.
std::vector<std::string> unknown_keys(const KeyReader& keys) {
    std::vector<std::string> unknown;
    static const char* const known[] = {"output_folder",
                                        "datatype",
                                        "samplingfreq",
                                        "readlength",
                                        "read_whole_file",
                                        "start",
                                        "finish",
                                        "use_data_filter",
                                        "data_cutoff",
                                        "data_poles",
                                        "use_event_filter",
                                        "event_cutoff",
                                        "event_poles",
                                        "event_direction",
                                        "baseline_min",
                                        "baseline_max",
                                        "manual_baseline_override",
                                        "manual_baseline",
                                        "manual_baseline_std",
                                        "threshold",
                                        "hysteresis",
                                        "cusum_delta",
                                        "cusum_elasticity",
                                        "cusum_minstep",
                                        "subevent_minpoints",
                                        "intra_threshold",
                                        "intra_hysteresis",
                                        "padding_wait",
                                        "stepfit_samples",
                                        "attempt_recovery",
                                        "event_minpoints",
                                        "event_maxpoints",
                                        "recording_filter_hz",
                                        "recording_filter_poles",
                                        "threads",
                                        "trace_store"};
    for (const auto& [key, value] : keys.entries()) {
        bool found = false;
        for (const char* k : known) found = found || key == k;
        if (!found) unknown.push_back(key);
    }
    return unknown;
}

}  // namespace

LibraryConfig parse_library_config(std::string_view text) {
    // Sections are ignored: the default files decide where keys sit, so all merge into one map.
    const KeyReader keys(config_entries(text));
    LibraryConfig c;
    read_recording_keys(keys, c);
    read_filter_keys(keys, c);
    read_baseline_keys(keys, c);
    read_detection_keys(keys, c);
    read_run_keys(keys, c);
    c.unknown_keys = unknown_keys(keys);
    return c;
}

}  // namespace tessaline::cusum
