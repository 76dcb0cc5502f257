#pragma once
// The data store's named errors. Expected failures come back as results; these are raised only
// by functions that return no Result: schema errors while a set is made, SQL errors of
// query_db_via_sql, text read where numbers are asked for. No function returning a Result or
// Status lets one through.
#include <stdexcept>
#include <string>

namespace tessaline {

class DBValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace tessaline
