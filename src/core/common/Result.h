#pragma once
// Expected failures come back as values carrying a message, never as bool + hidden state.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaline {

// A failure not yet tied to a value type: converts to a failed Status or any failed Result<T>,
// so a helper that explains a refusal serves functions of every return type.
struct Failure {
    std::string message;
};

// [[nodiscard]]: a failure dropped on the floor is the bug this type exists to prevent.
class [[nodiscard]] Status {
  public:
    static Status success() { return Status{}; }
    static Status failure(std::string message) { return Status{std::move(message)}; }
    Status(Failure failure) : message_(std::move(failure.message)) {}  // NOLINT: implicit
    bool ok() const { return !message_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& message() const {
        static const std::string empty;
        return message_ ? *message_ : empty;
    }
    // The same text under Result's name, so fronts print either shape alike.
    const std::string& error() const { return message(); }

  private:
    Status() = default;
    explicit Status(std::string message) : message_(std::move(message)) {}
    std::optional<std::string> message_;
};

// The outcome of an operation that carries on past a failure (an export of several files, a
// check of every node): each failure's message in the order met; ok when there is none.
struct [[nodiscard]] StatusList {
    std::vector<std::string> messages;

    bool ok() const { return messages.empty(); }
    explicit operator bool() const { return ok(); }
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}                    // NOLINT: implicit on purpose
    Result(Failure failure) : error_(std::move(failure.message)) {}  // NOLINT: implicit
    static Result failure(std::string message) {
        Result r;
        r.error_ = std::move(message);
        return r;
    }
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value of a failed result is a programming error: it throws std::logic_error with the
    // failure's message (the GUI's handler guard and the CLI report it) instead of reading an
    // empty optional.
    T& value() { return checked(); }
    const T& value() const { return checked(); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &checked(); }
    T& operator*() { return checked(); }
    const T& operator*() const { return checked(); }
    const std::string& error() const { return error_; }
    T take() { return std::move(checked()); }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    Status status() const { return ok() ? Status::success() : Status::failure(error_); }

  private:
    Result() = default;
    T& checked() {
        if (!value_) throw_failed();
        return *value_;
    }
    const T& checked() const {
        if (!value_) throw_failed();
        return *value_;
    }
    [[noreturn]] void throw_failed() const {
        throw std::logic_error("the value of a failed result was used: " + error_);
    }
    std::optional<T> value_;
    std::string error_;
};

}  // namespace tessaline
