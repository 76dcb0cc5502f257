#include "gui/app/UpdateCheck.h"

namespace tessaline {

bool check_version(const std::string& /*access_token*/) { return false; }

}  // namespace tessaline
