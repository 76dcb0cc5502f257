#pragma once
// Loggers and folders for the filter engine tests.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "core/common/Logging.h"
#include "core/filter/FilterNode.h"
#include "support/TestSupport.h"

namespace tessaline {
class DBFilter;
}

namespace tessaline::testing {

// Stores "(column symbol number)" under label, made the way the phrase builder makes it
// (inner nodes with an empty label).
NodePtr store_comparison(DBFilter& filter, const std::string& label, const std::string& column,
                         const std::string& symbol, const std::string& number);
// Stores "(left symbol right)" (AND, OR) under label.
NodePtr store_combination(DBFilter& filter, const std::string& label, const std::string& symbol,
                          const NodePtr& left, const NodePtr& right);

// Drops every message (the engine logs a line for almost every call).
LoggerPtr quiet_logger();

// Keeps every message, one per line, for assertions on log texts.
class CapturedLog {
  public:
    CapturedLog();
    const LoggerPtr& logger() const { return logger_; }
    std::string text() const;
    bool contains(const std::string& piece) const {
        return text().find(piece) != std::string::npos;
    }

  private:
    std::shared_ptr<std::ostringstream> stream_;
    LoggerPtr logger_;
};

using ScratchDir = tessaline::test::TempDir;

}  // namespace tessaline::testing
