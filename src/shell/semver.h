#pragma once
// Semantic versions: the program's own version (year.(month*100+day).(hour*100+minute))
// and the versions the release manifest offers. Prerelease tags are accepted and
// ordered per the standard (2027.101.0-rc.1 is newer than 2026.1231.2359 and older
// than 2027.101.0); build metadata ("+...") is kept but plays no part in the order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

struct SemanticVersion {
  std::array<unsigned long, 3> core{};
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
  std::string build;                    // after "+"; no part in the order
};

// Strict: MAJOR.MINOR.PATCH of plain numbers without leading zeros (each
// fitting an unsigned long), optional "-prerelease" and "+build"; no "v"
// prefix, no spaces.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Below zero, zero or above zero as `a` orders before, with or after `b`.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace vantorel
