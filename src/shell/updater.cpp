#include "shell/updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/fd.h"
#include "common/text.h"
#include "server/http.h"

namespace vantorel {

namespace {

constexpr std::size_t manifest_limit = 1 << 20;

const char* const no_key = "this build has no valid update key";
const char* const malformed_signature = "the update's signature is malformed";
const char* const other_key = "the update is signed with another key";
const char* const bad_signature = "the update's signature is not valid";
const char* const wrong_release = "the update's signature is for another version or file";


// ---- versions ---------------------------------------------------------

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool parse_number(std::string_view s, unsigned long& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  unsigned long value = 0;
  for (char c : s) {
    unsigned long digit = static_cast<unsigned long>(c - '0');
    if (value > (static_cast<unsigned long>(-1) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Numeric identifiers carry no leading zeros, so length orders them first.
int compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  return a.compare(b);
}

// ---- Base64 and minisign files -----------------------------------------

std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        ignore, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a small text file; a final line break is optional, CR LF is accepted.
std::vector<std::string_view> text_lines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto lines = split(text, '\n');
  for (auto& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

struct PublicKey {
  std::string key_id;                                  // 8 bytes
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> read_public_key(const std::string& setting) {
  auto file = from_base64(setting, " \t\r\n");
  if (!file) return std::nullopt;
  auto lines = text_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto raw = from_base64(lines[1], nullptr);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  PublicKey key;
  key.key_id = raw->substr(2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string signature;         // 64 bytes over the package or its BLAKE2b-512
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes over signature || trusted comment
};

std::optional<Signature> read_signature(const std::string& encoded) {
  auto file = from_base64(encoded, " \t\r\n");
  if (!file) return std::nullopt;
  auto lines = text_lines(*file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return std::nullopt;
  auto raw = from_base64(lines[1], nullptr);
  auto global = from_base64(lines[3], nullptr);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return std::nullopt;
  Signature sig;
  std::string algorithm = raw->substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  sig.key_id = raw->substr(2, 8);
  sig.signature = raw->substr(10);
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  sig.global_signature = *global;
  return sig;
}

bool names_release(std::string_view comment, const std::string& version, const std::string& file_name) {
  int versions = 0, files = 0;
  bool right_version = false, right_file = false;
  std::size_t at = 0;
  while (at < comment.size()) {
    auto end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(at, end - at);
    if (field.starts_with("version:")) {
      ++versions;
      right_version = field.substr(8) == version;
    } else if (field.starts_with("file:")) {
      ++files;
      right_file = field.substr(5) == file_name;
    }
    at = end + 1;
  }
  return versions == 1 && files == 1 && right_version && right_file;
}

bool verify_detached(const std::string& signature, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.key.data()) == 0;
}

// ---- the release manifest ----------------------------------------------

UpdateCheck failed(std::string text) { return UpdateCheck{std::nullopt, std::move(text)}; }

std::optional<std::string> optional_text(const Json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) ok = false;
  return ok ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

// ---- files ------------------------------------------------------------

// The download's file until it is renamed into place; removed otherwise.
struct TempFile {
  std::string path;
  int fd = -1;
  bool placed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !placed) ::unlink(path.c_str());
  }
};

struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

}  // namespace

// ---- versions ---------------------------------------------------------

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!is_identifier(part)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (!parse_number(core[i], version.core[i])) return std::nullopt;
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.core != b.core) return a.core < b.core ? -1 : 1;
  // A release orders after every prerelease of it.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i)
    if (int order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order < 0 ? -1 : 1;
  if (a.prerelease.size() != b.prerelease.size()) return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
  return 0;
}

// ---- checking -----------------------------------------------------------

Json update_json(const Update& update) {
  return Json{{"version", update.version},
              {"body", update.body},
              {"date", update.date.empty() ? Json(nullptr) : Json(update.date)}};
}

UpdateCheck read_release_manifest(std::string_view text, const SemanticVersion& current) {
  Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return failed("the release manifest is not valid JSON");
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string())
    return failed("the release manifest has no version");
  std::string version = version_it->get<std::string>();
  auto offered = parse_semantic_version(version);
  if (!offered) return failed("the release manifest's version is not valid");
  if (compare_versions(*offered, current) <= 0) return UpdateCheck{};

  bool ok = true;
  auto notes = optional_text(manifest, "notes", ok);
  auto date = optional_text(manifest, "pub_date", ok);
  if (!ok) return failed("the release manifest is not valid");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return failed("the release manifest is not valid");
  auto entry = platforms->find(update_platform);
  if (entry == platforms->end()) return failed(std::string("the release has no package for ") + update_platform);
  if (!entry->is_object()) return failed("the release manifest is not valid");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || !url->get<std::string>().starts_with("https://"))
    return failed("the release manifest has no valid package address");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
    return failed("the release manifest has no signature");
  return UpdateCheck{Update{version, notes.value_or(""), date.value_or(""), url->get<std::string>(),
                            signature->get<std::string>()},
                     std::nullopt};
}

UpdateCheck check_for_update(const UpdaterSettings& settings, const std::array<unsigned long, 3>& current) {
  if (settings.endpoints.empty()) return failed("no update server is configured");
  if (sodium_init() < 0 || !read_public_key(settings.pubkey)) return failed(no_key);
  SemanticVersion running;
  running.core = current;
  UpdateCheck last;
  for (const auto& endpoint : settings.endpoints) {
    std::string body;
    long status = 0;
    bool too_large = false;
    HttpGetResult result = http_get(
        http_client(), endpoint,
        [&](const HttpHead& head) {
          status = head.status;
          return true;
        },
        [&](std::string_view piece) {
          if (body.size() + piece.size() > manifest_limit) {
            too_large = true;
            return false;
          }
          body.append(piece);
          return true;
        });
    if (result.failure) {
      last = failed(result.failure->text);
    } else if (too_large) {
      last = failed("the release manifest is too large");
    } else if (status == 204) {
      return UpdateCheck{};
    } else {
      last = read_release_manifest(body, running);
      if (!last.error) return last;
    }
  }
  return last;
}

// ---- verifying ----------------------------------------------------------

std::optional<std::string> verify_update_signature(std::string_view package, const std::string& pubkey_setting,
                                                   const std::string& signature_base64, const std::string& version,
                                                   const std::string& file_name) {
  if (sodium_init() < 0) return std::string(bad_signature);
  auto key = read_public_key(pubkey_setting);
  if (!key) return std::string(no_key);
  auto sig = read_signature(signature_base64);
  if (!sig) return std::string(malformed_signature);
  if (sig->key_id != key->key_id) return std::string(other_key);

  bool valid = false;
  if (sig->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    valid = verify_detached(sig->signature, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                            *key);
  } else {
    valid = verify_detached(sig->signature, package, *key);
  }
  if (!valid || !verify_detached(sig->global_signature, sig->signature + sig->trusted_comment, *key))
    return std::string(bad_signature);
  if (!names_release(sig->trusted_comment, version, file_name)) return std::string(wrong_release);
  return std::nullopt;
}

// ---- installing ---------------------------------------------------------

std::optional<std::string> install_package(const std::filesystem::path& target_path, const std::string& pubkey_setting,
                                           const Update& update, const PackageFetch& fetch) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::absolute(target_path, error);
  if (error) return "the program file is missing";
  // Before any download: a build without a key could never install.
  if (sodium_init() < 0 || !read_public_key(pubkey_setting)) return std::string(no_key);
  struct stat info{};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string("the program file is missing");

  // Same folder as the target, so the final rename never crosses file systems.
  TempFile temp;
  std::string pattern = (target.parent_path() / ".vantorel-update-XXXXXX").string();
  temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temp.fd < 0) return "cannot write to the program's folder: " + os_error_text(errno);
  temp.path = pattern;
  if (::fchmod(temp.fd, 0600) != 0) return "cannot write the update: " + os_error_text(errno);

  int write_error = 0;
  std::optional<std::string> fetch_error = fetch([&](std::string_view piece) {
    write_error = write_all(temp.fd, piece);
    if (write_error == 0) return true;
    return false;
  });
  if (write_error != 0) return "cannot write the update: " + os_error_text(write_error);
  if (fetch_error) return fetch_error;
  if (::fsync(temp.fd) != 0) return "cannot write the update: " + os_error_text(errno);

  struct stat written{};
  if (::fstat(temp.fd, &written) != 0) return "cannot read the update: " + os_error_text(errno);
  if (written.st_size == 0) return std::string("the update package is empty");
  {
    Mapping map;
    map.size = static_cast<std::size_t>(written.st_size);
    map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, temp.fd, 0);
    if (map.data == MAP_FAILED) return "cannot read the update: " + os_error_text(errno);
    if (auto refused = verify_update_signature(std::string_view(static_cast<const char*>(map.data), map.size),
                                               pubkey_setting, update.signature, update.version,
                                               target.filename().string()))
      return refused;
  }

  if (::fchmod(temp.fd, 0755) != 0) return "cannot install the update: " + os_error_text(errno);
  int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return "cannot install the update: " + os_error_text(errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return "cannot replace the program file: " + os_error_text(errno);
  temp.placed = true;
  // The rename itself on disk; a failure here no longer undoes the install.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::optional<std::string> download_and_install_to(const std::filesystem::path& target,
                                                   const UpdaterSettings& settings, const Update& update,
                                                   const UpdateEventFn& on_event) {
  return install_package(target, settings.pubkey, update, [&](const PackageSink& sink) -> std::optional<std::string> {
    HttpGetResult result = http_get(
        http_client(), update.url,
        [&](const HttpHead& head) {
          Json length = head.content_length ? Json(*head.content_length) : Json(nullptr);
          on_event(Json{{"event", "Started"}, {"data", {{"contentLength", length}}}});
          return true;
        },
        [&](std::string_view piece) {
          if (piece.empty()) return true;
          if (!sink(piece)) return false;
          on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
          return true;
        });
    if (result.failure) return result.failure->text;
    if (result.stopped) return std::string("the download was stopped");
    on_event(Json{{"event", "Finished"}});
    return std::nullopt;
  });
}

std::optional<std::string> download_and_install(const UpdaterSettings& settings, const Update& update,
                                                const UpdateEventFn& on_event) {
  std::string problem;
  auto executable = running_executable(problem);
  if (!executable) return problem;
  return download_and_install_to(*executable, settings, update, on_event);
}

std::optional<std::filesystem::path> running_executable(std::string& problem) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    problem = "cannot find the program file: " + error.message();
    return std::nullopt;
  }
  // The file this process started from was replaced or removed since.
  if (path.string().ends_with(" (deleted)")) {
    problem = "the program file has changed; restart Vantorel first";
    return std::nullopt;
  }
  return path;
}

}  // namespace vantorel
