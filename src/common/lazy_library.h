#pragma once
// Libraries that only some commands need (HTTPS, archives, digests,
// signatures) are opened when a command first needs them, so that starting
// the window maps none of them.
#include <string>

namespace vantorel {

// The library `soname`, opened once for the life of the process. One that
// cannot be opened is a broken installation, as a missing library at start
// would be: the program says which one and ends.
void* lazy_library(const char* soname);

// A function of a library opened by lazy_library; a missing one ends the program the same way.
void* lazy_symbol(void* library, const char* soname, const char* name);

}  // namespace vantorel

// The function `name` of the library `soname`, typed as its declaration in the library's header.
#define VANTOREL_LAZY(library, soname, name) \
  reinterpret_cast<decltype(&::name)>(::vantorel::lazy_symbol(library, soname, #name))
