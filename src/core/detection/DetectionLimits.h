#pragma once
// Bounds on the detection settings, shared by the settings model (checked before config.txt is
// written) and the detection library's config parser (checked again, since the file may come
// from anywhere). Sample counts size the library's buffers and loops, so each one is bounded
// before it is rounded to an integer.
#include <cstdint>

namespace tessaline::detection_limits {

// Chunk, event lengths, padding, step separation and step-fit threshold, in samples: 2^30
// (about 4.3 minutes at 4.17 MHz; a float buffer of that length is 4 GiB).
inline constexpr double MAX_LENGTH_SAMPLES = 1073741824.0;
// Start and end of the analysed range, in samples: 2^53, where doubles stop holding every
// integer.
inline constexpr double MAX_INDEX_SAMPLES = 9007199254740992.0;
// Bessel filter orders the library realises (its cascade holds at most five sections).
inline constexpr int MIN_FILTER_ORDER = 1;
inline constexpr int MAX_FILTER_ORDER = 10;
// Worker threads a run may be asked for: beyond this a setting is a typo, not a machine.
inline constexpr int MAX_THREADS = 256;
// Samples a filter may need to settle at each edge of a filtered stretch (see
// bessel_settling_samples): 2^20, so the library's noise-gain probe stays at 32 MiB. Cutoffs
// below roughly fs / 100000 exceed it.
inline constexpr double MAX_FILTER_SETTLING_SAMPLES = 1048576.0;
// Any other number read as an integer (flags, data type, direction).
inline constexpr double MAX_INTEGER_MAGNITUDE = 2147483647.0;

}  // namespace tessaline::detection_limits
