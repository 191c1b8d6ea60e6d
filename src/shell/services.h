#pragma once
// The shell's desktop services: file dialog, opener, process restart and the
// colour-scheme follower.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/ipc.h"

namespace vantorel {

// GTK 3 patterns are case-sensitive: "mp4" becomes "*.[mM][pP]4".
std::string case_insensitive_pattern(const std::string& extension);

void dialog_open(CommandCall call, GtkWindow* parent);
void opener_open_url(CommandCall call, const std::vector<std::string>& scope);
void opener_reveal(CommandCall call);

// How to start the program again: its executable and its command line, and
// whether the page asked for it.
struct RestartPlan {
  std::string executable;
  std::vector<std::string> arguments;
  bool requested = false;
};

RestartPlan remember_command_line(int argc, char** argv);
// Starts the program again with the same command line and ends this process.
[[noreturn]] void restart_process(const RestartPlan& plan);

// Follows the desktop's colour scheme on a thread of its own and makes the
// page's prefers-color-scheme follow it.
void start_colour_scheme_follower();

}  // namespace vantorel
