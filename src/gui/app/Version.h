#pragma once
// Program-wide values fixed at build time.
#include "core/common/Version.h"

namespace tessaline {

// Debug build switch: console log destination and CustomAdapter indentation.
#ifdef TESSALINE_DEBUG_BUILD
inline constexpr bool DEBUG_BUILD = true;
#else
inline constexpr bool DEBUG_BUILD = false;
#endif

}  // namespace tessaline
