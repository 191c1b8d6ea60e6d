// Taking the engine programs out of ZIP and tar.xz archives, hostile ones included.
// The archives are written at test time by archive_fixtures.py beside this file.
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ffmpeg/archive.h"
#include "support.h"

namespace {

using namespace test_support;
using vantorel::ArchiveFiles;
using vantorel::Json;

// The expected error texts; the last two are the system's message followed by the OS error number,
// and the cases below compare them exactly.
const char* const missing_files = "the FFmpeg archive did not contain the expected files";
const char* const symlink_refused = "Too many levels of symbolic links (os error 40)";
const char* const no_such_file = "No such file or directory (os error 2)";

// Where the extraction writes an entry: the staging directory and the entry's key.
std::optional<fs::path> archive_target(const std::string& entry_name, const ArchiveFiles& files,
                                       const fs::path& staging_dir) {
  // A null key means no pair matches the entry name, so the target is empty.
  const std::string* key = vantorel::archive_key(entry_name, files);
  return key ? std::optional<fs::path>(staging_dir / *key) : std::nullopt;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, because the failed stream reads as
  // already at its end.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below `dir`: regular files with their bytes and mode, links
// with their target, directories with a trailing slash.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  // symlink_status counts a dangling link at dir as existing; a missing dir gives an empty map
  // rather than an iterator error.
  if (!fs::exists(fs::symlink_status(dir))) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).string();
    // lstat rather than stat, so a link is recorded as a link and not as the file it points to.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    if (S_ISLNK(info.st_mode)) {
      // Links are keyed with a trailing @, which is how the "ffmpeg@" and "bin@" names in the
      // failure cases show a planted link left in place.
      entries[name + "@"] = fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      entries[name + "/"] = "";
    } else {
      // Only the permission bits are kept, written in decimal: mode 0644 reads as "420:" followed
      // by the bytes, which is what expect_outside_untouched compares.
      entries[name] = std::to_string(info.st_mode & 07777) + ":" + read_bytes(entry.path());
    }
  }
  return entries;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& [name, content] : snapshot(dir)) names.insert(name);
  return names;
}

// Writes each archive that a description asks for (see archive_fixtures.py),
// all in one run of the script.
void make_archives(const std::vector<std::pair<Json, fs::path>>& jobs) {
  // The script is found through __FILE__, beside this source file, so the test runs only where
  // that path still exists.
  static const fs::path script = fs::path(__FILE__).parent_path() / "archive_fixtures.py";
  std::string command = "python3 '" + script.string() + "'";
  for (const auto& [description, out] : jobs) {
    // Each description goes to a JSON file next to its output, and every pair goes on one command
    // line, so Python starts once for all the archives.
    fs::path description_file = out.string() + ".json";
    write_file(description_file, description.dump());
    command += " '" + description_file.string() + "' '" + out.string() + "'";
  }
  // ASSERT_EQ inside a void helper returns only from this helper; the caller's test goes on, with
  // no archives written.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The description files are removed, so only the archives are left beside the outputs.
  for (const auto& [description, out] : jobs) fs::remove(out.string() + ".json");
}

void make_archive(const Json& description, const fs::path& out) { make_archives({{description, out}}); }

// extra carries per-entry options such as method, password or bad_crc; name and data overwrite any
// keys of the same names in it.
Json entry(const std::string& name, const std::string& data, Json extra = Json::object()) {
  extra["name"] = name;
  extra["data"] = data;
  return extra;
}

// A program entry takes its bytes from the file at source instead of from inline data.
Json program(const std::string& name, const std::string& source, const std::string& method) {
  Json e = Json::object();
  e["name"] = name;
  e["source"] = source;
  e["method"] = method;
  return e;
}

// type: "dir", "symlink" or "hardlink"
Json special(const std::string& name, const std::string& type, const std::string& link = "") {
  Json e = Json::object();
  e["name"] = name;
  e["type"] = type;
  // An empty link leaves the key out, as a directory entry has no link.
  if (!link.empty()) e["link"] = link;
  return e;
}

// The name is passed as hex, so bytes that are not valid UTF-8 get through the JSON unchanged.
Json raw_name(const std::string& hex, const std::string& data, Json extra = Json::object()) {
  extra["name_hex"] = hex;
  extra["data"] = data;
  return extra;
}

// extra carries archive-wide options such as tar_format, xz_split, plain or truncate, beside the
// format and the entries.
Json archive_of(const std::string& format, std::vector<Json> entries, Json extra = Json::object()) {
  extra["format"] = format;
  extra["entries"] = entries;
  return extra;
}
Json tar(std::vector<Json> entries, Json extra = Json::object()) { return archive_of("tar.xz", entries, extra); }
Json zip(std::vector<Json> entries) { return archive_of("zip", entries); }

Json options(std::initializer_list<std::pair<const char*, Json>> pairs) {
  Json o = Json::object();
  for (const auto& [key, value] : pairs) o[key] = value;
  return o;
}

// Each key is the file's name in the staging directory; each value is the path an entry's name
// must be, or end in, to be written there.
const ArchiveFiles engine_files = {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffprobe"}};

// One extraction scenario. By default it expects success, nothing left in staging, and the two
// engine programs wanted.
struct ArchiveCase {
  const char* label;
  bool is_zip;
  Json description;
  ArchiveFiles files = engine_files;
  // nullopt here means the extraction is expected to succeed.
  std::optional<std::string> error = std::nullopt;
  std::set<std::string> written = {};  // names in the staging directory afterwards
  // Bytes expected in the named staging files; only the names listed are read.
  std::map<std::string, std::string> contents = {};
  // Runs on the freshly made staging directory before the archive is placed, to plant links or
  // folders where targets will go.
  std::function<void(const fs::path& staging, const fs::path& outside)> prepare = nullptr;
};

// A staging directory as the installer makes it, the archive inside it, and
// beside it a folder that no extraction may touch.
class ArchiveTest : public ::testing::Test {
 protected:
  TempDir root;
  // Members are initialized in declaration order, so root exists before these paths are built from
  // it.
  fs::path staging = root.path / "ffmpeg.download";
  fs::path outside = root.path / "outside";
  fs::path archive = staging / "archive-0";
  fs::path fixtures = root.path / "fixtures";
  // Runs as the fixture is built; with mask 022 the 0644 and "420:" checks do not depend on the
  // user's own mask, and TearDown puts the old mask back.
  mode_t saved_umask = ::umask(022);

  void SetUp() override {
    fs::create_directory(staging);
    fs::create_directory(outside);
    // The one file outside; its text and mode are checked after each extraction.
    write_file(outside / "keep", "do not touch");
  }
  void TearDown() override { ::umask(saved_umask); }

  // Writes every case's archive in one go; place(i) puts case i's in the staging directory.
  void build_archives(const std::vector<ArchiveCase>& cases) {
    // The fixtures sit outside staging, so removing staging between cases keeps every built
    // archive.
    fs::create_directory(fixtures);
    std::vector<std::pair<Json, fs::path>> jobs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Archive i is written to the file named i, which place finds again by that same index.
      jobs.emplace_back(cases[i].description, fixtures / std::to_string(i));
    }
    make_archives(jobs);
  }
  void place(std::size_t i) {
    // Every case's archive is copied to the same name, archive-0, which written_names leaves out.
    fs::copy_file(fixtures / std::to_string(i), archive, fs::copy_options::overwrite_existing);
  }

  // What the extraction wrote: the staging directory without the archive.
  std::set<std::string> written_names() {
    std::set<std::string> names = names_in(staging);
    names.erase("archive-0");
    return names;
  }

  void expect_outside_untouched() {
    // keep must still hold its text with mode 0644, and nothing may be added under outside.
    EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"keep", "420:do not touch"}}));
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(root.path)) top.insert(e.path().filename().string());
    // fixtures is the test's own folder; any other new name at the top level means an extraction
    // wrote beside staging.
    top.erase("fixtures");
    EXPECT_EQ(top, (std::set<std::string>{"ffmpeg.download", "outside"}));
  }
};

// A name matches when it equals the value or ends in it right after a '/' or '\\'; case matters,
// and leading "./", "/" or "../" parts do not stop the match.
TEST(ArchiveTarget, MatchesWholeNamesOrTrailingPathsWithExactCase) {
  const fs::path staging = "/data/ffmpeg.download";
  const ArchiveFiles files = {{"ffmpeg", "ffmpeg"}, {"probe", "bin/ffprobe"}, {"win", "bin\\x.exe"}};
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // "xffmpeg" has no separator before the value, "ffmpeg/" has something after it, "FFmpeg"
  // differs in case, and "mybin/ffprobe" does not end in "/bin/ffprobe".
  const std::vector<Case> cases = {
      {"ffmpeg", "ffmpeg"},
      {"ffmpeg-7.1-amd64-static/ffmpeg", "ffmpeg"},
      {"ffmpeg-7.1-amd64-static\\ffmpeg", "ffmpeg"},
      {"./ffmpeg", "ffmpeg"},
      {"/ffmpeg", "ffmpeg"},
      {"../../ffmpeg", "ffmpeg"},
      {"ffmpeg.exe", std::nullopt},
      {"xffmpeg", std::nullopt},
      {"ffmpeg/", std::nullopt},
      {"FFmpeg", std::nullopt},
      {"build/bin/ffprobe", "probe"},
      {"build\\bin\\ffprobe", "probe"},
      {"ffprobe", std::nullopt},
      {"mybin/ffprobe", std::nullopt},
      // The value keeps its backslash while the name loses it.
      {"bin\\x.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = archive_target(c.name, files, staging);
    if (c.key) {
      // A matched key is joined to staging exactly as written.
      EXPECT_EQ(target, staging / *c.key) << c.name;
    } else {
      EXPECT_EQ(target, std::nullopt) << c.name;
    }
  }
}

TEST(ArchiveTarget, NeverTakesAKeyThatCouldLeaveTheStagingDirectory) {
  const fs::path staging = "/data/ffmpeg.download";
  // Absolute keys, keys with a whole ".." component and keys holding a NUL are refused; the last
  // one is built with its length of 15, so the NUL and what follows stay in the string.
  const std::vector<std::string> refused = {"/usr/bin/ffmpeg", "../ffmpeg", "bin/../../ffmpeg", "bin/..", "..",
                                            std::string("ffmpeg\0/../../x", 15)};
  for (const auto& key : refused) {
    EXPECT_EQ(archive_target("build/ffmpeg", {{key, "ffmpeg"}}, staging), std::nullopt) << key;
  }
  // ".." inside a longer component and a leading "./" are accepted, and the target joins the key
  // unchanged.
  for (const std::string key : {"..ffmpeg", "ffmpeg..", "bin/ffmpeg", "./ffmpeg"}) {
    EXPECT_EQ(archive_target("build/ffmpeg", {{key, "ffmpeg"}}, staging), staging / key) << key;
  }
  // A refused pair counts as not matching, so a later one can still match.
  ArchiveFiles files = {{"../evil", "ffmpeg"}, {"good", "ffmpeg"}};
  // The refused "../evil" pair is skipped and the search goes on, so the entry lands under "good".
  EXPECT_EQ(archive_target("ffmpeg", files, staging), staging / "good");
}

TEST_F(ArchiveTest, GoodArchivesYieldExactlyTheWantedPrograms) {
  // Both cases pack the system programs' bytes, so the test is skipped where they are absent.
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "no system ffmpeg";
  const std::string ffmpeg = read_bytes("/usr/bin/ffmpeg");
  const std::string ffprobe = read_bytes("/usr/bin/ffprobe");
  const std::string dir = "ffmpeg-7.1-amd64-static";
  // The decoys differ from the wanted names by suffix or case, and readme, LICENSE and ffplay are
  // unwanted, so exactly two files may appear.
  const std::vector<ArchiveCase> cases = {
      {.label = "tar.xz of a build directory",
       .is_zip = false,
       .description = tar({special(dir + "/", "dir"), entry(dir + "/readme.txt", "docs"),
                           program(dir + "/ffmpeg", "/usr/bin/ffmpeg", "stored"),
                           entry(dir + "/ffmpeg.exe", "not this"), entry(dir + "/FFmpeg", "nor this"),
                           program(dir + "/ffprobe", "/usr/bin/ffprobe", "stored"),
                           entry(dir + "/ffplay", "another program")})},
      {.label = "zip, deflated and stored, backslash separators",
       .is_zip = true,
       .description = archive_of("zipfile", {entry("build\\LICENSE", "licence"),
                                             program("build\\bin\\ffmpeg", "/usr/bin/ffmpeg", "deflate"),
                                             program("build\\bin\\ffprobe", "/usr/bin/ffprobe", "stored"),
                                             entry("build\\bin\\ffplay", "x")})},
  };
  build_archives(cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    // Staging is remade for each case, so one case's output cannot satisfy the next.
    fs::remove_all(staging);
    fs::create_directory(staging);
    place(i);
    auto result = vantorel::extract_archive(archive, c.is_zip, c.files, staging);
    // The streamed message is only evaluated on failure, when error holds a value; ASSERT ends the
    // whole test, not only this case.
    ASSERT_EQ(result.error, std::nullopt) << *result.error;
    // written maps each key to the number of entries that matched it, here one each.
    EXPECT_EQ(result.written, (std::map<std::string, std::size_t>{{"ffmpeg", 1}, {"ffprobe", 1}}));
    EXPECT_EQ(read_bytes(staging / "ffmpeg"), ffmpeg);
    EXPECT_EQ(read_bytes(staging / "ffprobe"), ffprobe);
    EXPECT_EQ(written_names(), (std::set<std::string>{"ffmpeg", "ffprobe"}));
    // No permission bits of the archive's: the installer sets them.
    EXPECT_EQ(fs::status(staging / "ffprobe").permissions(), fs::perms(0644));
    EXPECT_TRUE(fs::exists(archive));  // only read
  }
}

TEST_F(ArchiveTest, NonAsciiNamesMatchUnderTheCLocale) {
  // LC_ALL=C in the environment, and setlocale with "" adopts it, so the matching below runs under
  // the C locale.
  EnvOverride c_locale{"LC_ALL", std::string("C")};
  ASSERT_NE(::setlocale(LC_ALL, ""), nullptr);
  // The second value ends its folder in EF BF BD, the UTF-8 form of the replacement character,
  // which a name byte that is not UTF-8 is expected to become.
  const ArchiveFiles files = {{"ffmpeg", "bin-ü/ffmpeg"}, {"ffprobe", "caf\xEF\xBF\xBD/ffprobe"}};
  const std::string not_utf8 = "636166ff2f666670726f6265";  // caf\xff/ffprobe
  const std::vector<ArchiveCase> cases = {
      {.label = "pax names in UTF-8",
       .is_zip = false,
       .description = tar({entry("x/bin-ü/ffmpeg", "1"), raw_name(not_utf8, "2")})},
      {.label = "gnu names, one not UTF-8",
       .is_zip = false,
       .description = tar({entry("x/bin-ü/ffmpeg", "1"), raw_name(not_utf8, "2")}, options({{"tar_format", "gnu"}}))},
      // 0x81 is ü in the IBM PC character set of ZIP names without the UTF-8 flag.
      // A name flagged as UTF-8 that is not has no text at all, so it matches nothing.
      {.label = "zip names with and without the UTF-8 flag",
       .is_zip = true,
       .description = zip({raw_name("62696e2d812f66666d706567", "1", options({{"utf8", false}})),
                           entry("caf\xEF\xBF\xBD/ffprobe", "2"), raw_name(not_utf8, "3", options({{"utf8", true}}))})},
  };
  // All three archives are built before the loop, in one run of the script.
  build_archives(cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    place(i);
    // On a thread of its own, as the installer runs it.
    vantorel::ExtractResult result;
    // The lambda writes result by reference, and join returns only after the thread has finished,
    // before result is read.
    std::thread([&] { result = vantorel::extract_archive(archive, c.is_zip, files, staging); }).join();
    // value_or keeps the message readable when the error is empty, as EXPECT goes on after a
    // failure.
    EXPECT_EQ(result.error, std::nullopt) << result.error.value_or("");
    EXPECT_EQ(read_bytes(staging / "ffmpeg"), "1");
    EXPECT_EQ(read_bytes(staging / "ffprobe"), "2");
    // Both files are removed, so the next case must write them again.
    fs::remove(staging / "ffmpeg");
    fs::remove(staging / "ffprobe");
  }
  // One more run on the test's own thread, with the last case's ZIP, so the check below sees the
  // locale an extraction leaves on its caller.
  vantorel::extract_archive(archive, true, files, staging);
  EXPECT_EQ(::uselocale(nullptr), LC_GLOBAL_LOCALE);  // the calling thread's locale is left as it was
  ::setlocale(LC_ALL, "C");
}

TEST_F(ArchiveTest, HostileArchivesWriteNothingOutsideAndFailWithTheirTexts) {
  const std::string keep = (outside / "keep").string();
  // An absolute name pointing into outside; entries named with it must still land in staging under
  // their key.
  const std::string deep = outside.string() + "/ffmpeg";
  const Json ffprobe = entry("b/ffprobe", "probe");
  const Json ffmpeg = entry("b/ffmpeg", "engine");
  // Links in a tar are never written under their name, so the missing program fails with
  // missing_files; names that climb or are absolute are cut to their key, and the later entry
  // wins. ZIP entries are read in order and the first failure stops the run, so files written
  // before it stay: an encrypted entry first leaves nothing, one after the wanted ones leaves
  // both. A bad CRC fails the entry but leaves its file in staging.
  const std::vector<ArchiveCase> cases = {
      {.label = "tar symlink named ffmpeg pointing outside",
       .is_zip = false,
       .description = tar({special("b/ffmpeg", "symlink", keep), ffprobe}),
       .error = missing_files,
       .written = {"ffprobe"}},
      {.label = "tar hard link named ffmpeg",
       .is_zip = false,
       .description = tar({ffprobe, special("b/ffmpeg", "hardlink", "b/ffprobe")}),
       .error = missing_files,
       .written = {"ffprobe"}},
      {.label = "tar hard link to a file outside, with data of its own",
       .is_zip = false,
       .description = tar({entry("b/ffmpeg", "linked", options({{"type", "hardlink"}, {"link", keep}})), ffprobe}),
       .error = missing_files,
       .written = {"ffprobe"}},
      {.label = "tar names that climb out or are absolute",
       .is_zip = false,
       .description = tar({entry("../ffmpeg", "up"), entry(deep, "absolute"), entry("../../ffprobe", "p")}),
       .written = {"ffmpeg", "ffprobe"},
       .contents = {{"ffmpeg", "absolute"}}},
      {.label = "zip names that climb out or are absolute",
       .is_zip = true,
       .description = zip({entry("../ffmpeg", "up"), entry(deep, "absolute"), entry("..\\..\\ffprobe", "p")}),
       .written = {"ffmpeg", "ffprobe"},
       .contents = {{"ffmpeg", "absolute"}}},
      {.label = "tar name through a symlinked folder",
       .is_zip = false,
       .description = tar({special("b", "symlink", outside.string()), ffmpeg, ffprobe}),
       .written = {"ffmpeg", "ffprobe"}},
      {.label = "keys that climb out or are absolute",
       .is_zip = false,
       .description = tar({ffmpeg, ffprobe}),
       .files = {{"../ffmpeg", "ffmpeg"}, {deep, "ffprobe"}},
       .error = missing_files},
      {.label = "a symlink already at the target",
       .is_zip = false,
       .description = tar({ffmpeg, ffprobe}),
       .error = symlink_refused,
       .written = {"ffmpeg@"},
       .prepare = [](const fs::path& s, const fs::path& o) { fs::create_symlink(o / "keep", s / "ffmpeg"); }},
      {.label = "a key through a symlinked folder",
       .is_zip = true,
       .description = zip({ffmpeg}),
       .files = {{"bin/ffmpeg", "ffmpeg"}},
       .error = symlink_refused,
       .written = {"bin@"},
       .prepare = [](const fs::path& s, const fs::path& o) { fs::create_directory_symlink(o, s / "bin"); }},
      {.label = "a key whose folder is missing",
       .is_zip = true,
       .description = zip({ffmpeg}),
       .files = {{"bin/ffmpeg", "ffmpeg"}},
       .error = no_such_file},
      {.label = "a key whose folder exists",
       .is_zip = true,
       .description = zip({ffmpeg}),
       .files = {{"bin/ffmpeg", "ffmpeg"}},
       .written = {"bin/", "bin/ffmpeg"},
       .prepare = [](const fs::path& s, const fs::path&) { fs::create_directory(s / "bin"); }},
      {.label = "zip symlink entry: a plain file holding the link text",
       .is_zip = true,
       .description = zip({special("b/ffmpeg", "symlink", keep), ffprobe}),
       .written = {"ffmpeg", "ffprobe"},
       .contents = {{"ffmpeg", keep}}},
      {.label = "zip directory entry: an empty file",
       .is_zip = true,
       .description = zip({special("b/ffmpeg/", "dir"), ffprobe}),
       .files = {{"ffmpeg", "b/ffmpeg/"}, {"ffprobe", "ffprobe"}},
       .written = {"ffmpeg", "ffprobe"},
       .contents = {{"ffmpeg", ""}}},
      {.label = "encrypted zip entry, even unwanted",
       .is_zip = true,
       .description = zip({entry("doc/secret", "s", options({{"password", "pw"}})), ffmpeg, ffprobe}),
       .error = "unsupported Zip archive: Password required to decrypt file"},
      {.label = "encrypted zip entry after the wanted ones",
       .is_zip = true,
       .description =
           zip({ffmpeg, ffprobe, entry("doc/secret", "s", options({{"password", "pw"}, {"method", "deflate"}}))}),
       .error = "unsupported Zip archive: Password required to decrypt file",
       .written = {"ffmpeg", "ffprobe"}},
      {.label = "lzma zip entry",
       .is_zip = true,
       .description = zip({ffmpeg, entry("doc/readme", "text text", options({{"method", "lzma"}})), ffprobe}),
       .error = "unsupported Zip archive: Compression method not supported",
       .written = {"ffmpeg"}},
      {.label = "bzip2 zip entry",
       .is_zip = true,
       .description = zip({entry("b/ffmpeg", "engine", options({{"method", "bzip2"}})), ffprobe}),
       .error = "unsupported Zip archive: Compression method not supported"},
      {.label = "bad CRC, stored",
       .is_zip = true,
       .description = zip({entry("b/ffmpeg", "engine", options({{"bad_crc", true}})), ffprobe}),
       .error = "Invalid checksum",
       .written = {"ffmpeg"}},
      {.label = "bad CRC, deflated",
       .is_zip = true,
       .description = zip({ffprobe, entry("b/ffmpeg", std::string(20000, 'e'),
                                          options({{"bad_crc", true}, {"method", "deflate"}}))}),
       .error = "Invalid checksum",
       .written = {"ffmpeg", "ffprobe"}},
      {.label = "corrupt deflate stream",
       .is_zip = true,
       .description = zip({options({{"name", "b/ffmpeg"},
                                    {"source", "/usr/bin/ffprobe"},
                                    {"method", "deflate"},
                                    {"payload_flip", true}})}),
       .error = "corrupt deflate stream",
       .written = {"ffmpeg"}},
      {.label = "incomplete deflate stream",
       .is_zip = true,
       .description =
           zip({entry("b/ffmpeg", "engine engine engine", options({{"method", "deflate"}, {"payload_cut", 3}}))}),
       .error = "incomplete deflate stream",
       .written = {"ffmpeg"}},
      {.label = "a second XZ stream is never read",
       .is_zip = false,
       .description = tar({ffmpeg, ffprobe}, options({{"xz_split", 1}})),
       .error = missing_files,
       .written = {"ffmpeg"}},
      {.label = "only one of two programs",
       .is_zip = false,
       .description = tar({ffmpeg, entry("b/ffplay", "x")}),
       .error = missing_files,
       .written = {"ffmpeg"}},
      {.label = "plain tar is not xz",
       .is_zip = false,
       .description = tar({ffmpeg, ffprobe}, options({{"plain", true}})),
       .error = "corrupt xz stream"},
      {.label = "zip given as tar.xz",
       .is_zip = false,
       .description = zip({ffmpeg, ffprobe}),
       .error = "corrupt xz stream"},
      {.label = "xz cut short",
       .is_zip = false,
       .description = tar({entry("b/ffmpeg", std::string(50000, 'x')), ffprobe}, options({{"truncate", 60}})),
       .error = "premature eof",
       .written = {"ffmpeg"}},
      {.label = "xz with a damaged byte",
       .is_zip = false,
       .description = tar({entry("b/ffmpeg", std::string(50000, 'x')), ffprobe}, options({{"flip_middle", true}})),
       .error = "corrupt xz stream"},
  };
  // Every case's archive is built once, before the loop.
  build_archives(cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    fs::remove_all(staging);
    fs::create_directory(staging);
    // Planted links sit in staging before the archive is copied in, so written lists them beside
    // what the extraction wrote.
    if (c.prepare) c.prepare(staging, outside);
    place(i);
    auto result = vantorel::extract_archive(archive, c.is_zip, c.files, staging);
    // The error must match exactly, nullopt included.
    EXPECT_EQ(result.error, c.error);
    // written_names lists everything left in staging, so a file kept after a failure, or a planted
    // link, shows up here.
    EXPECT_EQ(written_names(), c.written);
    for (const auto& [name, bytes] : c.contents) EXPECT_EQ(read_bytes(staging / name), bytes) << name;
    // Checked after every case, since a write through a link or an escaping name would change
    // outside or add a name at the top level.
    expect_outside_untouched();
  }
}

TEST_F(ArchiveTest, ResultCountsEntriesPerKey) {
  // Three entries match, two of them for the same key.
  make_archive(zip({entry("a/ffmpeg", "1"), entry("b/ffmpeg", "2"), entry("c/ffprobe", "3")}), archive);
  auto two_and_one = vantorel::extract_archive(archive, true, engine_files, staging);
  EXPECT_EQ(two_and_one.error, std::nullopt);
  EXPECT_EQ(two_and_one.written, (std::map<std::string, std::size_t>{{"ffmpeg", 2}, {"ffprobe", 1}}));

  make_archive(zip({entry("a/ffmpeg", "1"), entry("b/ffmpeg", "2")}), archive);
  auto two_and_none = vantorel::extract_archive(archive, true, engine_files, staging);
  EXPECT_EQ(two_and_none.error, std::nullopt);  // 2 entries for 2 keys
  // ffprobe is listed with 0, so a key that nothing matched still appears in written.
  EXPECT_EQ(two_and_none.written, (std::map<std::string, std::size_t>{{"ffmpeg", 2}, {"ffprobe", 0}}));
  EXPECT_EQ(read_bytes(staging / "ffmpeg"), "2");  // the later entry wins
}

// Bounds of 1000 bytes per entry and 1500 in all, met by ZIP and tar.xz alike:
// the entry that passes one is cut off there with the text that says so.
TEST_F(ArchiveTest, WritesNoMoreThanItsLimitPerEntryAndInAll) {
  // Per the comment above, 1000 is the bound for each entry and 1500 the bound for all entries
  // together.
  const vantorel::WriteLimit limit{1000, 1500};
  const std::string fits(1000, '0');
  const std::string over(1001, '0');
  // Both formats go through the same three checks against the same limit.
  for (bool is_zip : {true, false}) {
    SCOPED_TRACE(is_zip ? "zip" : "tar.xz");
    auto pack = [&](std::vector<Json> entries) {
      make_archive(is_zip ? zip(entries) : tar(entries), archive);
    };
    pack({entry("ffmpeg", fits, options({{"method", "deflate"}})), entry("ffprobe", "1")});
    auto within = vantorel::extract_archive(archive, is_zip, engine_files, staging, limit);
    EXPECT_EQ(within.error, std::nullopt);
    // 1000 bytes for ffmpeg plus 1 for ffprobe: 1001, within both bounds, and bytes_written counts
    // exactly the data of both.
    EXPECT_EQ(within.bytes_written, 1001u);

    // A single entry of 1001 bytes passes the per-entry bound by one byte.
    pack({entry("ffmpeg", over, options({{"method", "deflate"}})), entry("ffprobe", "1")});
    EXPECT_EQ(vantorel::extract_archive(archive, is_zip, engine_files, staging, limit).error,
              vantorel::archive_too_large_text);

    // Each entry of 1000 fits on its own, but the two together make 2000, past 1500, so the second
    // one is cut off.
    pack({entry("ffmpeg", fits), entry("ffprobe", fits)});
    auto past_total = vantorel::extract_archive(archive, is_zip, engine_files, staging, limit);
    EXPECT_EQ(past_total.error, vantorel::archive_too_large_text);
    // However the cut falls, no more than the total bound reaches the disk.
    EXPECT_LE(past_total.bytes_written, 1500u);
  }
}

TEST_F(ArchiveTest, FailuresBeforeAnyEntry) {
  // A missing archive fails with the OS text and still reports both keys at zero.
  auto missing = vantorel::extract_archive(staging / "absent", true, engine_files, staging);
  EXPECT_EQ(missing.error, no_such_file);
  EXPECT_EQ(missing.written, (std::map<std::string, std::size_t>{{"ffmpeg", 0}, {"ffprobe", 0}}));

  make_archive(tar({entry("ffmpeg", "1")}), archive);
  // A tar.xz read as ZIP; only the start of the message is fixed.
  auto not_zip = vantorel::extract_archive(archive, true, engine_files, staging);
  ASSERT_TRUE(not_zip.error);
  EXPECT_TRUE(not_zip.error->starts_with("invalid Zip archive: ")) << *not_zip.error;

  write_file(archive, "");
  // An empty file read as tar.xz ends before any data and fails with premature eof.
  EXPECT_EQ(vantorel::extract_archive(archive, false, engine_files, staging).error, "premature eof");

  // Nothing wanted: nothing written, and no staging directory needed.
  make_archive(zip({entry("ffmpeg", "1")}), archive);
  // With no keys, the missing staging directory is never touched; one wanted key makes the same
  // archive fail with no_such_file.
  auto nothing = vantorel::extract_archive(archive, true, {}, root.path / "no-such-dir");
  EXPECT_EQ(nothing.error, std::nullopt);
  EXPECT_TRUE(nothing.written.empty());
  EXPECT_EQ(vantorel::extract_archive(archive, true, {{"ffmpeg", "ffmpeg"}}, root.path / "no-such-dir").error,
            no_such_file);
  expect_outside_untouched();
}

TEST_F(ArchiveTest, TargetsOpenBeneathTheDirectoryWithOrWithoutOpenat2) {
  // Staging gets a real folder, a link to a folder outside, a link to a file outside, a link to a
  // name not yet made outside, and a FIFO.
  fs::create_directory(staging / "bin");
  fs::create_directory_symlink(outside, staging / "linked");
  fs::create_symlink(outside / "keep", staging / "link");
  fs::create_symlink(outside / "new", staging / "dangling");
  ASSERT_EQ(::mkfifo((staging / "fifo").c_str(), 0644), 0);
  // An O_PATH descriptor of staging, used only as the base that create_file_beneath resolves paths
  // under.
  int dir = ::open(staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct Case {
    std::string path;
    int result;  // 0 for a descriptor
  };
  // Failures come back as negated errno values: a link anywhere in the path gives ELOOP, a missing
  // folder ENOENT, a directory EISDIR, the FIFO ENXIO, and leaving by ".." or an absolute path
  // EXDEV.
  const std::vector<Case> cases = {
      {"ffmpeg", 0},         {"bin/ffmpeg", 0},        {"./bin//ffprobe", 0}, {"linked/ffmpeg", -ELOOP},
      {"link", -ELOOP},      {"dangling", -ELOOP},     {"missing/ffmpeg", -ENOENT}, {"bin", -EISDIR},
      {"fifo", -ENXIO},     {"../outside/x", -EXDEV}, {outside.string() + "/x", -EXDEV},
  };
  // The openat2 call and the walk that works without it must give the same result for every path.
  for (bool openat2 : {true, false}) {
    for (const auto& c : cases) {
      int fd = vantorel::create_file_beneath(dir, c.path, openat2);
      if (fd >= 0) {
        // A returned descriptor must be writable; the byte written is read back below.
        EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        EXPECT_EQ(c.result, 0) << c.path << (openat2 ? " openat2" : " walk");
        // The file is where the path names it, with "./" and "//" resolved as usual.
        EXPECT_EQ(read_bytes(staging / c.path), "x");
      } else {
        EXPECT_EQ(fd, c.result) << c.path << (openat2 ? " openat2" : " walk");
      }
    }
  }
  ::close(dir);
  // The dangling link must not have created its target outside.
  EXPECT_FALSE(fs::exists(outside / "new"));
  expect_outside_untouched();
}

}  // namespace
