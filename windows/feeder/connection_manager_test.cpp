#include "feeder/connection_manager.h"

#include <gtest/gtest.h>

namespace olvo::feeder {
namespace {

TEST(AfterSession, EndsMapToExitCodesOrWaits) {
  struct Case {
    Session::End end;
    std::optional<int> code;
    std::uint32_t wait_ms;
    bool searching;
    bool hint;
  };
  const Case cases[] = {
      {Session::End::stopped, 0, 0, false, false},
      {Session::End::protocol_violation, 2, 0, false, false},
      {Session::End::decoder_failed, 6, 0, false, false},
      {Session::End::no_common_version, std::nullopt, 10000, false, false},
      {Session::End::reconnect, std::nullopt, 1000, true, false},
      {Session::End::not_paired, std::nullopt, 1000, false, true},
  };
  for (const auto& c : cases) {
    const AfterSession next = after_session(c.end);
    const int end = static_cast<int>(c.end);
    EXPECT_EQ(next.exit_code, c.code) << end;
    EXPECT_EQ(next.wait_ms, c.wait_ms) << end;
    EXPECT_EQ(next.searching, c.searching) << end;
    EXPECT_EQ(next.not_scanned_hint, c.hint) << end;
  }
}

}  // namespace
}  // namespace olvo::feeder
