#pragma once
// Starting an engine program as a child process, with nothing of ours leaking in.
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/fd.h"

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

// One started engine process, from its start to its reap: the one handle
// through which the runs and the test run signal, wait for and reap their
// child. Its owner decides when it ends: `ended` is set (under the owner's
// lock, where others may signal it) before the reap, and no signal is sent
// after that, so neither the pid nor the group id can stand for another
// process. A handle that goes while its child is not reaped ends the child
// with its group and reaps it: no process or zombie outlives it.
struct ChildProcess {
  pid_t pid = -1;  // -1 until started
  UniqueFd pidfd;  // invalid where the kernel offers no process descriptors
  UniqueFd out, err;  // our ends of its stdout and stderr, when they are piped
  bool ended = false;  // no signal may be sent any more
  bool reaped = false;

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // SIGKILL to the child and its group, unless it has ended.
  void kill() const;
  // Waits for its end; with WNOWAIT in `flags` it stays a zombie for the reap,
  // and with WNOHANG the answer is false while it runs. False on an error.
  bool wait(siginfo_t& info, int flags) const;
  // Ends whatever of its group still runs, and marks it ended (call it where
  // `ended` is guarded); the child itself is not reaped yet.
  void end();
  // Reaps it, waiting for its end: its exit in `info`. False when waiting failed.
  bool reap(siginfo_t& info);

 private:
  // The one way a handle lets its child go: ended with its group and reaped, unless reaped already.
  void let_go();
};

// How a child's stdout or stderr is connected: as spawn_child's streams, or
// `piped`, a pipe whose reading end the handle keeps (out, err).
struct ChildOutput {
  enum Kind { null_device, piped } kind = null_device;
};

// spawn_child with standard input on the null device, into `child`, with
// its process descriptor opened. 0, or the errno of the failure.
int start_child(ChildProcess& child, const std::string& program, const std::vector<std::string>& args,
                ChildOutput out, ChildOutput err);

}  // namespace vantorel
