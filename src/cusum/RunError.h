#pragma once
// A failure that ends a detection run with one of the library's result codes.
#include <stdexcept>
#include <string>

namespace tessaline::cusum {

enum ResultCode : int {
    RESULT_OK = 0,
    RESULT_INTERNAL = 1,  // also: invalid config
    RESULT_MEMORY = 2,
    RESULT_OPEN = 3,
    RESULT_DATA = 4,
    RESULT_WRITE = 5,
};

class RunError : public std::runtime_error {
  public:
    RunError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

}  // namespace tessaline::cusum
