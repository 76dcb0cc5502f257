#pragma once
// One sentence per detection setting saying what it does, for listings and tool-tips.
#include <string_view>

namespace tessaline {

// Empty for a key that is not a detection setting.
std::string_view setting_meaning(std::string_view file_key);

}  // namespace tessaline
