// Small result types shared by the core and the platform layer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gk {

// Success, or the error text of a failed operation. The text is shown to the
// user unchanged where a command passes it through, so it is written for them.
class Status {
 public:
  static Status success() { return Status{}; }
  static Status failure(std::string text) {
    Status s;
    s.error_ = std::move(text);
    return s;
  }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

// A value, or the error text of a failed operation.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  static Expected failure(std::string text) { return Expected(std::in_place_index<1>, std::move(text)); }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class A>
  Expected(std::in_place_index_t<I> i, A&& a) : v_(i, std::forward<A>(a)) {}
  std::variant<T, std::string> v_;
};

}  // namespace gk
