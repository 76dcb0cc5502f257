#pragma once
// The data store's named errors. Expected failures come back as results; these are raised only
// where the store's rules name an error: schema errors, SQL errors of queries, wrong column
// lengths and bad arguments.
#include <stdexcept>
#include <string>

namespace tessaline {

class DBValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace tessaline
