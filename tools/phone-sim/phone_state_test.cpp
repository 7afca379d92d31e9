/*
 * Checks the saved phone state from both sides: what is written to a real file must load back the
 * same, and malformed text must be turned down. The first test also covers renaming, forgetting
 * and the file's permissions. The second goes through one malformed text for each kind of error
 * and ends with the shortest PC line that is valid.
 */
#include "phone_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>

namespace olvo::phone {
namespace {

TEST(PhoneState, RoundTripsThroughItsFile) {
  PhoneState state;
  state.private_key = {0x30, 0x77, 0x02, 0x01};
  KeyPin a{}, b{};
  a.fill(0x11);
  b.fill(0xAB);
  state.remember(a, "Studio PC");
  state.remember(b, "Laptop \xC3\xA9");
  state.remember(a, "Studio PC 2");  // renamed, not added twice
  ASSERT_EQ(state.pcs.size(), 2u);

  const std::string path = ::testing::TempDir() + "phone_state_test.state";
  std::string error;
  ASSERT_TRUE(save_state_file(path, state, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds a private key
  const auto loaded = load_state_file(path, error);
  // Removed before the assertions below, so a failed load does not leave the file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->private_key, state.private_key);
  ASSERT_EQ(loaded->pcs.size(), 2u);
  EXPECT_EQ(loaded->find(a)->name, "Studio PC 2");
  EXPECT_EQ(loaded->find(b)->name, "Laptop \xC3\xA9");

  // loaded is const, so forgetting works on a copy. The second forget must return false, as the
  // pin is already gone.
  PhoneState forgetting = *loaded;
  EXPECT_TRUE(forgetting.forget(a));
  EXPECT_FALSE(forgetting.forget(a));
  EXPECT_EQ(forgetting.find(a), nullptr);
}

TEST(PhoneState, MissingFileIsEmptyAndBadOnesAreRefused) {
  std::string error;
  const auto missing = load_state_file(::testing::TempDir() + "no_such_phone.state", error);
  ASSERT_TRUE(missing) << error;
  EXPECT_TRUE(missing->private_key.empty());
  EXPECT_TRUE(missing->pcs.empty());

  const std::string pin(64, 'a');
  for (const std::string& text : {
           // The plain literals are wrapped because all elements of the braced list must have one
           // type. In the fourth text the pin has 62 digits, so the 64 characters taken as the pin
           // run into " P" and fail as hex. In the fifth, "P" stands where the space belongs.
           std::string("something else\n"),
           std::string(""),
           std::string("olvo-phone-sim state 1\nkey xyz\n"),
           "olvo-phone-sim state 1\npc " + pin.substr(2) + " PC\n",
           "olvo-phone-sim state 1\npc " + pin + "PC\n",
           "olvo-phone-sim state 1\nphone " + pin + "\n",
       }) {
    EXPECT_FALSE(parse_state(text, error)) << text;
  }
  // This line ends right after the pin, at 67 characters, so neither the separator nor the name is
  // looked for.
  const auto nameless = parse_state("olvo-phone-sim state 1\npc " + pin + "\n", error);
  ASSERT_TRUE(nameless) << error;
  EXPECT_EQ(nameless->pcs.size(), 1u);
}

}  // namespace
}  // namespace olvo::phone
