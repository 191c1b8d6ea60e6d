#include "common/text.h"

#include <system_error>

namespace vantorel {

namespace {

// The character at the start of `bytes` (not empty): its length, and whether
// it is valid UTF-8. An invalid one is as long as its maximal subpart: the
// lead byte and the continuation bytes that could still have followed it.
struct Character {
  std::size_t length;
  bool valid;
};

Character read_character(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  unsigned char lead = p[0];
  if (lead < 0x80) return {1, true};
  std::size_t extra;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  for (; length <= extra && length < n; ++length) {
    unsigned char lo = length == 1 ? low : 0x80, hi = length == 1 ? high : 0xBF;
    if (p[length] < lo || p[length] > hi) break;
  }
  return {length, length == extra + 1};
}

// The length of the valid UTF-8 character at the start of `bytes`, or 0.
std::size_t valid_character_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  Character character = read_character(bytes);
  return character.valid ? character.length : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = valid_character_length(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

namespace {

// U+10FE80..U+10FEFF in UTF-8: F4 8F BA 80..BF, F4 8F BB 80..BF.
bool is_escaped_byte(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return bytes.size() >= 4 && p[0] == 0xF4 && p[1] == 0x8F && (p[2] == 0xBA || p[2] == 0xBB) && p[3] >= 0x80 &&
         p[3] <= 0xBF;
}

}  // namespace

std::string path_to_page(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::string_view rest = bytes.substr(i);
    std::size_t length = valid_character_length(rest);
    if (length > 0 && !is_escaped_byte(rest)) {
      text.append(rest.substr(0, length));
      i += length;
      continue;
    }
    auto byte = static_cast<unsigned char>(bytes[i]);  // 0x80 or above: ASCII is always valid
    text += static_cast<char>(0xF4);
    text += static_cast<char>(0x8F);
    text += static_cast<char>(byte < 0xC0 ? 0xBA : 0xBB);
    text += static_cast<char>(0x80 | (byte & 0x3F));
    ++i;
  }
  return text;
}

std::string path_from_page(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    if (is_escaped_byte(rest)) {
      auto third = static_cast<unsigned char>(rest[2]);
      auto fourth = static_cast<unsigned char>(rest[3]);
      bytes += static_cast<char>((third == 0xBA ? 0x80 : 0xC0) | (fourth & 0x3F));
      i += 4;
    } else {
      bytes += text[i];
      ++i;
    }
  }
  return bytes;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Character character = read_character(bytes.substr(i));
    // One replacement for each maximal subpart of an invalid sequence.
    if (character.valid) out.append(bytes.substr(i, character.length));
    else out += replacement;
    i += character.length;
  }
  return out;
}

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace vantorel
