// Process entry and start-up: the bridge key, the services, the shared state,
// the context (built on a thread of its own), then the event loop.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ffmpeg/installer.h"
#include "ffmpeg/paths.h"
#include "ffmpeg/outputs.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/status.h"
#include "lib/dispatcher.h"
#include "lib/kept_settings.h"
#include "lib/manifest.h"
#include "server/https_helper.h"
#include "shell/embedded.h"
#include "shell/runtime.h"
#include "shell/shell.h"
#include "shell/stack_guard.h"

namespace vantorel {

namespace {

struct ContextJob {
  const EmbeddedAssets* assets;
  Context context;
};

void* build_context_thread(void* data) {
  guard_thread_stack("build-context");
  auto* job = static_cast<ContextJob*>(data);
  job->context = build_context(*job->assets);
  return nullptr;
}

Context build_context_on_thread(const EmbeddedAssets& assets) {
  ContextJob job{&assets, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int failed = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (failed) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failed));
    std::abort();
  }
  pthread_setname_np(thread, "build-context");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// GLib, GTK and WebKit open descriptors all along (sockets, pipes, event
// descriptors) and abort on an assertion deep inside when they run out, so the
// soft limit is raised to the hard one, as desktop programs do, and a limit
// that is still too low ends the start-up with a message that names it.
constexpr rlim_t minimum_open_files = 256;

void ensure_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < minimum_open_files) {
    std::fprintf(stderr,
                 "vantorel: the limit on open files is %llu, too low to run; at least %llu are needed "
                 "(raise it with `ulimit -n`)\n",
                 static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(minimum_open_files));
    std::fflush(stderr);
    std::abort();
  }
}

// Where each instance records its outputs under way; empty without a data folder.
std::filesystem::path unfinished_outputs_dir() {
  try {
    return app_data_dir() / "outputs-in-progress";
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

[[noreturn]] void run(int argc, char** argv) {
  Builder builder = make_builder();
  for (const char* service : {"opener", "dialog", "process", "updater"}) register_service(builder, service);
  // The outputs under way are recorded in the data folder, so that the next
  // start can remove them when this instance dies before they are done.
  std::filesystem::path record_dir = unfinished_outputs_dir();
  auto state = record_dir.empty() ? std::make_shared<AppState>() : std::make_shared<AppState>(record_dir);
  builder.invoke_handler = command_dispatcher(state);
  builder.end_engine_runs = [state](bool program_ends) {
    std::vector<std::shared_ptr<EngineRun>> finishing;
    auto ended = end_all_runs(state->jobs, program_ends, &finishing);
    discard_outputs_of(state->outputs, ended);
    if (!program_ends) return;
    // A run whose engine had already ended answers within moments (its
    // helpers were just ended); an output it finished must not go as unfinished.
    wait_settled(state->jobs, finishing, std::chrono::seconds(3));
    discard_unfinished(state->outputs);
  };
  // The fresh page asks for the list it had (kept_queue) and says what happened.
  builder.page_lost = [state] { state->kept_queue.page_lost = true; };
  // Before the page can start an install: what one cut off by a crash left.
  clear_abandoned_install();
  // What an instance that died (killed, crashed, its machine off) left half written.
  if (!record_dir.empty()) runtime_spawn_blocking([record_dir] { remove_cut_off_outputs(record_dir); });
  // And the copy of a setting it was writing when it died.
  runtime_spawn_blocking([] { remove_stale_kept_copies(); });
  // The page's first question is which engine to use; its two test runs take
  // as long as loading the page, so they start now and run beside it.
  check_engine_early(state);
  Context context = build_context_on_thread(generated::embedded_assets());
  int status = run_application(std::move(builder), std::move(context), argc, argv);
  std::exit(status);
}

}  // namespace vantorel

int main(int argc, char** argv) {
  // Closed standard descriptors are reopened on /dev/null so that no file or
  // pipe opened later takes their numbers.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened != fd) std::abort();
    }
  }
  // A write to a closed pipe fails with an error instead of ending the process.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "vantorel: cannot ignore SIGPIPE\n");
    std::abort();
  }
  // Started as the helper that makes one HTTPS transfer for a running copy.
  if (auto status = vantorel::run_https_helper_if_asked(argc, argv)) return *status;
  vantorel::ensure_open_file_limit();
  // Buffers of a megabyte or more (a long engine line, its event, its answer)
  // get pages of their own that go back to the system when freed. Left to
  // itself the allocator raises this mark after each large free and then keeps
  // such buffers in every thread's heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Each thread that allocates while another holds the heap would otherwise
  // get a heap of its own (up to eight per core), each keeping its freed pages:
  // the runtime's workers and the engine threads share one besides the main
  // thread's, which they rarely wait for.
  mallopt(M_ARENA_MAX, 2);
  vantorel::install_stack_overflow_handler();
  vantorel::guard_thread_stack("main");
  vantorel::run(argc, argv);
}
