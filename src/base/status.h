// Status and Result: how every layer reports failure. An error is a short
// text (the program's own, such as "formatUnsupported", or a library's
// message passed up unchanged). Values only; safe to use from any thread.
#pragma once

#include <cassert>
#include <cerrno>
#include <string>
#include <utility>
#include <variant>

// The one POSIX error number the program decides on that Windows' C
// runtime lacks: a quota's end reads as Winsock's number for it there.
#ifndef EDQUOT
#define EDQUOT 10069
#endif

namespace quillet {

/// Success, or an error with its text and, for a failed system call, the
/// system's error number: code decides on the number, never on the text,
/// which follows the locale.
class [[nodiscard]] Status {
 public:
  Status() = default;

  static Status Error(std::string text) { return Status(std::move(text), 0); }
  /// An error of a system call that failed with `error_number` (an errno).
  static Status SystemError(std::string text, int error_number) {
    return Status(std::move(text), error_number);
  }
  /// An argument the caller gave that cannot be taken, found before
  /// anything was done: the caller's error, not the operation's.
  static Status InvalidArgument(std::string text) {
    Status s(std::move(text), 0);
    s.invalid_argument_ = true;
    return s;
  }

  bool ok() const { return !failed_; }
  bool IsInvalidArgument() const { return invalid_argument_; }
  /// The error text; empty on success.
  const std::string& message() const { return text_; }
  /// The system's error number; 0 for success and for the program's own errors.
  int error_number() const { return error_number_; }

 private:
  Status(std::string text, int error_number)
      : text_(std::move(text)), error_number_(error_number), failed_(true) {}

  std::string text_;
  int error_number_ = 0;
  bool failed_ = false;
  bool invalid_argument_ = false;
};

/// A value of T, or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status error) : v_(std::move(error)) { assert(!std::get<Status>(v_).ok()); }  // NOLINT

  static Result Error(std::string text) { return Result(Status::Error(std::move(text))); }

  bool ok() const { return v_.index() == 0; }
  const T& value() const& { return std::get<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }

  Status status() const { return ok() ? Status() : std::get<Status>(v_); }
  /// The error text; empty on success.
  const std::string& message() const {
    static const std::string kNone;
    return ok() ? kNone : std::get<Status>(v_).message();
  }

 private:
  std::variant<T, Status> v_;
};

}  // namespace quillet
