#pragma once
// Shared pieces of the GUI tests: a scratch working directory that also stands for the program's
// data, settings and state folders (the program reads and writes "configs/..." in it), and a
// logger that keeps its records in memory.
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <QDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/common/Logging.h"
#include "support/TestSupport.h"

namespace tessaline::test {

using ScratchWorkingDir = tessaline::test::ScratchWorkingDir;

// Installs an in-memory program logger (message text only) for the life of the object.
class CapturedLog {
  public:
    CapturedLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(stream_);
        sink->set_pattern("%v");
        logger_ = std::make_shared<spdlog::logger>("captured", sink);
        logger_->set_level(spdlog::level::trace);
        previous_ = program_logger();
        set_program_logger(logger_);
    }
    ~CapturedLog() { set_program_logger(previous_); }
    std::string text() {
        logger_->flush();
        return stream_.str();
    }

  private:
    std::ostringstream stream_;
    LoggerPtr logger_;
    LoggerPtr previous_;
};

}  // namespace tessaline::test
