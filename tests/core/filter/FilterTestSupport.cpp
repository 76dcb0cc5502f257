#include "FilterTestSupport.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>

#include "core/filter/DBFilter.h"
#include "core/filter/GenericBinaryOP.h"

namespace tessaline::testing {

namespace {

NodeArgs args(const std::string& op, const std::string& label) {
    NodeArgs a;
    a.op = op;
    a.label = label;
    return a;
}

}  // namespace

NodePtr store_comparison(DBFilter& filter, const std::string& label, const std::string& column,
                         const std::string& symbol, const std::string& number) {
    // The cast is unchecked, so the type name passed to make_node must be one that yields a
    // GenericBinaryOP.
    auto op = std::static_pointer_cast<GenericBinaryOP>(
        filter.make_node("ComparisonBinaryOP", args(symbol, label)));
    op->set_left(filter.make_node("VariableAtomicOP", args(column, "")));
    op->set_right(filter.make_node("NumericAtomicOP", args(number, "")));
    filter.store_node(op, label);
    return op;
}

NodePtr store_combination(DBFilter& filter, const std::string& label, const std::string& symbol,
                          const NodePtr& left, const NodePtr& right) {
    auto op = std::static_pointer_cast<GenericBinaryOP>(
        filter.make_node("LogicalBinaryOP", args(symbol, label)));
    op->set_left(left);
    op->set_right(right);
    filter.store_node(op, label);
    return op;
}

LoggerPtr quiet_logger() {
    return std::make_shared<spdlog::logger>("quiet",
                                            std::make_shared<spdlog::sinks::null_sink_mt>());
}

CapturedLog::CapturedLog() : stream_(std::make_shared<std::ostringstream>()) {
    // The sink holds a reference to the stream, so no copy of the logger may write after this
    // object is gone.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
    // Message text only, so assertions do not depend on time or level.
    sink->set_pattern("%v");
    logger_ = std::make_shared<spdlog::logger>("captured", sink);
    // The default level would drop debug and trace messages.
    logger_->set_level(spdlog::level::trace);
}

std::string CapturedLog::text() const {
    logger_->flush();
    return stream_->str();
}

}  // namespace tessaline::testing
