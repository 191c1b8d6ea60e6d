/*
 * Turns permission names into the command names they allow, matches '*'-only glob scopes, and
 * decides whether a grant lets a window run a command. resolve_permission expands "core:default"
 * into the union of the core sets, plus the two test hooks in the test build. grant_allows then
 * checks a Grant's page, window and command rules in turn.
 */
#include <algorithm>
#include <map>

#include "build_config.h"
#include "shell/context.h"

namespace vantorel {

std::set<std::string> resolve_permission(const std::string& permission) {
  static const std::map<std::string, std::set<std::string>> sets = {
      {"core:event:default", {"plugin:event|listen", "plugin:event|unlisten"}},
      {"core:app:default", {"plugin:app|version", "plugin:app|name"}},
      {"core:window:default", {"plugin:window|title", "plugin:window|announce"}},
      {"core:window:allow-set-title", {"plugin:window|set_title"}},
      {"core:path:default", {}},
      {"core:webview:default", {}},
      {"core:image:default", {}},
      {"core:resources:default", {}},
      {"core:menu:default", {}},
      {"core:tray:default", {}},
      {"dialog:default", {"plugin:dialog|open"}},
      {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
      {"process:allow-restart", {"plugin:process|restart"}},
      {"updater:default", {"plugin:updater|check", "plugin:updater|download_and_install"}},
  };
  // core:default is expanded by recursion over its parts, each of which is a plain table entry.
  if (permission == "core:default") {
    std::set<std::string> all;
    for (const char* part : {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                             "core:app:default", "core:image:default", "core:resources:default",
                             "core:menu:default", "core:tray:default"}) {
      auto more = resolve_permission(part);
      all.insert(more.begin(), more.end());
    }
    if (config::test_build) all.insert({"plugin:test|emit", "plugin:test|drop"});
    return all;
  }
  auto found = sets.find(permission);
  // An unlisted name resolves to an empty set rather than an error.
  return found == sets.end() ? std::set<std::string>{} : found->second;
}

// On a mismatch after a '*', that star absorbs one more text character and matching resumes just
// after it. Only the last star is retried, which is enough when '*' is the only wildcard. A
// pattern with no '*' must equal the text.
bool scope_matches(const std::string& pattern, const std::string& text) {
  // Glob with "*" only; iterative, no backtracking blow-up.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// All three checks must pass: a local-only grant refuses other pages, the window label must be
// listed, and the command must be in the grant's set.
bool grant_allows(const Grant& grant, const std::string& window, bool local_page, const std::string& name) {
  if (grant.local_only && !local_page) return false;
  if (std::find(grant.windows.begin(), grant.windows.end(), window) == grant.windows.end()) return false;
  return grant.commands.contains(name);
}

}  // namespace vantorel
