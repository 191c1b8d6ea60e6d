#pragma once
// Free output names, and the removal of outputs that did not finish.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.h"
#include "common/fd.h"

namespace vantorel {

// A path split into the components that decide whether two paths are the
// same: a//b, a/./b and a/b/ are all {"a", "b"}; "/" leads an absolute path.
std::vector<std::string> path_components(std::string_view path);

// Which file or folder a name stood for: the same device and inode, and the
// same birth time where the file system keeps one (0 where it does not).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  long long birth_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One name that unique_path handed out. When it could, it created the file
// itself (empty, exclusively), so that no other instance can take the name;
// the run then writes over that same file. Only such a file is ever deleted,
// and only while it is still that file in that folder.
struct HandedOut {
  std::string dir;   // as given; "" is the working folder
  std::string name;  // one component
  bool reserved = false;  // the file was made here; false when it could not be
  FileIdentity folder, file;
  bool finished = false;  // its run ended well: it is no longer in the record
  // Discarded, but its file could not be removed (its folder unreadable, say):
  // it stays in the record, so that a later start removes it, and its name is
  // not handed out again.
  bool left_over = false;
};

// The output names handed out by unique_path in this run of the application,
// and the record in the data directory of those not finished yet, which the
// next start reads when this instance died before its outputs were done.
struct Outputs {
  Outputs() = default;  // no record
  // Keeps the record as a file of its own in `record_dir`, named after this
  // process (pid and start time), written whole and renamed into place.
  explicit Outputs(std::filesystem::path record_dir);
  // Waits for a record write under way.
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  std::mutex mutex;
  std::map<std::vector<std::string>, HandedOut> handed_out;  // by path_components
  // By dir, base and ext: how many of their names, from the first on, are all
  // in handed_out, so that the next call starts there. Cleared when any name
  // leaves handed_out.
  std::map<std::string, unsigned long long> handed_out_below;
  std::filesystem::path record_dir;                           // empty: no record
  std::string record_name;

  // The record is written off the caller's thread, by one writer at a time,
  // and a burst of changes costs one write: each change raises `changes`, and
  // the writer writes the state as it is then until it has caught up.
  std::condition_variable record_written;
  unsigned long long changes = 0, written = 0;
  bool writer_running = false;
};

// Waits until the record holds every change made before the call.
void flush_record(Outputs& outputs);

// Main thread. The first of dir/base.ext, dir/base (1).ext, ... under which
// no directory entry exists (a dangling link counts as taken) and which this
// instance has not handed out already; created empty at once, so that another
// instance choosing at the same moment takes the next name. Recorded in
// `outputs`. Refuses a dir, base or ext with NUL, a base or ext with "/", and
// the ext "..". A name whose file cannot be created is still answered (the
// engine then reports why it cannot write it) but owns nothing.
// With a `source` (the file to be converted), refuses with source_gone_text
// when that file is no longer there, and never answers the source's own path:
// a file moved away since it was added would otherwise have its now free name
// handed out, made empty, and read as the input.
Answer unique_path(Outputs& outputs, const std::string& dir, const std::string& base, const std::string& ext,
                   const std::string& source = {});

// The refusal of unique_path for a source that is gone: the path, then the
// system's text for the cause ("No such file or directory (os error 2)").
std::string source_gone_text(const std::string& source, int error);

// Main thread. Deletes the file only when unique_path handed the path out and
// made it, it has not been discarded since, and the folder and the file under
// that name are still the ones it made (a folder replaced by a link, or a
// file put there by anyone else, stays). Refuses a path with NUL. Answers
// null, or the path when the file is ours but could not be removed (its
// folder cannot be read, say): it then stays in the record, for a later
// discard or start to remove.
Answer discard_output(Outputs& outputs, const std::string& path);

// For the program's end: discards the outputs that the runs it ended named,
// as discard_output would (only a handed-out path is ever deleted).
void discard_outputs_of(Outputs& outputs, const std::vector<std::string>& ended_outputs);

// The run that writes `output` ended well: the output is finished, leaves the
// record and is never removed at a start.
void output_finished(Outputs& outputs, const std::string& output);

// A run that named `output` as the file it writes has answered `result`
// ({code, write_error, ...}). One that exited 0 and reported no failed write
// finishes the output (output_finished) and answers its written size as
// `output_size`, so that the page need not probe the file for it; any other
// leaves the output as it is, for the page to discard.
void run_answered(Outputs& outputs, const std::string& output, Json& result);

// An output that unique_path handed out and made, whose run ended well,
// opened for reading and writing, so that a step after the run can add to
// it: only while the folder and the file under that name are still the ones
// it made (a file put there by anyone else, or a link, is not opened). An
// invalid descriptor otherwise.
UniqueFd open_finished_output(Outputs& outputs, const std::string& path);

// The size in bytes of `output`, when that is a regular file; nothing otherwise.
std::optional<std::uint64_t> written_size(const std::string& output);

// For the program's end, after discard_outputs_of: what is still unfinished
// (names handed out whose run never ended well) is discarded, and the record goes.
void discard_unfinished(Outputs& outputs);

// At start, before any run: for every record in `record_dir` whose instance is
// no longer alive, deletes each file it names that is still the file it made,
// in the folder it made it in, then the record itself. Answers how many
// outputs were deleted.
size_t remove_cut_off_outputs(const std::filesystem::path& record_dir);

}  // namespace vantorel
