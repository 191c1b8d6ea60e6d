/*
 * Tests Z85 encoding, which turns each four-byte group into five printable characters, and the
 * bridge keys built on it, checking their length and that repeated calls differ.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/z85.h"

using namespace vantorel;

TEST(Z85, EncodesTheReferenceVectors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{0x00, 0x00, 0x00, 0x00}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(z85_encode(c.bytes).value(), c.text);
}

TEST(Z85, RefusesLengthsThatAreNotWholeGroups) {
  std::vector<std::uint8_t> five(5, 1);
  // Five bytes is not a multiple of four, so encoding is expected to give no value.
  EXPECT_FALSE(z85_encode(five).has_value());
}

TEST(Z85, BridgeKeysAreTwentyCharactersAndFresh) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    std::string key = new_bridge_key();
    // Twenty characters are four five-character groups, which is sixteen bytes.
    EXPECT_EQ(key.size(), 20u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}
