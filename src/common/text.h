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

// Paths travel to the page and back as text, and a file name need not be
// UTF-8 (names from old disks, archives and network shares often are
// Latin-1). A path's bytes that form no valid character travel as the
// code points U+10FE80..U+10FEFF, byte 0x80 + n as U+10FE80 + n; the bytes of
// a character that is itself in that range travel the same way, so every byte
// string has exactly one text and the text gives back exactly those bytes.
// A UTF-8 path without such characters travels as it is.
std::string path_to_page(std::string_view bytes);
// The bytes of a path the page sends: path_to_page undone. Every text the page
// sends as a path, or as an engine argument, goes through here before use.
std::string path_from_page(std::string_view text);

inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The operating system's description of an errno value, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace vantorel
