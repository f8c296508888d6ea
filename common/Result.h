#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kiv::common {

// An error with a message meant for a log line or a message box.
struct Error {
    std::string message;
};

// Nothing to return but success.
struct Ok {};

// Either a value or an Error. Used where a failure is an expected outcome
// (bad input, unreadable configuration) rather than a programming mistake.
template <class T>
class Result {
public:
    Result(T value) : m_v(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : m_v(std::move(error)) {}  // NOLINT

    bool ok() const { return std::holds_alternative<T>(m_v); }
    explicit operator bool() const { return ok(); }

    // Precondition: ok().
    const T& value() const& { return std::get<T>(m_v); }
    T& value() & { return std::get<T>(m_v); }
    T&& value() && { return std::get<T>(std::move(m_v)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    // Precondition: !ok().
    const std::string& error() const { return std::get<Error>(m_v).message; }

private:
    std::variant<T, Error> m_v;
};

}  // namespace kiv::common
