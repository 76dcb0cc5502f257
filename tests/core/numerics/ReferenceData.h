#pragma once
// Reads the whitespace-separated reference files under tests/data/numerics/ (made by
// make_reference.py there). Lines starting with '#' are comments.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaline::test {

inline std::filesystem::path numerics_data(const std::string& name) {
    return std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "numerics" / name;
}

// The file's non-comment lines, in order.
inline std::vector<std::string> data_lines(const std::string& name) {
    std::ifstream in(numerics_data(name));
    if (!in) throw std::runtime_error("missing reference file " + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

inline std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

}  // namespace tessaline::test
