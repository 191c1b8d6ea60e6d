// Free output names and the removal of unfinished outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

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

  fs::remove(dir.path / "clip.mp4");
  outputs.handed_out.clear();
  write_file(dir.path / "clip (1).mp4", "");
  EXPECT_EQ(free_name(outputs, v, "clip", "mp4"), v + "/clip.mp4");  // the gap is not filled past

  EXPECT_EQ(free_name(outputs, v + "/", "clip", "mp4"), v + "/clip (2).mp4");

  fs::create_directory(dir.path / "song.mp3");
  EXPECT_EQ(free_name(outputs, v, "song", "mp3"), v + "/song (1).mp3");

  // A dangling link still occupies its name: writing there would follow it.
  fs::create_symlink(dir.path / "nowhere", dir.path / "still.png");
  EXPECT_EQ(free_name(outputs, v, "still", "png"), v + "/still (1).png");

  EXPECT_EQ(free_name(outputs, v, "clip", ""), v + "/clip.");
  // The working folder, here one of the test's own.
  TempDir working;
  fs::path previous = fs::current_path();
  fs::current_path(working.path);
  EXPECT_EQ(free_name(outputs, "", "clip", "mp4"), "clip.mp4");
  EXPECT_TRUE(fs::exists(working.path / "clip.mp4"));
  fs::current_path(previous);
}

// A file moved or renamed after it was added, converted to its own format in
// its own folder: its old name is free now, and handing it out would make it
// empty and have the run read that empty file as its input.
TEST(UniquePath, ASourceThatIsGoneIsRefusedAndItsNameNeverHandedOut) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  const std::string source = v + "/clip.mp4";
  write_file(source, "the recording");
  fs::rename(source, v + "/renamed.mp4");

  auto answer = vantorel::unique_path(outputs, v, "clip", "mp4", source);
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), source + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(outputs.handed_out.empty());

  // Back in place, it is converted beside itself, as before.
  fs::rename(v + "/renamed.mp4", source);
  answer = vantorel::unique_path(outputs, v, "clip", "mp4", source);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, v + "/clip (1).mp4");
  EXPECT_EQ(fs::file_size(source), 13u);
  // Spelled another way, the source's path is still its own.
  fs::remove(v + "/clip (1).mp4");
  outputs.handed_out.clear();
  answer = vantorel::unique_path(outputs, v + "/", "clip", "mp4", v + "/./clip.mp4");
  EXPECT_EQ(answer.value, v + "/clip (1).mp4");
}

TEST(UniquePath, ANameIsReservedWhenItIsHandedOut) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  std::string first = free_name(outputs, v, "a", "gif");
  EXPECT_EQ(first, v + "/a.gif");
  // Made at once, empty, for the run to write over.
  ASSERT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::file_size(first), 0u);
  EXPECT_EQ(free_name(outputs, v, "a", "gif"), v + "/a (1).gif");

  // Spelled differently, still a name this instance handed out; and so is one
  // whose file someone removed before the run wrote it.
  fs::remove(first);
  EXPECT_EQ(free_name(outputs, v + "//", "a", "gif"), v + "//a (2).gif");
  EXPECT_EQ(outputs.handed_out.size(), 3u);

  // Another instance (its own Outputs) never gets a name this one holds.
  Outputs other_instance;
  EXPECT_EQ(free_name(other_instance, v, "a", "gif"), v + "/a.gif");  // free again on disk
  EXPECT_EQ(free_name(other_instance, v, "a", "gif"), v + "/a (3).gif");
}

TEST(UniquePath, TwoInstancesChoosingAtOnceNeverShareAName) {
  TempDir dir;
  const std::string v = dir.path.string();
  constexpr int rounds = 200;
  Outputs first_instance, second_instance;
  std::vector<std::string> first_names, second_names;
  std::thread other([&] {
    for (int i = 0; i < rounds; ++i) second_names.push_back(free_name(second_instance, v, "clip", "mp4"));
  });
  for (int i = 0; i < rounds; ++i) first_names.push_back(free_name(first_instance, v, "clip", "mp4"));
  other.join();
  std::set<std::string> all(first_names.begin(), first_names.end());
  all.insert(second_names.begin(), second_names.end());
  EXPECT_EQ(all.size(), 2u * rounds) << "one name was handed to both";
}

TEST(UniquePath, ANameThatCannotBeCreatedIsAnsweredButOwnsNothing) {
  TempDir dir;
  const std::string missing = (dir.path / "gone").string();
  Outputs outputs;
  EXPECT_EQ(free_name(outputs, missing, "clip", "mp4"), missing + "/clip.mp4");
  // Made later by someone else, the file is not ours to delete.
  fs::create_directory(missing);
  write_file(missing + "/clip.mp4", "someone else's");
  EXPECT_EQ(vantorel::discard_output(outputs, missing + "/clip.mp4").value, nullptr);
  EXPECT_TRUE(fs::exists(missing + "/clip.mp4"));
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
  write_file(handed, "partial");  // the engine writes over the reserved file
  // Compared by components: "." and repeated separators make no difference.
  EXPECT_EQ(vantorel::discard_output(outputs, v + "/./clip.mp4").value, nullptr);
  EXPECT_FALSE(fs::exists(handed));
  write_file(handed, "written by someone else since");
  EXPECT_EQ(vantorel::discard_output(outputs, handed).value, nullptr);
  EXPECT_TRUE(fs::exists(handed));

  // Never written: the empty reserved file goes, and the path leaves the set.
  std::string unwritten = free_name(outputs, v, "never", "mp4");
  EXPECT_EQ(vantorel::discard_output(outputs, unwritten + "/").value, nullptr);
  EXPECT_FALSE(fs::exists(unwritten));
  EXPECT_TRUE(outputs.handed_out.empty());
}

// What another instance, or anyone, has put under a name since it was handed
// out here is not this instance's to delete.
TEST(DiscardOutput, DeletesOnlyTheFileItMadeInTheFolderItMadeItIn) {
  struct Case {
    const char* name;
    // Changes the folder after the name was handed out; answers the file that must survive.
    std::function<fs::path(const fs::path& folder, const fs::path& handed)> change;
  };
  const Case cases[] = {
      {"the file was replaced by another under the same name",
       [](const fs::path&, const fs::path& handed) {
         fs::remove(handed);
         write_file(handed, "another instance's finished output");
         return handed;
       }},
      {"the file was renamed away and a new one took its name",
       [](const fs::path& folder, const fs::path& handed) {
         fs::rename(handed, folder / "kept.mp4");
         write_file(handed, "a new file");
         return handed;
       }},
      {"the name is now a link to someone's file",
       [](const fs::path& folder, const fs::path& handed) {
         write_file(folder / "precious.mp4", "precious");
         fs::remove(handed);
         fs::create_symlink(folder / "precious.mp4", handed);
         return folder / "precious.mp4";
       }},
      {"the folder was replaced by a link to another folder",
       [](const fs::path& folder, const fs::path& handed) {
         fs::path elsewhere = folder.parent_path() / "elsewhere";
         fs::create_directory(elsewhere);
         write_file(elsewhere / handed.filename(), "a file of the same name elsewhere");
         fs::rename(folder, folder.parent_path() / "moved");
         fs::create_directory_symlink(elsewhere, folder);
         return elsewhere / handed.filename();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::path folder = root.path / "out";
    fs::create_directory(folder);
    Outputs outputs;
    fs::path handed = free_name(outputs, folder.string(), "clip", "mp4");
    write_file(handed, "partial");
    fs::path survivor = c.change(folder, handed);
    EXPECT_EQ(vantorel::discard_output(outputs, handed.string()).value, nullptr);
    EXPECT_TRUE(fs::exists(survivor));
    EXPECT_TRUE(outputs.handed_out.empty());
  }
}

TEST(DiscardOutput, AStopInOneInstanceLeavesTheOthersFile) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs first_instance, second_instance;
  std::string first = free_name(first_instance, v, "clip", "mp4");
  std::string second = free_name(second_instance, v, "clip", "mp4");
  ASSERT_NE(first, second);
  write_file(first, "first's partial");
  write_file(second, "second's finished output");
  // Each discards its own name, and even a name it never had does nothing.
  EXPECT_EQ(vantorel::discard_output(first_instance, first).value, nullptr);
  EXPECT_EQ(vantorel::discard_output(first_instance, second).value, nullptr);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
}

TEST(DiscardOutput, AtTheEndOnlyTheOutputsOfEndedRunsGo) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  std::string unfinished = free_name(outputs, v, "clip", "mp4");
  write_file(unfinished, "partial");
  std::string finished = free_name(outputs, v, "done", "mp4");
  write_file(finished, "finished output");
  std::string dashed = free_name(outputs, "", "-dash", "mp4");  // written "file:-dash.mp4" on the command line, named as it is
  write_file(dashed, "partial");
  std::string stranger = v + "/stranger.mp4";
  write_file(stranger, "never handed out");

  // The outputs the ended runs named; a run that read the finished output
  // does not name it, and one that wrote elsewhere named a path never handed out.
  vantorel::discard_outputs_of(outputs, {unfinished, dashed, stranger, ""});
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
  struct stat folder, file;
  ASSERT_EQ(::stat(dir.path.c_str(), &folder), 0);
  ASSERT_EQ(::stat(cut.c_str(), &file), 0);
  outputs.handed_out[vantorel::path_components(cut)] = {dir.path.string(), "a", true,
                                                       {folder.st_dev, folder.st_ino, 0},
                                                       {file.st_dev, file.st_ino, 0}, false};

  auto answer = vantorel::discard_output(outputs, cut + std::string("\0.mp4", 5));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "invalid path: must not contain a NUL byte");
  EXPECT_TRUE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(handed));
}

// The record an instance keeps of its outputs under way, read by the next
// start. A record is taken for a dead instance's when its pid no longer runs
// with the start time in its name; a live one's is left alone.
TEST(CutOffOutputs, TheNextStartRemovesOnlyWhatADeadInstanceLeftUnfinished) {
  TempDir data, dir;
  const std::string v = dir.path.string();
  const fs::path records = data.path / "outputs-in-progress";
  std::string cut_off, finished, replaced, live;
  {
    Outputs dead_instance(records);
    cut_off = free_name(dead_instance, v, "cut", "mp4");
    write_file(cut_off, "half written");
    finished = free_name(dead_instance, v, "done", "mp4");
    write_file(finished, "finished");
    vantorel::output_finished(dead_instance, finished);
    replaced = free_name(dead_instance, v, "replaced", "mp4");
    fs::remove(replaced);
    write_file(replaced, "someone's file under the same name");
    vantorel::flush_record(dead_instance);
    ASSERT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1);
    // This instance "dies" here: its record is renamed to a start time that
    // this pid never had, as if another process now had the pid.
    fs::path record = fs::directory_iterator(records)->path();
    fs::rename(record, records / (std::to_string(::getpid()) + "-1.json"));
  }
  Outputs live_instance(records);
  live = free_name(live_instance, v, "live", "mp4");
  write_file(live, "being written");
  vantorel::flush_record(live_instance);

  EXPECT_EQ(vantorel::remove_cut_off_outputs(records), 1u);
  EXPECT_FALSE(fs::exists(cut_off));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(replaced));
  EXPECT_TRUE(fs::exists(live));
  // The dead record is gone; the live one stays until its outputs are done.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(records)) left.push_back(item.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(std::to_string(::getpid()) + "-")) << left[0];
  EXPECT_NE(left[0], std::to_string(::getpid()) + "-1.json");

  // Finished, or discarded, an output leaves the record; with none left it goes.
  vantorel::output_finished(live_instance, live);
  vantorel::flush_record(live_instance);
  EXPECT_TRUE(fs::is_empty(records));
  EXPECT_EQ(vantorel::remove_cut_off_outputs(records), 0u);
  EXPECT_TRUE(fs::exists(live));
}

// A folder that became unreadable while its output was written (a source
// folder whose permissions changed, a share that went away): the broken
// output cannot be removed now. It stays in the record until its file is
// really gone, the discard names it, and a later discard or start removes it.
TEST(CutOffOutputs, AnOutputThatCannotBeRemovedStaysRecordedAndIsNamed) {
  TempDir data, dir;
  const fs::path records = data.path / "outputs-in-progress";
  const fs::path folder = dir.path / "sources";
  fs::create_directories(folder);
  std::string retried, left;
  {
    Outputs outputs(records);
    retried = free_name(outputs, folder.string(), "first", "mp4");
    left = free_name(outputs, folder.string(), "second", "mp4");
    write_file(retried, "no moov atom");
    write_file(left, "no moov atom");
    fs::permissions(folder, fs::perms::none);
    {
      WithoutFileOverride as_a_user;
      EXPECT_EQ(vantorel::discard_output(outputs, retried).value, retried);
      EXPECT_EQ(vantorel::discard_output(outputs, left).value, left);
    }
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(retried));
    EXPECT_TRUE(fs::exists(left));
    // Readable again: a second discard removes it.
    EXPECT_EQ(vantorel::discard_output(outputs, retried).value, nullptr);
    EXPECT_FALSE(fs::exists(retried));
    vantorel::flush_record(outputs);
    ASSERT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1);
    // This instance dies here, with its record naming what is left.
    fs::path record = fs::directory_iterator(records)->path();
    fs::rename(record, records / (std::to_string(::getpid()) + "-1.json"));
    outputs.handed_out.clear();
  }
  // A start while the folder is still unreadable keeps the record.
  fs::permissions(folder, fs::perms::none);
  {
    WithoutFileOverride as_a_user;
    EXPECT_EQ(vantorel::remove_cut_off_outputs(records), 0u);
  }
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(left));
  EXPECT_EQ(vantorel::remove_cut_off_outputs(records), 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::is_empty(records));
}

// Many names handed out in a row (a large folder dropped at once) are all
// recorded, with the record written off the caller's thread.
TEST(CutOffOutputs, ABurstOfNamesIsRecordedWhole) {
  TempDir data, dir;
  const fs::path records = data.path / "outputs-in-progress";
  Outputs outputs(records);
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) names.insert(fs::path(free_name(outputs, dir.path.string(), "clip", "mp4")).filename());
  EXPECT_EQ(names.size(), 2000u);
  vantorel::flush_record(outputs);
  std::ifstream in(fs::directory_iterator(records)->path());
  auto record = vantorel::Json::parse(in);
  std::set<std::string> recorded;
  for (const auto& out : record["outputs"]) recorded.insert(out["name"].get<std::string>());
  EXPECT_EQ(recorded, names);
}

// Many names of one base in a row each start where the last left off, and a
// name freed among them is the first free one again.
TEST(UniquePath, ManyNamesOfOneBaseStayInOrderAndAFreedOneComesFirst) {
  TempDir dir;
  const std::string v = dir.path.string();
  Outputs outputs;
  for (int i = 0; i < 300; ++i) {
    std::string expected = v + (i == 0 ? "/clip.mp4" : "/clip (" + std::to_string(i) + ").mp4");
    ASSERT_EQ(free_name(outputs, v, "clip", "mp4"), expected);
  }
  // Someone else's file just past them is skipped; a discarded name comes back.
  write_file(dir.path / "clip (300).mp4", "theirs");
  EXPECT_EQ(free_name(outputs, v, "clip", "mp4"), v + "/clip (301).mp4");
  vantorel::discard_output(outputs, v + "/clip (120).mp4");
  EXPECT_EQ(free_name(outputs, v, "clip", "mp4"), v + "/clip (120).mp4");
  EXPECT_EQ(free_name(outputs, v, "clip", "mp4"), v + "/clip (302).mp4");
}

TEST(CutOffOutputs, AtTheProgramsEndWhatIsUnfinishedGoes) {
  TempDir data, dir;
  const std::string v = dir.path.string();
  const fs::path records = data.path / "outputs-in-progress";
  Outputs outputs(records);
  std::string never_run = free_name(outputs, v, "never", "mp4");
  std::string finished = free_name(outputs, v, "done", "mp4");
  write_file(finished, "finished");
  vantorel::output_finished(outputs, finished);
  vantorel::discard_unfinished(outputs);
  EXPECT_FALSE(fs::exists(never_run));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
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
