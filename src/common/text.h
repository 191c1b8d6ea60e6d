#pragma once
// Text checks and the one text of an OS error, shared by every folder.
#include <string>
#include <string_view>

namespace vantorel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL is a valid character.
bool is_valid_utf8(std::string_view bytes);

// Invalid UTF-8 made valid: each maximal invalid subsequence becomes one
// U+FFFD, as Unicode recommends.
std::string lossy_utf8(std::string_view bytes);

inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The operating system's description of an errno value, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace vantorel
