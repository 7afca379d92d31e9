#pragma once

// Move-only owner of one raw resource value. Traits give the value type, the empty value, which values count
// as empty (never released) and how a held value is released:
//   struct Traits { using value_type = ...; static value_type empty(); static bool is_empty(value_type);
//                   static void release(value_type) noexcept; };

#include <utility>

namespace olvo {

template <typename Traits>
class UniqueResource {
 public:
  using value_type = typename Traits::value_type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(value_type value) noexcept : value_(value) {}
  ~UniqueResource() { release_held(value_); }

  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  UniqueResource(UniqueResource&& other) noexcept : value_(std::exchange(other.value_, Traits::empty())) {}

  // Takes the other's value first, then releases the one held before.
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) release_held(std::exchange(value_, std::exchange(other.value_, Traits::empty())));
    return *this;
  }

  value_type get() const noexcept { return value_; }
  bool valid() const noexcept { return !Traits::is_empty(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // Replaces the held value, releasing the old one.
  void reset(value_type value = Traits::empty()) noexcept { release_held(std::exchange(value_, value)); }
  // Gives up ownership without releasing.
  [[nodiscard]] value_type release() noexcept { return std::exchange(value_, Traits::empty()); }
  // For out-parameters of system calls: releases the held value and hands out the address to fill.
  value_type* put() noexcept {
    reset();
    return &value_;
  }

 private:
  static void release_held(value_type value) noexcept {
    if (!Traits::is_empty(value)) Traits::release(value);
  }

  value_type value_ = Traits::empty();
};

}  // namespace olvo
