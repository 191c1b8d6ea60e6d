// The kept copy of the page's settings: what a write cut off leaves behind.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/kept_settings.h"
#include "../test_support.h"

namespace {

using namespace test_support;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A program killed between the copy's write and its rename leaves the copy,
// up to a megabyte; the next start removes it, but never a copy that another
// instance is writing right now (it holds it locked), nor anything else.
TEST(KeptSettings, AStartRemovesTheCopiesThatAKilledWriteLeft) {
  TempDir data;
  EnvOverride xdg{"XDG_DATA_HOME", data.path.string()};
  ASSERT_TRUE(vantorel::keep_setting("settings", "{\"kept\":1}").ok);
  fs::path dir = vantorel::kept_settings_dir();
  const std::string big(1u << 20, 'x');
  write_file(dir / ".settings.json.a1B2c3", big);
  write_file(dir / ".prefs.json.Zz9yY8", "{\"half");
  write_file(dir / ".settings.json.busy01", "being written");
  write_file(dir / "notes.txt", "someone's");
  int busy = ::open((dir / ".settings.json.busy01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  EXPECT_EQ(vantorel::remove_stale_kept_copies(), 2u);
  EXPECT_FALSE(fs::exists(dir / ".settings.json.a1B2c3"));
  EXPECT_FALSE(fs::exists(dir / ".prefs.json.Zz9yY8"));
  EXPECT_TRUE(fs::exists(dir / ".settings.json.busy01"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  ::close(busy);

  // Writes go on as before, and leave nothing of their own behind.
  ASSERT_TRUE(vantorel::keep_setting("settings", "{\"kept\":2}").ok);
  EXPECT_EQ(vantorel::read_kept_settings().value["settings"], "{\"kept\":2}");
  EXPECT_EQ(vantorel::remove_stale_kept_copies(), 1u);  // the one that was busy
}

}  // namespace
