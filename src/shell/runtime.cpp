#include "shell/runtime.h"

#include "shell/stack_guard.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantorel {

namespace {

// How long a thread of either pool may wait for work before it ends.
constexpr std::chrono::seconds idle_limit{10};

struct Pool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  unsigned threads = 0;
  unsigned idle = 0;
  unsigned limit;

  const char* name;

  Pool(unsigned max_threads, const char* thread_name) : limit(max_threads), name(thread_name) {}

  void work() {
    guard_thread_stack(name);
    std::unique_lock guard(lock);
    for (;;) {
      ++idle;
      bool woken = ready.wait_for(guard, idle_limit, [&] { return !queue.empty(); });
      --idle;
      // A burst leaves many threads behind; those that find nothing to do for
      // a while end (a task never outlives its thread: every engine run is
      // waited for by the task that started it).
      if (!woken) {
        --threads;
        return;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      guard.unlock();
      task();
      guard.lock();
    }
  }

  void push(std::function<void()> task) {
    std::lock_guard guard(lock);
    queue.push_back(std::move(task));
    if (idle < queue.size() && threads < limit) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error& error) {
        std::fprintf(stderr, "vantorel: cannot start a runtime thread: %s\n", error.what());
        std::abort();
      }
      ++threads;
    }
    ready.notify_one();
  }
};

// Built on first use, safe against a concurrent first use, and never torn
// down: destroying a pool at exit while its threads wait would hang the exit.
Pool& workers() {
  static Pool* pool = new Pool(std::max(1u, std::thread::hardware_concurrency()), "runtime-worker");
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(512, "runtime-blocking");
  return *pool;
}

}  // namespace

void runtime_spawn(std::function<void()> task) { workers().push(std::move(task)); }
void runtime_spawn_blocking(std::function<void()> task) { blocking().push(std::move(task)); }

unsigned runtime_blocking_threads() {
  Pool& pool = blocking();
  std::lock_guard guard(pool.lock);
  return pool.threads;
}

}  // namespace vantorel
