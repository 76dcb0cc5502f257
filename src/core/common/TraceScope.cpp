/*
 * Logs entry and normal exit of a traced operation, using one program-wide pair of counters. The
 * constructor takes the call number and raises the depth; the destructor writes the matching
 * record and lowers the depth again.
 */
#include "core/common/TraceScope.h"

#include <exception>

namespace tessaline {

TraceCounters& trace_counters() {
    static TraceCounters counters;
    return counters;
}

void reset_trace_counters() {
    trace_counters() = TraceCounters{};
}

namespace {

void write_record(const LoggerPtr& logger, LogLevel level, int depth, std::string_view verb,
                  const std::string& name, int number) {
    // A null logger silences the record only; the counters still advance in the caller.
    if (!logger) return;
    std::string record;
    for (int i = 0; i < depth; ++i) record += LOG_INDENT_CHAR;
    record += verb;
    record += ' ';
    record += name;
    record += ": ";
    record += std::to_string(number);
    log_at(logger, level, record);
}

}  // namespace

TraceScope::TraceScope(std::string qualified_name, LogLevel level, LoggerPtr logger)
    : name_(std::move(qualified_name)),
      level_(level),
      logger_(std::move(logger)),
      call_number_(trace_counters().pid++),
      uncaught_at_entry_(std::uncaught_exceptions()) {
    // Depth starts at -1, so the outermost scope writes at depth 0 without indent.
    TraceCounters& counters = trace_counters();
    ++counters.depth;
    write_record(logger_, level_, counters.depth, "Entering", name_, call_number_);
}

TraceScope::~TraceScope() {
    // A failing operation writes no Leaving record and leaves depth raised.
    if (std::uncaught_exceptions() > uncaught_at_entry_) return;
    TraceCounters& counters = trace_counters();
    try {
        write_record(logger_, level_, counters.depth + leaving_extra_depth_, "Leaving", name_,
                     call_number_);
    } catch (...) {
        // Logging must never end the program from a destructor.
    }
    --counters.depth;
}

}  // namespace tessaline
