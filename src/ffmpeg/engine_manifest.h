#pragma once
// The engine manifest that the vendor's server publishes: which engine version
// it offers and which archives make it up for each kind of computer.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/archive.h"

namespace vantorel {

struct Archive {
  std::string url;
  std::string sha256;  // hexadecimal, either case
  ArchiveFiles files;  // installed name -> wanted entry name
};

struct Manifest {
  std::string version;
  std::map<std::string, std::vector<Archive>> platforms;  // platform key -> archives
};

// Strict reading, all or nothing: every documented key is required and must
// have its type, a documented key given twice in one object is refused, other
// keys are skipped whatever they hold, a key repeated inside `platforms` or
// `files` keeps its last value (every value is still checked), and nothing
// but white space may follow the document. None when any rule is broken.
std::optional<Manifest> parse_engine_manifest(std::string_view text);

}  // namespace vantorel
