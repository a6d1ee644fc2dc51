// Errors as values: a command body or a module operation answers either a value or
// one plain error text. Nothing is thrown across a module's interface.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace support {

struct Error {
    std::string text;
};

// The variant's index is the whole state: 0 holds a value, 1 holds an Error. Callers must test
// ok() before reading either side.
template <class T> class [[nodiscard]] Result {
  public:
    // Both constructors are implicit, so a body can return a plain value or make_error(...)
    // directly.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // On a failed Result this throws std::bad_variant_access, as do the operators built on it.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Throws std::bad_variant_access on success, whereas Result<void> then hands back an Error
    // with empty text.
    const Error& error() const { return std::get<1>(state_); }
    const std::string& error_text() const { return error().text; }

  private:
    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
  public:
    // A default-constructed Result<void> means success, so a body ends with return {}.
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }
    const std::string& error_text() const { return error_.text; }

  private:
    Error error_;
    bool ok_ = true;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

} // namespace support
