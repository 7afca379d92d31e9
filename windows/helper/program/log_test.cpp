#include "helper/program/log.h"

#include <gtest/gtest.h>

#include <string>

namespace olvo::helper {
namespace {

TEST(HelperLog, RotatesBeyond5MiBIntoTheOneLogWithLineFeedsKeptOpen) {
  const LogSettings settings = helper_log_settings(L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.log");
  EXPECT_EQ(settings.path, L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.log");
  EXPECT_EQ(settings.rotated_path, L"C:\\Users\\u\\AppData\\Local\\Olvo\\logs\\helper.1.log");
  // A file of exactly 5 MiB is not yet rotated.
  EXPECT_EQ(settings.rotate_at, 0x500001u);
  EXPECT_EQ(settings.line_end, L"\n");
  EXPECT_EQ(settings.writers, LogWriters::this_process);
  // Without a folder there is no log.
  EXPECT_TRUE(helper_log_settings(L"").rotated_path.empty());
}

}  // namespace
}  // namespace olvo::helper
