/*
 * Checks the access rules built from the embedded assets. It covers which command names a page may
 * call, which URLs the opener accepts, which origins count as the program's own, the window and
 * identity settings, and the case-blind extension patterns given to GTK file filters.
 */
#include <gtest/gtest.h>

#include "lib/manifest.h"
#include "shell/embedded.h"
#include "shell/services.h"
#include "shell/shell.h"

using namespace vantorel;

// The arguments of grant_allows are the window label, whether the page is local, and the command
// name; all three must fit.
TEST(Grant, TheManifestAdmitsWhatThePageUsesAndNothingThatEndsTheProgram) {
  Context context = build_context(generated::embedded_assets());
  const Grant& grant = context.grant;
  for (const char* allowed : {"plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
                              "plugin:window|set_title", "plugin:window|announce", "plugin:dialog|open", "plugin:opener|open_url",
                              "plugin:opener|reveal_item_in_dir", "plugin:process|restart", "plugin:updater|check",
                              "plugin:updater|download_and_install"})
    EXPECT_TRUE(grant_allows(grant, "main", true, allowed)) << allowed;
  // Commands that close or end the program are refused even to the main local page.
  for (const char* refused : {"plugin:window|close", "plugin:process|exit", "plugin:window|destroy"})
    EXPECT_FALSE(grant_allows(grant, "main", true, refused)) << refused;
  // Another window, or a page that is not the application's own, gets nothing.
  EXPECT_FALSE(grant_allows(grant, "other", true, "plugin:window|set_title"));
  // A page that is not local is refused even a harmless read such as the version.
  EXPECT_FALSE(grant_allows(grant, "main", false, "plugin:app|version"));
}

// A URL passes when any pattern in the grant's url_scope matches it.
TEST(Grant, OpenerScopeAdmitsWebAndMailAddressesOnly) {
  Context context = build_context(generated::embedded_assets());
  auto allowed = [&](const std::string& url) {
    for (const auto& pattern : context.grant.url_scope)
      if (scope_matches(pattern, url)) return true;
    return false;
  };
  EXPECT_TRUE(allowed("https://vantorel.example/privacy"));
  EXPECT_TRUE(allowed("http://example.org"));
  EXPECT_TRUE(allowed("mailto:someone@example.org"));
  EXPECT_TRUE(allowed("tel:+4612345"));
  EXPECT_FALSE(allowed("file:///etc/passwd"));
  EXPECT_FALSE(allowed("javascript:alert(1)"));
  // Matching is case-sensitive and nothing is trimmed, so an upper-case scheme or a leading space
  // fails.
  EXPECT_FALSE(allowed("HTTPS://example.org"));
  EXPECT_FALSE(allowed(" https://example.org"));
}

TEST(Grant, OnlyTheApplicationsOwnOriginIsLocal) {
  EXPECT_TRUE(is_local_page("vantorel://localhost/index.html"));
  // The host must be exactly localhost; a longer host that begins with it is not local.
  EXPECT_FALSE(is_local_page("vantorel://localhost.evil/index.html"));
  EXPECT_FALSE(is_local_page("file:///tmp/index.html"));
  EXPECT_FALSE(is_local_page("http://localhost/index.html"));
  EXPECT_FALSE(is_local_page("vantorel://localhostx/"));
}

TEST(Manifest, WindowAndIdentityFollowTheBuildSettings) {
  Context context = build_context(generated::embedded_assets());
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Vantorel");
  EXPECT_EQ(context.window.width, 1040);
  EXPECT_EQ(context.window.height, 680);
  EXPECT_EQ(context.window.min_width, 760);
  EXPECT_EQ(context.window.min_height, 480);
  EXPECT_EQ(context.identifier, "example.vantorel.desktop");
  EXPECT_FALSE(context.unread.with_global_id);
  // With connect-src set to none, the page cannot open network connections by itself.
  EXPECT_EQ(context.csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'");
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_EQ(context.updater.endpoints[0], "https://vantorel.example/desktop/latest.json");
}

TEST(Dialog, ExtensionPatternsMatchAnyLetterCase) {
  // Each letter becomes a bracket of both cases, and the digit stays as it is; the bare "*" is
  // passed through unchanged.
  EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(case_insensitive_pattern("*"), "*");
  GtkFileFilter* filter = gtk_file_filter_new();
  // Sinking the floating reference gives the test the one reference that g_object_unref later
  // drops.
  g_object_ref_sink(filter);
  gtk_file_filter_add_pattern(filter, case_insensitive_pattern("mp4").c_str());
  gtk_file_filter_add_pattern(filter, case_insensitive_pattern("jpeg").c_str());
  auto accepts = [&](const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return bool(gtk_file_filter_filter(filter, &info));
  };
  for (const char* name : {"clip.mp4", "CLIP.MP4", "Clip.Mp4", "photo.JPEG", "a.b.jpeg"}) EXPECT_TRUE(accepts(name)) << name;
  // The pattern needs a dot before the extension and must end the name, so "clip.mp4.txt" and a
  // bare "mp4" both fail.
  for (const char* name : {"clip.mp3", "clip.mp4.txt", "mp4", "clip.m4"}) EXPECT_FALSE(accepts(name)) << name;
  g_object_unref(filter);
}
