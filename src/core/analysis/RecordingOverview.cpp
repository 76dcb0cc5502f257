#include "core/analysis/RecordingOverview.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "core/common/StringUtils.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
#include "core/raw/DataMap.h"
#include "core/raw/RawMessages.h"

namespace fs = std::filesystem;

namespace tessaline {

namespace {

// Samples per read: 4 M doubles (32 MB) keeps memory flat on recordings of any length.
constexpr std::int64_t BLOCK_SAMPLES = std::int64_t{1} << 22;
// The error text in read_recording_overview spells this limit out, so change both together.
constexpr std::size_t MAX_COLUMNS = 100000;

Result<DataMap> open_map(const RecordingRequest& request, const std::string& type,
                         std::vector<std::string>& messages) {
    auto sink = [&messages](const RawMessage& m) {
        if (m.level == RawMessageLevel::Error) messages.push_back(m.title + ": " + m.text);
    };
    if (type == "abf2") {
        auto layout = abf2_current_layout(request.files.front());
        if (!layout) return Result<DataMap>::failure(layout.error());
        return DataMap::open_with_layout(request.files, type, *layout, sink);
    }
    if (request.decoder_path.empty()) return DataMap::open(request.files, type, sink);
    return DataMap::open(request.files, type, sink, request.decoder_path);
}

}  // namespace

std::string recording_type_for(const fs::path& first_file) {
    const std::string suffix = ascii_lower(first_file.extension().string());
    if (suffix == ".log") return "chimera";
    if (suffix == ".abf") return "abf2";
    return "binary";
}

Result<RecordingOverview> read_recording_overview(const RecordingRequest& request,
                                                  std::size_t columns, double detail_start_s,
                                                  double detail_length_s) {
    using R = Result<RecordingOverview>;
    if (request.files.empty()) return R::failure("no recording file given");
    if (columns < 1 || columns > MAX_COLUMNS)
        return R::failure("the overview needs 1 to 100000 columns");
    std::error_code ec;
    for (const auto& file : request.files) {
        // With an error code this call does not throw, so a path that cannot be examined is also
        // reported as not found.
        if (!fs::is_regular_file(file, ec)) return R::failure("File not found: " + file.string());
    }
    const std::string type =
        request.type.empty() ? recording_type_for(request.files.front()) : request.type;
    if (type != "binary" && type != "chimera" && type != "abf2")
        return R::failure("unknown recording type \"" + type + "\" (binary, chimera or abf2)");

    std::vector<std::string> messages;
    auto map = open_map(request, type, messages);
    if (!map) return R::failure(map.error());
    // The negated comparison also rejects a NaN rate. The divisions by the rate and by the sample
    // count below rely on this check.
    if (map->empty() || map->total_samples() <= 0 || !(map->samplerate() > 0.0)) {
        return R::failure(messages.empty() ? std::string("the recording holds no samples")
                                           : messages.front());
    }

    const double fs_hz = map->samplerate();
    const std::int64_t total = map->total_samples();
    RecordingOverview overview;
    overview.type = type;
    for (const auto& file : request.files) overview.files.push_back(file.string());
    TraceEnvelope& envelope = overview.envelope;
    envelope.sampling_rate_hz = fs_hz;
    envelope.duration_s = static_cast<double>(total) / fs_hz;
    // There are never more columns than samples: 1000 columns asked of 400 samples become 400.
    const std::size_t n_columns =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(columns), total));
    // The bounds start inverted, so the first finite sample of a column sets both, and a column
    // that got none is still recognisable at the end by min > max.
    envelope.min_pA.assign(n_columns, std::numeric_limits<double>::infinity());
    envelope.max_pA.assign(n_columns, -std::numeric_limits<double>::infinity());

    const double column_scale = static_cast<double>(n_columns) / static_cast<double>(total);
    std::int64_t detail_first = 0, detail_last = 0;
    if (detail_length_s > 0.0 && std::isfinite(detail_start_s)) {
        // Clamping happens in double, before the conversion to an integer, so huge requests cannot
        // overflow. At 1000 Hz a start of 0.5 s and a length of 0.25 s give samples 500 up to but
        // not including 750.
        const double first =
            std::clamp(std::floor(detail_start_s * fs_hz), 0.0, static_cast<double>(total));
        const double last =
            std::min(first + std::ceil(detail_length_s * fs_hz), static_cast<double>(total));
        detail_first = static_cast<std::int64_t>(first);
        detail_last = static_cast<std::int64_t>(last);
        overview.detail.start_s = static_cast<double>(detail_first) / fs_hz;
    }

    try {
        for (std::int64_t first = 0; first < total;) {
            // The map turns times back into indices by truncation; ask for the block through
            // the same arithmetic and take the index it will use.
            const double start_s = static_cast<double>(first) / fs_hz;
            const std::int64_t asked_last = std::min(first + BLOCK_SAMPLES, total);
            // The last block asks for one second beyond the end, so rounding and truncation cannot
            // cut off the final sample.
            const double end_s = asked_last == total ? static_cast<double>(total) / fs_hz + 1.0
                                                     : static_cast<double>(asked_last) / fs_hz;
            const auto block_first = static_cast<std::int64_t>(std::trunc(start_s * fs_hz));
            auto block = map->get_data(start_s, end_s);
            if (!block || block->empty()) {
                return R::failure(messages.empty() ? std::string("the recording could not be read")
                                                   : messages.back());
            }
            for (std::size_t k = 0; k < block->size(); ++k) {
                const std::int64_t g = block_first + static_cast<std::int64_t>(k);
                const double x = (*block)[k];
                // Non-finite samples stay out of the detail window too, so its times can have
                // gaps.
                if (!std::isfinite(x)) continue;
                // With 1000 samples in 10 columns the scale is 0.01, and sample 250 falls into
                // column 2. The min below keeps a product rounded up to n_columns inside the
                // arrays.
                const auto column = static_cast<std::size_t>(static_cast<double>(g) * column_scale);
                const std::size_t c = std::min(column, n_columns - 1);
                envelope.min_pA[c] = std::min(envelope.min_pA[c], x);
                envelope.max_pA[c] = std::max(envelope.max_pA[c], x);
                if (g >= detail_first && g < detail_last) {
                    overview.detail.time_s.push_back(static_cast<double>(g) / fs_hz);
                    overview.detail.current_pA.push_back(x);
                }
            }
            // Continues after the samples actually delivered, so a short block loses nothing; the
            // max with first + 1 guarantees that the loop advances.
            const std::int64_t next = block_first + static_cast<std::int64_t>(block->size());
            first = std::max(next, first + 1);
        }
    } catch (const std::exception& e) {
        return R::failure(e.what());
    }

    envelope.time_s.resize(n_columns);
    for (std::size_t c = 0; c < n_columns; ++c) {
        // The half step puts the time in the middle of the column: 10 s in 5 columns gives 1, 3,
        // 5, 7 and 9 s.
        envelope.time_s[c] =
            (static_cast<double>(c) + 0.5) * envelope.duration_s / static_cast<double>(n_columns);
        // A column whose samples were all non-finite has nothing to draw.
        if (envelope.min_pA[c] > envelope.max_pA[c]) {
            envelope.min_pA[c] = std::numeric_limits<double>::quiet_NaN();
            envelope.max_pA[c] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return overview;
}

}  // namespace tessaline
