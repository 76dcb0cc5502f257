#pragma once
// The text of a filter file for one filter: "metadata", "nodes" (every node reachable from the
// stored phrases, depth first, each once) and "phrases".
#include <string>

namespace tessaline {

class DBFilter;

std::string write_filter_document(const DBFilter& filter, const std::string& filter_name);

}  // namespace tessaline
