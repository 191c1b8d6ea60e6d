#pragma once
// Shared pieces of the engine command tests: temporary folders, environment
// overrides, event capture and a look at our own child processes.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/command.h"

#include "../test_support.h"

namespace test_support {

namespace fs = std::filesystem;



inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// Every "ffmpeg-line" payload, for tests to wait on and read.
struct EventLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<vantorel::Json> payloads;

  vantorel::EmitFn emitter() {
    return [this](const std::string& name, const vantorel::Json& payload) {
      if (name != "ffmpeg-line") return;
      std::lock_guard<std::mutex> lock(mutex);
      payloads.push_back(payload);
      changed.notify_all();
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(p.at("line").get<std::string>());
    return out;
  }
  // True once some line starts with `prefix`.
  bool wait_for_line(const std::string& prefix, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& p : payloads) {
        if (p.at("line").get<std::string>().rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
};

// Processes, zombies included, whose parent is this test process.
inline std::vector<pid_t> child_pids() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    // After "pid (comm) " come the state and the parent's pid.
    pid_t parent = std::atoi(text.c_str() + close + 4);
    if (parent == ::getpid()) children.push_back(std::atoi(entry->d_name));
  }
  ::closedir(proc);
  return children;
}

// SIGPIPE ignored, as the application runs.
struct IgnoreSigpipe {
  struct sigaction saved {};
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved, nullptr); }
};

}  // namespace test_support
