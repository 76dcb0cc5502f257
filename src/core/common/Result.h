#pragma once
// Expected failures come back as values carrying a message, never as bool + hidden state.
#include <optional>
#include <string>
#include <utility>

namespace tessaline {

// A failure not yet tied to a value type: converts to a failed Status or any failed Result<T>,
// so a helper that explains a refusal serves functions of every return type.
struct Failure {
    std::string message;
};

class Status {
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

template <class T>
class Result {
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
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    const std::string& error() const { return error_; }
    T take() { return std::move(*value_); }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    Status status() const { return ok() ? Status::success() : Status::failure(error_); }

  private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace tessaline
