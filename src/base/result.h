#pragma once

// A small expected-like result type: a value, or an error carrying its text.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace weft {

struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(m_state);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(m_state);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& {
        assert(!has_value());
        return std::get<1>(m_state);
    }
    Error&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(m_state));
    }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const& {
        assert(m_failed);
        return m_error;
    }
    Error&& error() && {
        assert(m_failed);
        return std::move(m_error);
    }

private:
    Error m_error;
    bool m_failed = false;
};

// The value of a successful result, moved out (by value, so it outlives the result).
template <typename T>
T take_value(Result<T>&& result) {
    return std::move(result).value();
}
inline void take_value(Result<void>&&) {}

} // namespace weft

// Propagates a failure: evaluates a Result, returns its error from the enclosing function when it holds one,
// and otherwise yields its value (nothing for Result<void>). The enclosing function must return a Result or
// an Error. A GNU statement expression, as GCC and clang both accept.
#define WEFT_TRY(expression)                                                                                 \
    ({                                                                                                       \
        auto weft_try_result_ = (expression);                                                                \
        if (!weft_try_result_) {                                                                             \
            return std::move(weft_try_result_).error();                                                      \
        }                                                                                                    \
        ::weft::take_value(std::move(weft_try_result_));                                                     \
    })
