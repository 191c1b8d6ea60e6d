#pragma once
// One nesting limit for what the command bridge accepts and hands back: deeper
// values would exhaust the stack of whatever walks them (the JSON writer, the
// page's script engine), so they are refused before anything walks them.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "common/command.h"

namespace vantorel {

inline constexpr std::size_t max_json_nesting = 512;

// True when the JSON text opens more than `limit` arrays or objects inside
// one another. Reads the text once, without recursion, skipping strings.
inline bool json_text_too_deep(std::string_view text, std::size_t limit = max_json_nesting) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The same for a value already built, walked with an explicit stack.
inline bool json_too_deep(const Json& value, std::size_t limit = max_json_nesting) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace vantorel
