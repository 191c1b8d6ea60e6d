/*
 * Turns each ErrorKind into the text the page matches on, which is the enumerator's own name. The
 * switch has a case for every enumerator, so the page can pick its message by kind alone.
 */
#include "common/command.h"

namespace vantorel {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::internal: return "internal";
    case ErrorKind::invalid_argument: return "invalid_argument";
    case ErrorKind::unknown_command: return "unknown_command";
    case ErrorKind::not_allowed: return "not_allowed";
    case ErrorKind::network: return "network";
    case ErrorKind::http: return "http";
    case ErrorKind::stalled: return "stalled";
    case ErrorKind::too_slow: return "too_slow";
    case ErrorKind::insecure: return "insecure";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::locked: return "locked";
    case ErrorKind::no_build: return "no_build";
    case ErrorKind::checksum: return "checksum";
    case ErrorKind::missing_files: return "missing_files";
    case ErrorKind::does_not_run: return "does_not_run";
  }
  // Only a value outside the enumerators reaches here, such as one cast from an integer; it is
  // reported as "internal".
  return "internal";
}

}  // namespace vantorel
