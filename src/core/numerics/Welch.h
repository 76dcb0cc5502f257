#pragma once
// Power spectral density by Welch's method (FFTW), the raw trace's cumulative RMS noise and the
// vertical range rule of the spectrum plot.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

struct PowerSpectrum {
    std::vector<double> frequencies_hz;  // k * fs / L, k = 0 .. L/2
    std::vector<double> density;         // one-sided, (input unit)^2 / Hz, e.g. pA^2/Hz
};

// Longest Welch segment of the raw trace's spectrum, in samples.
inline constexpr std::size_t WELCH_MAX_SEGMENT = 1048576;

// Welch's method: periodic Hann window of segment_length samples, overlap segment_length / 2
// (rounded down), each segment's mean removed, density scaling 1 / (fs * sum w^2), one-sided
// (doubled except DC and, for even lengths, Nyquist), segments averaged by their mean; samples
// after the last whole segment are not used. Fails when segment_length is 0 or exceeds the
// sample count, or the sampling rate is not positive and finite.
Result<PowerSpectrum> welch_psd(std::span<const double> samples, double samplerate_hz,
                                std::size_t segment_length);

// The raw trace's spectrum: segment length min(WELCH_MAX_SEGMENT, N); fails below 2 samples,
// so its result always suits integrate_noise.
Result<PowerSpectrum> raw_trace_psd(std::span<const double> samples, double samplerate_hz);

// Cumulative RMS noise: sqrt of the running sum of density * df, with df the spacing of the
// first two frequencies; one value per frequency (same unit as the signal, e.g. pA).
// Throws std::invalid_argument when the lengths differ or there are fewer than two frequencies.
std::vector<double> integrate_noise(std::span<const double> frequencies_hz,
                                    std::span<const double> density);

// Vertical plot range of the spectrum: over the densities from the second frequency up to, not
// including, the first frequency at or above fmax_hz / 2: 10^floor(log10 min), 10^ceil(log10 max).
// Densities that are not positive cannot be shown on a log axis and are skipped; absent when no
// value is left.
std::optional<std::pair<double, double>> psd_vertical_range(std::span<const double> frequencies_hz,
                                                            std::span<const double> density,
                                                            double fmax_hz);

}  // namespace tessaline
