#pragma once
// Where the application keeps its own files, the installed engine among them.
#include <filesystem>

namespace vantorel {

// The user's data directory joined with the application identifier. The
// environment is read on every call. Throws std::runtime_error, whose what()
// is the text to show, when no data directory can be found.
std::filesystem::path app_data_dir();

// app_data_dir() / "ffmpeg": the engine directory that the installer fills.
std::filesystem::path ffmpeg_dir();

}  // namespace vantorel
