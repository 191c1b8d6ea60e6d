#pragma once
// The async runtime: one worker per processor for short tasks, and a blocking
// pool (at most 512 threads, started on demand) for tasks that wait on processes.
// A thread of either that has had nothing to do for ten seconds ends.
#include <functional>

namespace vantorel {

void runtime_spawn(std::function<void()> task);
void runtime_spawn_blocking(std::function<void()> task);
// The blocking pool's threads alive now.
unsigned runtime_blocking_threads();

}  // namespace vantorel
