/*
 * Checks the build's version stamp: how a UTC date and time become a three-number dotted string,
 * that the clock is read in UTC whatever the local zone, that stamps order correctly through the
 * semantic-version parser, and that the built program's own stamp parses.
 */
#include <gtest/gtest.h>

#include <optional>

#include "lib/manifest.h"
#include "shell/embedded.h"
#include "shell/semver.h"
#include "shell/version.h"

using namespace vantorel;

TEST(Version, StampsTheUtcTimeWithoutLeadingZeros) {
  struct Case {
    int y, mo, d, h, mi;
    const char* version;
  };
  // Each part after the year is one plain number, month*100+day and hour*100+minute, so 1 January
  // at 00:05 gives 101 and 5, and midnight gives 0.
  const Case cases[] = {
      {2026, 3, 5, 9, 7, "2026.305.907"},   {2026, 1, 1, 0, 5, "2026.101.5"},
      {2026, 12, 31, 23, 59, "2026.1231.2359"}, {2026, 10, 30, 17, 13, "2026.1030.1713"},
      {2027, 1, 1, 0, 0, "2027.101.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_utc(c.y, c.mo, c.d, c.h, c.mi), c.version);
}

TEST(Version, ReadsTheClockInUtc) {
  // 2026-03-05 09:07:30 UTC, whatever the local zone says.
  setenv("TZ", "Pacific/Auckland", 1);
  // tzset makes the C library use the new TZ, so a local-time reading would shift the hour; the
  // stamp must still read 907.
  tzset();
  EXPECT_EQ(version_from_time(1772701650), "2026.305.907");
}

// The build's version through the one semantic-version parser.
std::optional<std::array<unsigned long, 3>> parse_semver(const std::string& text) {
  auto version = parse_semantic_version(text);
  if (!version) return std::nullopt;
  // Only the three numeric fields are returned, so std::array's lexicographic comparison orders
  // stamps by year, then month-day, then hour-minute.
  return version->core;
}

TEST(Version, LaterBuildsCompareGreater) {
  EXPECT_LT(parse_semver("2026.1231.2359").value(), parse_semver("2027.101.5").value());
  // Compared as numbers, 907 is below 1000 even though it has fewer digits.
  EXPECT_LT(parse_semver("2026.305.907").value(), parse_semver("2026.305.1000").value());
  // A leading zero, two or four parts, a prefix, an empty string and an empty part are each
  // expected to be refused.
  for (const char* bad : {"2026.0305.907", "2026.305", "2026.305.907.1", "v2026.305.907", "", "2026..1"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Version, TheBuiltProgramCarriesAValidStamp) {
  auto parts = parse_semver(std::string(generated::app_version()));
  ASSERT_TRUE(parts);
  EXPECT_GE((*parts)[0], 2026u);
}
