/*
 * Builds the program's Context from the embedded JSON manifest text, plus the generated version
 * and window icon, and treats any malformed or missing field as fatal. The text is first parsed
 * without exceptions, so text that is not JSON is caught by one check. After that every lookup
 * uses at() and get<>, so a missing key or a wrong type throws a json exception, which the single
 * catch turns into a message on stderr and an abort. Permissions are resolved into command sets
 * and URL scopes while the manifest is read. The returned Context keeps a pointer to the caller's
 * assets.
 */
#include "lib/manifest.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "shell/embedded.h"
#include "shell/context.h"
#include "shell/semver.h"

namespace vantorel {

namespace {

// Never returns, which is why the catch branch in build_context needs no return statement after
// calling it.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "vantorel: the built-in manifest is broken: %s\n", what);
  std::abort();
}

}  // namespace

Context build_context(const EmbeddedAssets& assets) {
  // With allow_exceptions false, bad text yields a discarded value instead of throwing.
  nlohmann::json manifest = nlohmann::json::parse(manifest_text(), nullptr, false);
  if (manifest.is_discarded()) broken("not JSON");
  try {
    Context context;
    context.product_name = manifest.at("productName");
    context.version = std::string(generated::app_version());
    auto version = parse_semantic_version(context.version);
    // The version must parse and carry no prerelease or build part, so "1.2.3" passes but
    // "1.2.3-beta" aborts.
    if (!version || !version->prerelease.empty() || !version->build.empty())
      broken("the version is not a semantic version");
    context.semver = version->core;
    context.identifier = manifest.at("identifier");
    const auto& package = manifest.at("package");
    context.unread.package_name = package.at("name");
    context.unread.authors = package.at("authors").get<std::vector<std::string>>();
    context.unread.description = package.at("description");
    context.unread.dev_url = manifest.at("build").at("devUrl");
    if (!context.unread.dev_url.starts_with("http://")) broken("the development address is not a URL");
    context.unread.frontend_dist = manifest.at("build").at("frontendDist");
    const auto& app = manifest.at("app");
    context.unread.with_global_id = app.at("withGlobalId");
    // Only the first window entry is read; an empty windows array makes at(0) throw, which aborts.
    const auto& window = app.at("windows").at(0);
    context.window = WindowConfig{window.at("label"),    window.at("url"),      window.at("title"),
                                  window.at("width"),    window.at("height"),   window.at("minWidth"),
                                  window.at("minHeight")};
    context.csp = app.at("security").at("csp");
    context.unread.bundle_icons = manifest.at("bundle").at("icon").get<std::vector<std::string>>();
    context.window_icon_png = generated::window_icon_png();
    const auto& updater = manifest.at("plugins").at("updater");
    context.updater.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
    context.updater.pubkey = updater.at("pubkey");
    context.unread.windows_install_mode = updater.at("windows").at("installMode");
    const auto& capability = manifest.at("capabilities").at(0);
    context.grant.windows = capability.at("windows").get<std::vector<std::string>>();
    context.grant.local_only = capability.at("local");
    for (const auto& permission : capability.at("permissions")) {
      // A permission is either a bare name or an object whose "identifier" holds the name.
      std::string name = permission.is_string() ? permission.get<std::string>() : permission.at("identifier").get<std::string>();
      auto commands = resolve_permission(name);
      context.grant.commands.insert(commands.begin(), commands.end());
      // Each entry under "allow" adds its "url" to the grant's URL scope, in manifest order.
      if (permission.is_object() && permission.contains("allow"))
        for (const auto& scope : permission.at("allow")) context.grant.url_scope.push_back(scope.at("url"));
    }
    // Only a pointer is stored, so the assets must outlive the returned Context.
    context.assets = &assets;
    return context;
  } catch (const nlohmann::json::exception& error) {
    // Only json exceptions are caught; any other exception leaves build_context.
    broken(error.what());
  }
}

}  // namespace vantorel
