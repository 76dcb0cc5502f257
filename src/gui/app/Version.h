#pragma once
// Program-wide values fixed at build time.

namespace tessaline {

inline constexpr const char* _TESSALINE_VERSION_ = "0.1.27";
// Compared with the release record by the update check and shown in the About window.
inline constexpr int _VERSION_CODE_ = 127;
// Debug build switch: console log destination and CustomAdapter indentation.
#ifdef TESSALINE_DEBUG_BUILD
inline constexpr bool _TESSALINE_DEBUG_ = true;
#else
inline constexpr bool _TESSALINE_DEBUG_ = false;
#endif

}  // namespace tessaline
