// The JSON classes beside <windows.h>, whose GetObject macro would otherwise rename a member.
#include <windows.h>

#include "shared/json.h"

#include <gtest/gtest.h>

namespace olvo::json {
namespace {

TEST(JsonBesideWindows, ObjectsReadOutOfValues) {
  const auto event = JsonObject::Parse(LR"({"event":"state","data":{"status":"ready"}})");
  EXPECT_EQ(event.GetNamedValue(L"data").GetObject().GetNamedString(L"status"), L"ready");
}

}  // namespace
}  // namespace olvo::json
