// Result<T, E>: a value or an error, for every fallible call of the project.
// E is the calling library's own `enum class Error` (or a text for the short
// lower-case refusals that callers log or show). Never throws.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace hv {

// Wraps an error so that Result<E, E> stays unambiguous.
template <class E>
struct Unexpected {
  explicit Unexpected(E e) : error(std::move(e)) {}
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error)                                                    // NOLINT
    requires(!std::is_same_v<T, E>)
      : v_(std::in_place_index<1>, std::move(error)) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { check(ok()); return std::get<0>(v_); }
  const T& value() const& { check(ok()); return std::get<0>(v_); }
  T&& value() && { check(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { check(!ok()); return std::get<1>(v_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  static void check(bool cond) {
    if (!cond) std::abort();  // reading the wrong side is our own bug
  }
  std::variant<T, E> v_;
};

// Success or an error, for calls without a value.
template <class E>
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  static Status success() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    if (!failed_) std::abort();
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace hv
