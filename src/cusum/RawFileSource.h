#pragma once
// Binary, ABF2 and Chimera recordings read as one timeline: fixed-stride records after a
// header, one field carrying the current, converted as x = (raw & mask) * scale + offset.
// Chimera files are headerless uint16 with per-file scale and offset from their .settings.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/raw/SampleFormat.h"
#include "cusum/SampleSource.h"

namespace tessaline::cusum {

// How one file is laid out and converted. Decoding goes through the core's sample format code,
// the same as the app's data map, so both read every layout to the same values.
struct BinaryLayout {
    std::int64_t header_bytes = 0;
    std::int64_t n_arrays = 1;
    std::int64_t array_index = 0;
    SampleFormat format{ByteOrder::Little, ValueKind::Float, 8};
    BinaryScaling scaling;
    // Records to read after the header; 0: to the end of the file (an ABF2 data section is
    // followed by other sections, never samples).
    std::int64_t n_records = 0;
};

// Reads section "Last Used" of a decoder settings file with the core's reader and checks.
// Throws RunError(3) when the file cannot be opened, RunError(4) when the layout is missing or
// inconsistent.
BinaryLayout read_decoder_layout(const std::filesystem::path& ini_path);

// Scale and offset of a Chimera .log from its .settings text file. Throws RunError(3) when the
// file cannot be opened and RunError(4) when a variable is missing.
BinaryLayout read_chimera_layout(const std::filesystem::path& log_path);

class RawFileSource : public SampleSource {
  public:
    // One layout per file (Chimera files differ in scale and offset). Throws RunError(3) for a
    // file that cannot be opened and RunError(4) for one shorter than its header or than the
    // records its layout bounds it to.
    RawFileSource(const std::vector<std::filesystem::path>& files,
                  const std::vector<BinaryLayout>& layouts);
    ~RawFileSource() override;
    RawFileSource(const RawFileSource&) = delete;
    RawFileSource& operator=(const RawFileSource&) = delete;

    std::int64_t size() const override { return total_; }
    // pread and a raw-byte buffer per reader: reads may run side by side.
    bool concurrent_reads() const override { return true; }
    void read(std::int64_t g, std::int64_t n, double* out) override;
    void read_float(std::int64_t g, std::int64_t n, float* out) override;
    void read_float_counted(std::int64_t g, std::int64_t n, float* out, CodeCounts& codes) override;
    std::int64_t bytes_per_sample() const;
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    struct File {
        int fd = -1;
        std::int64_t first = 0;  // global index of its first sample
        std::int64_t count = 0;
        BinaryLayout layout;
    };
    using Bytes = std::vector<unsigned char>;
    // Raw records [local, local + n) of f into bytes; returns the current field's view.
    static FieldView read_records(const File& f, std::int64_t local, std::int64_t n, Bytes& bytes);
    // A raw-byte buffer of the pool (kept between reads: fresh ones would fault their pages).
    std::unique_ptr<Bytes> take_buffer();
    void give_back(std::unique_ptr<Bytes> buffer);
    // codes: counted into as well (packed 16-bit fields), or null.
    template <class Out>
    void read_samples(std::int64_t g, std::int64_t n, Out* out, CodeCounts* codes);

    std::vector<File> files_;
    std::int64_t total_ = 0;
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<Bytes>> pool_;
    std::vector<std::string> notes_;
};

}  // namespace tessaline::cusum
