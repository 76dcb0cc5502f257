#include "core/raw/DataMap.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "core/common/NumberFormat.h"
#include "core/numerics/ZeroPhaseFilter.h"

namespace tessaline {

namespace {

bool file_exists(const std::filesystem::path& path) {
    // The error_code overload reports a failed lookup through ec instead of throwing, so a path
    // that cannot be looked up counts as missing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

std::string invalid_selection_text(double start_s, double end_s) {
    return "Invalid data selection: " + format_double(start_s) + " to " + format_double(end_s) +
           "s";
}

std::string chimera_missing_text(std::string_view path) {
    return "File missing or renamed: " + std::string(path);
}

DataMap::DataMap(std::vector<std::filesystem::path> files, std::string type, RawMessageSink sink)
    : files_(std::move(files)), type_(std::move(type)), sink_(std::move(sink)) {}

Result<DataMap> DataMap::open(std::vector<std::filesystem::path> files, std::string_view type,
                              RawMessageSink sink, const std::filesystem::path& decoder_path) {
    // Chimera takes its rate and conversion from the MAT-files, so decoder_path is not read on
    // this branch.
    if (type == "chimera") {
        DataMap map(std::move(files), std::string(type), std::move(sink));
        if (Status status = map.map_chimera_data(); !status) {
            return Result<DataMap>::failure(status.message());
        }
        return map;
    }
    // The type is checked before the decoder settings are read, so an unknown type is reported as
    // such even when that file is unreadable.
    if (type != "binary" && type != "abf2") {
        return Result<DataMap>::failure("unknown recording type \"" + std::string(type) +
                                        "\" (expected \"chimera\", \"binary\" or \"abf2\")");
    }
    auto layout = read_last_used(decoder_path);
    if (!layout) return Result<DataMap>::failure(layout.error());
    return open_with_layout(std::move(files), type, *layout, std::move(sink));
}

Result<DataMap> DataMap::open_with_layout(std::vector<std::filesystem::path> files,
                                          std::string_view type, const DecoderSettings& layout,
                                          RawMessageSink sink) {
    // Callers can come here without passing through open, so the type is checked again; "chimera"
    // is refused because a layout does not describe it.
    if (type != "binary" && type != "abf2") {
        return Result<DataMap>::failure(
            "a binary layout describes \"binary\" or \"abf2\" files, not \"" + std::string(type) +
            "\"");
    }
    DataMap map(std::move(files), std::string(type), std::move(sink));
    if (Status status = map.map_binary_data(layout); !status) {
        return Result<DataMap>::failure(status.message());
    }
    return map;
}

void DataMap::message(RawMessageLevel level, std::string_view title, std::string text) const {
    // An empty sink drops the message, so callers need not test for one.
    if (sink_) sink_(RawMessage{level, std::string(title), std::move(text)});
}

Status DataMap::map_binary_data(const DecoderSettings& layout) {
    auto format = sample_format_of(layout);
    if (!format) return Status::failure("decoder settings: " + format.error());
    if (Status checked = check_layout(layout); !checked) {
        return Status::failure("decoder settings: " + checked.message());
    }
    // Masks are for unsigned binary data only; ABF2 data are never masked.
    scaling_ = binary_scaling_of(layout, type_);
    format_ = *format;

    // Only a warning: mapping goes on and the files are still joined into one time line.
    if (type_ == "abf2" && files_.size() > 1) {
        message(RawMessageLevel::Warning, raw_messages::DATA_WARNING_TITLE,
                std::string(raw_messages::CONCATENATION_TEXT));
    }
    // All paths are tested before the first is mapped, so a missing file leaves datamaps_ empty.
    // Success here means the load was handled, not that data are available; mapped_ stays false.
    // An empty file list passes this test and gives a map of zero samples, on which every window
    // is refused as invalid.
    if (!std::all_of(files_.begin(), files_.end(), file_exists)) {
        message(RawMessageLevel::Error, raw_messages::FILE_NOT_FOUND_TITLE,
                std::string(raw_messages::FILE_NOT_FOUND_TEXT));
        return Status::success();
    }
    for (const auto& path : files_) {
        auto file = RawFile::map_binary(path, layout);
        if (!file) return Status::failure(file.error());
        datamaps_.push_back(file.take());
    }
    samplerate_ = layout.samplerate;
    calculate_file_index();
    mapped_ = true;
    return Status::success();
}

Status DataMap::map_chimera_data() {
    for (const auto& path : files_) {
        if (!file_exists(path)) {
            message(RawMessageLevel::Error, raw_messages::CHIMERA_MISSING_TITLE,
                    chimera_missing_text(path.string()));
            // Files mapped before the missing one are released, so the map does not keep part of a
            // recording.
            datamaps_.clear();
            return Status::success();
        }
        auto file = RawFile::map_chimera(path);
        if (!file) return Status::failure(file.error());
        datamaps_.push_back(file.take());
    }
    // The MAT-files are read in a second pass, once every recording file is mapped, and in the
    // same order, so settings[i] belongs to files_[i].
    std::vector<ChimeraSettings> settings;
    for (const auto& path : files_) {
        const auto mat_path = chimera_mat_path(path);
        if (!file_exists(mat_path)) {
            message(RawMessageLevel::Error, raw_messages::CHIMERA_MISSING_TITLE,
                    chimera_missing_text(mat_path.string()));
            datamaps_.clear();
            return Status::success();
        }
        auto read = ChimeraSettings::read(mat_path);
        if (!read) return Status::failure(read.error());
        settings.push_back(read.take());
    }
    // Only an empty file list gets here with no settings; front() below needs at least one.
    if (settings.empty()) {
        datamaps_.clear();
        return Status::failure("a Chimera recording needs at least one \".log\" file");
    }
    // The whole time line runs at the first file's rate.
    auto rate = settings.front().samplerate();
    if (!rate) return Status::failure(rate.error());
    chimera_settings_ = std::move(settings);
    // One empty slot per file, filled by convert_piece at the first read. A MAT-file without the
    // conversion variables therefore does not stop the load; it fails when samples of that file
    // are wanted.
    chimera_scaling_.assign(chimera_settings_.size(), std::nullopt);
    calculate_file_index();
    // Viewing never writes beside the recording: a .settings file there may be a person's, and
    // the medium may be read-only. The detection run writes the one the library needs where the
    // run writes.
    samplerate_ = *rate;
    mapped_ = true;
    return Status::success();
}

// Running sum of file lengths: files of 100, 50 and 30 samples start at 0, 100 and 150, with a
// total of 180.
void DataMap::calculate_file_index() {
    file_start_index_.clear();
    total_samples_ = 0;
    for (const auto& file : datamaps_) {
        file_start_index_.push_back(total_samples_);
        total_samples_ += static_cast<std::int64_t>(file.sample_count());
    }
}

// Steps back one from the first start above the sample. With starts 0, 100 and 150, sample 100
// finds 150 and gives file 1. An index past the end gives the last file, and among equal starts,
// left by a file of no samples, the last one wins.
std::size_t DataMap::file_index_of(std::int64_t sample) const {
    auto after = std::upper_bound(file_start_index_.begin(), file_start_index_.end(), sample);
    if (after == file_start_index_.begin()) return 0;
    return static_cast<std::size_t>(after - file_start_index_.begin() - 1);
}

void DataMap::convert_piece(std::size_t file, std::int64_t first, std::int64_t count, double* out) {
    // A window ending exactly on a file boundary asks the next file for zero samples. Returning
    // here also keeps that file's conversion variables from being required.
    if (count <= 0) return;
    const RawFile& raw = datamaps_[file];
    std::optional<ChimeraScaling>* chimera = nullptr;
    if (type_ == "chimera") {
        chimera = &chimera_scaling_[file];
        if (!*chimera) {
            auto taken = chimera_settings_[file].scaling();
            if (!taken) throw RawDataError(taken.error());
            *chimera = *taken;
        }
    }
    // Read in chunks of about 1 MiB so the bytes are still in cache when they are converted
    // and the buffer stays small whatever the record size.
    constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;
    // With 2-byte records a chunk holds 524288 of them. The minimum of 1 matters for records wider
    // than a chunk: a count of 0 would leave the loop below without progress.
    const std::size_t chunk_records = std::max<std::size_t>(1, CHUNK_BYTES / raw.record_bytes());
    auto position = static_cast<std::size_t>(first);
    const std::size_t end = position + static_cast<std::size_t>(count);
    while (position < end) {
        const std::size_t n = std::min(chunk_records, end - position);
        // The same buffer is passed for each chunk, so a view is converted before the next read.
        auto view = raw.read_records(position, n, read_buffer_);
        if (!view) throw RawDataError(view.error());
        if (chimera != nullptr) {
            convert_chimera_samples(view->base, n, **chimera, out);
        } else {
            convert_binary_samples(*view, format_, scaling_, 0, n, out);
        }
        out += n;
        position += n;
    }
}

// A refusal by status and one by exception both end in the single message below, and neither
// reaches the caller of get_data as a failure.
void DataMap::filter_block(std::vector<double>& block, double cutoff_hz, int order) const {
    Status filtered = Status::success();
    try {
        filtered = bessel_lowpass_zero_phase(block, cutoff_hz, order, samplerate_);
    } catch (const std::invalid_argument&) {
        // Orders the design cannot make (below 1 or very high) are refused like unstable ones.
        filtered = Status::failure(std::string(raw_messages::UNSTABLE_TEXT));
    }
    if (!filtered) {
        message(RawMessageLevel::Error, raw_messages::INVALID_FILTER_TITLE, filtered.message());
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> DataMap::checked_range(double start_s,
                                                                            double end_s) const {
    if (!mapped_) {
        message(RawMessageLevel::Error, raw_messages::NO_DATA_TITLE,
                std::string(raw_messages::NO_DATA_TEXT));
        return std::nullopt;
    }
    // Indices are truncated toward zero; they stay doubles until checked so that huge or NaN
    // requests are refused instead of overflowing.
    const double total = static_cast<double>(total_samples_);
    const double first_d = std::trunc(start_s * samplerate_);
    const double last_d = std::min(std::trunc(end_s * samplerate_), total);
    const bool valid = std::isfinite(first_d) && !std::isnan(last_d) && first_d >= 0.0 &&
                       first_d <= total && last_d >= 0.0 && first_d < last_d;
    if (!valid) {
        message(RawMessageLevel::Error, raw_messages::INVALID_REQUEST_TITLE,
                invalid_selection_text(start_s, end_s));
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::int64_t>(first_d), static_cast<std::int64_t>(last_d));
}

void DataMap::convert_range(std::int64_t first, std::int64_t last, double* out) {
    const std::size_t first_file = file_index_of(first);
    const std::size_t last_file = file_index_of(last);
    std::int64_t position = first;
    for (std::size_t f = first_file; f <= last_file; ++f) {
        const std::int64_t file_start = file_start_index_[f];
        const std::int64_t file_end =
            file_start + static_cast<std::int64_t>(datamaps_[f].sample_count());
        const std::int64_t piece_end = std::min(file_end, last);
        convert_piece(f, position - file_start, piece_end - position, out + (position - first));
        position = std::max(position, piece_end);
    }
}

std::vector<double> DataMap::allocate_window(std::int64_t count) {
    std::vector<double> block;
    try {
        block.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        throw RawDataError("a window of " + std::to_string(count) +
                           " samples does not fit in memory; choose a shorter window");
    }
    return block;
}

std::optional<std::vector<double>> DataMap::get_data(double start_s, double end_s,
                                                     std::optional<double> cutoff_hz,
                                                     std::optional<int> order) {
    const auto range = checked_range(start_s, end_s);
    if (!range) return std::nullopt;
    const auto [first, last] = *range;

    if (cache_ && first >= cache_->first && last <= cache_->last &&
        cutoff_hz == cache_->cutoff_hz && order == cache_->order) {
        const auto begin = cache_->samples.begin() + (first - cache_->first);
        return std::vector<double>(begin, begin + (last - first));
    }

    std::vector<double> block = allocate_window(last - first);
    convert_range(first, last, block.data());
    if (cutoff_hz && order) filter_block(block, *cutoff_hz, *order);
    // Also cached when the filter was refused, so the same request repeats silently.
    cache_ = CachedBlock{block, first, last, cutoff_hz, order};
    return block;
}

bool DataMap::stream_data(double start_s, double end_s, std::optional<double> cutoff_hz,
                          std::optional<int> order, std::size_t piece,
                          const std::function<void(const double*, std::size_t)>& sink) {
    const auto range = checked_range(start_s, end_s);
    if (!range) return false;
    const auto [first, last] = *range;
    piece = std::max<std::size_t>(piece, 1);
    if (cutoff_hz && order) {
        // The zero-phase filter runs backward from the window's end: it needs all of it.
        std::vector<double> block = allocate_window(last - first);
        convert_range(first, last, block.data());
        filter_block(block, *cutoff_hz, *order);
        for (std::size_t i = 0; i < block.size(); i += piece)
            sink(block.data() + i, std::min(piece, block.size() - i));
        return true;
    }
    std::vector<double> buffer(static_cast<std::size_t>(
        std::min<std::int64_t>(last - first, static_cast<std::int64_t>(piece))));
    for (std::int64_t p = first; p < last;) {
        const std::int64_t end = std::min(last, p + static_cast<std::int64_t>(buffer.size()));
        convert_range(p, end, buffer.data());
        sink(buffer.data(), static_cast<std::size_t>(end - p));
        p = end;
    }
    return true;
}

}  // namespace tessaline
