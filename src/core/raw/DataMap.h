#pragma once
// One raw recording, possibly spread over several files, as a single time line of samples in
// picoamperes. Files are mapped read-only for the life of the object; a window read converts
// only its own samples, and the last converted (and filtered) block is kept for re-reads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/Result.h"
#include "core/common/RuntimePaths.h"
#include "core/raw/ChimeraSettings.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/RawFile.h"
#include "core/raw/RawMessages.h"
#include "core/raw/SampleFormat.h"

namespace tessaline {

class DataMap {
  public:
    // Maps files (time order, the first starts the time line) of type "chimera", "binary" or
    // "abf2"; binary and ABF2 layouts come from "Last Used" of decoder_path. Missing files are
    // reported through sink and leave the map empty (every read then reports "No Data").
    // Failures that stop the load come back as errors: unknown type, unreadable decoder
    // settings, odd ".log" lengths, records that are not whole, unreadable MAT-files, a MAT-file
    // without "ADCSAMPLERATE". Nothing is ever written beside the recording.
    static Result<DataMap> open(std::vector<std::filesystem::path> files, std::string_view type,
                                RawMessageSink sink,
                                const std::filesystem::path& decoder_path =
                                    runtime_paths().settings_file_to_read(DEFAULT_DECODER_PATH));
    // Binary or ABF2 files with a layout given directly (no decoder settings file is read).
    static Result<DataMap> open_with_layout(std::vector<std::filesystem::path> files,
                                            std::string_view type, const DecoderSettings& layout,
                                            RawMessageSink sink);

    // Samples of [start_s, end_s) in pA, low-pass filtered when both cutoff and order are given;
    // absent after a message ("No Data", "Invalid Data Request"). Filter problems never fail a
    // read: the block comes back unfiltered after the "Invalid Bessel Filter" message.
    // Throws RawDataError when a Chimera file's MAT-file lacks a conversion variable, when
    // the window's samples do not fit in memory, or when a file shrank since it was mapped.
    std::optional<std::vector<double>> get_data(double start_s, double end_s,
                                                std::optional<double> cutoff_hz = std::nullopt,
                                                std::optional<int> order = std::nullopt);

    // The samples get_data would give, handed to sink in consecutive pieces of at most piece
    // samples, without holding the window: an unfiltered one is converted piece by piece; a
    // filtered one is filtered whole (the zero-phase filter runs backward from its end), once.
    // Nothing is cached. false after the same messages as get_data's absent result; throws as
    // get_data does.
    bool stream_data(double start_s, double end_s, std::optional<double> cutoff_hz,
                     std::optional<int> order, std::size_t piece,
                     const std::function<void(const double*, std::size_t)>& sink);

    const std::string& type() const { return type_; }
    const std::vector<std::filesystem::path>& files() const { return files_; }
    bool empty() const { return !mapped_; }
    double samplerate() const { return samplerate_; }  // Hz; 0 while nothing is mapped
    std::int64_t total_samples() const { return total_samples_; }
    const std::vector<std::int64_t>& file_start_index() const { return file_start_index_; }
    // The file of a global sample index: the last file whose start index is not above it.
    std::size_t file_index_of(std::int64_t sample) const;
    // Per Chimera file, the MAT-file contents (empty for other types).
    const std::vector<ChimeraSettings>& chimera_settings() const { return chimera_settings_; }

    // The cached block's global range [first, last) and filter, for diagnostics and tests.
    struct CachedBlock {
        std::vector<double> samples;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::optional<double> cutoff_hz;
        std::optional<int> order;
    };
    const std::optional<CachedBlock>& cache() const { return cache_; }

  private:
    DataMap(std::vector<std::filesystem::path> files, std::string type, RawMessageSink sink);
    Status map_binary_data(const DecoderSettings& layout);
    Status map_chimera_data();
    void calculate_file_index();
    void message(RawMessageLevel level, std::string_view title, std::string text) const;
    std::optional<std::pair<std::int64_t, std::int64_t>> checked_range(double start_s,
                                                                       double end_s) const;
    static std::vector<double> allocate_window(std::int64_t count);
    void convert_range(std::int64_t first, std::int64_t last, double* out);
    void convert_piece(std::size_t file, std::int64_t first, std::int64_t count, double* out);
    void filter_block(std::vector<double>& block, double cutoff_hz, int order) const;

    std::vector<std::filesystem::path> files_;
    std::string type_;
    RawMessageSink sink_;
    bool mapped_ = false;
    std::vector<RawFile> datamaps_;
    std::vector<std::int64_t> file_start_index_;
    std::int64_t total_samples_ = 0;
    double samplerate_ = 0.0;
    // Binary and ABF2.
    SampleFormat format_;
    BinaryScaling scaling_;
    // Chimera: per file, its MAT-file and the conversion taken from it at the first read.
    std::vector<ChimeraSettings> chimera_settings_;
    std::vector<std::optional<ChimeraScaling>> chimera_scaling_;
    std::optional<CachedBlock> cache_;
    std::vector<std::byte> read_buffer_;  // raw bytes of one chunk of a window read
};

}  // namespace tessaline
