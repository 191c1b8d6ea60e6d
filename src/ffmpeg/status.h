#pragma once
// Which engine the application uses: its own installed copy, the system's, or none.
#include <filesystem>

#include "common/command.h"

namespace vantorel {

// Test run: `program -version`, output discarded, no time limit. True exactly
// when it started and exited with status 0. `program` is a path or a bare
// name looked up on PATH.
bool runs_ok(const std::filesystem::path& program);

// Blocking. Answers {source: "app" | "system" | "missing", version: text or
// null}, or fails with the text of ffmpeg_dir()'s error.
Answer ffmpeg_status();

}  // namespace vantorel
