/*
 * Checks that the stack guard turns a stack overflow on a guarded thread into a message naming
 * that thread followed by SIGABRT, and that any other segmentation fault still ends the process
 * with SIGSEGV. Each scenario runs inside a gtest death test, so the crash happens in a child
 * process.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include "shell/stack_guard.h"

using namespace vantorel;

namespace {

// Not optimised into a loop: every frame keeps a buffer alive.
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth < 0) return 0;  // never true; keeps the compiler from calling this endless
  return recurse(depth + 1) + frame[0];
}

void* overflowing_thread(void*) {
  guard_thread_stack("test-overflow");
  recurse(0);
  return nullptr;
}

void overflow_on_a_thread() {
  install_stack_overflow_handler();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 256 KiB stack keeps the recursion short before it hits the guard page.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  pthread_create(&thread, &attr, overflowing_thread, nullptr);
  pthread_join(thread, nullptr);
}

void plain_fault() {
  install_stack_overflow_handler();
  guard_thread_stack("main");
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

TEST(StackGuard, AnOverflowIsNamedOnStandardErrorAndAborts) {
  // The threadsafe style makes the death-test child re-execute the test binary instead of forking
  // a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(overflow_on_a_thread(), testing::KilledBySignal(SIGABRT),
              "thread 'test-overflow' has overflowed its stack");
}

TEST(StackGuard, OtherFaultsKeepTheirSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(plain_fault(), testing::KilledBySignal(SIGSEGV), "");
}
