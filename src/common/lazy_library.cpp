/*
 * Opens shared libraries on demand and looks up their functions. If either step fails, the
 * library's name and the loader's message go to stderr and the process aborts, so callers never
 * get a null. Opened handles are cached by soname under one mutex, so concurrent first calls open
 * a library only once.
 */
#include "common/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vantorel {

namespace {

[[noreturn]] void cannot_load(const char* soname, const char* what) {
  std::fprintf(stderr, "vantorel: cannot load %s: %s\n", soname, what ? what : "unknown error");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void* lazy_library(const char* soname) {
  static std::mutex lock;
  static std::map<std::string, void*> opened;
  std::lock_guard guard(lock);
  auto found = opened.find(soname);
  if (found != opened.end()) return found->second;
  // Never closed: the functions taken from it are kept for the life of the process.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) cannot_load(soname, dlerror());
  opened.emplace(soname, library);
  return library;
}

void* lazy_symbol(void* library, const char* soname, const char* name) {
  // Clears any earlier loader error, so the dlerror read after a null dlsym describes this lookup.
  dlerror();
  void* found = dlsym(library, name);
  if (!found) cannot_load(soname, dlerror());
  return found;
}

}  // namespace vantorel
