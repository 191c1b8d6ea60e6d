#pragma once
// Our web-view shell over GTK 3 and WebKitGTK: the window, the asset scheme,
// the command bridge, events to the page and the desktop services.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/ipc.h"

namespace vantorel {

struct Builder {
  std::string bridge_key;
  std::vector<std::string> services;  // desktop services, in registration order; only these answer
  InvokeHandler invoke_handler;
  // Main thread. Ends every engine process the program started and removes
  // the unfinished outputs of the runs it ended; `program_ends` also refuses
  // later runs. Called when the page's web process is lost and before exit.
  std::function<void(bool program_ends)> end_engine_runs;
  // Main thread. The page's web process ended and a fresh page is being
  // loaded in its place (after end_engine_runs).
  std::function<void()> page_lost;
};

Builder make_builder();  // draws the bridge key
void register_service(Builder& builder, const std::string& name);

// Builds the application and runs its event loop; returns the loop's exit code.
int run_application(Builder builder, Context context, int argc, char** argv);

// Runs `task` on the main loop's thread at the given GLib priority; any thread.
void post_to_main(std::function<void()> task, int priority);

// The page scripts the shell injects, with the key written in.
std::string bridge_script(const std::string& key);

// "vantorel://localhost/..." is the only origin of the application's own pages.
inline constexpr const char* app_scheme = "vantorel";
inline constexpr const char* app_origin = "vantorel://localhost";
bool is_local_page(const std::string& uri);

}  // namespace vantorel
