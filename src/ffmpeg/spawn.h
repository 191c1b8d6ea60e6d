#pragma once
// Starting an engine program as a child process, with nothing of ours leaking in.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vantorel {

// What one of the child's descriptors 0, 1 and 2 is connected to.
struct ChildStream {
  enum Kind { inherit, null_device, descriptor } kind = inherit;
  int fd = -1;  // for `descriptor`: our end that becomes the child's
};

// Starts `program` (a path, or a bare name looked up on PATH) with `args`
// after argv[0]. The child gets only descriptors 0, 1 and 2, the default
// action for SIGPIPE and an empty signal mask. Returns 0 and sets `pid`, or
// the errno of the failure, exec failures included. No argument may hold NUL.
//
// The child is killed (SIGKILL) when the thread that started it ends, and so
// when the program dies in any way: an engine never outlives us. Call it from
// a thread that lives at least as long as the child, as every caller does by
// waiting for its child on the same thread (the runtime's pool threads never
// end before the program).
int spawn_child(const std::string& program, const std::vector<std::string>& args, ChildStream in,
                ChildStream out, ChildStream err, pid_t& pid);

}  // namespace vantorel
