// Start-up: the builder the program fills in, the main-loop hand-off, and
// run_application, which builds the running shell and runs the event loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

#include "build_config.h"
#include "shell/shell_state.h"
#include "shell/z85.h"

namespace vantorel {

namespace {

struct TaskBox {
  std::function<void()> task;
};

gboolean run_task(gpointer data) {
  static_cast<TaskBox*>(data)->task();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<TaskBox*>(data); }

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "vantorel: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

void on_activate(GtkApplication*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!shell.window) create_main_window(shell);
}

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does, so
// that its engine processes end with it.
gboolean on_exit_signal(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  g_application_quit(G_APPLICATION(shell.app));
  return G_SOURCE_CONTINUE;
}

void quit_on_exit_signals(Shell& shell) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_exit_signal, &shell);
}

}  // namespace

void post_to_main(std::function<void()> task, int priority) {
  g_main_context_invoke_full(nullptr, priority, run_task, new TaskBox{std::move(task)}, free_task);
}

Builder make_builder() {
  Builder builder;
  builder.bridge_key = new_bridge_key();
  return builder;
}

void register_service(Builder& builder, const std::string& name) { builder.services.push_back(name); }

int run_application(Builder builder, Context context, int argc, char** argv) {
  // Lives until the process ends: tasks on the runtime's threads may still
  // emit events or answer calls while the loop winds down.
  Shell* shell = new Shell();
  shell->builder = std::move(builder);
  shell->context = std::move(context);
  shell->events = make_event_channel(*shell);
  if (config::test_build)
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == "--automation") shell->automation = true;
  shell->restart = remember_command_line(argc, argv);
  if (auto error = register_platform_services(*shell)) fatal("running the application failed: " + error->text);

  if (!gtk_init_check(nullptr, nullptr)) fatal("failed to initialise GTK: cannot open the display");
  // No application id: every launch is an instance of its own.
  shell->app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  start_colour_scheme_follower();
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);
  quit_on_exit_signals(*shell);
  char* no_args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(shell->app), 1, no_args);
  // A download still under way would otherwise leave its package file behind.
  shell->update.downloads.end_all();
  // ffmpeg ignores SIGPIPE, so closed pipes would not stop it: end it here.
  if (shell->builder.end_engine_runs) shell->builder.end_engine_runs(true);
  if (shell->restart.requested) restart_process(shell->restart);
  return status;
}

}  // namespace vantorel
