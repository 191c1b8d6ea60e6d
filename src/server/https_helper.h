#pragma once
// Every HTTPS transfer runs in a short-lived process of the program's own
// executable (started with the single argument `https_helper_argument`), which
// makes the one transfer with libcurl, streams the answer back over a pipe and
// ends. libcurl, OpenSSL and the rest of the TLS stack, and the memory they
// keep, are never part of the long-running process, however many checks,
// events and reports it sends.
#include <optional>

namespace vantorel {

inline constexpr const char* https_helper_argument = "--vantorel-https-transfer";

// In the helper process: does the transfer its parent asks for and gives the
// exit status. Elsewhere (any other command line): nothing.
// Every program that makes transfers calls this first thing in main.
std::optional<int> run_https_helper_if_asked(int argc, char** argv);

}  // namespace vantorel
