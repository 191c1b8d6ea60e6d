// How long a flood of output names holds the calling thread (the main thread
// in the program): N unique_path calls in one folder, with the record of
// unfinished outputs kept, then until that record is on disk.
// Usage: outputs-flood N [same]   ("same": every call with one base name)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ffmpeg/outputs.h"

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  bool same = argc > 2 && std::string(argv[2]) == "same";
  char pattern[] = "/tmp/vantorel-flood-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  std::string root = pattern;
  std::filesystem::create_directories(root + "/out");
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto start = clock::now();
  {
    vantorel::Outputs outputs(root + "/records");
    for (int i = 0; i < n; ++i)
      vantorel::unique_path(outputs, root + "/out", same ? "clip" : "clip-" + std::to_string(i), "mp4");
    std::printf("%d names (%s base): %.0f ms on the calling thread\n", n, same ? "one" : "a new", ms(clock::now() - start));
  }
  std::printf("  and the record written: %.0f ms\n", ms(clock::now() - start));
  std::filesystem::remove_all(root);
}
