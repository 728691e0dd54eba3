#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace velto {

// A failed system call: the platform's description (may be empty) and its
// 32-bit status code. text() is the form the user sees.
struct RuntimeError {
    std::uint32_t code = 0;
    std::string description;

    // "description (0x8007001F)", or "0x8007001F" alone when there is no
    // description. Trailing blanks, tabs, CR, LF, VT and FF are cut first.
    std::string text() const;
};

// Either a value or a RuntimeError. Small on purpose: just what the callers
// need, so failures travel as values rather than exceptions.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(RuntimeError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const RuntimeError& error() const { return std::get<1>(v_); }

    // The value, or `fallback` when this holds an error.
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, RuntimeError> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(RuntimeError error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const RuntimeError& error() const { return error_; }

private:
    RuntimeError error_;
    bool ok_ = true;
};

}  // namespace velto
