// What an operation of the platform layer answers when it can fail: its
// result and, with it, why it failed, in the system's own words. The reason
// travels with the answer, so that no later call can replace it and no
// caller has to ask for it in time.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tovik::platform {

// Why a write fell short, as far as a user can act on it.
enum class WriteError { other, disk_full, file_too_large };

// Why an operation failed: the system's words ("No space left on device"),
// for a message that names the cause; empty where the system gave none.
struct Failure {
    std::string text;
    WriteError kind = WriteError::other;  // of a write that fell short
};

namespace detail {
inline const Failure& no_failure() {
    static const Failure none;
    return none;
}
}  // namespace detail

// An operation that gives nothing but whether it was done.
class Done {
public:
    Done() = default;
    Done(Failure failure) : failure_(std::move(failure)) {}
    explicit operator bool() const { return !failure_; }
    // Empty when it was done.
    const Failure& failure() const { return failure_ ? *failure_ : detail::no_failure(); }
    const std::string& reason() const { return failure().text; }

private:
    std::optional<Failure> failure_;
};

// A value, or why there is none.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    const Failure& failure() const { return failure_; }
    const std::string& reason() const { return failure_.text; }

private:
    std::optional<T> value_;
    Failure failure_;
};

// An answer that says something even of a failure (which kind of answer it
// was, how many bytes got through), and why the operation failed.
template <typename T>
struct Answer {
    Answer() = default;
    Answer(T answer) : value(std::move(answer)) {}
    Answer(T answer, Failure why) : value(std::move(answer)), failure(std::move(why)) {}

    T value{};
    std::optional<Failure> failure;  // set when it failed

    bool operator==(const T& other) const { return value == other; }
    const std::string& reason() const { return failure ? failure->text : detail::no_failure().text; }
};

}  // namespace tovik::platform
