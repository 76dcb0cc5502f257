#pragma once
// Forward-backward (zero-phase) IIR filtering. Each pass starts from the filter's steady state
// for the first value it sees; no extension is added here.
#include <span>

#include "core/common/Result.h"
#include "core/numerics/BesselFilter.h"

namespace tessaline {

// In place, over a cascade of biquads (the robust form used for real data).
void filtfilt_sos(std::span<const SecondOrderSection> sections, std::span<double> data);

// In place, transfer-function form (direct form II transposed); a[0] must be non-zero.
// Kept as the reference the cascade is compared against; ill-conditioned for high orders.
void filtfilt_tf(std::span<const double> b, std::span<const double> a, std::span<double> data);

// Title of the messages returned by bessel_lowpass_zero_phase.
inline constexpr const char* BESSEL_FILTER_TITLE = "Invalid Bessel Filter";

// The raw-recording low-pass: Wn = 2 fc / fs must lie in (0, 1); order-`order` Bessel design;
// refused when a digital pole has magnitude above 0.97; otherwise the block is extended by 1000
// copies of its first and last values, filtered forward and backward, and the extension dropped.
// On refusal the block is left untouched and the failure carries the message text to show under
// BESSEL_FILTER_TITLE. Empty blocks succeed untouched.
Status bessel_lowpass_zero_phase(std::span<double> block, double cutoff_hz, int order,
                                 double samplerate_hz);

}  // namespace tessaline
