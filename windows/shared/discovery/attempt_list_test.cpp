/*
 * Checks the back-off and the picking order with times passed in as plain microsecond numbers, so
 * nothing sleeps and no clock is read. The tests record failures with note_failure, ask pick_phone
 * at chosen moments and look at the stored entries. Each test owns its list, so they share no
 * state and can run in any order.
 */
#include "shared/discovery/attempt_list.h"

#include <gtest/gtest.h>

namespace olvo::discovery {
namespace {

constexpr std::uint64_t kSecond = 1'000'000;

PhoneRecord phone(const std::string& name, std::optional<pairing::PairingTag> tag = std::nullopt,
                  std::uint64_t generation = 1) {
  return PhoneRecord{name, {0x0A000001}, 7000, tag, generation};
}

TEST(AttemptList, BackOffDoublesToThirtySeconds) {
  AttemptList attempts;
  const std::vector<PhoneRecord> phones = {phone("a")};
  std::uint64_t now = 100 * kSecond;
  const std::vector<std::uint64_t> waits = {1, 2, 4, 8, 16, 30, 30, 30};
  for (const auto wait : waits) {
    attempts.note_failure(phones[0], now);
    // Both sides of the deadline are checked: after the first failure at 100 s the phone is
    // skipped at 100.999999 s and offered at exactly 101 s.
    EXPECT_FALSE(attempts.pick_phone(phones, std::nullopt, now + wait * kSecond - 1)) << wait;
    ASSERT_TRUE(attempts.pick_phone(phones, std::nullopt, now + wait * kSecond)) << wait;
    now += wait * kSecond;
  }
  EXPECT_EQ(attempts.entries().at(0).failures, 8u);
  // 8 failures plus 20 would make 28, so this runs well past the cap while the wait stays at 30 s.
  for (int i = 0; i < 20; ++i) attempts.note_failure(phones[0], now);
  EXPECT_EQ(attempts.entries().at(0).failures, 16u) << "the count stops at 16";
  EXPECT_EQ(attempts.entries().at(0).retry_after_us, now + 30 * kSecond);
}

TEST(AttemptList, NewGenerationEndsTheWaitAndRestartsTheCount) {
  AttemptList attempts;
  // Four failures in generation 1 mean a wait of 8 s, until 9 s; the generation 2 record is
  // offered at 1 s all the same.
  for (int i = 0; i < 4; ++i) attempts.note_failure(phone("a"), kSecond);
  const std::vector<PhoneRecord> changed = {phone("a", std::nullopt, 2)};
  EXPECT_TRUE(attempts.pick_phone(changed, std::nullopt, kSecond));
  attempts.note_failure(changed[0], 2 * kSecond);
  EXPECT_EQ(attempts.entries().at(0).failures, 1u);
  EXPECT_EQ(attempts.entries().at(0).retry_after_us, 3 * kSecond);
}

TEST(AttemptList, NeverTriedFirstThenOldestFailure) {
  AttemptList attempts;
  const std::vector<PhoneRecord> phones = {phone("a"), phone("b"), phone("c")};
  attempts.note_failure(phones[0], 10 * kSecond);
  EXPECT_EQ(attempts.pick_phone(phones, std::nullopt, 10 * kSecond)->instance, "b") << "first never-tried";
  attempts.note_failure(phones[1], 5 * kSecond);
  attempts.note_failure(phones[2], 7 * kSecond);
  // The waits end at 11 s for a, 6 s for b and 8 s for c, so just after 5 s none is free.
  EXPECT_FALSE(attempts.pick_phone(phones, std::nullopt, 5 * kSecond + 1)) << "all waiting";
  EXPECT_EQ(attempts.pick_phone(phones, std::nullopt, 20 * kSecond)->instance, "b") << "failed longest ago";
  attempts.forget_attempts("c");
  EXPECT_EQ(attempts.pick_phone(phones, std::nullopt, 20 * kSecond)->instance, "c") << "connected: no record";
}

TEST(AttemptList, PairingPicksOnlyTheWantedTag) {
  const pairing::PairingTag tag{1, 2, 3, 4, 5, 6, 7, 8};
  const pairing::PairingTag other{8, 7, 6, 5, 4, 3, 2, 1};
  AttemptList attempts;
  const std::vector<PhoneRecord> phones = {phone("untagged"), phone("other", other), phone("m1", tag),
                                           phone("m2", tag)};
  EXPECT_EQ(attempts.pick_phone(phones, tag, kSecond)->instance, "m1") << "first listed on a tie";
  attempts.note_failure(phones[2], kSecond);
  // The wait of m1 ended at 2 s, so both tagged phones are free here and only the order decides.
  EXPECT_EQ(attempts.pick_phone(phones, tag, 5 * kSecond)->instance, "m2") << "no failure beats an old one";
  attempts.note_failure(phones[3], 2 * kSecond);
  EXPECT_EQ(attempts.pick_phone(phones, tag, 10 * kSecond)->instance, "m1") << "older failure wins";
  EXPECT_FALSE(attempts.pick_phone(std::vector{phones[0], phones[1]}, tag, kSecond));
}

TEST(AttemptList, StaleEntriesDropAndAFullListEvictsTheOldestFailure) {
  AttemptList attempts;
  std::vector<PhoneRecord> phones;
  for (int i = 0; i < 16; ++i) {
    phones.push_back(phone("p" + std::to_string(i)));
    attempts.note_failure(phones.back(), kSecond * static_cast<unsigned>(20 - i));  // p15 failed longest ago
  }
  attempts.note_failure(phone("new"), 30 * kSecond);
  ASSERT_EQ(attempts.entries().size(), 16u);
  for (const auto& e : attempts.entries()) EXPECT_NE(e.instance, "p15");

  // The call is made for its side effect: at time 0 p0 is still waiting and nothing is picked, yet
  // the unlisted entries are dropped.
  attempts.pick_phone(std::vector{phones[0]}, std::nullopt, 0);
  ASSERT_EQ(attempts.entries().size(), 1u) << "phones no longer listed lose their entries";
  EXPECT_EQ(attempts.entries()[0].instance, "p0");
}

}  // namespace
}  // namespace olvo::discovery
