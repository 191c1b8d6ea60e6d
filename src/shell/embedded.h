#pragma once
// Made by the build: the front-end files, the version stamp and the window icon.
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/assets.h"

namespace vantorel::generated {
const EmbeddedAssets& embedded_assets();
std::string_view app_version();
std::span<const std::uint8_t> window_icon_png();
}  // namespace vantorel::generated
