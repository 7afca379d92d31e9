#pragma once

// The one shape of a step that can fail: either its value or a Failure. A Failure says why, as an enum of the
// step that failed (never a bare number), carries the system's code when one was involved (a Winsock error,
// an SSPI status, an HRESULT; 0 when none) and the text it is reported with (empty where the caller words it
// itself). Failures are values: they cross threads, adapters and decision functions as they stand, and no
// exception is needed to carry one.
//
// A result of a derived value converts to a result of its base (a TLS channel to the link it implements), so
// two layers that see a connection differently still share the one result and copy nothing field by field.

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace olvo {

template <typename Reason>
struct Failure {
  Reason reason{};
  std::int32_t code = 0;
  std::wstring text;
};

template <typename T, typename Reason>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using failure_type = Failure<Reason>;

  // Implicit both ways, so that a step returns its value (or what makes one: a derived pointer) or its
  // failure as it stands.
  template <std::convertible_to<T> U = T>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(failure_type failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  template <std::convertible_to<T> U>
  Result(Result<U, Reason>&& other) : state_(std::in_place_index<1>) {
    if (other.ok()) {
      state_.template emplace<0>(std::move(other).value());
    } else {
      state_.template emplace<1>(std::move(other).failure());
    }
  }

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only of a success.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only of a failure.
  const failure_type& failure() const& { return std::get<1>(state_); }
  failure_type&& failure() && { return std::get<1>(std::move(state_)); }

 private:
  using State = std::variant<T, failure_type>;
  State state_;
};

}  // namespace olvo
