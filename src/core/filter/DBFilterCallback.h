#pragma once
// Callbacks of the filter module's events. A callback carries an identity (owner object and
// handler name) besides its function, so binding the same handler of the same object twice
// is recognised and unbinding can name the handler without holding the bound function.
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessaline {

// One argument or result of an event: names are texts, plot states 0 or 1.
using EventValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
using EventArgs = std::vector<EventValue>;

// Non-zero numbers, true and non-empty texts are true; absent is false.
bool event_value_truth(const EventValue& value);
// The text at index, or "" when missing or not a text.
std::string event_arg_text(const EventArgs& args, std::size_t index);
// The integer at index (bools count as 0 or 1), or fallback.
std::int64_t event_arg_int(const EventArgs& args, std::size_t index, std::int64_t fallback = 0);

class DBFilterCallback {
  public:
    using Function = std::function<EventValue(const EventArgs&)>;

    DBFilterCallback() = default;
    // fn may return nothing (plain handlers) or an EventValue (data-event sources).
    template <class F>
    DBFilterCallback(const void* owner, std::string name, F&& fn)
        : owner_(owner), name_(std::move(name)), function_(wrap(std::forward<F>(fn))) {}

    EventValue operator()(const EventArgs& args) const { return function_(args); }
    explicit operator bool() const { return static_cast<bool>(function_); }

    const void* owner() const { return owner_; }
    const std::string& name() const { return name_; }

    // Same handler of the same object; the stored function is not compared.
    friend bool operator==(const DBFilterCallback& a, const DBFilterCallback& b) {
        return a.owner_ == b.owner_ && a.name_ == b.name_;
    }

  private:
    template <class F>
    static Function wrap(F&& fn) {
        if constexpr (std::is_invocable_r_v<EventValue, F, const EventArgs&> &&
                      !std::is_void_v<std::invoke_result_t<F, const EventArgs&>>) {
            return Function(std::forward<F>(fn));
        } else {
            return [f = std::forward<F>(fn)](const EventArgs& args) -> EventValue {
                f(args);
                return {};
            };
        }
    }

    const void* owner_ = nullptr;
    std::string name_;
    Function function_;
};

}  // namespace tessaline
