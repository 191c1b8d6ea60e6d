/*
 * Carries out the desktop services: the file dialog, opening a URL, revealing a file, and
 * restarting the process. The dialog and the reveal answer asynchronously. Each moves its
 * CommandCall into a heap request handed to a GTK or GDBus callback, which takes ownership and
 * responds once. A restart replays a RestartPlan recorded from the command line at start.
 */
#include "shell/services.h"

#include <gio/gio.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/text.h"
#include "shell/args.h"
#include "shell/context.h"

// The process environment, passed unchanged to the restarted process.
extern char** environ;

namespace vantorel {

// Builds a GTK glob that matches an extension in any letter case; for example "Png" gives
// "*.[pP][nN][gG]". Glob metacharacters are bracketed so they match themselves, and "*" alone
// matches every file.
std::string case_insensitive_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += char(g_ascii_tolower(c));
      pattern += char(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += char(c);
      pattern += ']';
    } else {
      pattern += char(c);
    }
  }
  return pattern;
}

// ---- file dialog --------------------------------------------------------

namespace {

struct DialogRequest {
  CommandCall call;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* shown, gint response, gpointer data) {
  // Takes back ownership of the request allocated in dialog_open; it is deleted when this returns.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  g_autoptr(GtkNativeDialog) dialog = shown;  // the reference dialog_open took
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    struct FileNames {  // the list and the names in it
      GSList* list;
      ~FileNames() { g_slist_free_full(list, g_free); }
    } files{gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))};
    Json paths = Json::array();
    // A name that is not UTF-8 keeps its bytes (path_to_page).
    for (GSList* item = files.list; item; item = item->next) paths.push_back(path_to_page(static_cast<char*>(item->data)));
    // Multiple selection always answers with an array. Otherwise the answer is the first path, or
    // null when nothing came back; a cancel answers null in every case.
    if (request->multiple)
      result = paths;
    else if (!paths.empty())
      result = paths[0];
  }
  request->call.respond(Answer::success(result));
}

}  // namespace

void dialog_open(CommandCall call, GtkWindow* parent) {
  // Missing or non-object options fall back to an empty object, so every field below takes its
  // default.
  Json options = call.args.is_object() && call.args.contains("options") ? call.args["options"] : Json::object();
  if (!options.is_object()) options = Json::object();
  bool multiple = options.value("multiple", false);
  bool directory = options.value("directory", false);
  std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>()
                      : directory                                              ? "Choose a folder"
                                                                               : "Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  // Filters are ignored for a folder chooser. Specs that are not objects are skipped, and every
  // other spec adds one filter, even with no name or extensions.
  if (options.contains("filters") && options["filters"].is_array() && !directory) {
    for (const auto& spec : options["filters"]) {
      if (!spec.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (spec.contains("name") && spec["name"].is_string())
        gtk_file_filter_set_name(filter, spec["name"].get<std::string>().c_str());
      if (spec.contains("extensions") && spec["extensions"].is_array())
        for (const auto& ext : spec["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  // The call moves into the request, which on_dialog_response frees along with the dialog
  // reference.
  auto* request = new DialogRequest{std::move(call), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- opener -------------------------------------------------------------

void opener_open_url(CommandCall call, const std::vector<std::string>& scope) {
  ArgReader args{call, {}};
  std::string url = args.text("url");
  if (args.error) return call.respond(Answer::failure(*args.error));
  bool allowed = false;
  // Any matching scope pattern allows the URL; an empty scope allows none.
  for (const auto& pattern : scope) allowed = allowed || scope_matches(pattern, url);
  // A NUL byte is refused, since the C string passed on would end at it.
  if (!allowed || url.find('\0') != std::string::npos)
    return call.respond(Answer::failure("Not allowed to open url " + url));
  g_autoptr(GError) error = nullptr;
  // The desktop's default handler, never a shell.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return call.respond(Answer::failure(error ? error->message : "failed to open url"));
  call.respond(Answer::success(nullptr));
}

namespace {

struct RevealRequest {
  CommandCall call;
  std::string path;
};

void open_folder_of(const std::string& path, const CommandCall& call) {
  // Opens the containing folder; for a path ending in '/', parent_path is that path without the
  // slash.
  std::string folder = std::filesystem::path(path).parent_path().string();
  g_autofree gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  g_autoptr(GError) error = nullptr;
  bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (ok) {
    call.respond(Answer::success(nullptr));
  } else {
    call.respond(Answer::failure(error ? error->message : "cannot show the file"));
  }
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  // Any failure of the bus call, including the 5 s timeout, falls back to opening the folder.
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) {
    request->call.respond(Answer::success(nullptr));
  } else {
    open_folder_of(request->path, request->call);  // no file manager service: open the folder
  }
}

}  // namespace

void opener_reveal(CommandCall call) {
  ArgReader args{call, {}};
  std::string path = path_from_page(args.text("path"));
  if (args.error) return call.respond(Answer::failure(*args.error));
  // Only absolute paths are accepted, since g_filename_to_uri refuses relative ones.
  if (path.empty() || path.find('\0') != std::string::npos || !std::filesystem::path(path).is_absolute())
    return call.respond(Answer::failure("the path must be absolute"));
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a URI or a session bus, the folder is opened straight away.
  if (!uri || !bus) return open_folder_of(path, call);
  const gchar* items[] = {uri, nullptr};
  // ShowItems takes the list of URIs and a startup id, given here as empty; on_show_items frees
  // the request.
  auto* request = new RevealRequest{std::move(call), path};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, request);
}

// ---- process ------------------------------------------------------------

RestartPlan remember_command_line(int argc, char** argv) {
  RestartPlan plan;
  std::error_code error;
  // /proc/self/exe gives the running file's real path; if it cannot be read, argv[0] is used as
  // given.
  plan.executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) plan.executable = argv[0];
  plan.arguments.assign(argv, argv + argc);
  return plan;
}

void restart_process(const RestartPlan& plan) {
  // The arguments are copied because posix_spawn takes non-const char pointers, and the copy must
  // live until the spawn returns.
  std::vector<std::string> arguments = plan.arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // SIGPIPE is reset to its default action in the child, so an ignored SIGPIPE in this process
  // does not carry over to the new one.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int failed = posix_spawn(&pid, plan.executable.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (failed) {
    std::fprintf(stderr, "vantorel: cannot restart: %s\n", std::strerror(failed));
    // _Exit ends this process at once, without exit handlers or destructors; status 1 marks a
    // spawn that failed.
    std::_Exit(1);
  }
  std::_Exit(0);
}

}  // namespace vantorel
