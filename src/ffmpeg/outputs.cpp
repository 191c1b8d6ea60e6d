#include "ffmpeg/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"

namespace vantorel {
namespace {

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Any directory entry at all, a dangling symbolic link included, is taken.
bool entry_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string name_problem(const char* what, const std::string& part) {
  if (has_nul(part)) return std::string("invalid output name: ") + what + " must not contain a NUL byte";
  if (part.find('/') != std::string::npos) return std::string("invalid output name: ") + what + " must not contain \"/\"";
  return {};
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    components.emplace_back("/");
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    // A leading "." of a relative path is kept; any later one changes nothing.
    bool leading_dot = part == "." && pos == 0;
    if (!part.empty() && (part != "." || leading_dot)) components.emplace_back(part);
    pos = end + 1;
  }
  return components;
}

Answer unique_path(Outputs& outputs, const std::string& dir, const std::string& base, const std::string& ext) {
  if (has_nul(dir)) return Answer::failure("invalid output folder: dir must not contain a NUL byte");
  if (auto problem = name_problem("base", base); !problem.empty()) return Answer::failure(problem);
  if (auto problem = name_problem("ext", ext); !problem.empty()) return Answer::failure(problem);
  if (ext == "..") return Answer::failure("invalid output name: ext must not be \"..\"");

  // Only the disk decides; names already handed out are not skipped.
  std::string candidate = join(dir, base + "." + ext);
  for (unsigned long long n = 1; entry_exists(candidate); ++n) {
    candidate = join(dir, base + " (" + std::to_string(n) + ")." + ext);
  }
  {
    std::lock_guard<std::mutex> lock(outputs.mutex);
    outputs.handed_out.insert(path_components(candidate));
  }
  return Answer::success(candidate);
}

Answer discard_output(Outputs& outputs, const std::string& path) {
  // Cut at the NUL, the path would name another file.
  if (has_nul(path)) return Answer::failure("invalid path: must not contain a NUL byte");
  bool was_handed_out;
  {
    std::lock_guard<std::mutex> lock(outputs.mutex);
    was_handed_out = outputs.handed_out.erase(path_components(path)) > 0;
  }
  if (was_handed_out) ::unlink(path.c_str());  // failures are not reported
  return Answer::success(nullptr);
}

}  // namespace vantorel
