#pragma once
// Call tracing: "Entering {0}: {1}" / "Leaving {0}: {1}" records indented by call depth.
#include <string>
#include <string_view>

#include "core/common/Logging.h"

namespace tessaline {

inline constexpr std::string_view LOG_INDENT_CHAR = "  ";

// Program-wide counters; GUI thread only, so no locking.
struct TraceCounters {
    int pid = 0;
    int depth = -1;
};
TraceCounters& trace_counters();
void reset_trace_counters();  // tests only

// RAII scope at the top of a traced operation. When the scope unwinds through an exception it
// writes nothing and leaves depth raised by one, as the tracing rules ask.
class TraceScope {
  public:
    explicit TraceScope(std::string qualified_name, LogLevel level = LogLevel::Info,
                        LoggerPtr logger = program_logger());
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    int call_number() const { return call_number_; }
    // callback_error lowers depth itself, so its Leaving record is indented one level deeper.
    void set_leaving_extra_depth(int extra) { leaving_extra_depth_ = extra; }

  private:
    std::string name_;
    LogLevel level_;
    LoggerPtr logger_;
    int call_number_;
    int uncaught_at_entry_;
    int leaving_extra_depth_ = 0;
};

}  // namespace tessaline

#define TESSALINE_TRACE_CONCAT_(a, b) a##b
#define TESSALINE_TRACE_NAME_(line) TESSALINE_TRACE_CONCAT_(trace_scope_, line)
// TESSALINE_TRACE("App.load_analysis") or TESSALINE_TRACE("App.flash", tessaline::LogLevel::Debug)
#define TESSALINE_TRACE(...)                                  \
    ::tessaline::TraceScope TESSALINE_TRACE_NAME_(__LINE__) { \
        __VA_ARGS__                                           \
    }
