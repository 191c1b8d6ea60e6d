// The engine installer against a loopback HTTPS vendor server that serves a
// manifest and archives made here from the system's own ffmpeg and ffprobe.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "../server/loopback_server.h"
#include "ffmpeg/engine_manifest.h"
#include "common/platform.h"
#include "ffmpeg/installer.h"
#include "ffmpeg/paths.h"
#include "ffmpeg/status.h"

namespace {

using namespace test_support;
using vantorel::Answer;

const fs::path system_ffmpeg = "/usr/bin/ffmpeg";
const fs::path system_ffprobe = "/usr/bin/ffprobe";

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Incompressible, so an archive holding it is as large as it.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::string sha256_hex(const fs::path& path) {
  std::string bytes = read_text(path);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string hex;
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0f]);
  }
  return hex;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// An entry to pack: its name inside the archive and the file whose bytes it holds.
struct Entry {
  std::string name;
  fs::path source;
};

// Packs the entries under a folder of their own, with the usual tools.
void make_archive(const fs::path& out, const std::vector<Entry>& entries, bool zip) {
  fs::path tree = out.string() + ".tree";
  fs::remove_all(tree);
  std::set<std::string> tops;  // the zip tool stores what it is given under its last component
  for (const auto& e : entries) {
    fs::create_directories((tree / e.name).parent_path());
    fs::copy_file(e.source, tree / e.name, fs::copy_options::overwrite_existing);
    tops.insert(e.name.substr(0, e.name.find('/')));
  }
  std::string names;
  for (const auto& top : tops) names += " " + shell_quoted(top);
  std::string command = zip ? "cd " + shell_quoted(tree) + " && " + PYTHON_PROGRAM + " -m zipfile -c " + shell_quoted(out) + names
                            : "tar -C " + shell_quoted(tree) + " -cf -" + names + " | xz -1 > " + shell_quoted(out);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A deflated ZIP whose entries hold that many zero bytes each.
void make_zip_bomb(const fs::path& out, const std::vector<std::pair<std::string, std::size_t>>& entries) {
  std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name, size in zip(sys.argv[2::2], sys.argv[3::2]):\n"
      "        with z.open(name, 'w', force_zip64=True) as e:\n"
      "            left = int(size)\n"
      "            while left > 0:\n"
      "                e.write(bytes(min(left, 1 << 20)))\n"
      "                left -= 1 << 20\n";
  fs::path program = out.string() + ".py";
  write_bytes(program, script);
  std::string command = std::string(PYTHON_PROGRAM) + " " + shell_quoted(program) + " " + shell_quoted(out);
  for (const auto& [name, size] : entries) command += " " + name + " " + std::to_string(size);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Empty for a folder that is not there.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.insert(it->path().filename().string());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Every "ffmpeg-install" payload, in order.
struct ProgressLog {
  std::mutex mutex;
  std::vector<Json> events;
  std::function<void(const Json&)> also;  // runs on the installing thread, outside the lock

  vantorel::EmitFn emitter() {
    return [this](const std::string& name, const Json& payload) {
      ASSERT_EQ(name, "ffmpeg-install");
      {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(payload);
      }
      if (also) also(payload);
    };
  }
};

// Another process that holds the install lock of `engine_dir` from its
// construction until it goes: the lock as a second instance of the program
// would hold it.
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;

  explicit LockHolder(const fs::path& engine_dir) {
    fs::create_directories(engine_dir.parent_path());
    std::string path = vantorel::install_lock_path(engine_dir).string();
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      // Only system calls between fork and exit: the test process has threads.
      ::close(ready[0]);
      ::close(release[1]);  // else the test's close would never end the read below
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
      char answer = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd = release[1];
    char answer = 'n';
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y') ADD_FAILURE() << "the other process could not take the lock";
    ::close(ready[0]);
  }
  void end() {
    if (pid <= 0) return;
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~LockHolder() { end(); }
};

Json archive_json(const std::string& url, const std::string& sha256, const Json& files) {
  return Json{{"url", url}, {"sha256", sha256}, {"files", files}};
}

// Extra keys at both levels and another platform, which the install reads past.
Json manifest_json(const std::string& version, const Json& archives) {
  Json platforms = {{"linux-x86_64", archives},
                    {"windows-x86_64", Json::array({archive_json("https://example.invalid/w.zip", "00",
                                                                 {{"ffmpeg.exe", "bin/ffmpeg.exe"}})})}};
  return Json{{"version", version}, {"platforms", platforms}, {"released", "2026-01-01"}};
}

class Installer : public LoopbackTest {
 protected:
  TempDir data;
  TempDir work;
  vantorel::EngineInstall install;  // one per process in the program, one per test here

  void SetUp() override {
    LoopbackTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    set_env("XDG_DATA_HOME", data.path.string());
    if (!fs::exists(system_ffmpeg) || !fs::exists(system_ffprobe)) GTEST_SKIP() << "needs /usr/bin/ffmpeg and ffprobe";
  }

  fs::path engine() { return vantorel::ffmpeg_dir(); }
  fs::path staging() { return vantorel::staging_dir_for(engine()); }

  // Serves `bytes_file` at `path` and answers its archive entry for the manifest.
  Json served_archive(Json& routes, const std::string& path, const fs::path& bytes_file, const Json& files,
                      const Json& answer_extra = Json::object()) {
    Json answer = {{"body_file", bytes_file.string()}};
    answer.update(answer_extra);
    routes[path] = answer;
    return archive_json(server->url(path), sha256_hex(bytes_file), files);
  }

  void serve(Json routes, const Json& manifest) {
    routes["/ffmpeg-manifest.json"] = {{"body", manifest.dump()}};
    server->script(routes);
  }

  // A tar.xz of both programs in a build folder, with other files beside them.
  fs::path both_programs_tar_xz() {
    fs::path out = work.path / "both.tar.xz";
    if (!fs::exists(out)) {
      write_bytes(work.path / "readme", "not wanted\n");
      make_archive(out,
                   {{"ffmpeg-7.1-amd64-static/ffmpeg", system_ffmpeg},
                    {"ffmpeg-7.1-amd64-static/ffprobe", system_ffprobe},
                    {"ffmpeg-7.1-amd64-static/readme.txt", work.path / "readme"}},
                   false);
    }
    return out;
  }

  // Installs both programs from one archive and checks that it worked.
  void install_working_engine(const std::string& version) {
    Json routes = Json::object();
    Json archive = served_archive(routes, "/engine/both.tar.xz", both_programs_tar_xz(),
                                  {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffprobe"}});
    serve(routes, manifest_json(version, Json::array({archive})));
    Answer answer = vantorel::install_ffmpeg(install, nullptr);
    ASSERT_TRUE(answer.ok) << answer.error();
    ASSERT_EQ(answer.value, version);
  }

  void expect_engine_works(const std::string& version) {
    EXPECT_EQ(names_in(engine()), (std::set<std::string>{"ffmpeg", "ffprobe", "version"}));
    EXPECT_EQ(read_text(engine() / "version"), version);
    EXPECT_TRUE(vantorel::runs_ok(engine() / "ffmpeg"));
    EXPECT_TRUE(vantorel::runs_ok(engine() / "ffprobe"));
    EXPECT_EQ(vantorel::ffmpeg_status().value, (Json{{"source", "app"}, {"version", version}}));
  }
};

TEST_F(Installer, InstallsTwoArchivesWithProgressAndSwapsThemIntoPlace) {
  // archive-0: ffmpeg in a tar.xz with a large unwanted file, served with its length;
  // archive-1: ffprobe in a ZIP with a large unwanted file, served without one.
  write_bytes(work.path / "padding0", random_bytes(1536 * 1024, 1));
  write_bytes(work.path / "padding1", random_bytes(1200 * 1024, 2));
  fs::path tar = work.path / "ffmpeg-build.tar.xz";
  fs::path zip = work.path / "ffprobe-build.zip";
  make_archive(tar, {{"build/ffmpeg", system_ffmpeg}, {"build/doc/manual.bin", work.path / "padding0"}}, false);
  make_archive(zip, {{"build/bin/ffprobe", system_ffprobe}, {"build/padding.bin", work.path / "padding1"}}, true);

  Json routes = Json::object();
  Json first = served_archive(routes, "/engine/ffmpeg-build.tar.xz", tar, {{"ffmpeg", "ffmpeg"}}, {{"piece", 65536}});
  first["sha256"] = upper(first["sha256"].get<std::string>());  // either case is the same digest
  Json second = served_archive(routes, "/engine/ffprobe-build.zip", zip, {{"ffprobe", "bin/ffprobe"}},
                               {{"mode", "close"}, {"piece", 65536}});
  serve(routes, manifest_json("7.1.1-test", Json::array({first, second})));

  // Leftovers of an earlier failed install are cleared first.
  write_bytes(staging() / "archive-0", "stale");
  write_bytes(staging() / "junk", "stale");

  ProgressLog log;
  Answer answer = vantorel::install_ffmpeg(install, log.emitter());
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, "7.1.1-test");

  EXPECT_EQ(names_in(engine()), (std::set<std::string>{"ffmpeg", "ffprobe", "version"}));
  EXPECT_EQ(mode_of(engine() / "ffmpeg"), 0755u);
  EXPECT_EQ(mode_of(engine() / "ffprobe"), 0755u);
  EXPECT_TRUE(read_text(engine() / "ffmpeg") == read_text(system_ffmpeg));
  EXPECT_TRUE(read_text(engine() / "ffprobe") == read_text(system_ffprobe));
  EXPECT_EQ(read_text(engine() / "version"), "7.1.1-test");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(names_in(engine().parent_path()), (std::set<std::string>{"ffmpeg", "ffmpeg.lock"}));
  EXPECT_EQ(vantorel::ffmpeg_status().value, (Json{{"source", "app"}, {"version", "7.1.1-test"}}));

  // Per archive: downloads with a rising count, then exactly one "extract".
  const std::uint64_t sizes[] = {fs::file_size(tar), fs::file_size(zip)};
  const bool length_known[] = {true, false};
  std::size_t at = 0;
  for (int archive = 0; archive < 2; ++archive) {
    SCOPED_TRACE("archive-" + std::to_string(archive));
    std::uint64_t previous = 0;
    int downloads = 0;
    while (at < log.events.size() && log.events[at]["step"] == "download") {
      const Json& event = log.events[at++];
      std::uint64_t received = event["received"];
      EXPECT_EQ(event["total"], length_known[archive] ? sizes[archive] : 0u);
      EXPECT_GT(received, previous);
      bool last = received == sizes[archive];
      // the first piece is shown at once; after it, at most one per 512 KiB and the end
      if (downloads > 0 && (!last || !length_known[archive])) {
        EXPECT_GT(received - previous, 524288u);
      }
      previous = received;
      ++downloads;
    }
    EXPECT_GE(downloads, 2);
    if (length_known[archive]) {
      EXPECT_EQ(previous, sizes[archive]);  // the last one marks the end
    }
    ASSERT_LT(at, log.events.size());
    EXPECT_EQ(log.events[at++], (Json{{"received", 0}, {"total", 0}, {"step", "extract"}}));
  }
  EXPECT_EQ(at, log.events.size());
}

TEST_F(Installer, ReplacesAnEarlierEngineWhole) {
  install_working_engine("7.0");
  write_bytes(engine() / "left-by-hand.txt", "x");

  fs::path zip = work.path / "both.zip";
  make_archive(zip, {{"ffmpeg", system_ffmpeg}, {"ffprobe", system_ffprobe}}, true);
  Json routes = Json::object();
  Json archive = served_archive(routes, "/engine/both.zip", zip, {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffprobe"}});
  serve(routes, manifest_json("7.1", Json::array({archive})));

  Answer answer = vantorel::install_ffmpeg(install, nullptr);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, "7.1");
  expect_engine_works("7.1");
  EXPECT_EQ(names_in(engine().parent_path()), (std::set<std::string>{"ffmpeg", "ffmpeg.lock"}));
}

TEST_F(Installer, FailuresNameTheirCauseAndLeaveTheInstalledEngineWorking) {
  install_working_engine("6.1");

  write_bytes(work.path / "not-running", "#!/bin/sh\nexit 3\n");
  // Never ends its test run: it waits for a helper of its own.
  write_bytes(work.path / "hanging", "#!/bin/sh\nsleep 600 &\nwait\n");
  fs::path hanging_ffmpeg = work.path / "hanging-ffmpeg.tar.xz";
  make_archive(hanging_ffmpeg, {{"build/ffmpeg", work.path / "hanging"}, {"build/ffprobe", system_ffprobe}}, false);
  fs::path without_ffprobe = work.path / "without-ffprobe.tar.xz";
  fs::path two_ffmpegs = work.path / "two-ffmpegs.tar.xz";
  fs::path bad_ffprobe = work.path / "bad-ffprobe.tar.xz";
  make_archive(without_ffprobe, {{"build/ffmpeg", system_ffmpeg}}, false);
  make_archive(two_ffmpegs, {{"a/ffmpeg", system_ffmpeg}, {"b/ffmpeg", system_ffmpeg}}, false);
  make_archive(bad_ffprobe, {{"build/ffmpeg", system_ffmpeg}, {"build/ffprobe", work.path / "not-running"}}, false);
  const Json both = {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffprobe"}};
  // 64 MiB of zeros in a ZIP of some 64 KiB.
  fs::path zip_bomb = work.path / "bomb.zip";
  make_zip_bomb(zip_bomb, {{"ffmpeg", 64 << 20}, {"ffprobe", 1}});
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(server->port) + "/engine/plain.tar.xz";

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    vantorel::ErrorKind kind;  // what the page chooses its message by
  };
  const std::string manifest_url = server->url("/ffmpeg-manifest.json");
  const std::string down_origin = "https://127.0.0.1:" + std::to_string(closed_port());
  auto one_archive = [&](const std::string& path, const fs::path& file, const Json& files, Json answer = Json::object()) {
    return [=, this] {
      Json routes = Json::object();
      Json archive = served_archive(routes, path, file, files, answer);
      serve(routes, manifest_json("9.9", Json::array({archive})));
    };
  };
  const std::vector<Case> cases = {
      {"server down",
       [&] { set_env("VANTOREL_TEST_SERVER_ORIGIN", down_origin); },
       "offline: error sending request for url (" + down_origin + "/ffmpeg-manifest.json)", vantorel::ErrorKind::network},
      {"manifest 404", [&] { server->script({{"/ffmpeg-manifest.json", {{"status", 404}}}}); },
       "offline: HTTP status client error (404 Not Found) for url (" + manifest_url + ")", vantorel::ErrorKind::network},
      {"manifest body cut short",
       [&] { server->script({{"/ffmpeg-manifest.json", {{"body", "{\"version\""}, {"mode", "short"}}}}); },
       "request or response body error for url (" + manifest_url + ")", vantorel::ErrorKind::http},
      {"manifest with a repeated key",
       [&] { server->script({{"/ffmpeg-manifest.json", {{"body", R"({"version":"1","version":"2","platforms":{}})"}}}}); },
       "error decoding response body", vantorel::ErrorKind::http},
      {"no linux-x86_64 entry",
       [&] {
         Json manifest = manifest_json("9.9", Json::array());
         manifest["platforms"].erase("linux-x86_64");
         serve(Json::object(), manifest);
       },
       "no FFmpeg build for linux-x86_64", vantorel::ErrorKind::no_build},
      {"wrong sha256",
       [&] {
         Json routes = Json::object();
         Json archive = served_archive(routes, "/engine/both.tar.xz", both_programs_tar_xz(), both);
         archive["sha256"] = std::string(64, 'a');
         serve(routes, manifest_json("9.9", Json::array({archive})));
       },
       "checksum mismatch for " + server->url("/engine/both.tar.xz"), vantorel::ErrorKind::checksum},
      {"sha256 with a space around it",
       [&] {
         Json routes = Json::object();
         Json archive = served_archive(routes, "/engine/both.tar.xz", both_programs_tar_xz(), both);
         archive["sha256"] = " " + archive["sha256"].get<std::string>();
         serve(routes, manifest_json("9.9", Json::array({archive})));
       },
       "checksum mismatch for " + server->url("/engine/both.tar.xz"), vantorel::ErrorKind::checksum},
      {"archive without ffprobe", one_archive("/engine/without-ffprobe.tar.xz", without_ffprobe, both),
       "the FFmpeg archive did not contain ffprobe", vantorel::ErrorKind::missing_files},
      {"two entries for ffmpeg, none for ffprobe", one_archive("/engine/two-ffmpegs.tar.xz", two_ffmpegs, both),
       "the FFmpeg archive did not contain ffprobe", vantorel::ErrorKind::missing_files},
      {"ffprobe that does not run", one_archive("/engine/bad-ffprobe.tar.xz", bad_ffprobe, both),
       "ffprobe was downloaded but does not run on this computer", vantorel::ErrorKind::does_not_run},
      {"ffmpeg that never ends its test run", one_archive("/engine/hanging-ffmpeg.tar.xz", hanging_ffmpeg, both),
       "ffmpeg was downloaded but does not run on this computer", vantorel::ErrorKind::does_not_run},
      {"archive 404", one_archive("/engine/both.tar.xz", both_programs_tar_xz(), both, {{"status", 404}}),
       "HTTP status client error (404 Not Found) for url (" + server->url("/engine/both.tar.xz") + ")", vantorel::ErrorKind::http},
      {"archive redirected to http",
       one_archive("/engine/both.tar.xz", both_programs_tar_xz(), both,
                   {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/engine/plain.tar.xz"}}}}),
       "error following redirect for url (http://127.0.0.1:" + std::to_string(server->port) + "/engine/plain.tar.xz)", vantorel::ErrorKind::http},
      {"archive at a plain http address",
       [&] {
         Json archive = archive_json(plain_url, sha256_hex(both_programs_tar_xz()), both);
         serve(Json::object(), manifest_json("9.9", Json::array({archive})));
       },
       "not a secure (https) address for url (" + plain_url + ")", vantorel::ErrorKind::insecure},
      {"archive that stops arriving halfway",
       [&] {
         set_env("VANTOREL_TEST_STALL_SECONDS", "2");
         one_archive("/engine/both.tar.xz", both_programs_tar_xz(), both,
                     {{"mode", "stall"}, {"stall_after", fs::file_size(both_programs_tar_xz()) / 2}})();
       },
       "the download stalled for url (" + server->url("/engine/both.tar.xz") + ")", vantorel::ErrorKind::stalled},
      {"ZIP entry that inflates past what an install may write",
       [&] {
         set_env("VANTOREL_TEST_INSTALL_LIMIT_BYTES", std::to_string(16 << 20));
         one_archive("/engine/bomb.zip", zip_bomb, both)();
       },
       "the FFmpeg archive unpacks to far more than any engine build", vantorel::ErrorKind::too_large},
      {"download past what an install may write",
       [&] {
         set_env("VANTOREL_TEST_INSTALL_LIMIT_BYTES", std::to_string(fs::file_size(both_programs_tar_xz()) - 1));
         one_archive("/engine/both.tar.xz", both_programs_tar_xz(), both)();
       },
       "the FFmpeg download is far larger than any engine build", vantorel::ErrorKind::too_large},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(staging(), ignored);
    std::size_t env_depth = environment.size();
    c.arrange();

    Answer answer = vantorel::install_ffmpeg(install, nullptr);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(vantorel::error_kind_name(answer.kind), std::string(vantorel::error_kind_name(c.kind)));
    if (c.kind == vantorel::ErrorKind::missing_files) {
      EXPECT_EQ(answer.subject, "ffprobe");
    }
    // Whatever the failure, nothing of the attempt is left on disk.
    EXPECT_FALSE(fs::exists(staging()));
    expect_engine_works("6.1");

    while (environment.size() > env_depth) environment.pop_back();
  }
  // No request of the http address was ever made.
  for (const auto& request : server->requests()) EXPECT_NE(request["path"], "/engine/plain.tar.xz");
}

// A second install while one runs, from the same instance or from another one
// with the same data directory (another EngineInstall: the lock is a file's,
// so it holds between two instances in one process as between two processes).
TEST_F(Installer, AnInstallWhileAnotherRunsIsRefusedAndTheFirstCompletes) {
  Json routes = Json::object();
  Json archive = served_archive(routes, "/engine/both.tar.xz", both_programs_tar_xz(),
                                {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffprobe"}});
  serve(routes, manifest_json("8.0", Json::array({archive})));

  vantorel::EngineInstall other_instance;
  struct Case {
    const char* name;
    vantorel::EngineInstall& second;
    const char* error;
  };
  const Case cases[] = {
      {"same instance", install, vantorel::install_busy_text},
      {"another instance", other_instance, vantorel::install_locked_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(engine(), ignored);

    // The first install is held at its first event until the second one has answered.
    std::promise<void> first_is_running;
    std::promise<void> second_answered;
    std::shared_future<void> release = second_answered.get_future().share();
    bool held = false;
    ProgressLog log;
    log.also = [&](const Json&) {
      if (held) return;
      held = true;
      first_is_running.set_value();
      release.wait();
    };
    auto first = std::async(std::launch::async, [&] {
      Answer answer = vantorel::install_ffmpeg(install, log.emitter());
      if (!held) first_is_running.set_value();  // it never got that far: let the test go on and fail
      return answer;
    });
    struct ReleaseOnExit {  // a failing check must not leave the first install waiting
      std::promise<void>& promise;
      bool done = false;
      void now() {
        if (!done) promise.set_value();
        done = true;
      }
      ~ReleaseOnExit() { now(); }
    } release_on_exit{second_answered};
    first_is_running.get_future().wait();

    Answer second = vantorel::install_ffmpeg(c.second, nullptr);
    std::set<std::string> staging_while_busy = names_in(staging());
    release_on_exit.now();

    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error(), c.error);
    // The refused install left the running one's staging directory alone.
    EXPECT_EQ(staging_while_busy, (std::set<std::string>{"archive-0"}));
    Answer answer = first.get();
    ASSERT_TRUE(answer.ok) << answer.error();
    expect_engine_works("8.0");

    // Once it is over, the next install runs, from either instance.
    Answer third = vantorel::install_ffmpeg(c.second, nullptr);
    EXPECT_TRUE(third.ok) << third.error();
  }
}

TEST_F(Installer, AnInstallWhileAnotherProcessHoldsTheLockTouchesNothing) {
  install_working_engine("6.0");
  write_bytes(staging() / "archive-0", "the other process's download");
  {
    LockHolder other(engine());
    Answer refused = vantorel::install_ffmpeg(install, nullptr);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), vantorel::install_locked_text);
    EXPECT_EQ(refused.kind, vantorel::ErrorKind::locked);
    EXPECT_EQ(read_text(staging() / "archive-0"), "the other process's download");
    expect_engine_works("6.0");
  }
  install_working_engine("6.1");
  expect_engine_works("6.1");
}

// What an install cut off by the end of the process leaves, and the start of
// the next instance.
TEST_F(Installer, AtStartTheLeftoversOfAnInstallCutOffAreRemovedUnlessAnotherInstanceInstalls) {
  fs::path aside = engine().string() + ".old";

  // Nothing left over: nothing is made, not even the data directory.
  vantorel::clear_abandoned_install();
  EXPECT_FALSE(fs::exists(engine().parent_path()));

  install_working_engine("5.0");
  write_bytes(staging() / "archive-0", "cut off");
  write_bytes(staging() / "ffmpeg", "half");
  {
    // Another instance's install is under way: its staging directory stays.
    LockHolder other(engine());
    vantorel::clear_abandoned_install();
    EXPECT_EQ(names_in(staging()), (std::set<std::string>{"archive-0", "ffmpeg"}));
  }
  vantorel::clear_abandoned_install();
  EXPECT_FALSE(fs::exists(staging()));
  expect_engine_works("5.0");

  // Cut off in the middle of a swap: the old engine aside, none in place.
  fs::rename(engine(), aside);
  write_bytes(staging() / "ffmpeg", "new");
  vantorel::clear_abandoned_install();
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(aside));
  expect_engine_works("5.0");

  // An engine in place and the one it replaced still aside.
  write_bytes(aside / "ffmpeg", "old");
  vantorel::clear_abandoned_install();
  EXPECT_FALSE(fs::exists(aside));
  expect_engine_works("5.0");
  EXPECT_EQ(names_in(engine().parent_path()), (std::set<std::string>{"ffmpeg", "ffmpeg.lock"}));
}

// A manifest is a few kilobytes; one of megabytes is refused once the bound is
// passed, without the rest being waited for: this server sends 2 MiB of a
// 4 MiB body and then nothing more, so reading on would end in a stall.
TEST_F(Installer, AnOversizedManifestIsRefusedWithoutReadingItAll) {
  set_env("VANTOREL_TEST_STALL_SECONDS", "20");
  server->script({{"/ffmpeg-manifest.json", {{"body_size", 4 << 20}, {"mode", "stall"}, {"stall_after", 2 << 20}}}});
  EXPECT_EQ(vantorel::ffmpeg_latest().error(), vantorel::manifest_too_large_text);
  Answer answer = vantorel::install_ffmpeg(install, nullptr);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), vantorel::manifest_too_large_text);
  EXPECT_FALSE(fs::exists(engine().parent_path()));

  // A valid manifest padded past the bound is refused just the same; one just under it is read.
  Json padded = manifest_json("7.1", Json::array());
  padded["notes"] = std::string(vantorel::engine_manifest_limit, 'x');
  server->script({{"/ffmpeg-manifest.json", {{"body", padded.dump()}}}});
  EXPECT_EQ(vantorel::ffmpeg_latest().error(), vantorel::manifest_too_large_text);
  Json just_under = manifest_json("7.1", Json::array());
  just_under["notes"] = "";
  just_under["notes"] = std::string(vantorel::engine_manifest_limit - just_under.dump().size(), 'x');
  ASSERT_EQ(just_under.dump().size(), vantorel::engine_manifest_limit);
  server->script({{"/ffmpeg-manifest.json", {{"body", just_under.dump()}}}});
  Answer latest = vantorel::ffmpeg_latest();
  EXPECT_TRUE(latest.ok) << latest.error();
}

// The kind of an archive comes from its address's path; a signed address
// carries a query, and a fragment is no part of the name either.
TEST_F(Installer, TheArchiveKindIsReadFromTheAddressPathWithoutQueryOrFragment) {
  fs::path zip = work.path / "both.zip";
  make_archive(zip, {{"ffmpeg", system_ffmpeg}, {"ffprobe", system_ffprobe}}, true);
  const Json both = {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffprobe"}};
  struct Case {
    std::string path;  // the route the server answers
    std::string url_tail;
    fs::path file;
  };
  const std::vector<Case> cases = {
      {"/engine/both.zip", "?sig=x", zip},
      {"/engine/both.zip", "?sig=a.tar.xz&exp=1", zip},
      {"/engine/both.zip", "#part", zip},
      {"/engine/both.tar.xz", "?as=.zip", both_programs_tar_xz()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + c.url_tail);
    Json routes = Json::object();
    Json archive = served_archive(routes, c.path, c.file, both);
    archive["url"] = archive["url"].get<std::string>() + c.url_tail;
    std::string version = "7." + std::to_string(++n);
    serve(routes, manifest_json(version, Json::array({archive})));
    Answer answer = vantorel::install_ffmpeg(install, nullptr);
    ASSERT_TRUE(answer.ok) << answer.error();
    expect_engine_works(version);
  }
  EXPECT_TRUE(vantorel::url_names_zip("https://h/e.zip"));
  EXPECT_FALSE(vantorel::url_names_zip("https://h/e.ZIP"));
  EXPECT_FALSE(vantorel::url_names_zip("https://h/e.zip/"));
  EXPECT_FALSE(vantorel::url_names_zip("https://h/e.tar.xz#x.zip"));
}

TEST_F(Installer, LatestVersionReadsTheManifestAndWritesNothing) {
  serve(Json::object(), manifest_json("7.1.1", Json::array()));
  Answer answer = vantorel::ffmpeg_latest();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, "7.1.1");
  EXPECT_FALSE(fs::exists(data.path / vantorel::config::identifier));

  server->script({{"/ffmpeg-manifest.json", {{"body", R"({"version":"7.1.1","platforms":{"linux-x86_64":[{}]}})"}}}});
  EXPECT_EQ(vantorel::ffmpeg_latest().error(), "error decoding response body");
  server->script({{"/ffmpeg-manifest.json", {{"status", 503}}}});
  EXPECT_EQ(vantorel::ffmpeg_latest().error(),
            "offline: HTTP status server error (503 Service Unavailable) for url (" +
                server->url("/ffmpeg-manifest.json") + ")");
  for (const auto& request : server->requests()) EXPECT_EQ(request["headers"]["user-agent"], "Vantorel-Desktop");
}

// A download at a byte a second shows from its first byte that it moves, and
// a cancel ends it: the install fails with the cancel's text and leaves
// nothing behind.
TEST_F(Installer, ATrickleShowsItsFirstByteAndACancelEndsIt) {
  fs::path file = work.path / "blob";
  write_bytes(file, random_bytes(4096, 3));
  Json routes = Json::object();
  Json archive =
      served_archive(routes, "/engine/blob", file, Json::object(), {{"mode", "trickle"}, {"piece", 1}, {"every", 1}});
  serve(routes, manifest_json("1", Json::array({archive})));

  ProgressLog log;
  log.also = [&](const Json& payload) {
    if (payload["step"] == "download") install.cancel = true;  // the person presses Cancel
  };
  Answer answer = vantorel::install_ffmpeg(install, log.emitter());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "the download was cancelled for url (" + server->url("/engine/blob") + ")");
  EXPECT_EQ(answer.kind, vantorel::ErrorKind::cancelled);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], (Json{{"received", 1}, {"total", 4096}, {"step", "download"}}));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(engine()));
}

// Which "download" events an archive of a given size brings: its first piece
// at once, then at most one per 512 KiB more, and the end when the length is
// known. The archive is not a real one, so the install fails at unpacking,
// after its downloads.
TEST_F(Installer, ReportsTheFirstPieceThenAtMostOncePerHalfMebibyteAndTheEnd) {
  struct Case {
    std::size_t size;
    const char* mode;
    bool end_reported;
  };
  const Case cases[] = {
      {524288, "length", true},
      {524288, "close", false},  // no length: nothing marks the end
      {1048577, "close", false},
      {0, "length", false},      // no piece at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.mode);
    fs::path file = work.path / "blob";
    write_bytes(file, random_bytes(c.size, 7));
    Json routes = Json::object();
    Json archive = served_archive(routes, "/engine/blob", file, Json::object(), {{"mode", c.mode}, {"piece", 262144}});
    serve(routes, manifest_json("1", Json::array({archive})));

    ProgressLog log;
    Answer answer = vantorel::install_ffmpeg(install, log.emitter());
    EXPECT_FALSE(answer.ok);
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back()["step"], "extract");
    std::vector<std::uint64_t> received;
    for (std::size_t i = 0; i + 1 < log.events.size(); ++i) {
      EXPECT_EQ(log.events[i]["step"], "download");
      received.push_back(log.events[i]["received"]);
    }
    if (c.size == 0) {
      EXPECT_TRUE(received.empty());
      continue;
    }
    ASSERT_FALSE(received.empty());
    EXPECT_GT(received[0], 0u);
    EXPECT_LE(received[0], 262144u);  // no later than the server's first piece
    for (std::size_t i = 1; i < received.size(); ++i) {
      bool end = c.end_reported && i + 1 == received.size();
      if (!end) {
        EXPECT_GT(received[i] - received[i - 1], 524288u);
      }
    }
    if (c.end_reported) {
      EXPECT_EQ(received.back(), c.size);
    }
  }
}

// A failure while swapping gives back the engine that was there.
TEST(ReplaceDirectory, NeverLosesTheOldOneAndRemovesItOnlyOnceTheNewOneStands) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "move aside");
    TempDir root;
    fs::path target = root.path / "engine";
    fs::path fresh = root.path / "engine.download";

    write_bytes(fresh / "new", "1");
    ASSERT_EQ(vantorel::replace_directory(fresh, target, exchange), std::nullopt);
    EXPECT_EQ(names_in(target), (std::set<std::string>{"new"}));
    EXPECT_EQ(names_in(root.path), (std::set<std::string>{"engine"}));

    write_bytes(fresh / "newer", "2");
    write_bytes(root.path / "engine.old" / "leftover", "3");
    ASSERT_EQ(vantorel::replace_directory(fresh, target, exchange), std::nullopt);
    EXPECT_EQ(names_in(target), (std::set<std::string>{"newer"}));
    EXPECT_EQ(names_in(root.path), (std::set<std::string>{"engine"}));

    EXPECT_NE(vantorel::replace_directory(root.path / "absent", target, exchange), std::nullopt);
    EXPECT_EQ(names_in(target), (std::set<std::string>{"newer"}));
  }
}

TEST(ReplaceDirectory, AFailedRenameLeavesTheOldOneInPlace) {
  // A rename across file systems fails for real; /dev/shm is usually another one.
  TempDir root;
  struct stat here {}, there {};
  if (::stat(root.path.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system than the temporary directory";
  std::string pattern = "/dev/shm/vantorel-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } other_fs{pattern};

  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "move aside");
    fs::path target = root.path / "engine";
    fs::path fresh = other_fs.path / "engine.download";
    write_bytes(target / "old", "working");
    write_bytes(fresh / "new", "1");
    auto error = vantorel::replace_directory(fresh, target, exchange);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "Invalid cross-device link (os error 18)");
    EXPECT_EQ(names_in(target), (std::set<std::string>{"old"}));
    EXPECT_EQ(read_text(target / "old"), "working");
    EXPECT_EQ(names_in(root.path), (std::set<std::string>{"engine"}));
    EXPECT_EQ(names_in(fresh), (std::set<std::string>{"new"}));
  }
}

TEST(EngineManifest, ReadsStrictlyAndAllOrNothing) {
  const std::string archive = R"({"url":"https://h/a.tar.xz","sha256":"ab","files":{"ffmpeg":"ffmpeg"}})";
  auto manifest = [](const std::string& platforms, const std::string& extra = "") {
    return R"({"version":"7.1")" + extra + R"(,"platforms":)" + platforms + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"plain", manifest(R"({"linux-x86_64":[)" + archive + "]}"), true},
      {"white space around", " \n\t" + manifest("{}") + "\r\n ", true},
      {"extra keys at both levels, repeated and of any kind",
       manifest(R"({"linux-x86_64":[{"url":"u","x":[1,{"y":null}],"sha256":"s","x":true,"files":{}}]})",
                R"(,"notes":{"a":[1,2,{"b":"c"}]},"notes":3.5)"),
       true},
      {"empty platforms", manifest("{}"), true},
      {"empty archive list", manifest(R"({"linux-x86_64":[]})"), true},
      {"something after the document", manifest("{}") + " {}", false},
      {"two documents", manifest("{}") + manifest("{}"), false},
      {"not an object", R"(["version"])", false},
      {"empty", "", false},
      {"version twice", R"({"version":"1","version":"1","platforms":{}})", false},
      {"platforms twice", R"({"version":"1","platforms":{},"platforms":{}})", false},
      {"url twice", manifest(R"({"k":[{"url":"u","url":"u","sha256":"s","files":{}}]})"), false},
      {"files twice", manifest(R"({"k":[{"url":"u","sha256":"s","files":{},"files":{}}]})"), false},
      {"no version", R"({"platforms":{}})", false},
      {"no platforms", R"({"version":"1"})", false},
      {"archive without files, under another platform", manifest(R"({"other":[{"url":"u","sha256":"s"}]})"), false},
      {"archive without url", manifest(R"({"k":[{"sha256":"s","files":{}}]})"), false},
      {"archive without sha256", manifest(R"({"k":[{"url":"u","files":{}}]})"), false},
      {"version a number", R"({"version":7,"platforms":{}})", false},
      {"platforms an array", R"({"version":"1","platforms":[]})", false},
      {"archive list an object", manifest(R"({"k":{}})"), false},
      {"archive a string", manifest(R"({"k":["a"]})"), false},
      {"files value a number", manifest(R"({"k":[{"url":"u","sha256":"s","files":{"ffmpeg":1}}]})"), false},
      {"files an array", manifest(R"({"k":[{"url":"u","sha256":"s","files":[]}]})"), false},
      {"sha256 null", manifest(R"({"k":[{"url":"u","sha256":null,"files":{}}]})"), false},
      {"invalid UTF-8 in a skipped value", manifest("{}", ",\"x\":\"\xff\""), false},
      {"first value of a repeated platform broken", manifest(R"({"k":[1],"k":[]})"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vantorel::parse_engine_manifest(c.text).has_value(), c.valid) << c.name;
  }
}

TEST(EngineManifest, ARepeatedMapKeyKeepsItsLastValue) {
  auto read = vantorel::parse_engine_manifest(R"({
    "platforms": {
      "linux-x86_64": [{"url": "https://h/old.zip", "sha256": "00", "files": {}}],
      "linux-x86_64": [
        {"files": {"ffmpeg": "a/ffmpeg", "ffprobe": "x", "ffprobe": "b/ffprobe"}, "sha256": "AB", "url": "https://h/1.tar.xz"},
        {"url": "https://h/2.zip", "sha256": "cd", "files": {"extra": "doc/extra"}}
      ],
      "macos-aarch64": []
    },
    "version": "7.1.1\n"
  })");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->version, "7.1.1\n");
  ASSERT_EQ(read->platforms.size(), 2u);
  const auto& list = read->platforms.at("linux-x86_64");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "https://h/1.tar.xz");
  EXPECT_EQ(list[0].sha256, "AB");
  EXPECT_EQ(list[0].files, (vantorel::ArchiveFiles{{"ffmpeg", "a/ffmpeg"}, {"ffprobe", "b/ffprobe"}}));
  EXPECT_EQ(list[1].url, "https://h/2.zip");
  EXPECT_EQ(list[1].files, (vantorel::ArchiveFiles{{"extra", "doc/extra"}}));
  EXPECT_STREQ(vantorel::platform_key, "linux-x86_64");
}

}  // namespace
