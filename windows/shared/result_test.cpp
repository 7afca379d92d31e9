#include "shared/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace olvo {
namespace {

enum class Why : std::uint8_t { first, second };

struct Base {
  virtual ~Base() = default;
  virtual int id() const { return 0; }
};
struct Derived final : Base {
  int id() const override { return 7; }
};

// A layer that sees the value through its base takes the other layer's result as it stands: the value, or
// the failure with its reason, code and text, without a copy field by field.
TEST(Result, DerivedResultsConvertWithValueOrFailureIntact) {
  Result<std::unique_ptr<Derived>, Why> made = std::make_unique<Derived>();
  const Result<std::unique_ptr<Base>, Why> seen = std::move(made);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen.value()->id(), 7);

  Result<std::unique_ptr<Derived>, Why> failed = Failure<Why>{Why::second, -2146893018, L"no handshake"};
  const Result<std::unique_ptr<Base>, Why> seen_failed = std::move(failed);
  ASSERT_FALSE(seen_failed);
  EXPECT_EQ(seen_failed.failure().reason, Why::second);
  EXPECT_EQ(seen_failed.failure().code, -2146893018);
  EXPECT_EQ(seen_failed.failure().text, L"no handshake");
}

TEST(Result, AFailureReplacesAValueAndReleasesIt) {
  auto owned = std::make_shared<int>(1);
  Result<std::shared_ptr<int>, Why> r = owned;
  EXPECT_EQ(owned.use_count(), 2);
  r = Failure<Why>{Why::first, 0, {}};
  EXPECT_EQ(owned.use_count(), 1);
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace olvo
