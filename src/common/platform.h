#pragma once
// The one name of the platform this build runs on, "linux-x86_64": the
// operating system and the processor joined by "-". The release manifest of
// the self-update and the engine manifest both list their downloads under it.

namespace vantorel {

#if !defined(__linux__)
#error "Vantorel is built for Linux only"
#endif
#if defined(__x86_64__)
inline constexpr const char* platform_key = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr const char* platform_key = "linux-aarch64";
#else
#error "no platform key for this processor"
#endif

}  // namespace vantorel
