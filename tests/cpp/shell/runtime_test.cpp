// The async runtime's blocking pool: a burst of waiting tasks, then quiet.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/runtime.h"

namespace {

// A burst starts a thread per waiting task; once the burst is over, the
// threads that find nothing more to do end instead of idling for good.
TEST(BlockingPool, IdleThreadsEndAfterABurst) {
  constexpr unsigned burst = 64;
  std::mutex lock;
  std::condition_variable changed;
  unsigned started = 0, finished = 0;
  bool release = false;
  for (unsigned i = 0; i < burst; ++i) {
    vantorel::runtime_spawn_blocking([&] {
      std::unique_lock guard(lock);
      ++started;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
      ++finished;
      changed.notify_all();
    });
  }
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return started == burst; }));
  }
  EXPECT_GE(vantorel::runtime_blocking_threads(), burst);
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return finished == burst; }));
  }
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = vantorel::runtime_blocking_threads() == 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << vantorel::runtime_blocking_threads() << " idle threads stayed";

  // The pool still takes work afterwards.
  std::promise<int> answer;
  vantorel::runtime_spawn_blocking([&] { answer.set_value(7); });
  EXPECT_EQ(answer.get_future().get(), 7);
}

}  // namespace
