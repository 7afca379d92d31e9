/*
 * Runs against the real host name, so it checks only the guarantees that hold on any computer.
 */
#include <gtest/gtest.h>

#include "shared/pc_name.h"
#include "shared/wire/wire_text.h"

namespace olvo {
namespace {

TEST(ThisPcName, IsValidWireTextOfAtMost40Bytes) {
  const std::string name = this_pc_name();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 40u);
  EXPECT_TRUE(v1::is_valid_text(name));
}

}  // namespace
}  // namespace olvo
