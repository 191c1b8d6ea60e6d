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

void remember_command_line(int argc, char** argv);
void request_restart();
bool restart_requested();
[[noreturn]] void restart_process();

// Follows the desktop's colour scheme on a thread of its own and makes the
// page's prefers-color-scheme follow it.
void start_colour_scheme_follower();

}  // namespace vantorel
