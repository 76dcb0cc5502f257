#pragma once
#include <string>

namespace tessaline {

// Asks the product-data service for the latest release; true when an update was downloaded and
// verified, so start-up must end. Not wired to the service yet: always false.
bool check_version(const std::string& access_token);

}  // namespace tessaline
