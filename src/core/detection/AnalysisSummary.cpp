#include "core/detection/AnalysisSummary.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/common/SummaryEntries.h"

namespace tessaline {

namespace {

template <class T>
bool parse(std::string_view text, T& out) {
    // from_chars stops at the first character it cannot use, so the end pointer is compared too:
    // "12" passes, "12x" and an empty value fail.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

Result<AnalysisSummary> read_analysis_summary(const std::filesystem::path& folder) {
    const auto path = folder / "summary.txt";
    auto entries = read_summary_entries(path);
    if (!entries) return Result<AnalysisSummary>::failure("cannot open " + path.string());
    AnalysisSummary s;
    for (const SummaryEntry& entry : *entries) {
        const std::string_view key = entry.key;
        const std::string_view value = entry.value;
        bool ok = true;
        if (key == "events_total")
            ok = parse(value, s.events_total);
        else if (key == "baseline_blocks")
            ok = parse(value, s.baseline_blocks);
        else if (key == "baseline_dead_blocks")
            ok = parse(value, s.dead_blocks);
        else if (key == "seconds_processed")
            ok = parse(value, s.seconds_processed);
        else if (key == "baseline_dead_seconds")
            ok = parse(value, s.dead_seconds);
        else if (key.size() == 13 && key.substr(0, 12) == "events_type_" && key[12] >= '0' &&
                 key[12] <= '7') {
            ok = parse(value, s.events_by_type[static_cast<std::size_t>(key[12] - '0')]);
        }
        if (!ok) {
            return Result<AnalysisSummary>::failure(path.string() + ": unreadable line " +
                                                    entry.key + "=" + entry.value);
        }
    }
    return s;
}

std::string describe_analysis(const AnalysisSummary& s) {
    // Indexed by event type, so the order and number of names must match events_by_type.
    static constexpr const char* names[] = {
        "accepted (levels)",     "accepted (step fit)", "too short",       "too long",
        "baseline out of range", "no inner level",      "step fit failed", "incomplete"};
    std::string out = "Events: " + std::to_string(s.events_total);
    for (std::size_t t = 0; t < s.events_by_type.size(); ++t) {
        if (s.events_by_type[t] == 0) continue;
        out += "; type " + std::to_string(t) + " " + names[t] + ": " +
               std::to_string(s.events_by_type[t]);
    }
    out += "\nBaseline blocks: " + std::to_string(s.baseline_blocks) +
           ", dead: " + std::to_string(s.dead_blocks) + "\n";
    // With no time processed the share is 0 instead of a division by zero. 30 dead seconds of 600
    // give 0.05, above the limit of 0.02, and are reported as 5%; a share of exactly 0.02 gives no
    // warning.
    const double share = s.seconds_processed > 0.0 ? s.dead_seconds / s.seconds_processed : 0.0;
    if (share > DEAD_SHARE_WARNING) {
        out +=
            "Warning: " + std::to_string(std::llround(100.0 * share)) +
            "% of the recording lay in dead baseline blocks, where no events were searched for "
            "(baseline outside the baseline range or not fittable); detection_log.txt lists them\n";
    }
    return out;
}

}  // namespace tessaline
