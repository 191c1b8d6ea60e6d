#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantorel {

// ZeroMQ Z85: every 4 bytes become 5 characters; the input length must be a
// multiple of 4, otherwise there is no encoding.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// 16 random bytes from the kernel, written in Z85 (20 characters).
std::string new_bridge_key();

}  // namespace vantorel
