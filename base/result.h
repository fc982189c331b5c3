/*
 * Provides twk::expected and twk::unexpected: aliases of the standard types when the library
 * defines __cpp_lib_expected, otherwise variant-based classes offering the same calls. In that
 * branch a result holds either the value at variant index 0 or the error at index 1, and reading
 * the side not held throws std::bad_variant_access from std::get. Callers build failures with
 * unexpected(e) and test has_value or operator bool before reading.
 */
#pragma once
// std::expected where the compiler has it. The libFuzzer build (clang 14)
// lacks <expected> support with this libstdc++, so a minimal stand-in with
// the same surface takes its place there.
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
namespace twk {
template <class T, class E>
using expected = std::expected<T, E>;
template <class E>
using unexpected = std::unexpected<E>;
}  // namespace twk
#else
#include <type_traits>
#include <utility>
#include <variant>
namespace twk {
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
// Lets unexpected(e) deduce E from its argument, as in unexpected(std::string("...")).
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
    requires std::is_constructible_v<T, U&&>
  expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Accepts an unexpected of any error type G and moves its error into slot 1, so G must convert
  // to E.
  template <class G>
  expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error())) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  // A void result is a success by default; only the unexpected constructor clears has_, and E must
  // be default-constructible because e_ always exists.
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : e_(std::move(u.error())), has_(false) {}
  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  void value() const {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }

 private:
  E e_{};
  bool has_ = true;
};
}  // namespace twk
#endif
