#pragma once
// A stack overflow in one of the program's threads is reported on standard
// error and aborts the process, instead of ending it with a bare SIGSEGV.

namespace vantorel {

// Installs the handler once per process; safe to call again.
void install_stack_overflow_handler();

// Gives the calling thread an alternate signal stack and records its stack
// bounds, so the handler can tell an overflow from another fault.
void guard_thread_stack(const char* name);

}  // namespace vantorel
