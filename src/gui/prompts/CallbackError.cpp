#include "gui/prompts/CallbackError.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/common/TraceScope.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

namespace {

CallbackErrorHandler& installed_handler() {
    static CallbackErrorHandler handler;
    return handler;
}

std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

std::string format_callback_traceback(const CallbackFailure& failure) {
    std::string text = "Traceback (innermost last):\n";
    if (!failure.where.empty()) text += "  in " + failure.where + "\n";
    text += failure.kind;
    if (!failure.message.empty()) text += ": " + failure.message;
    text += "\n";
    return text;
}

void callback_error(UserPrompts& prompts, const CallbackFailure& failure) {
    TraceScope trace("callback_error");
    // This handler lowers depth itself, so its own Leaving record goes one level deeper.
    trace.set_leaving_extra_depth(1);
    const std::string traceback = format_callback_traceback(failure);
    TraceCounters& counters = trace_counters();
    const std::string indent(static_cast<std::size_t>(std::max(0, counters.depth + 1)), '\t');
    if (failure.entry_error) {
        log_at(program_logger(), LogLevel::Info,
               indent + "Entry refused in " + failure.where + ": " + failure.message);
        counters.depth -= 1;
        prompts.warning("Invalid Entry", failure.message);
        return;
    }
    log_at(program_logger(), LogLevel::Error,
           indent + "Unhandled callback exception\n" + traceback);
    counters.depth -= 1;
    prompts.error("Error has been logged to logfile",
                  "Unhandled callback exception. Please submit a bug report.\n" + traceback);
}

void set_callback_error_handler(CallbackErrorHandler handler) {
    installed_handler() = std::move(handler);
}

void route_current_exception(const std::string& where) {
    CallbackFailure failure;
    failure.where = where;
    try {
        throw;
    } catch (const EntryError& e) {
        failure.kind = "EntryError";
        failure.message = e.what();
        failure.entry_error = true;
    } catch (const std::exception& e) {
        failure.kind = demangle(typeid(e).name());
        failure.message = e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        failure.kind = type ? demangle(type->name()) : "unknown exception";
    }
    if (installed_handler()) {
        installed_handler()(failure);
        return;
    }
    log_at(program_logger(), LogLevel::Error,
           "Unhandled callback exception\n" + format_callback_traceback(failure));
}

}  // namespace tessaline
