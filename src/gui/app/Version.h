#pragma once
// Program-wide values fixed at build time.

namespace tessaline {

inline constexpr const char* PROGRAM_VERSION = "0.1.27";
// Compared with the release record by the update check and shown in the About window.
inline constexpr int VERSION_CODE = 127;
// Debug build switch: console log destination and CustomAdapter indentation.
#ifdef TESSALINE_DEBUG_BUILD
inline constexpr bool DEBUG_BUILD = true;
#else
inline constexpr bool DEBUG_BUILD = false;
#endif

}  // namespace tessaline
