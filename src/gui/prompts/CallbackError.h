#pragma once
// Failures that escape a GUI handler: formatted like a traceback, logged and shown, and the
// window stays usable. Reached from TessalineApplication::notify and from guarded() slots.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tessaline {

class UserPrompts;

// A typed value its field does not take: a slip of the user's, not a fault of the program. The
// message names the field and what it accepts; it is shown plainly, not as a bug report.
class EntryError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct CallbackFailure {
    std::string kind;          // demangled exception type, e.g. "std::runtime_error"
    std::string message;       // what()
    std::string where;         // the handler or event it escaped from
    bool entry_error = false;  // an EntryError: shown as "Invalid Entry"
};

// "Traceback (innermost last):\n  in <where>\n<kind>: <message>\n"
std::string format_callback_traceback(const CallbackFailure& failure);

// Writes "\t" x (depth + 1) + "Unhandled callback exception" with the traceback at error level,
// lowers the trace depth by one and shows the error box. An entry error is logged as such and
// shown as a warning "Invalid Entry" with its message only.
void callback_error(UserPrompts& prompts, const CallbackFailure& failure);

using CallbackErrorHandler = std::function<void(const CallbackFailure&)>;
// The program installs callback_error here at start-up; tests may install their own.
void set_callback_error_handler(CallbackErrorHandler handler);
// Turns the current exception into a CallbackFailure and hands it to the handler (or, with
// none installed, logs it). Call only inside a catch block.
void route_current_exception(const std::string& where);

// Wraps a slot so an exception it throws reaches the handler instead of unwinding into Qt.
// A function taking no arguments may be connected to a signal that passes some.
template <class F>
auto guarded(std::string where, F function) {
    return [where = std::move(where), function = std::move(function)](auto&&... args) {
        try {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                function(std::forward<decltype(args)>(args)...);
            else
                function();
        } catch (...) {
            route_current_exception(where);
        }
    };
}

}  // namespace tessaline
