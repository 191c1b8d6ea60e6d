#include "shell/stack_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vantorel {

namespace {

thread_local std::uintptr_t stack_low = 0;  // lowest usable address of this thread's stack
thread_local char thread_name[32] = "";

void write_text(const char* text) {
  ssize_t ignored = ::write(2, text, std::strlen(text));
  (void)ignored;
}

void on_fault(int signal, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  // A fault just below the stack's lowest address is the guard page being hit.
  if (stack_low != 0 && address < stack_low && address + 16 * page >= stack_low) {
    write_text("\nthread '");
    write_text(thread_name[0] ? thread_name : "<unnamed>");
    write_text("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    std::abort();
  }
  // Any other fault keeps its usual ending.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void install_stack_overflow_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
  });
}

// The handler's stack goes with its thread (the runtime's idle threads end).
struct AltStack {
  void* memory = nullptr;
  std::size_t size = 0;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    ::munmap(memory, size);
  }
};
thread_local AltStack own_alt_stack;

void guard_thread_stack(const char* name) {
  if (stack_low != 0) return;
  std::strncpy(thread_name, name ? name : "", sizeof thread_name - 1);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) stack_low = reinterpret_cast<std::uintptr_t>(base);
    pthread_attr_destroy(&attr);
  }
  // The handler needs a stack of its own: the thread's is exhausted.
  std::size_t alt_size = 64 * 1024;
  void* alt = ::mmap(nullptr, alt_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = alt;
  stack.ss_size = alt_size;
  sigaltstack(&stack, nullptr);  // kept for the thread's life
  own_alt_stack.memory = alt;
  own_alt_stack.size = alt_size;
}

}  // namespace vantorel
