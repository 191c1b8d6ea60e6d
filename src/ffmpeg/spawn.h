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
// The child leads a process group of its own (its id is the child's pid), so
// that kill_group ends it together with every process it started.
//
// The child is killed (SIGKILL) when the thread that started it ends, and so
// when the program dies in any way: an engine never outlives us. Call it from
// a thread that lives at least as long as the child, as every caller does by
// waiting for its child on the same thread. The processes the child starts
// are not killed with us: the caller ends the group (kill_group) before it
// reaps the child, and the program's end ends the groups of the runs under way.
int spawn_child(const std::string& program, const std::vector<std::string>& args, ChildStream in,
                ChildStream out, ChildStream err, pid_t& pid);

// SIGKILL to every process of the group that `leader` (a child of
// spawn_child) leads. Only while the leader is not reaped: until then its id
// cannot name any other group.
void kill_group(pid_t leader);

// A process descriptor for `pid` (a child of ours), or -1 where the kernel has
// none: with it a wait can be polled beside pipes, and a signal cannot reach a
// process that took the pid after ours was reaped.
int open_pidfd(pid_t pid);

}  // namespace vantorel
