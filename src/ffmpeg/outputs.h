#pragma once
// Free output names, and the removal of outputs that did not finish.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.h"

namespace vantorel {

// A path split into the components that decide whether two paths are the
// same: a//b, a/./b and a/b/ are all {"a", "b"}; "/" leads an absolute path.
std::vector<std::string> path_components(std::string_view path);

// The output paths handed out by unique_path in this run of the application.
struct Outputs {
  std::mutex mutex;
  std::set<std::vector<std::string>> handed_out;  // by path_components
};

// Main thread. The first of dir/base.ext, dir/base (1).ext, ... under which
// no directory entry exists (a dangling link counts as taken), recorded in
// `outputs`. Refuses a dir, base or ext with NUL, a base or ext with "/",
// and the ext "..".
Answer unique_path(Outputs& outputs, const std::string& dir, const std::string& base, const std::string& ext);

// Main thread. Deletes the file only when unique_path handed the path out
// and it has not been discarded since. Answers null; refuses a path with NUL.
Answer discard_output(Outputs& outputs, const std::string& path);

}  // namespace vantorel
