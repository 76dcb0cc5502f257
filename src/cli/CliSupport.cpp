#include "cli/CliSupport.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tessaline::cli {

LoggerPtr stderr_error_logger(const std::string& name) {
    auto logger =
        std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_st>());
    logger->set_level(spdlog::level::err);
    logger->set_pattern("%v");
    return logger;
}

}  // namespace tessaline::cli
