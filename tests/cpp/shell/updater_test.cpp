// The self-update service: versions, the release manifest, minisign
// signatures made here with the real minisign program, and the install step
// on a stand-in executable in a temporary folder, locally and over loopback HTTPS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "../server/loopback_server.h"
#include "shell/minisign.h"
#include "shell/updater.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// Truncates and writes in binary mode, so the file holds exactly these bytes with no newline
// translation.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string to_base64(const std::string& bytes) {
  // The encoded length libsodium reports includes a terminating NUL. For 3 bytes that is 4
  // characters plus 1, so the string is sized 5 here and trimmed back to 4 below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// Runs minisign with its input on the null device and its chatter discarded.
int run_minisign(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Putting all three standard streams on the null device means any prompt reads end of input at
    // once and nothing minisign prints reaches the test output.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execv takes non-const char pointers. The strings stay owned by args, which lives until execv
    // replaces the process.
    std::vector<char*> argv{const_cast<char*>(MINISIGN_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MINISIGN_PROGRAM, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports -1. Callers compare against 0, so that counts as a failure
  // too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made for one test, never stored anywhere else.
struct Signer {
  TempDir dir;
  std::string pubkey_setting;  // as the build carries it: Base64 of the key file
  // Numbers the package files so each sign call writes a new package-N file beside the earlier
  // ones.
  int serial = 0;

  Signer() {
    auto pub = dir.path / "release.pub";
    // With no key pair nothing below can run, so the whole process stops.
    if (run_minisign({"-G", "-W", "-p", pub.string(), "-s", (dir.path / "release.key").string()}) != 0) std::abort();
    // The setting holds the entire .pub file, its comment line and key line together, encoded once
    // more as Base64.
    pubkey_setting = to_base64(read_text(pub));
  }

  fs::path pubkey_file() const { return dir.path / "release.pub"; }

  // The Base64 of the .minisig text for `bytes`; an empty comment keeps minisign's default one.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) {
    // The serial is incremented before use, so the first file is package-1.
    fs::path file = dir.path / ("package-" + std::to_string(++serial));
    write_file(file, bytes);
    std::vector<std::string> args{"-S", "-s", (dir.path / "release.key").string(), "-m", file.string(),
                                  "-x", file.string() + ".minisig"};
    if (legacy) args.push_back("-l");
    // An empty comment adds no -t argument, so minisign writes its own trusted comment. The
    // signature tests expect that comment to fail the version and file match.
    if (!trusted_comment.empty()) {
      args.push_back("-t");
      args.push_back(trusted_comment);
    }
    if (run_minisign(args) != 0) std::abort();
    // Returns the whole .minisig text in Base64, the form a release manifest carries in its
    // signature field.
    return to_base64(read_text(file.string() + ".minisig"));
  }
};

std::string decode_base64(const std::string& text) {
  // Decoded data is never longer than its Base64, so text.size() bytes always suffice, and length
  // trims the rest. Passing no ignore set means whitespace is not skipped.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// The first two bytes of the signature line: "ED" prehashed, "Ed" legacy.
std::string algorithm(const std::string& signature_base64) {
  std::string text = decode_base64(signature_base64);
  // A .minisig file starts with an untrusted comment line; the signature's own Base64 is the
  // second line. line is its first index, and the substring runs to the next newline.
  auto line = text.find('\n') + 1;
  return decode_base64(text.substr(line, text.find('\n', line) - line)).substr(0, 2);
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  // Aborting when the text is absent keeps a case from running with its input silently unchanged.
  if (at == std::string::npos) std::abort();
  return text.replace(at, from.size(), to);
}

// The exact messages the updater returns; the signature and install tests share them.
const std::string bad_signature = "the update's signature is not valid";
const std::string wrong_release = "the update's signature is for another version or file";
const std::string malformed = "the update's signature is malformed";
const std::string other_key = "the update is signed with another key";
const std::string no_key = "this build has no valid update key";

// ---- versions ------------------------------------------------------------

TEST(UpdaterVersions, ParseStrictly) {
  // Valid forms include build metadata, hyphens inside prerelease identifiers, and
  // 18446744073709551615, the largest 64-bit unsigned value.
  for (const char* good : {"0.0.0", "2026.305.907", "1.0.0-rc.1", "1.0.0-alpha-2.x", "1.0.0+build.007",
                           "1.0.0-0.3.7+sha.5114f85", "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_semantic_version(good)) << good;
  // Refused forms include leading zeros in numeric parts and prerelease identifiers, empty
  // identifiers, surrounding spaces, non-ASCII characters, a second '+', and a major part one
  // above the 64-bit maximum.
  for (const char* bad : {"", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "2026.0305.907", "1..0", " 1.0.0", "1.0.0 ",
                          "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-é", "1.0.0+a+b", "-1.0.0",
                          "18446744073709551616.0.0", "1.0.x"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  // The three parts are split at the first '-' and '+': the numbers go into core, the
  // dot-separated identifiers into prerelease, and the rest into build.
  auto parsed = parse_semantic_version("2026.1231.2359-rc.2+linux");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->core, (std::array<unsigned long, 3>{2026, 1231, 2359}));
  EXPECT_EQ(parsed->prerelease, (std::vector<std::string>{"rc", "2"}));
  EXPECT_EQ(parsed->build, "linux");
}

TEST(UpdaterVersions, OrderAsSemanticVersions) {
  // Each one orders strictly before the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0",
                             "2026.305.907", "2026.305.1000", "2026.1030.5",      "2026.1231.2359",
                             "2027.101.0-rc.1", "2027.101.0", "2027.101.5"};
  // Pairs neighbours only. Checking each pair in both directions confirms that swapping the
  // arguments flips the sign.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semantic_version(ascending[i]), b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata takes no part in ordering, so two versions that differ only after '+' compare
  // equal.
  EXPECT_EQ(compare_versions(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")), 0);
}

// ---- the release manifest --------------------------------------------------

Json release(const std::string& version) {
  // A well-formed manifest with one linux-x86_64 package. The signature text is only carried
  // through here, since reading a manifest verifies nothing.
  return Json{{"version", version},
              {"notes", "Faster GIFs"},
              {"pub_date", "2027-01-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1/vantorel"}, {"signature", "c2ln"}}}}}};
}

TEST(UpdaterManifest, OffersOnlyANewerVersion) {
  const SemanticVersion running = *parse_semantic_version("2026.305.907");
  struct Case {
    const char* version;
    bool offered;
  };
  // A prerelease of the running version orders below it, and build metadata does not make a
  // release newer, so only strictly greater versions are offered.
  const Case cases[] = {{"2026.305.908", true},        {"2027.101.0-rc.1", true},  {"2026.305.907", false},
                        {"2026.305.907+rebuild", false}, {"2026.305.907-rc.1", false}, {"2026.305.906", false},
                        {"2025.1231.2359", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    UpdateCheck check = read_release_manifest(release(c.version).dump(), running);
    // The streamed *check.error is evaluated only when the assertion fails, which is exactly when
    // error holds a value.
    ASSERT_FALSE(check.error) << *check.error;
    ASSERT_EQ(check.update.has_value(), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ(check.update->version, c.version);
    EXPECT_EQ(check.update->body, "Faster GIFs");
    EXPECT_EQ(check.update->date, "2027-01-01T00:00:00Z");
    EXPECT_EQ(check.update->url, "https://127.0.0.1/vantorel");
    EXPECT_EQ(check.update->signature, "c2ln");
  }

  // A missing notes field becomes an empty body and a null pub_date a null date. update_json
  // exposes only version, body and date, never the package address or signature.
  Json bare = release("2027.101.0");
  bare.erase("notes");
  bare["pub_date"] = nullptr;
  UpdateCheck check = read_release_manifest(bare.dump(), running);
  ASSERT_TRUE(check.update);
  EXPECT_EQ(update_json(*check.update), (Json{{"version", "2027.101.0"}, {"body", ""}, {"date", nullptr}}));
}

TEST(UpdaterManifest, RefusesMalformedReleases) {
  const SemanticVersion running = *parse_semantic_version("2026.305.907");
  // Each case starts from a valid manifest and applies one change, so the error seen comes from
  // that change alone.
  auto with = [](auto change) {
    Json m = release("2027.101.0");
    change(m);
    return m.dump();
  };
  auto entry = [](Json& m) -> Json& { return m["platforms"]["linux-x86_64"]; };
  // A valid JSON array still reports "not valid JSON", and a numeric version reads as no version.
  // Leading zeros and a 'v' prefix make the version invalid, and an http address counts as no
  // valid address, just like a missing one.
  const std::pair<std::string, std::string> cases[] = {
      {"{not json", "the release manifest is not valid JSON"},
      {"[]", "the release manifest is not valid JSON"},
      {with([](Json& m) { m.erase("version"); }), "the release manifest has no version"},
      {with([](Json& m) { m["version"] = 2027; }), "the release manifest has no version"},
      {with([](Json& m) { m["version"] = "v2027.101.0"; }), "the release manifest's version is not valid"},
      {with([](Json& m) { m["version"] = "2027.0101.0"; }), "the release manifest's version is not valid"},
      {with([](Json& m) { m["notes"] = 5; }), "the release manifest is not valid"},
      {with([](Json& m) { m.erase("platforms"); }), "the release manifest is not valid"},
      {with([](Json& m) { m["platforms"] = Json::object({{"windows-x86_64", {}}}); }),
       "the release has no package for linux-x86_64"},
      {with([&](Json& m) { entry(m)["url"] = "http://127.0.0.1/vantorel"; }),
       "the release manifest has no valid package address"},
      {with([&](Json& m) { entry(m).erase("url"); }), "the release manifest has no valid package address"},
      {with([&](Json& m) { entry(m)["signature"] = ""; }), "the release manifest has no signature"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    UpdateCheck check = read_release_manifest(text, running);
    EXPECT_FALSE(check.update);
    EXPECT_EQ(check.error, error);
  }
}

// ---- signatures ------------------------------------------------------------

// The key's two layers of Base64 (the setting, and the key line inside it) are
// read exactly as libsodium reads them: spaces and line breaks anywhere in the
// setting, complete padding, zero unused bits and nothing after the end.
TEST(UpdaterKey, ItsBase64IsReadAsLibsodiumReadsIt) {
  Signer signer;
  const std::string file = read_text(signer.pubkey_file());
  // key_line is the second line of the .pub file: the text between its first and second newline.
  const std::string key_line = file.substr(file.find('\n') + 1, file.find('\n', file.find('\n') + 1) - file.find('\n') - 1);
  // The padding cases split the setting at its first '=', which needs at least one '=' there.
  ASSERT_TRUE(signer.pubkey_setting.ends_with("=")) << "the cases below need a padded setting";
  // This acts as the oracle. It decodes with libsodium itself and is true only when decoding
  // succeeds and yields exactly the expected bytes. Each case then checks that valid_update_key
  // agrees with it, whatever the outcome.
  auto libsodium_reads = [](const std::string& text, const char* ignore, const std::string& expected) {
    std::string bytes(text.size() + 1, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          ignore, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return false;
    return bytes.substr(0, length) == expected;
  };
  const std::string t = signer.pubkey_setting;
  // data is everything before the first '=' and padding is the rest.
  const std::string data = t.substr(0, t.find('='));
  const std::string padding = t.substr(data.size());
  std::string wrapped;
  // Every 20-character slice, including the last shorter one, gets its own line break.
  for (std::size_t i = 0; i < t.size(); i += 20) wrapped += t.substr(i, 20) + "\n";
  std::string odd_bits = data;
  // With padding present, the last data character's unused low bits are zero, so its value is a
  // multiple of 4. Adding one (for example 'A' to 'B') sets the lowest unused bit and still gives
  // a character in the alphabet.
  odd_bits.back() = odd_bits.back() == 'z' ? 'y' : static_cast<char>(odd_bits.back() + 1);
  struct Case {
    const char* name;
    std::string setting;
  };
  const Case outer[] = {
      {"as built", t},
      {"a final line break", t + "\n"},
      {"wrapped every 20 characters", wrapped},
      {"spaces and tabs before and inside", " \t" + data.substr(0, 9) + " \r\n" + data.substr(9) + padding},
      {"a space inside the padding", data + padding.substr(0, 1) + " " + padding.substr(1)},
      {"padding cut short", t.substr(0, t.size() - 1)},
      {"no padding", data},
      {"padding too long", t + "="},
      {"unused bits set", odd_bits + padding},
      {"a padding sign inside", data.substr(0, 10) + "=" + data.substr(10) + padding},
      {"a letter after the end", t + "A"},
      {"a NUL byte after the end", t + std::string(1, '\0')},
      {"a character outside the alphabet", data.substr(0, 10) + "-" + data.substr(10) + padding},
  };
  for (const auto& c : outer) {
    SCOPED_TRACE(c.name);
    // The outer layer is read with spaces, tabs and line breaks ignored, and must decode to the
    // exact .pub file text.
    EXPECT_EQ(valid_update_key(c.setting), libsodium_reads(c.setting, " \t\r\n", file));
  }
  // The key line inside takes no spaces or line breaks at all.
  std::string raw_key(key_line.size(), '\0');
  std::size_t raw_length = 0;
  // The unmodified key line must decode cleanly; raw_key then holds the bytes each inner case is
  // compared against.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw_key.data()), raw_key.size(), key_line.data(),
                              key_line.size(), nullptr, &raw_length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw_key.resize(raw_length);
  const Case inner[] = {
      {"as made", key_line},
      {"a space inside", key_line.substr(0, 8) + " " + key_line.substr(8)},
      {"a padding sign after it", key_line + "="},
      {"cut short", key_line.substr(0, key_line.size() - 1)},
  };
  for (const auto& c : inner) {
    SCOPED_TRACE(c.name);
    // Only the key line changes. The whole file is then encoded again as a setting, so the outer
    // layer stays valid and only the inner reading is tested.
    std::string changed = replace_once(file, key_line, c.setting);
    // The inner layer is decoded with no ignore set, so any space in the key line makes libsodium
    // refuse it.
    EXPECT_EQ(valid_update_key(to_base64(changed)), libsodium_reads(c.setting, nullptr, raw_key));
  }
}

TEST(UpdaterSignature, AcceptsOnlyTheRightKeyPackageAndRelease) {
  Signer signer, stranger;
  // Over 5000 bytes, so the flipped byte at offset 1234 falls well inside the package.
  const std::string package = "\x7f" "ELF stand-in program bytes\n" + std::string(5000, 'x');
  const std::string comment = "version:2027.101.0 file:vantorel";
  std::string flipped = package;
  // Flipping the lowest bit changes one byte by one value while the length stays the same.
  flipped[1234] ^= 0x01;

  const std::string prehashed = signer.sign(package, comment);
  const std::string legacy = signer.sign(package, comment, true);
  const std::string minisig = decode_base64(prehashed);
  ASSERT_EQ(algorithm(prehashed), "ED") << "minisign's default is the prehashed form";
  ASSERT_EQ(algorithm(legacy), "Ed");

  struct Case {
    const char* name;
    std::string data, signature, pubkey;
    std::optional<std::string> result;
  };
  // A nullopt result means accepted. The edited comment fails as a bad signature rather than a
  // wrong release because the signature also covers the trusted comment. Version matching is
  // exact, so an rc version, a second version field or a different file name counts as another
  // release.
  const Case cases[] = {
      {"prehashed", package, prehashed, signer.pubkey_setting, std::nullopt},
      {"legacy", package, legacy, signer.pubkey_setting, std::nullopt},
      {"extra fields", package, signer.sign(package, "timestamp:1 version:2027.101.0\tfile:vantorel"),
       signer.pubkey_setting, std::nullopt},
      {"one flipped byte", flipped, prehashed, signer.pubkey_setting, bad_signature},
      {"one flipped byte, legacy", flipped, legacy, signer.pubkey_setting, bad_signature},
      {"another key", package, stranger.sign(package, comment), signer.pubkey_setting, other_key},
      // An old release's signature with its comment rewritten to name this one.
      {"edited trusted comment", package,
       to_base64(replace_once(decode_base64(signer.sign(package, "version:2026.305.907 file:vantorel")),
                              "version:2026.305.907", "version:2027.101.0")),
       signer.pubkey_setting, bad_signature},
      {"older release", package, signer.sign(package, "version:2026.305.907 file:vantorel"),
       signer.pubkey_setting, wrong_release},
      {"another program", package, signer.sign(package, "version:2027.101.0 file:ffmpeg"), signer.pubkey_setting,
       wrong_release},
      {"minisign's own comment", package, signer.sign(package, ""), signer.pubkey_setting, wrong_release},
      {"two versions", package, signer.sign(package, "version:2026.1.1 " + comment), signer.pubkey_setting,
       wrong_release},
      {"version prefix only", package, signer.sign(package, "version:2027.101.0-rc.1 file:vantorel"),
       signer.pubkey_setting, wrong_release},
      {"truncated Base64", package, prehashed.substr(0, prehashed.size() - 3), signer.pubkey_setting, malformed},
      {"Base64 cut at a group", package, prehashed.substr(0, prehashed.size() - 8), signer.pubkey_setting,
       malformed},
      {"not Base64", package, "not a signature!", signer.pubkey_setting, malformed},
      {"truncated key", package, prehashed, signer.pubkey_setting.substr(0, 100), no_key},
      {"no key", package, prehashed, "", no_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected version and file name are passed in, and the trusted comment must name exactly
    // these.
    EXPECT_EQ(verify_update_signature(c.data, c.pubkey, c.signature, "2027.101.0", "vantorel"), c.result);
  }

  // The vectors are what minisign itself accepts and refuses.
  fs::path good = signer.dir.path / "check", sig = signer.dir.path / "check.minisig";
  write_file(good, package);
  write_file(sig, minisig);
  EXPECT_EQ(run_minisign({"-V", "-p", signer.pubkey_file().string(), "-m", good.string(), "-x", sig.string()}), 0);
  write_file(good, flipped);
  EXPECT_NE(run_minisign({"-V", "-p", signer.pubkey_file().string(), "-m", good.string(), "-x", sig.string()}), 0);
}

// ---- the install step -------------------------------------------------------

const std::string old_program = "#!/bin/sh\necho old program\n";

// A temporary folder holding only the old program at mode 0700. Each test can then tell whether
// the file's content, permissions or neighbours changed.
struct Folder {
  TempDir dir;
  fs::path target;
  Folder() : target(dir.path / "vantorel") {
    write_file(target, old_program);
    ::chmod(target.c_str(), 0700);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(dir.path)) list.push_back(entry.path().filename().string());
    return list;
  }
  // The mask keeps the permission bits together with the setuid, setgid and sticky bits, dropping
  // the file-type bits.
  unsigned mode() const {
    struct stat info{};
    ::stat(target.c_str(), &info);
    return info.st_mode & 07777;
  }
  // Besides content and mode, the folder must hold no other file, so a refused or failed install
  // leaves no partial package behind.
  void expect_untouched() const {
    EXPECT_EQ(read_text(target), old_program);
    EXPECT_EQ(mode(), 0700u);
    EXPECT_EQ(names(), std::vector<std::string>{"vantorel"});
  }
};

// Hands the package over in three pieces, noting how the file being filled looks meanwhile.
struct PieceFetch {
  std::string bytes;
  std::optional<std::string> fail_with;  // after the first piece
  std::vector<std::pair<std::string, unsigned>> seen;  // name and mode of the other files

  PackageFetch fetch(const fs::path& folder) {
    return [this, folder](const PackageSink& sink) -> std::optional<vantorel::Failure> {
      // Adding one makes at most three pieces. For 4028 bytes, third is 1343, so the pieces start
      // at 0, 1343 and 2686, and the last one is 1342 bytes. Empty bytes never call the sink at
      // all.
      std::size_t third = bytes.size() / 3 + 1;
      for (std::size_t at = 0; at < bytes.size(); at += third) {
        // A sink that refuses a piece ends the fetch with a failure instead of sending more.
        if (!sink(std::string_view(bytes).substr(at, third))) return vantorel::Failure("sink refused");
        // The snapshot comes right after the first piece is handed over, when the file being
        // filled must already exist beside the program.
        if (at == 0) {
          for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename() == "vantorel") continue;
            struct stat info{};
            ::stat(entry.path().c_str(), &info);
            seen.emplace_back(entry.path().filename().string(), info.st_mode & 07777);
          }
          // The failure comes after one piece has been written, so a partly filled file is on disk
          // when the install must clean up.
          if (fail_with) return vantorel::Failure(*fail_with);
        }
      }
      return std::nullopt;
    };
  }
};

Update update_for(const std::string& signature) {
  // The date is empty; the install reads only the version, address and signature.
  return Update{"2027.101.0", "notes", "", "https://127.0.0.1/vantorel", signature};
}

TEST(UpdaterInstall, AVerifiedPackageReplacesTheProgram) {
  Signer signer;
  Folder folder;
  PieceFetch source;
  // A shell script of 4028 bytes, split by PieceFetch into three pieces.
  source.bytes = "#!/bin/sh\necho new program\n" + std::string(4000, '#') + "\n";
  std::string signature = signer.sign(source.bytes, "version:2027.101.0 file:vantorel");
  struct stat before{};
  ::stat(folder.target.c_str(), &before);

  EXPECT_EQ(install_package(folder.target, signer.pubkey_setting, update_for(signature), source.fetch(folder.dir.path)),
            std::nullopt);
  EXPECT_EQ(read_text(folder.target), source.bytes);
  EXPECT_EQ(folder.mode(), 0755u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"vantorel"});
  struct stat after{};
  ::stat(folder.target.c_str(), &after);
  // A different inode shows the new file was renamed over the old name, not rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino) << "renamed into place, not written over";

  // While it arrived, the package was a private, non-executable file beside the program.
  ASSERT_EQ(source.seen.size(), 1u);
  EXPECT_TRUE(source.seen[0].first.starts_with(".vantorel-update-")) << source.seen[0].first;
  EXPECT_EQ(source.seen[0].first.size(), std::string(".vantorel-update-XXXXXX").size());
  EXPECT_EQ(source.seen[0].second, 0600u);
}

TEST(UpdaterInstall, ARefusedPackageLeavesTheProgramAsItWas) {
  Signer signer, stranger;
  const std::string package = "#!/bin/sh\necho new program\n" + std::string(3000, '#');
  const std::string comment = "version:2027.101.0 file:vantorel";
  std::string tampered = package;
  tampered[2000] = '!';
  struct Case {
    const char* name;
    std::string bytes, signature, pubkey;
    std::optional<std::string> fail_with;
    std::string error;
  };
  // "download broke off" expects the fetch's own failure message to come back unchanged. "empty
  // package" carries a valid signature for other bytes, but the empty file is refused first with
  // its own message.
  const Case cases[] = {
      {"tampered", tampered, signer.sign(package, comment), signer.pubkey_setting, {}, bad_signature},
      {"another key", package, stranger.sign(package, comment), signer.pubkey_setting, {}, other_key},
      {"older release", package, signer.sign(package, "version:2026.1.1 file:vantorel"), signer.pubkey_setting, {},
       wrong_release},
      {"another file", package, signer.sign(package, "version:2027.101.0 file:ffprobe"), signer.pubkey_setting, {},
       wrong_release},
      {"broken Base64", package, "%%%", signer.pubkey_setting, {}, malformed},
      {"no key in the build", package, signer.sign(package, comment), "", {}, no_key},
      {"download broke off", package, signer.sign(package, comment), signer.pubkey_setting,
       "request or response body error", "request or response body error"},
      {"empty package", "", signer.sign(package, comment), signer.pubkey_setting, {}, "the update package is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    PieceFetch source;
    source.bytes = c.bytes;
    source.fail_with = c.fail_with;
    EXPECT_EQ(install_package(folder.target, c.pubkey, update_for(c.signature), source.fetch(folder.dir.path)),
              c.error);
    folder.expect_untouched();
    // Even in runs that were refused, any partial file seen while the package arrived was private.
    for (const auto& [name, mode] : source.seen) EXPECT_EQ(mode, 0600u) << name;
  }
}

TEST(UpdaterInstall, ProblemsWithTheProgramFileAreReportedBeforeAnyDownload) {
  Signer signer;
  TempDir dir;
  bool fetched = false;
  PackageFetch fetch = [&](const PackageSink&) -> std::optional<vantorel::Failure> {
    fetched = true;
    return std::nullopt;
  };
  Update update = update_for(signer.sign("x", "version:2027.101.0 file:vantorel"));
  // A path that does not exist and a path that is a directory both report the same missing-program
  // error.
  EXPECT_EQ(install_package(dir.path / "vantorel", signer.pubkey_setting, update, fetch), "the program file is missing");
  fs::create_directory(dir.path / "folder");
  EXPECT_EQ(install_package(dir.path / "folder", signer.pubkey_setting, update, fetch), "the program file is missing");

  Folder folder;
  // Root bypasses directory permissions, so the unwritable-folder case only means something for
  // other users.
  if (::geteuid() != 0) {
    ::chmod(folder.dir.path.c_str(), 0500);
    auto error = install_package(folder.target, signer.pubkey_setting, update, fetch);
    ::chmod(folder.dir.path.c_str(), 0700);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "cannot write to the program's folder: Permission denied");
  }
  // None of the three calls reached the fetch, so every check on the program file runs before any
  // download.
  EXPECT_FALSE(fetched);
  folder.expect_untouched();
}

// Another process holding an exclusive flock on a file, as a running copy
// holds the package it is downloading; it lets go when the object ends.
struct LockingProcess {
  pid_t pid = -1;
  int release = -1;  // closing it ends the child
  explicit LockingProcess(const fs::path& file) {
    // ready tells the parent whether the lock was taken. hold keeps the child waiting until the
    // parent closes its write end.
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // The child opens or creates the file itself, so the lock belongs to another process's open
      // file.
      int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
      char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      (void)!::read(hold[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // Keeping only the write end of hold lets the destructor end the child just by closing it.
    release = hold[1];
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    // If the child could not lock the file, the tests relying on it cannot run.
    if (ok != '1') std::abort();
  }
  // Closing the write end makes the child's read return end of file, so the child exits and its
  // lock goes with it; waitpid then collects it.
  ~LockingProcess() {
    ::close(release);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(UpdaterInstall, LeftoversOfEndedRunsGoButFilesStillBeingWrittenStay) {
  Folder folder;
  // An unlocked file with the update prefix is a leftover, while notes.txt lacks the prefix and
  // must survive.
  write_file(folder.dir.path / ".vantorel-update-Ab12Cd", "half a package");
  write_file(folder.dir.path / "notes.txt", "not ours");
  {
    LockingProcess running_copy(folder.dir.path / ".vantorel-update-Zz99Yy");
    remove_stale_update_files(folder.dir.path);
    auto names = folder.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".vantorel-update-Zz99Yy", "notes.txt", "vantorel"}));
  }
  // Once that copy has ended, its file is a leftover too.
  remove_stale_update_files(folder.dir.path);
  auto names = folder.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "vantorel"}));
  fs::remove(folder.dir.path / "notes.txt");

  // This process's own download is held the same way while it is filled.
  Signer signer;
  // 50000 bytes in three pieces with no failure injected.
  PieceFetch pieces{std::string(50000, 'p'), std::nullopt, {}};
  std::string signature = signer.sign(pieces.bytes, "version:2027.101.0 file:vantorel");
  PackageFetch fill = pieces.fetch(folder.dir.path);
  std::vector<std::string> during;
  // After each piece reaches install_package's own sink, cleanup runs. The folder listing is then
  // taken while the install is still filling its file.
  auto fetch = [&](const PackageSink& sink) -> std::optional<vantorel::Failure> {
    return fill([&](std::string_view piece) {
      bool written = sink(piece);
      remove_stale_update_files(folder.dir.path);
      during = folder.names();
      return written;
    });
  };
  EXPECT_EQ(install_package(folder.target, signer.pubkey_setting, update_for(signature), fetch), std::nullopt);
  // Two names, the program and the file being filled, show that cleanup left this process's own
  // download in place.
  EXPECT_EQ(during.size(), 2u);
  // Compared with == so a mismatch does not print 50000 bytes.
  EXPECT_TRUE(read_text(folder.target) == pieces.bytes);
}

TEST(UpdaterInstall, TheRunningProgramIsFound) {
  std::string problem;
  auto path = running_executable(problem);
  ASSERT_TRUE(path) << problem;
  EXPECT_TRUE(path->is_absolute());
  // The tests run inside the binary named shell_tests, so that is the program found.
  EXPECT_EQ(path->filename(), "shell_tests");
}

// ---- over loopback HTTPS ------------------------------------------------------

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // 251 is prime, so the pattern never lines up with power-of-two piece sizes, and a piece that is
  // misplaced or repeated changes the bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Each test gets a fresh key pair and the loopback HTTPS server from LoopbackTest.
class UpdaterOnline : public test_support::LoopbackTest {
 protected:
  Signer signer;

  UpdaterSettings settings(std::vector<std::string> endpoints) const {
    return UpdaterSettings{std::move(endpoints), signer.pubkey_setting};
  }

  // The package address points at the loopback server, so a download follows it there.
  Json manifest(const std::string& version, const std::string& signature) const {
    return Json{{"version", version},
                {"notes", "Line one\nLine two"},
                {"pub_date", "2027-01-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server->url("/vantorel")}, {"signature", signature}}}}}};
  }
};

TEST_F(UpdaterOnline, ChecksTheEndpointsInTurn) {
  const std::array<unsigned long, 3> running{2026, 305, 907};
  // Each path gets a scripted answer: a status code, a body, or both.
  server->script({{"/missing.json", {{"status", 404}}},
                  {"/latest.json", {{"body", manifest("2027.101.0", "c2ln").dump()}}},
                  {"/same.json", {{"body", manifest("2026.305.907", "c2ln").dump()}}},
                  {"/none.json", {{"status", 204}}},
                  {"/broken.json", {{"body", "{"}}}});

  // The 404 from the first endpoint is not final; the next endpoint is tried and its manifest is
  // used.
  UpdateCheck found = check_for_update(settings({server->url("/missing.json"), server->url("/latest.json")}), running);
  ASSERT_FALSE(found.error) << *found.error;
  ASSERT_TRUE(found.update);
  EXPECT_EQ(update_json(*found.update),
            (Json{{"version", "2027.101.0"}, {"body", "Line one\nLine two"}, {"date", "2027-01-01T00:00:00Z"}}));
  auto requests = server->requests();
  // Exactly two requests, one per endpoint, show the search stops at the first manifest it can
  // use.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["path"], "/latest.json");
  EXPECT_EQ(requests[1]["headers"]["user-agent"], "Vantorel-Desktop");

  // The same version and an empty 204 answer both mean there is no update, not an error.
  for (const char* quiet : {"/same.json", "/none.json"}) {
    UpdateCheck check = check_for_update(settings({server->url(quiet)}), running);
    EXPECT_FALSE(check.update) << quiet;
    EXPECT_FALSE(check.error) << quiet;
  }
  // When every endpoint fails, the error reported is the last one tried, so swapping the order
  // swaps the message.
  EXPECT_EQ(check_for_update(settings({server->url("/broken.json"), server->url("/missing.json")}), running).error,
            "HTTP status client error (404 Not Found) for url (" + server->url("/missing.json") + ")");
  EXPECT_EQ(check_for_update(settings({server->url("/missing.json"), server->url("/broken.json")}), running).error,
            "the release manifest is not valid JSON");

  // Plain HTTP is refused by the client; a build without a key asks nobody.
  std::string plain = "http://127.0.0.1:" + std::to_string(server->port) + "/latest.json";
  UpdateCheck insecure = check_for_update(settings({plain}), running);
  EXPECT_FALSE(insecure.update);
  EXPECT_TRUE(insecure.error);
  // The requests are cleared first, so the empty check at the end covers only the keyless and
  // endpoint-free calls.
  server->forget_requests();
  UpdaterSettings keyless = settings({server->url("/latest.json")});
  keyless.pubkey.clear();
  EXPECT_EQ(check_for_update(keyless, running).error, no_key);
  EXPECT_EQ(check_for_update(settings({}), running).error, "no update server is configured");
  EXPECT_TRUE(server->requests().empty());
}

struct Events {
  std::vector<Json> list;
  UpdateEventFn handler() {
    return [this](const Json& event) { list.push_back(event); };
  }
  // Sums chunkLength over the Progress events only, skipping Started and Finished.
  std::uint64_t progress_total() const {
    std::uint64_t total = 0;
    for (const auto& e : list)
      if (e["event"] == "Progress") total += e["data"]["chunkLength"].get<std::uint64_t>();
    return total;
  }
};

TEST_F(UpdaterOnline, DownloadsVerifiesAndInstalls) {
  // 716803 bytes: ten full 65536-byte pieces and one of 61443, so the last piece is short.
  const std::size_t size = 700 * 1024 + 3;
  const std::string package = pattern_bytes(size);
  const std::string signature = signer.sign(package, "version:2027.101.0 file:vantorel");
  struct Case {
    const char* mode;
    Json length;
  };
  // With a Content-Length the Started event reports the size; a chunked response has none, so it
  // reports null.
  for (const Case& c : {Case{"length", size}, Case{"chunked", nullptr}}) {
    SCOPED_TRACE(c.mode);
    server->script({{"/vantorel", {{"body_size", size}, {"mode", c.mode}, {"piece", 65536}}}});
    Folder folder;
    // Taking the update from a manifest gives it the server's address and the real signature.
    Update update = *read_release_manifest(manifest("2027.101.0", signature).dump(),
                                           *parse_semantic_version("2026.305.907"))
                         .update;
    Events events;
    // No endpoints are needed here, since the download uses the address in the update itself.
    EXPECT_EQ(download_and_install_to(folder.target, settings({}), update, events.handler()), std::nullopt);
    EXPECT_TRUE(read_text(folder.target) == package);
    EXPECT_EQ(folder.mode(), 0755u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"vantorel"});

    ASSERT_GE(events.list.size(), 3u);
    EXPECT_EQ(events.list.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", c.length}}}}));
    EXPECT_EQ(events.list.back(), (Json{{"event", "Finished"}}));
    for (std::size_t i = 1; i + 1 < events.list.size(); ++i) EXPECT_EQ(events.list[i]["event"], "Progress");
    EXPECT_EQ(events.progress_total(), size);
  }
}

TEST_F(UpdaterOnline, AFailedDownloadOrCheckLeavesTheProgramAsItWas) {
  const std::size_t size = 300000;
  const std::string signature = signer.sign(pattern_bytes(size), "version:2027.101.0 file:vantorel");
  struct Case {
    const char* name;
    Json answer;
    std::string error;
  };
  const std::string url = server->url("/vantorel");
  // One extra byte changes the package, so the signature check refuses it after a complete
  // download.
  const Case cases[] = {
      {"other bytes", {{"body_size", size + 1}}, bad_signature},
      {"not found", {{"status", 404}}, "HTTP status client error (404 Not Found) for url (" + url + ")"},
      {"broken off", {{"body_size", size}, {"mode", "short"}}, "request or response body error for url (" + url + ")"},
      {"stalled halfway", {{"body_size", size}, {"mode", "stall"}, {"stall_after", size / 2}},
       "the download stalled for url (" + url + ")"},
  };
  // Set once before the loop, so every case's download runs with this value.
  set_env("VANTOREL_TEST_STALL_SECONDS", "2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->script({{"/vantorel", c.answer}});
    Folder folder;
    Events events;
    Update update{"2027.101.0", "", "", url, signature};
    std::optional<Failure> failed = download_and_install_to(folder.target, settings({}), update, events.handler());
    EXPECT_EQ(failed, c.error);
    // A stall says so by its kind, which the page tells in the user's language.
    if (failed) {
      // Only the stall case carries the stalled kind; the other failures must not.
      EXPECT_EQ(failed->kind == ErrorKind::stalled, c.error.starts_with("the download stalled")) << c.name;
    }
    folder.expect_untouched();
    // A 404 ends before any Started event, so the list may be empty.
    if (!events.list.empty()) {
      EXPECT_EQ(events.list.front()["event"], "Started");
    }
  }
}

// The program's end, mid-download: the package file goes at once, the
// download stops and the program file stays as it was.
TEST_F(UpdaterOnline, EndingTheProgramStopsADownloadAndRemovesItsFile) {
  set_env("VANTOREL_TEST_STALL_SECONDS", "10");
  const std::size_t size = 300000;
  const std::string signature = signer.sign(pattern_bytes(size), "version:2027.101.0 file:vantorel");
  // The server sends 100000 bytes and then stops sending, holding the download open until it is
  // ended.
  server->script({{"/vantorel", {{"body_size", size}, {"mode", "stall"}, {"stall_after", 100000}}}});
  Folder folder;
  Update update{"2027.101.0", "", "", server->url("/vantorel"), signature};
  // The registry of downloads under way. end_all on it stands in for the program ending.
  UpdateDownloads downloads;
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t received = 0;
  bool finished = false;
  auto on_event = [&](const Json& event) {
    if (event["event"] != "Progress") return;
    std::lock_guard guard(mutex);
    received += event["data"]["chunkLength"].get<std::uint64_t>();
    changed.notify_all();
  };
  std::optional<vantorel::Failure> error;
  std::thread download([&] {
    auto answer = download_and_install_to(folder.target, settings({}), update, on_event, &downloads);
    std::lock_guard guard(mutex);
    error = answer;
    finished = true;
    changed.notify_all();
  });
  bool under_way = false;
  {
    std::unique_lock guard(mutex);
    // Waits until the first 100000 bytes have arrived, or until the download thread has already
    // returned.
    changed.wait(guard, [&] { return received >= 100000 || finished; });
    under_way = !finished;
  }
  if (!under_way) {
    download.join();
    FAIL() << "the download ended before its first piece: " << error.value_or(vantorel::Failure(""));
  }
  // The program and its partly filled package are both present before end_all.
  EXPECT_EQ(folder.names().size(), 2u);
  downloads.end_all();
  // end_all has already removed the package file by the time it returns, before the download
  // thread is joined.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"vantorel"});
  download.join();
  EXPECT_TRUE(error);
  folder.expect_untouched();
  // Nothing new starts once the program is ending.
  EXPECT_EQ(download_and_install_to(folder.target, settings({}), update, on_event, &downloads),
            "the download was stopped");
  folder.expect_untouched();
}

}  // namespace
}  // namespace vantorel
