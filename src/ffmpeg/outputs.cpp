#include "ffmpeg/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "common/fd.h"
#include "common/text.h"

namespace vantorel {
namespace {

constexpr const char* record_suffix = ".json";
constexpr const char* partial_suffix = ".json.part";
// A record lists the few outputs under way at once; anything far larger is not ours.
constexpr std::uintmax_t record_size_limit = 4u << 20;

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Any directory entry at all, a dangling symbolic link included, is taken.
bool entry_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string name_problem(const char* what, const std::string& part) {
  if (has_nul(part)) return std::string("invalid output name: ") + what + " must not contain a NUL byte";
  if (part.find('/') != std::string::npos) return std::string("invalid output name: ") + what + " must not contain \"/\"";
  return {};
}

FileIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino, 0}; }

// The birth time of dir_fd/name where the file system keeps one, else 0.
long long birth_of(int dir_fd, const char* name) {
  struct statx info {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return 0;
  if (!(info.stx_mask & STATX_BTIME)) return 0;
  return info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec;
}

// The folder the name lives in, opened as a handle to resolve beneath.
UniqueFd open_folder(const std::string& dir) {
  return UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// dir/name opened with `flags` when the folder is still the folder and the
// entry under the name, not followed if it is a link, is still the regular
// file we made; opened relative to the folder that was checked.
UniqueFd open_if_ours(const std::string& dir, const std::string& name, const FileIdentity& folder,
                      const FileIdentity& file, int flags) {
  UniqueFd dir_fd = open_folder(dir);
  if (!dir_fd) return {};
  struct stat info;
  if (::fstat(dir_fd.get(), &info) != 0 || identity_of(info) != folder) return {};
  UniqueFd fd(::openat(dir_fd.get(), name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  FileIdentity found = identity_of(info);
  if (file.birth_ns != 0) found.birth_ns = birth_of(dir_fd.get(), name.c_str());
  if (found != file) return {};
  return fd;
}
// What became of an output that was to be removed.
enum class Removal {
  removed,
  gone,      // nothing of ours is there any more (removed already, or replaced by someone else's)
  kept,      // still there, or not known: the folder cannot be read, the file system refuses
};

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

// Deletes dir/name only when the folder is still the folder, and the entry
// under the name, not followed if it is a link, is still the regular file we
// made. The entry is removed relative to the folder that was checked, so a
// folder replaced by a link since never leads the deletion anywhere else.
Removal delete_if_ours(const std::string& dir, const std::string& name, const FileIdentity& folder,
                       const FileIdentity& file) {
  UniqueFd dir_fd = open_folder(dir);
  if (!dir_fd) return is_absent(errno) ? Removal::gone : Removal::kept;
  struct stat info;
  if (::fstat(dir_fd.get(), &info) != 0) return Removal::kept;
  if (identity_of(info) != folder) return Removal::gone;
  if (::fstatat(dir_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return is_absent(errno) ? Removal::gone : Removal::kept;
  if (!S_ISREG(info.st_mode)) return Removal::gone;
  FileIdentity found = identity_of(info);
  if (file.birth_ns != 0) found.birth_ns = birth_of(dir_fd.get(), name.c_str());
  if (found != file) return Removal::gone;
  if (::unlinkat(dir_fd.get(), name.c_str(), 0) == 0) return Removal::removed;
  return is_absent(errno) ? Removal::gone : Removal::kept;
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since boot.
std::optional<unsigned long long> start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After "pid (comm) " come the state (field 3) and, 19 fields on, the start time.
  size_t pos = close + 2;
  for (int field = 3; field < 22; ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  try {
    return std::stoull(text.substr(pos));
  } catch (...) {
    return std::nullopt;
  }
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

struct Owner {
  pid_t pid = 0;
  unsigned long long started = 0;
};

// "PID-START.json" or "PID-START.json.part".
std::optional<Owner> owner_of(const std::string& file_name) {
  size_t dash = file_name.find('-');
  size_t dot = file_name.find('.');
  if (dash == std::string::npos || dot == std::string::npos || dash > dot) return std::nullopt;
  std::string rest = file_name.substr(dot);
  if (rest != record_suffix && rest != partial_suffix) return std::nullopt;
  try {
    size_t used = 0;
    long pid = std::stol(file_name.substr(0, dash), &used);
    if (used != dash || pid <= 0) return std::nullopt;
    unsigned long long started = std::stoull(file_name.substr(dash + 1, dot - dash - 1), &used);
    if (used != dot - dash - 1) return std::nullopt;
    return Owner{static_cast<pid_t>(pid), started};
  } catch (...) {
    return std::nullopt;
  }
}

bool alive(const Owner& owner, const std::string& recorded_boot) {
  if (!recorded_boot.empty() && recorded_boot != boot_id()) return false;
  auto started = start_time_of(owner.pid);
  return started && *started == owner.started;
}

Json identity_json(const FileIdentity& id) {
  return Json::array({static_cast<unsigned long long>(id.device), static_cast<unsigned long long>(id.inode), id.birth_ns});
}

std::optional<FileIdentity> identity_from(const Json& value) {
  if (!value.is_array() || value.size() != 3 || !value[0].is_number_unsigned() || !value[1].is_number_unsigned() ||
      !value[2].is_number_integer())
    return std::nullopt;
  return FileIdentity{static_cast<dev_t>(value[0].get<unsigned long long>()),
                      static_cast<ino_t>(value[1].get<unsigned long long>()), value[2].get<long long>()};
}

// Under Outputs::mutex: the outputs the record lists, those not finished yet.
std::vector<HandedOut> record_entries(const Outputs& outputs) {
  std::vector<HandedOut> entries;
  for (const auto& [key, out] : outputs.handed_out)
    if (out.reserved && !out.finished) entries.push_back(out);
  return entries;
}

// The record's text, or "" when it lists nothing (the record is then removed).
std::string record_text(const std::vector<HandedOut>& entries) {
  if (entries.empty()) return {};
  Json list = Json::array();
  for (const HandedOut& out : entries) {
    list.push_back({{"dir", out.dir}, {"name", out.name}, {"folder", identity_json(out.folder)},
                    {"file", identity_json(out.file)}});
  }
  static const std::string boot = boot_id();
  Json body = {{"boot", boot}, {"outputs", std::move(list)}};
  try {
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return {};
  }
}

// Writes the record whole and renames it into place, or removes it when
// `text` is empty. A record that cannot be written is skipped: it only helps a
// later start to clean up.
void store_record(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
  std::filesystem::path record = dir / (name + record_suffix);
  std::error_code ignored;
  if (text.empty()) {
    std::filesystem::remove(record, ignored);
    return;
  }
  std::filesystem::create_directories(dir, ignored);
  std::filesystem::path partial = dir / (name + partial_suffix);
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  // Only our own death has to be survived, not the machine's: no fsync.
  if (write_all(fd.get(), text) != 0 || fd.close() != 0 || ::rename(partial.c_str(), record.c_str()) != 0) {
    ::unlink(partial.c_str());
  }
}

// The writer: writes the state as it is at each turn until it has caught up
// with every change, then ends.
void write_records(Outputs* outputs) {
  std::unique_lock<std::mutex> lock(outputs->mutex);
  while (outputs->written < outputs->changes) {
    unsigned long long target = outputs->changes;
    // Only the entries are copied under the lock; the text is made outside it.
    std::vector<HandedOut> entries = record_entries(*outputs);
    lock.unlock();
    store_record(outputs->record_dir, outputs->record_name, record_text(entries));
    lock.lock();
    outputs->written = target;
    outputs->record_written.notify_all();
  }
  outputs->writer_running = false;
  outputs->record_written.notify_all();
}

// Under Outputs::mutex: the record is to change. The caller never waits for
// the disk; many changes in a row cost one write.
void write_record(Outputs& outputs) {
  if (outputs.record_dir.empty()) return;
  ++outputs.changes;
  if (outputs.writer_running) return;
  try {
    std::thread(write_records, &outputs).detach();
    outputs.writer_running = true;
  } catch (const std::system_error&) {
    // No thread to be had: written here, as it stands.
    store_record(outputs.record_dir, outputs.record_name, record_text(record_entries(outputs)));
    outputs.written = outputs.changes;
  }
}

// Under Outputs::mutex: takes the entry out and deletes its file if still
// ours. A file that is still there stays handed out and in the record; the
// answer is then false.
bool discard_entry(Outputs& outputs, std::map<std::vector<std::string>, HandedOut>::iterator entry) {
  HandedOut& out = entry->second;
  if (out.reserved && delete_if_ours(out.dir, out.name, out.folder, out.file) == Removal::kept) {
    out.left_over = true;
    return false;
  }
  bool recorded = out.reserved && !out.finished;
  outputs.handed_out.erase(entry);
  // A name below a hint may be free again.
  outputs.handed_out_below.clear();
  if (recorded) write_record(outputs);
  return true;
}

}  // namespace

Outputs::Outputs(std::filesystem::path dir) : record_dir(std::move(dir)) {
  pid_t self = ::getpid();
  record_name = std::to_string(self) + "-" + std::to_string(start_time_of(self).value_or(0));
}

Outputs::~Outputs() {
  std::unique_lock<std::mutex> lock(mutex);
  record_written.wait(lock, [this] { return !writer_running; });
}

void flush_record(Outputs& outputs) {
  std::unique_lock<std::mutex> lock(outputs.mutex);
  unsigned long long target = outputs.changes;
  outputs.record_written.wait(lock, [&] { return outputs.written >= target; });
}

std::string source_gone_text(const std::string& source, int error) { return source + ": " + os_error_text(error); }

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    components.emplace_back("/");
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    // A leading "." of a relative path is kept; any later one changes nothing.
    bool leading_dot = part == "." && pos == 0;
    if (!part.empty() && (part != "." || leading_dot)) components.emplace_back(part);
    pos = end + 1;
  }
  return components;
}

Answer unique_path(Outputs& outputs, const std::string& dir, const std::string& base, const std::string& ext,
                   const std::string& source) {
  if (has_nul(dir)) return Answer::failure("invalid output folder: dir must not contain a NUL byte");
  if (auto problem = name_problem("base", base); !problem.empty()) return Answer::failure(problem);
  if (auto problem = name_problem("ext", ext); !problem.empty()) return Answer::failure(problem);
  if (ext == "..") return Answer::failure("invalid output name: ext must not be \"..\"");
  if (has_nul(source)) return Answer::failure("invalid source: must not contain a NUL byte");
  std::vector<std::string> source_key;
  if (!source.empty()) {
    struct stat source_info;
    if (::stat(source.c_str(), &source_info) != 0) return Answer::failure(source_gone_text(source, errno));
    source_key = path_components(source);
  }

  UniqueFd dir_fd = open_folder(dir);
  HandedOut chosen{dir, {}, false, {}, {}, false};
  struct stat info;
  if (dir_fd && ::fstat(dir_fd.get(), &info) == 0) chosen.folder = identity_of(info);

  auto name_for = [&](unsigned long long n) {
    return n == 0 ? base + "." + ext : base + " (" + std::to_string(n) + ")." + ext;
  };
  std::lock_guard<std::mutex> lock(outputs.mutex);
  // Many names of one base in one folder (files of one name from many
  // folders) would otherwise cost a look at every earlier one, each time.
  std::string hint_key = dir + '\0' + base + '\0' + ext;
  unsigned long long first = 0;
  if (auto hint = outputs.handed_out_below.find(hint_key); hint != outputs.handed_out_below.end() && hint->second > 0 &&
                                                           outputs.handed_out.contains(path_components(join(dir, name_for(hint->second - 1)))))
    first = hint->second;
  unsigned long long handed_below = first;  // every name below this one is handed out
  std::string candidate;
  for (unsigned long long n = first;; ++n) {
    std::string name = name_for(n);
    candidate = join(dir, name);
    // A name this instance handed out is taken even while nothing is written
    // under it, and the source's own name even when it has just gone from there.
    std::vector<std::string> key = path_components(candidate);
    bool handed = outputs.handed_out.contains(key);
    if (handed && handed_below == n) handed_below = n + 1;
    if (handed || key == source_key) continue;
    if (handed_below == n) handed_below = n + 1;  // handed out now, unless the loop goes on
    chosen.name = name;
    if (dir_fd) {
      // O_EXCL makes the choice and the reservation one step, across instances.
      UniqueFd made(::openat(dir_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             0666));
      if (made && ::fstat(made.get(), &info) == 0) {
        chosen.reserved = true;
        chosen.file = identity_of(info);
        chosen.file.birth_ns = birth_of(dir_fd.get(), name.c_str());
        break;
      }
      if (!made && errno == EEXIST) {
        if (handed_below == n + 1) handed_below = n;
        continue;
      }
    }
    // Not creatable here (no folder, no permission, a read-only disk): the name
    // is still answered when nothing is under it, and the engine says why it
    // cannot write there. Nothing is owned.
    if (!entry_exists(candidate)) break;
    if (handed_below == n + 1) handed_below = n;
  }
  outputs.handed_out_below[hint_key] = handed_below;
  outputs.handed_out[path_components(candidate)] = chosen;
  if (chosen.reserved) write_record(outputs);
  return Answer::success(candidate);
}

Answer discard_output(Outputs& outputs, const std::string& path) {
  // Cut at the NUL, the path would name another file.
  if (has_nul(path)) return Answer::failure("invalid path: must not contain a NUL byte");
  std::lock_guard<std::mutex> lock(outputs.mutex);
  auto entry = outputs.handed_out.find(path_components(path));
  if (entry != outputs.handed_out.end() && !discard_entry(outputs, entry)) return Answer::success(path);
  return Answer::success(nullptr);
}

void discard_outputs_of(Outputs& outputs, const std::vector<std::string>& ended_outputs) {
  // Only a handed-out path is deleted, and a path handed to a run that
  // finished is not the output of an ended one, so a finished output stays.
  for (const std::string& output : ended_outputs) {
    if (!output.empty()) discard_output(outputs, output);
  }
}

void output_finished(Outputs& outputs, const std::string& output) {
  if (output.empty() || has_nul(output)) return;
  std::lock_guard<std::mutex> lock(outputs.mutex);
  auto entry = outputs.handed_out.find(path_components(output));
  if (entry == outputs.handed_out.end() || entry->second.finished) return;
  entry->second.finished = true;
  if (entry->second.reserved) write_record(outputs);
}

void run_answered(Outputs& outputs, const std::string& output, Json& result) {
  if (output.empty() || !result.is_object()) return;
  // A run that reported a failed write is discarded by the page, even when ffmpeg exited 0.
  if (result.value("code", Json()) != 0 || !result.value("write_error", Json()).is_null()) return;
  output_finished(outputs, output);
  std::optional<std::uint64_t> size = written_size(output);
  result["output_size"] = size ? Json(*size) : Json(nullptr);
}

UniqueFd open_finished_output(Outputs& outputs, const std::string& path) {
  if (has_nul(path)) return {};
  HandedOut out;
  {
    std::lock_guard<std::mutex> lock(outputs.mutex);
    auto entry = outputs.handed_out.find(path_components(path));
    if (entry == outputs.handed_out.end() || !entry->second.reserved || !entry->second.finished) return {};
    out = entry->second;
  }
  // Opened outside the lock: the checks on disk hold up no name being handed out.
  return open_if_ours(out.dir, out.name, out.folder, out.file, O_RDWR);
}

std::optional<std::uint64_t> written_size(const std::string& output) {
  if (output.empty() || has_nul(output)) return std::nullopt;
  struct stat info{};
  if (::stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void discard_unfinished(Outputs& outputs) {
  {
    std::lock_guard<std::mutex> lock(outputs.mutex);
    for (auto entry = outputs.handed_out.begin(); entry != outputs.handed_out.end();) {
      auto next = std::next(entry);
      if (!entry->second.finished) discard_entry(outputs, entry);
      entry = next;
    }
    // What could not be removed stays in the record, for the next start.
    write_record(outputs);
  }
  flush_record(outputs);
}

size_t remove_cut_off_outputs(const std::filesystem::path& record_dir) {
  size_t removed = 0;
  std::error_code error;
  std::vector<std::filesystem::path> records;
  for (const auto& item : std::filesystem::directory_iterator(record_dir, error)) records.push_back(item.path());
  for (const auto& record : records) {
    std::string file_name = record.filename().string();
    auto owner = owner_of(file_name);
    if (!owner) continue;
    bool partial = file_name.ends_with(partial_suffix);
    Json body;
    if (!partial) {
      std::error_code size_error;
      auto size = std::filesystem::file_size(record, size_error);
      if (size_error || size > record_size_limit) continue;
      std::ifstream in(record, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      body = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    }
    std::string recorded_boot = body.is_object() && body.contains("boot") && body["boot"].is_string()
                                    ? body["boot"].get<std::string>()
                                    : std::string();
    if (alive(*owner, recorded_boot)) continue;
    bool kept = false;
    if (body.is_object() && body.contains("outputs") && body["outputs"].is_array()) {
      for (const Json& out : body["outputs"]) {
        if (!out.is_object() || !out.contains("dir") || !out["dir"].is_string() || !out.contains("name") ||
            !out["name"].is_string())
          continue;
        std::string dir = out["dir"].get<std::string>();
        std::string name = out["name"].get<std::string>();
        // A record names one file in one folder; anything else is not ours to follow.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || has_nul(name) ||
            has_nul(dir))
          continue;
        auto folder = identity_from(out.value("folder", Json()));
        auto file = identity_from(out.value("file", Json()));
        if (!folder || !file) continue;
        Removal removal = delete_if_ours(dir, name, *folder, *file);
        if (removal == Removal::removed) ++removed;
        if (removal == Removal::kept) kept = true;
      }
    }
    // A record with a file that is still there stays, for a later start.
    if (!kept) std::filesystem::remove(record, error);
  }
  return removed;
}

}  // namespace vantorel
