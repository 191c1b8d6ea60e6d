/*
 * Parses and orders semantic versions. parse_semantic_version splits off the build metadata after
 * '+', then the prerelease after '-', before reading the three core numbers. compare_versions
 * orders by the core numbers, then puts a release after its prereleases, then compares identifier
 * by identifier.
 */
#include "shell/semver.h"

namespace vantorel {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool parse_number(std::string_view s, unsigned long& out) {
  // Leading zeros such as "01" are refused, and the check before each step refuses a value that
  // would wrap an unsigned long.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  unsigned long value = 0;
  for (char c : s) {
    unsigned long digit = static_cast<unsigned long>(c - '0');
    if (value > (static_cast<unsigned long>(-1) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Numeric identifiers carry no leading zeros, so length orders them first.
int compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // Example: "9" orders before "10" by length, although as text "9" sorts after "10".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  // A numeric identifier orders before an alphanumeric one: "1" < "alpha".
  if (a_num != b_num) return a_num ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // '+' is split off first, so a '-' inside the build metadata, as in "1.0.0+a-b", is not taken as
  // a prerelease.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!is_identifier(part)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Prerelease numbers may not have leading zeros, though build ones may; empty parts, as in
      // "1.0.0-" or "rc..1", fail.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (!parse_number(core[i], version.core[i])) return std::nullopt;
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  // std::array compares lexicographically, so 2027.101.0 is newer than 2026.1231.2359 by its first
  // number alone.
  if (a.core != b.core) return a.core < b.core ? -1 : 1;
  // A release orders after every prerelease of it.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i)
    if (int order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order < 0 ? -1 : 1;
  // When all shared identifiers are equal, the longer list orders after, so rc.1 < rc.1.1.
  if (a.prerelease.size() != b.prerelease.size()) return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
  return 0;
}

}  // namespace vantorel
