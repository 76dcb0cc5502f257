#pragma once
// How long the zero-phase Bessel low-pass takes to forget an edge: the detection library pads
// every filtered stretch by this many samples, so a cutoff far below the sampling rate asks for
// enormous buffers. Callers compare it with a bound before building anything.

namespace tessaline {

// Samples for an edge transient of the order-n Bessel low-pass at wn = 2 fc / fs (0 < wn < 1)
// to decay below 1e-10 of the signal swing, plus 8 n: ceil(ln 1e-10 / ln rho_max) + 8 n, with
// rho_max the largest digital pole radius. Computed without cancellation, so tiny cutoffs give
// huge values instead of infinities; +inf for wn <= 0 or an order outside 1..20.
double bessel_settling_samples(int order, double wn);

}  // namespace tessaline
