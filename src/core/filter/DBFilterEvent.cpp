/*
 * Runs ordered lists of callbacks when an event fires, and reads the loosely typed values they
 * exchange. A plain event passes its arguments straight to each listener; a data event first asks
 * its one source and passes only the answer on. Callbacks run one after another inside call, and
 * whatever they throw is caught and logged at debug level. Binding refuses uncallable and equal
 * callbacks, so a listener runs at most once per call.
 */
#include "core/filter/DBFilterEvent.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <typeinfo>

namespace tessaline {

// Empty, false, zero and the empty string count as false. Text is judged by length alone, so the
// strings "0" and "false" are true, and so is a NaN, as it differs from 0.0.
bool event_value_truth(const EventValue& value) {
    struct Truth {
        bool operator()(std::monostate) const { return false; }
        bool operator()(bool v) const { return v; }
        bool operator()(std::int64_t v) const { return v != 0; }
        bool operator()(double v) const { return v != 0.0; }
        bool operator()(const std::string& v) const { return !v.empty(); }
    };
    return std::visit(Truth{}, value);
}

// A missing index and a value of another type both give an empty string, so the caller cannot tell
// either from an empty text argument.
std::string event_arg_text(const EventArgs& args, std::size_t index) {
    if (index >= args.size()) return {};
    if (const auto* text = std::get_if<std::string>(&args[index])) return *text;
    return {};
}

std::int64_t event_arg_int(const EventArgs& args, std::size_t index, std::int64_t fallback) {
    if (index >= args.size()) return fallback;
    if (const auto* number = std::get_if<std::int64_t>(&args[index])) return *number;
    // A bool is its own alternative in the variant, so it needs this second test; true gives 1. A
    // double is not converted: 2.0 gives the fallback.
    if (const auto* flag = std::get_if<bool>(&args[index])) return *flag ? 1 : 0;
    return fallback;
}

namespace {

// The text logged for a failed callback: exception type and message.
std::string describe_current_exception() {
    // The bare throw raises the exception being handled again to sort it by type, so this must be
    // called from inside a catch block; with none active, the program would terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void debug(const LoggerPtr& logger, const std::string& text) {
    log_at(logger, LogLevel::Debug, text);
}

void remove_equal(std::vector<DBFilterCallback>& callbacks, const DBFilterCallback& callback) {
    std::erase_if(callbacks, [&](const DBFilterCallback& c) { return c == callback; });
}

bool contains(const std::vector<DBFilterCallback>& callbacks, const DBFilterCallback& callback) {
    return std::find(callbacks.begin(), callbacks.end(), callback) != callbacks.end();
}

// Appends a callable callback that is not bound yet; log_prefix names the event class.
bool append_new(std::vector<DBFilterCallback>& callbacks, const DBFilterCallback& callback,
                const LoggerPtr& logger, const std::string& log_prefix) {
    if (!callback) {
        debug(logger, log_prefix + "callback is not callable, did not bind");
        return false;
    }
    if (contains(callbacks, callback)) {
        debug(logger, log_prefix + "callback already exists, did not bind");
        return false;
    }
    callbacks.push_back(callback);
    return true;
}

}  // namespace

DBFilterEvent::DBFilterEvent(std::string label, LoggerPtr logger)
    : label_(std::move(label)), logger_(logger ? std::move(logger) : FakeLog::create()) {}

void DBFilterEvent::call(const EventArgs& args) {
    debug(logger_, "DBFilterEvent > call: Event [ " + label_ + " ] triggered");
    // A copy: a handler may bind or unbind while the event runs.
    const std::vector<DBFilterCallback> callbacks = callbacks_;
    // Each callback has its own try, so one failure does not stop the rest. A listener bound
    // during the run first hears the next call; one unbound during it is still called this time.
    for (const auto& callback : callbacks) {
        try {
            callback(args);
        } catch (...) {
            debug(logger_,
                  "DBFilterEvent > call: Event [ " + label_ +
                      " ] caught exception on a callback: " + describe_current_exception());
        }
    }
}

bool DBFilterEvent::bind(const DBFilterCallback& callback) {
    return append_new(callbacks_, callback, logger_, "DBFilterEvent > bind: ");
}

bool DBFilterEvent::unbind(const DBFilterCallback& callback) {
    remove_equal(callbacks_, callback);
    return true;
}

bool DBFilterEvent::clear() {
    callbacks_.clear();
    return true;
}

DBFilterDataEvent::DBFilterDataEvent(std::string label, LoggerPtr logger)
    : label_(std::move(label)), logger_(logger ? std::move(logger) : FakeLog::create()) {}

void DBFilterDataEvent::call(const EventArgs& args) {
    debug(logger_, "DBFilterDataEvent > call: DataEvent [ " + label_ + " ] triggered");
    EventValue result;
    try {
        // Thrown into the catch below, so a missing source is logged like a failing one and no
        // listener runs.
        if (!source_) throw std::runtime_error("no source callback bound");
        result = (*source_)(args);
    } catch (...) {
        debug(logger_,
              "DBFilterDataEvent > call: DataEvent [ " + label_ +
                  " ] caught exception on the source callback: " + describe_current_exception());
        return;
    }
    const std::vector<DBFilterCallback> callbacks = callbacks_;
    for (const auto& callback : callbacks) {
        try {
            // Listeners receive a single argument, the source's result; args went to the source
            // only.
            callback(EventArgs{result});
        } catch (...) {
            debug(logger_, "DBFilterDataEvent > call: DataEvent [ " + label_ +
                               " ] caught exception on a destination callback: " +
                               describe_current_exception());
        }
    }
}

bool DBFilterDataEvent::bind(const DBFilterCallback& callback) {
    return append_new(callbacks_, callback, logger_, "DBFilterDataEvent > bind: ");
}

bool DBFilterDataEvent::bind_source(const DBFilterCallback& callback) {
    if (!callback) {
        debug(logger_, "DBFilterDataEvent > bind_source: callback is not callable, did not bind");
        return false;
    }
    if (source_ && *source_ == callback) {
        debug(logger_, "DBFilterDataEvent > bind_source: callback already exists, did not bind");
        return false;
    }
    source_ = callback;
    return true;
}

bool DBFilterDataEvent::unbind(const DBFilterCallback& callback) {
    remove_equal(callbacks_, callback);
    return true;
}

bool DBFilterDataEvent::unbind_source(const DBFilterCallback& /*callback*/) {
    source_.reset();
    return true;
}

bool DBFilterDataEvent::clear() {
    // The source goes too, so until bind_source is used again a call only logs and returns.
    source_.reset();
    callbacks_.clear();
    return true;
}

}  // namespace tessaline
