#pragma once
// The raw recording as one timeline of currents in pA. Readers convert only what is asked for.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::cusum {

// The 16-bit codes behind samples, counted as they are read, so a histogram of the converted
// values costs a step per code instead of one per sample. Good only while every sample counted
// came through the one conversion kept here.
struct CodeCounts {
    static constexpr std::size_t CODES = 65536;
    static constexpr std::size_t LANES = 2;  // sample i counts in lane i % 2
    std::vector<std::uint32_t> counts;       // LANES x CODES, by the code's 16 bits
    std::int64_t samples = 0;                // counted since the last clear()
    bool valid = true;
    bool is_signed = false;
    std::uint16_t mask = 0xFFFF;
    double scale = 1.0, offset = 0.0;

    // Empty and valid again; the counters are zeroed only when something was counted.
    void clear();
    // The float a code reads as: the same arithmetic as the conversion that counted it.
    float value(std::uint16_t code) const;
};

class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual std::int64_t size() const = 0;
    // True when read and read_float may run on several threads at once.
    virtual bool concurrent_reads() const { return false; }
    // Writes samples [g, g + n) in pA to out; 0 <= g, g + n <= size(). Throws RunError(4) when
    // the data cannot be read.
    virtual void read(std::int64_t g, std::int64_t n, double* out) = 0;
    // The same samples rounded to float, as the unfiltered working signal keeps them. Sources
    // that convert from raw bytes override it to skip a pass through a double buffer.
    virtual void read_float(std::int64_t g, std::int64_t n, float* out) {
        constexpr std::int64_t BLOCK = 2048;
        double block[BLOCK];
        for (std::int64_t done = 0; done < n; done += BLOCK) {
            const std::int64_t take = n - done < BLOCK ? n - done : BLOCK;
            read(g + done, take, block);
            for (std::int64_t i = 0; i < take; ++i) out[done + i] = static_cast<float>(block[i]);
        }
    }
    // read_float that also counts the samples' codes into codes. Sources without 16-bit codes
    // only mark the counts invalid.
    virtual void read_float_counted(std::int64_t g, std::int64_t n, float* out, CodeCounts& codes) {
        codes.valid = false;
        read_float(g, n, out);
    }
};

// An in-memory trace, for tests and benchmarks.
class MemorySource : public SampleSource {
  public:
    explicit MemorySource(std::vector<double> samples) : samples_(std::move(samples)) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(samples_.size()); }
    bool concurrent_reads() const override { return true; }
    void read(std::int64_t g, std::int64_t n, double* out) override {
        for (std::int64_t i = 0; i < n; ++i) out[i] = samples_[static_cast<std::size_t>(g + i)];
    }

  private:
    std::vector<double> samples_;
};

}  // namespace tessaline::cusum
