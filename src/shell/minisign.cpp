/*
 * Checks a downloaded update against a minisign signature. The key setting and the .minisig text
 * are each Base64-decoded by from_base64, split by text_lines, and parsed into PublicKey and
 * Signature, whose key ids must match. verify_update_signature then checks the package, or its
 * BLAKE2b-512 digest when the signature is prehashed. It next checks the global signature over
 * signature plus trusted comment, and only then requires that comment to name the release.
 * libsodium is reached only through sodium(), so valid_update_key can parse a key without loading
 * the library.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/lazy_library.h"

namespace vantorel {

namespace {

// libsodium, opened when a downloaded update is first verified: nothing else needs it.
struct Libsodium {
  // Function pointers typed exactly as the libsodium functions they stand for, so each call
  // through them is type-checked against sodium.h.
  decltype(&::sodium_init) init;
  decltype(&::crypto_generichash) generichash;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
};

const Libsodium& sodium() {
  // Built on the first call only; a concurrent first call waits for this initializer instead of
  // loading the library a second time.
  static const Libsodium api = [] {
    constexpr const char* soname = VANTOREL_LIBSODIUM_SONAME;
    void* library = lazy_library(soname);
    return Libsodium{
        VANTOREL_LAZY(library, soname, sodium_init),
        VANTOREL_LAZY(library, soname, crypto_generichash),
        VANTOREL_LAZY(library, soname, crypto_sign_verify_detached),
    };
  }();
  return api;
}

// The failure texts verify_update_signature returns; bad_signature also covers a failed
// sodium_init.
const char* const malformed_signature = "the update's signature is malformed";
const char* const other_key = "the update is signed with another key";
const char* const bad_signature = "the update's signature is not valid";
const char* const wrong_release = "the update's signature is for another version or file";

// Base64 with padding, as libsodium's sodium_base642bin reads it (its
// original variant): the characters of `ignore` may stand anywhere, the
// unused low bits of the last character must be zero, the padding must be
// complete and nothing else may follow. Done here rather than by libsodium so
// that checking the key, at every update check, does not need the library;
// only verifying a downloaded package does.
std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
  // Maps a character of the standard alphabet to its 6-bit value and anything else, '=' included,
  // to -1.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // strchr, as libsodium uses it: a NUL byte counts as one of `ignore`.
  auto ignored = [ignore](char c) { return ignore != nullptr && std::strchr(ignore, c) != nullptr; };
  std::string bytes;
  std::uint32_t acc = 0;
  unsigned acc_len = 0;
  std::size_t at = 0;
  // Decodes until the first character that is neither a digit nor ignored, normally the first '=';
  // `at` is left there for the padding check.
  for (; at < text.size(); ++at) {
    int digit = value(text[at]);
    if (digit < 0) {
      if (ignored(text[at])) continue;
      break;
    }
    acc = (acc << 6) + static_cast<std::uint32_t>(digit);
    acc_len += 6;
    // After each digit acc_len cycles through 6, 4, 2, 0. Example: "TWE" gives 6 bits, then 12
    // (emit 'M' from the top 8, 4 left), then 10 (emit 'a', 2 left, both zero).
    if (acc_len >= 8) {
      acc_len -= 8;
      bytes.push_back(static_cast<char>((acc >> acc_len) & 0xff));
    }
  }
  // A lone digit in the last group leaves 6 bits, which cannot form a byte, so it is refused.
  // Nonzero leftover bits are refused too, so each byte string has a single accepted encoding.
  if (acc_len > 4 || (acc & ((1u << acc_len) - 1)) != 0) return std::nullopt;
  // The number of '=' follows from the leftover bits: 4 bits need "==", 2 bits need "=", 0 bits
  // need none. For "TWE=" acc_len is 2, so exactly one '=' must come, and ignored characters may
  // sit between the '='s.
  for (unsigned padding = acc_len / 2; padding > 0; ++at) {
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '=') {
      --padding;
    } else if (!ignored(text[at])) {
      return std::nullopt;
    }
  }
  while (at < text.size() && ignored(text[at])) ++at;
  // Anything after the padding and trailing ignored characters, such as a third '=' or more
  // digits, makes the text invalid.
  if (at != text.size()) return std::nullopt;
  return bytes;
}

// The lines of a small text file; a final line break is optional, CR LF is accepted.
std::vector<std::string_view> text_lines(std::string_view text) {
  // Dropping one final '\n' keeps "a\nb\n" at two lines; otherwise the empty last line would break
  // the exact line counts the readers check.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (;;) {
    auto at = text.find('\n');
    // substr with npos takes the rest, so the last line is pushed before the loop ends; an empty
    // text yields one empty line.
    lines.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  // Only a CR at the end of each line is dropped; a CR inside a line stays part of it.
  for (auto& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

// The 8-byte id that a signature must repeat, and the raw Ed25519 public key.
struct PublicKey {
  std::string key_id;                                  // 8 bytes
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// Two layers: the setting is Base64 of the whole key file and allows whitespace anywhere, while
// its second line is strict Base64. The raw key is "Ed", then the 8-byte id, then 32 key bytes, 42
// bytes in all.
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

// prehashed is set for the "ED" algorithm, whose signature covers the package's digest rather than
// the package.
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
  // Exactly four lines are expected; the raw line must decode to 2 + 8 + 64 = 74 bytes and the
  // global line to 64.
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
  // The comment is kept byte for byte after the prefix, because the global signature covers
  // exactly these bytes.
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
    // end + 1 may step past the end when the last field ends the text; the loop condition then
    // stops.
    at = end + 1;
  }
  return versions == 1 && files == 1 && right_version && right_file;
}

// Both signatures passed here are 64 bytes, as read_signature ensures; libsodium returns 0 only
// when the signature matches.
bool verify_detached(const std::string& signature, std::string_view message, const PublicKey& key) {
  return sodium().sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

// Parses with this file's own decoder, so no libsodium call is made.
bool valid_update_key(const std::string& pubkey_setting) {
  return read_public_key(pubkey_setting).has_value();
}

std::optional<Failure> verify_update_signature(std::string_view package, const std::string& pubkey_setting,
                                               const std::string& signature_base64, const std::string& version,
                                               const std::string& file_name) {
  // sodium_init returns 0 or 1 on success and below zero only on failure, which is reported as an
  // invalid signature.
  if (sodium().init() < 0) return std::string(bad_signature);
  auto key = read_public_key(pubkey_setting);
  if (!key) return std::string(no_update_key_text);
  auto sig = read_signature(signature_base64);
  if (!sig) return std::string(malformed_signature);
  // Key ids are compared before any cryptography, so a package signed with another key gets its
  // own reason.
  if (sig->key_id != key->key_id) return std::string(other_key);

  bool valid = false;
  if (sig->prehashed) {
    // crypto_generichash_BYTES_MAX is 64, the unkeyed BLAKE2b-512 digest that the prehashed form
    // signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    sodium().generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    valid = verify_detached(sig->signature, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                            *key);
  } else {
    valid = verify_detached(sig->signature, package, *key);
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // comment cannot be moved onto another release's signature. The comment's fields are read only
  // after this passes.
  if (!valid || !verify_detached(sig->global_signature, sig->signature + sig->trusted_comment, *key))
    return std::string(bad_signature);
  if (!names_release(sig->trusted_comment, version, file_name)) return std::string(wrong_release);
  return std::nullopt;
}

}  // namespace vantorel
