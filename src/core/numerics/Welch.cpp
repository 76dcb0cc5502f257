#include "core/numerics/Welch.h"

#include <algorithm>
#include <limits>
#include <new>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include <fftw3.h>

namespace tessaline {

namespace {

// FFTW's planner is not thread-safe; plans are made and destroyed under this lock only.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// Plans are cached per length (planning a 2^20 transform costs more than running it); the
// cache keeps the few lengths used last. Execution uses the new-array interface on buffers from
// fftw_malloc, which have the alignment the plan was made for.
class PlanCache {
public:
    fftw_plan get(std::size_t length) {
        const std::lock_guard lock(planner_mutex());
        for (auto it = plans_.begin(); it != plans_.end(); ++it)
            if (it->first == length) {
                std::rotate(plans_.begin(), it, it + 1);  // most recent first
                return plans_.front().second;
            }
        std::unique_ptr<double, FftwFree> in(fftw_alloc_real(length));
        std::unique_ptr<fftw_complex, FftwFree> out(fftw_alloc_complex(length / 2 + 1));
        if (!in || !out) throw std::bad_alloc();
        const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), in.get(), out.get(),
                                                    FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (plan == nullptr) throw std::runtime_error("FFTW could not plan a transform");
        if (plans_.size() == MAX_PLANS) {
            fftw_destroy_plan(plans_.back().second);
            plans_.pop_back();
        }
        plans_.insert(plans_.begin(), {length, plan});
        return plan;
    }
    ~PlanCache() {
        for (auto& [length, plan] : plans_) fftw_destroy_plan(plan);
    }

private:
    static constexpr std::size_t MAX_PLANS = 4;
    std::vector<std::pair<std::size_t, fftw_plan>> plans_;
};

PlanCache& plan_cache() {
    static PlanCache cache;
    return cache;
}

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

    // Periodic Hann window: w_k = 0.5 - 0.5 cos(2 pi k / L); a single sample is just 1.
    std::vector<double> window(L, 1.0);
    if (L > 1)
        for (std::size_t k = 0; k < L; ++k)
            window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                             static_cast<double>(L));
    double window_power = 0.0;
    for (double w : window) window_power += w * w;

    const std::size_t step = L - L / 2;
    const std::size_t segments = (n - L) / step + 1;
    const std::size_t bins = L / 2 + 1;
    PowerSpectrum spectrum;
    spectrum.density.assign(bins, 0.0);

    const fftw_plan plan = plan_cache().get(L);
    std::unique_ptr<double, FftwFree> in_buffer(fftw_alloc_real(L));
    std::unique_ptr<fftw_complex, FftwFree> out_buffer(fftw_alloc_complex(bins));
    if (!in_buffer || !out_buffer) throw std::bad_alloc();
    double* in = in_buffer.get();
    const fftw_complex* out = out_buffer.get();
    for (std::size_t seg = 0; seg < segments; ++seg) {
        const double* x = samples.data() + seg * step;
        double sum = 0.0;
        for (std::size_t k = 0; k < L; ++k) sum += x[k];
        const double mean = sum / static_cast<double>(L);
        for (std::size_t k = 0; k < L; ++k) in[k] = (x[k] - mean) * window[k];
        fftw_execute_dft_r2c(plan, in, out_buffer.get());
        for (std::size_t k = 0; k < bins; ++k)
            spectrum.density[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }

    const double scale = 1.0 / (samplerate_hz * window_power) / static_cast<double>(segments);
    for (std::size_t k = 0; k < bins; ++k) {
        // One-sided: double every bin but DC and (even lengths) Nyquist.
        const bool single = k == 0 || (L % 2 == 0 && k == bins - 1);
        spectrum.density[k] *= single ? scale : 2.0 * scale;
    }
    spectrum.frequencies_hz.resize(bins);
    const double df = 1.0 / (static_cast<double>(L) * (1.0 / samplerate_hz));
    for (std::size_t k = 0; k < bins; ++k)
        spectrum.frequencies_hz[k] = static_cast<double>(k) * df;
    return spectrum;
}

Result<PowerSpectrum> raw_trace_psd(std::span<const double> samples, double samplerate_hz) {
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
