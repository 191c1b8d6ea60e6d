/*
 * Encodes bytes in Z85 and uses that to write 16 bytes from getrandom as a 20-character bridge
 * key. The encoder reads the input in big-endian 32-bit groups and writes each group as five
 * base-85 digits, most significant first.
 */
#include "shell/z85.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantorel {

namespace {
constexpr char alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The first byte is the most significant, so the bytes 0,0,0,85 give the value 85 and the
    // digits 0,0,0,1,0.
    std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                          (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char group[5];
    // Filling from the last slot puts the most significant digit first; 85 to the fifth exceeds 2
    // to the 32nd, so five digits always hold the value.
    for (int d = 4; d >= 0; --d) {
      group[d] = alphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string new_bridge_key() {
  std::array<std::uint8_t, 16> raw{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop reads until all 16 are filled.
  while (filled < raw.size()) {
    ssize_t got = getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;  // an interrupted read is simply retried
      std::fprintf(stderr, "vantorel: cannot read the random generator: %s\n", std::strerror(errno));
      std::abort();
    }
    filled += std::size_t(got);
  }
  // 16 is a multiple of 4, so the optional always holds a value here.
  return *z85_encode(raw);
}

}  // namespace vantorel
