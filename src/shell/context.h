#pragma once
// The application context the shell runs from: built once at start-up from the
// manifest and the embedded front end, never changed afterwards.
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace vantorel {

struct WindowConfig {
  std::string label, url, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Grant {
  std::vector<std::string> windows;
  bool local_only = true;
  std::set<std::string> commands;       // resolved platform commands
  std::vector<std::string> url_scope;   // opener patterns, "*" matching anything
};

// Manifest fields that the running program does not read: they describe the
// package and the build. Parsed with the rest, so that a manifest missing one
// fails at start-up like any other broken manifest.
struct UnreadManifestFields {
  std::string package_name, description;
  std::vector<std::string> authors;
  std::string dev_url, frontend_dist;
  std::vector<std::string> bundle_icons;
  bool with_global_id = false;
  std::string windows_install_mode;  // the updater's, for another platform
};

struct Context {
  std::string product_name, version, identifier;
  std::array<unsigned long, 3> semver{};
  WindowConfig window;
  std::string csp;
  std::span<const std::uint8_t> window_icon_png;
  UpdaterSettings updater;
  Grant grant;
  UnreadManifestFields unread;
  const EmbeddedAssets* assets = nullptr;
};

// The platform commands a permission set admits; unknown names admit nothing.
std::set<std::string> resolve_permission(const std::string& permission);

// "*" stands for any run of characters.
bool scope_matches(const std::string& pattern, const std::string& text);

// Whether the page in `window` (local or not) may call platform command `name`.
bool grant_allows(const Grant& grant, const std::string& window, bool local_page, const std::string& name);

}  // namespace vantorel
