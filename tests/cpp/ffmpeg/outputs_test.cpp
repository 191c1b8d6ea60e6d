// Free output names and the removal of unfinished outputs.
#include <gtest/gtest.h>

#include "ffmpeg/outputs.h"
#include "support.h"

namespace {

using namespace test_support;
using vantorel::Outputs;

std::string free_name(Outputs& outputs, const std::string& dir, const std::string& base, const std::string& ext) {
  auto answer = vantorel::unique_path(outputs, dir, base, ext);
  EXPECT_TRUE(answer.ok) << answer.error();
  return answer.ok ? answer.value.get<std::string>() : std::string();
}

TEST(UniquePath, SkipsEveryExistingEntry) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  EXPECT_EQ(free_name(outputs, v, "clip", "mp4"), v + "/clip.mp4");

  write_file(dir.path / "clip (1).mp4", "");
  EXPECT_EQ(free_name(outputs, v, "clip", "mp4"), v + "/clip.mp4");  // the gap is not filled past

  write_file(dir.path / "clip.mp4", "");
  EXPECT_EQ(free_name(outputs, v + "/", "clip", "mp4"), v + "/clip (2).mp4");

  fs::create_directory(dir.path / "song.mp3");
  EXPECT_EQ(free_name(outputs, v, "song", "mp3"), v + "/song (1).mp3");

  // A dangling link still occupies its name: writing there would follow it.
  fs::create_symlink(dir.path / "nowhere", dir.path / "still.png");
  EXPECT_EQ(free_name(outputs, v, "still", "png"), v + "/still (1).png");

  EXPECT_EQ(free_name(outputs, v, "clip", ""), v + "/clip.");
  EXPECT_EQ(free_name(outputs, "", "clip", "mp4"), "clip.mp4");
}

TEST(UniquePath, SameArgumentsTwiceGiveOnePath) {
  TempDir dir;
  Outputs outputs;
  std::string first = free_name(outputs, dir.path.string(), "a", "gif");
  EXPECT_EQ(free_name(outputs, dir.path.string(), "a", "gif"), first);
  // Spelled differently, still the same path to the set.
  EXPECT_EQ(free_name(outputs, dir.path.string() + "//", "a", "gif"), dir.path.string() + "//a.gif");
  EXPECT_EQ(outputs.handed_out.size(), 1u);
}

TEST(UniquePath, RefusesNamesThatLeaveTheFolderOrHideANul) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  struct Case {
    std::string dir, base, ext, error;
  };
  const std::vector<Case> cases = {
      {v, "sub/clip", "mp4", "invalid output name: base must not contain \"/\""},
      {v, "/etc/passwd", "x", "invalid output name: base must not contain \"/\""},
      {v, "clip", "mp4/x", "invalid output name: ext must not contain \"/\""},
      {v, std::string("clip\0.sh", 8), "mp4", "invalid output name: base must not contain a NUL byte"},
      {v, "clip", std::string("mp4\0", 4), "invalid output name: ext must not contain a NUL byte"},
      {v, "clip", "..", "invalid output name: ext must not be \"..\""},
      {v + std::string("\0/x", 3), "clip", "mp4", "invalid output folder: dir must not contain a NUL byte"},
  };
  for (const auto& c : cases) {
    auto answer = vantorel::unique_path(outputs, c.dir, c.base, c.ext);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(outputs.handed_out.empty());
}

TEST(DiscardOutput, DeletesOnlyAPathItHandedOutAndOnlyOnce) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;

  write_file(dir.path / "other.mp4", "keep");
  EXPECT_EQ(vantorel::discard_output(outputs, v + "/other.mp4").value, nullptr);
  EXPECT_TRUE(fs::exists(dir.path / "other.mp4"));

  std::string handed = free_name(outputs, v, "clip", "mp4");
  write_file(handed, "partial");
  // Compared by components: "." and repeated separators make no difference.
  EXPECT_EQ(vantorel::discard_output(outputs, v + "/./clip.mp4").value, nullptr);
  EXPECT_FALSE(fs::exists(handed));
  write_file(handed, "written by someone else since");
  EXPECT_EQ(vantorel::discard_output(outputs, handed).value, nullptr);
  EXPECT_TRUE(fs::exists(handed));

  // Never written: nothing reported, and the path leaves the set.
  std::string unwritten = free_name(outputs, v, "never", "mp4");
  EXPECT_EQ(vantorel::discard_output(outputs, unwritten + "/").value, nullptr);
  EXPECT_TRUE(outputs.handed_out.empty());
}

TEST(DiscardOutput, AtTheEndOnlyTheOutputsOfEndedRunsGo) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  std::string unfinished = free_name(outputs, v, "clip", "mp4");
  write_file(unfinished, "partial");
  std::string finished = free_name(outputs, v, "done", "mp4");
  write_file(finished, "finished output");
  std::string dashed = free_name(outputs, "", "-dash", "mp4");  // written "file:-dash.mp4" on the command line
  write_file(dashed, "partial");
  std::string stranger = v + "/stranger.mp4";
  write_file(stranger, "never handed out");

  // A run that reads a finished output names it before its own output.
  vantorel::discard_outputs_of(outputs, {{"-i", finished, "-c:v", "libx264", unfinished},
                                         {"-i", finished, "file:" + dashed},
                                         {"-i", finished, stranger},
                                         {}});
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_FALSE(fs::exists(dashed));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(stranger));
}

TEST(DiscardOutput, RefusesAPathWithNul) {
  TempDir dir;
  Outputs outputs;
  std::string handed = free_name(outputs, dir.path.string(), "a", "");  // ".../a."
  write_file(handed, "finished output");
  std::string cut = handed.substr(0, handed.size() - 1);  // ".../a"
  write_file(cut, "unrelated file");
  // Even a handed-out ".../a" must survive a request that only starts with it.
  outputs.handed_out.insert(vantorel::path_components(cut));

  auto answer = vantorel::discard_output(outputs, cut + std::string("\0.mp4", 5));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "invalid path: must not contain a NUL byte");
  EXPECT_TRUE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(handed));
}

TEST(PathComponents, CompareLikePaths) {
  using vantorel::path_components;
  EXPECT_EQ(path_components("a/b"), path_components("a//b"));
  EXPECT_EQ(path_components("a/b"), path_components("a/./b"));
  EXPECT_EQ(path_components("a/b"), path_components("a/b/"));
  EXPECT_EQ(path_components("/v/clip.mp4"), path_components("/v/./clip.mp4"));
  EXPECT_NE(path_components("./a"), path_components("a"));
  EXPECT_NE(path_components("/a"), path_components("a"));
  EXPECT_NE(path_components("a/../b"), path_components("b"));
  EXPECT_NE(path_components("A/b"), path_components("a/b"));
}

}  // namespace
