#include "core/numerics/Welch.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tessaline {

namespace {

// FFTW's planner is not thread-safe; plans are made and destroyed under this lock only.
// Constant-initialised, so it outlives the static plan cache.
std::mutex planner_mutex;

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// A transform plan with the periodic Hann window of its length (computing a million cosines
// costs more than a transform, so both are kept).
struct SegmentPlan {
    std::size_t length = 0;
    fftw_plan plan = nullptr;
    std::vector<double> window;
    double window_power = 0.0;  // sum of w^2

    ~SegmentPlan() {
        const std::lock_guard lock(planner_mutex);
        if (plan != nullptr) fftw_destroy_plan(plan);
    }
};

std::shared_ptr<const SegmentPlan> make_segment_plan(std::size_t length) {
    auto made = std::make_shared<SegmentPlan>();
    made->length = length;
    // Periodic Hann window: w_k = 0.5 - 0.5 cos(2 pi k / L); a single sample is just 1.
    made->window.assign(length, 1.0);
    if (length > 1)
        for (std::size_t k = 0; k < length; ++k)
            made->window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                                   static_cast<double>(length));
    for (double w : made->window) made->window_power += w * w;
    // In place: measured faster than out of place for the long segments.
    std::unique_ptr<double, FftwFree> buffer(fftw_alloc_real(2 * (length / 2 + 1)));
    if (!buffer) throw std::bad_alloc();
    const std::lock_guard lock(planner_mutex);
    made->plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), buffer.get(),
                                      reinterpret_cast<fftw_complex*>(buffer.get()), FFTW_ESTIMATE);
    if (made->plan == nullptr) throw std::runtime_error("FFTW could not plan a transform");
    return made;
}

// The few segment lengths used last. Execution uses the new-array interface on buffers from
// fftw_malloc, which have the alignment the plans were made for.
class PlanCache {
  public:
    std::shared_ptr<const SegmentPlan> get(std::size_t length) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = plans_.begin(); it != plans_.end(); ++it)
                if ((*it)->length == length) {
                    std::rotate(plans_.begin(), it, it + 1);  // most recent first
                    return plans_.front();
                }
        }
        auto made = make_segment_plan(length);
        std::shared_ptr<const SegmentPlan> evicted;  // released after the lock
        const std::lock_guard lock(mutex_);
        if (plans_.size() == MAX_PLANS) {
            evicted = plans_.back();
            plans_.pop_back();
        }
        plans_.insert(plans_.begin(), made);
        return made;
    }

  private:
    static constexpr std::size_t MAX_PLANS = 4;
    std::mutex mutex_;
    std::vector<std::shared_ptr<const SegmentPlan>> plans_;
};

PlanCache& plan_cache() {
    static PlanCache cache;
    return cache;
}

// The transform buffer, kept per thread between calls: fresh pages for 8 MB per spectrum cost
// more than the transforms on some machines.
struct Workspace {
    std::size_t length = 0;
    std::unique_ptr<double, FftwFree> buffer;

    double* ensure(std::size_t wanted) {
        if (length < wanted || !buffer) {
            buffer.reset(fftw_alloc_real(2 * (wanted / 2 + 1)));
            length = buffer ? wanted : 0;
            if (!buffer) throw std::bad_alloc();
        }
        return buffer.get();
    }
};

}  // namespace

Result<PowerSpectrum> welch_psd(std::span<const double> samples, double samplerate_hz,
                                std::size_t segment_length) {
    const std::size_t n = samples.size();
    const std::size_t L = segment_length;
    if (!(samplerate_hz > 0.0) || !std::isfinite(samplerate_hz))
        return Result<PowerSpectrum>::failure("The sampling rate must be a positive number");
    if (L == 0 || L > n)
        return Result<PowerSpectrum>::failure(
            "A spectrum needs at least one segment of samples; the window holds " +
            std::to_string(n) + " samples for segments of " + std::to_string(L));
    if (L > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Result<PowerSpectrum>::failure("Spectrum segment too long");

    const std::shared_ptr<const SegmentPlan> segment_plan = plan_cache().get(L);
    const std::vector<double>& window = segment_plan->window;

    const std::size_t step = L - L / 2;
    const std::size_t segments = (n - L) / step + 1;
    const std::size_t bins = L / 2 + 1;
    PowerSpectrum spectrum;
    spectrum.density.assign(bins, 0.0);

    const fftw_plan plan = segment_plan->plan;
    thread_local Workspace workspace;
    double* in = workspace.ensure(L);
    auto* out = reinterpret_cast<fftw_complex*>(in);
    for (std::size_t seg = 0; seg < segments; ++seg) {
        const double* x = samples.data() + seg * step;
        double sum = 0.0;
        for (std::size_t k = 0; k < L; ++k) sum += x[k];
        const double mean = sum / static_cast<double>(L);
        for (std::size_t k = 0; k < L; ++k) in[k] = (x[k] - mean) * window[k];
        fftw_execute_dft_r2c(plan, in, out);
        for (std::size_t k = 0; k < bins; ++k)
            spectrum.density[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }

    const double scale =
        1.0 / (samplerate_hz * segment_plan->window_power) / static_cast<double>(segments);
    for (std::size_t k = 0; k < bins; ++k) {
        // One-sided: double every bin but DC and (even lengths) Nyquist.
        const bool single = k == 0 || (L % 2 == 0 && k == bins - 1);
        spectrum.density[k] *= single ? scale : 2.0 * scale;
    }
    spectrum.frequencies_hz.resize(bins);
    const double df = 1.0 / (static_cast<double>(L) * (1.0 / samplerate_hz));
    for (std::size_t k = 0; k < bins; ++k) spectrum.frequencies_hz[k] = static_cast<double>(k) * df;
    return spectrum;
}

Result<PowerSpectrum> raw_trace_psd(std::span<const double> samples, double samplerate_hz) {
    // Fewer than two frequencies leave no spacing for the noise integral.
    if (samples.size() < 2)
        return Result<PowerSpectrum>::failure("The window holds too few samples for a spectrum");
    return welch_psd(samples, samplerate_hz, std::min(WELCH_MAX_SEGMENT, samples.size()));
}

std::vector<double> integrate_noise(std::span<const double> frequencies_hz,
                                    std::span<const double> density) {
    if (frequencies_hz.size() != density.size())
        throw std::invalid_argument("integrate_noise: frequencies and densities differ in length");
    if (frequencies_hz.size() < 2)
        throw std::invalid_argument("integrate_noise: needs at least two frequencies");
    const double df = frequencies_hz[1] - frequencies_hz[0];
    std::vector<double> rms(density.size());
    double running = 0.0;
    for (std::size_t k = 0; k < density.size(); ++k) {
        running += density[k] * df;
        rms[k] = std::sqrt(running);
    }
    return rms;
}

std::optional<std::pair<double, double>> psd_vertical_range(std::span<const double> frequencies_hz,
                                                            std::span<const double> density,
                                                            double fmax_hz) {
    const std::size_t n = std::min(frequencies_hz.size(), density.size());
    double lo = std::numeric_limits<double>::infinity();
    double hi = 0.0;
    for (std::size_t k = 1; k < n && !(frequencies_hz[k] >= fmax_hz / 2.0); ++k) {
        const double v = density[k];
        if (!(v > 0.0) || !std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!(hi > 0.0)) return std::nullopt;
    return std::make_pair(std::pow(10.0, std::floor(std::log10(lo))),
                          std::pow(10.0, std::ceil(std::log10(hi))));
}

}  // namespace tessaline
