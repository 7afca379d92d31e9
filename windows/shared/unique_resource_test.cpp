#include "shared/unique_resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace olvo {
namespace {

// Values 0 and -1 are empty, as null and INVALID_HANDLE_VALUE are for kernel handles.
std::vector<int> released;
struct CountingTraits {
  using value_type = int;
  static int empty() noexcept { return 0; }
  static bool is_empty(int v) noexcept { return v == 0 || v == -1; }
  static void release(int v) noexcept { released.push_back(v); }
};
using Owner = UniqueResource<CountingTraits>;

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { released.clear(); }
};

TEST_F(UniqueResourceTest, DestructionReleasesOnlyHeldValues) {
  { Owner a(5), b(0), c(-1); }
  EXPECT_EQ(released, std::vector<int>{5});
}

TEST_F(UniqueResourceTest, MoveTransfersWithoutReleasing) {
  Owner a(7);
  Owner b(std::move(a));
  EXPECT_EQ(a.get(), 0);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), 7);
  EXPECT_TRUE(released.empty());
}

TEST_F(UniqueResourceTest, AssignmentReleasesTheOldValueButNeverAnEmptyOne) {
  struct Case {
    const char* what;
    int target, source;
    std::vector<int> released_by_assignment;
  };
  const Case cases[] = {
      {"real over real", 1, 2, {1}},
      {"invalid value over real", 1, -1, {1}},
      {"real over invalid value", -1, 2, {}},
      {"null over null", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    released.clear();
    Owner target(c.target);
    Owner source(c.source);
    target = std::move(source);
    EXPECT_EQ(released, c.released_by_assignment);
    EXPECT_EQ(target.get(), c.source);
    EXPECT_EQ(source.get(), 0);
  }
}

TEST_F(UniqueResourceTest, SelfAssignmentKeepsTheValue) {
  Owner a(3);
  Owner& same = a;
  a = std::move(same);
  EXPECT_EQ(a.get(), 3);
  EXPECT_TRUE(released.empty());
}

TEST_F(UniqueResourceTest, ResetPutAndRelease) {
  Owner a(4);
  a.reset(5);
  EXPECT_EQ(released, std::vector<int>{4});
  *a.put() = 6;
  EXPECT_EQ(released, (std::vector<int>{4, 5}));
  EXPECT_EQ(a.release(), 6);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(released.size(), 2u);
}

}  // namespace
}  // namespace olvo
