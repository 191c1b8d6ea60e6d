/*
 * Extracts chosen files from a downloaded ZIP or tar.xz archive into a staging directory, loading
 * libarchive and liblzma on first use. extract_archive opens the archive, switches the thread to a
 * UTF-8 character type and hands an Extraction to extract_zip or extract_tar_xz. Each extractor
 * walks the entries, maps each entry name to a wanted key through archive_key, creates the target
 * beneath the staging directory with create_file_beneath, and copies the data through copy_entry
 * within a WriteAllowance. The first error ends the walk, and Extraction::finish records the bytes
 * written and reports missing_files_text when fewer entries were written than keys were wanted.
 */
#include "ffmpeg/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <locale.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/lazy_library.h"
#include "common/text.h"

namespace vantorel {

namespace {

// libarchive and liblzma, opened at the first install: nothing else needs them.
struct Libarchive {
  // Each pointer is typed as libarchive's own declaration, so calls through it are checked against
  // the header's signatures.
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_format_name) format_name;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_open) read_open;
  decltype(&::archive_read_open_fd) read_open_fd;
  decltype(&::archive_read_set_format_option) read_set_format_option;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
  decltype(&::archive_set_error) set_error;
};

// Resolved on the first call only: the static's initialiser runs once even under concurrent first
// callers, and any missing function ends the program through lazy_symbol.
const Libarchive& libarchive() {
  static const Libarchive api = [] {
    constexpr const char* soname = VANTOREL_LIBARCHIVE_SONAME;
    void* library = lazy_library(soname);
    return Libarchive{
        VANTOREL_LAZY(library, soname, archive_entry_filetype),
        VANTOREL_LAZY(library, soname, archive_entry_hardlink),
        VANTOREL_LAZY(library, soname, archive_entry_is_encrypted),
        VANTOREL_LAZY(library, soname, archive_entry_pathname),
        VANTOREL_LAZY(library, soname, archive_entry_symlink),
        VANTOREL_LAZY(library, soname, archive_error_string),
        VANTOREL_LAZY(library, soname, archive_format_name),
        VANTOREL_LAZY(library, soname, archive_read_data),
        VANTOREL_LAZY(library, soname, archive_read_free),
        VANTOREL_LAZY(library, soname, archive_read_new),
        VANTOREL_LAZY(library, soname, archive_read_next_header),
        VANTOREL_LAZY(library, soname, archive_read_open),
        VANTOREL_LAZY(library, soname, archive_read_open_fd),
        VANTOREL_LAZY(library, soname, archive_read_set_format_option),
        VANTOREL_LAZY(library, soname, archive_read_support_format_tar),
        VANTOREL_LAZY(library, soname, archive_read_support_format_zip_seekable),
        VANTOREL_LAZY(library, soname, archive_set_error),
    };
  }();
  return api;
}

// The three liblzma functions that XzSource needs, loaded the same way as libarchive's.
struct Liblzma {
  decltype(&::lzma_code) code;
  decltype(&::lzma_end) end;
  decltype(&::lzma_stream_decoder) stream_decoder;
};

const Liblzma& liblzma() {
  static const Liblzma api = [] {
    constexpr const char* soname = VANTOREL_LIBLZMA_SONAME;
    void* library = lazy_library(soname);
    return Liblzma{
        VANTOREL_LAZY(library, soname, lzma_code),
        VANTOREL_LAZY(library, soname, lzma_end),
        VANTOREL_LAZY(library, soname, lzma_stream_decoder),
    };
  }();
  return api;
}

// Used for the copy buffer, the XZ input buffer and the block size handed to libarchive for ZIP
// reads.
constexpr std::size_t copy_buffer_size = 8192;

// A key may be taken only when it is relative, holds no NUL and has no ".." component; an empty
// key passes. Each slash-separated component is tested: "a/../b" fails at its second component,
// while "a/..b" passes.
bool key_can_be_taken(const std::string& key) {
  if (key.empty()) return true;
  if (key.front() == '/' || has_nul(key)) return false;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    if (std::string_view(key).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string last_errno_text() { return os_error_text(errno); }

// What an extraction may still write: `entry` for the current entry, `total` for all.
struct WriteAllowance {
  // Bytes left for the current entry; next_entry refills this to the per-entry limit before each
  // entry.
  std::uint64_t entry = 0;
  // Bytes left for the whole extraction; it starts at the total limit and is never refilled.
  std::uint64_t total = 0;
  std::uint64_t used = 0;  // by all entries so far

  // False once `bytes` more would pass either bound; nothing is taken then.
  bool take(std::uint64_t bytes) {
    // Example: with entry 100 and total 50, take(60) fails and all three counts stay as they were.
    // copy_entry checks before writing, so that block is never written.
    if (bytes > entry || bytes > total) return false;
    entry -= bytes;
    total -= bytes;
    used += bytes;
    return true;
  }
};

// Copies the current entry's data into `fd` and closes it; the failure's text, if any.
// On a failed write `fd` stays open for the caller's clean-up.
std::optional<std::string> copy_entry(struct archive* handle, UniqueFd& fd, std::vector<char>& buffer,
                                      const std::function<std::string()>& read_error, WriteAllowance& allowance) {
  // Each block is read, charged to the allowance and only then written. A read of 0 marks the end
  // of the entry's data.
  for (;;) {
    la_ssize_t n = libarchive().read_data(handle, buffer.data(), buffer.size());
    if (n == 0) break;
    // Read failures are worded by the caller's callback: ZIP maps libarchive's texts, and tar.xz
    // prefers the decoder's own text.
    if (n < 0) return read_error();
    if (!allowance.take(static_cast<std::uint64_t>(n))) return std::string(archive_too_large_text);
    if (int error = write_all(fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return os_error_text(error);
  }
  // Closing can report a delayed write error. On success the descriptor is released, so the
  // caller's UniqueFd has nothing left to close.
  if (int error = fd.close()) return os_error_text(error);
  return std::nullopt;
}

// libarchive hands names to us in the thread's locale. Under a C locale it
// cannot express a UTF-8 name at all and gives none, so the extraction runs
// with a UTF-8 character type on its own thread only.
struct Utf8CharacterType {
  locale_t utf8 = nullptr;
  locale_t previous = nullptr;
  Utf8CharacterType() {
    // The current locale is duplicated, not passed, because newlocale may take over its base;
    // uselocale(nullptr) only queries the thread's locale.
    locale_t base = ::duplocale(::uselocale(nullptr));
    if (base == nullptr) return;
    // Only the character type becomes C.UTF-8; every other category comes from the thread's
    // current locale.
    utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
    if (utf8 == nullptr) {
      ::freelocale(base);
      return;
    }
    // Installed for this thread only. The previous locale is kept so the destructor can restore
    // it.
    previous = ::uselocale(utf8);
  }
  ~Utf8CharacterType() {
    // If construction failed, nothing was installed and nothing is restored; the extraction then
    // runs in whatever locale the thread already had.
    if (utf8 == nullptr) return;
    ::uselocale(previous);
    ::freelocale(utf8);
  }
  Utf8CharacterType(const Utf8CharacterType&) = delete;
  Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;
};

// Owns one libarchive read handle. A null handle means read_new failed, and both extractors check
// for that before any use.
struct ArchiveReader {
  struct archive* handle = libarchive().read_new();
  ~ArchiveReader() {
    if (handle != nullptr) libarchive().read_free(handle);
  }
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  // libarchive's latest error text with trailing newlines and spaces removed, or a fixed text when
  // libarchive has none.
  std::string error() const {
    const char* text = libarchive().error_string(handle);
    std::string message = text != nullptr ? text : "archive read error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
  }
};

// What one extraction has found and written so far.
struct Extraction {
  // Both are held by reference, so an Extraction must not outlive the file list and directory it
  // was built from.
  const ArchiveFiles& files;
  const std::filesystem::path& staging_dir;
  UniqueFd staging;  // opened on first use: an archive that wants nothing needs no directory
  ExtractResult result;
  WriteLimit limit;
  WriteAllowance allowance;

  Extraction(const ArchiveFiles& wanted, const std::filesystem::path& dir, WriteLimit bounds)
      : files(wanted), staging_dir(dir), limit(bounds), allowance{0, bounds.total, 0} {
    // Every wanted key gets a count of zero up front, so the result holds a count for each key
    // even when no entry matched it.
    for (const auto& [key, value] : files) result.written[key] = 0;
  }

  // The allowance for the entry about to be written.
  WriteAllowance& next_entry() {
    // Each entry starts with limit.per_entry afresh, while total and used keep running across all
    // entries.
    allowance.entry = limit.per_entry;
    return allowance;
  }

  // The new target's descriptor, or -1 with result.error set.
  int create_target(const std::string& key) {
    // The staging directory is opened as an O_PATH handle when the first wanted entry arrives. It
    // is then kept as the anchor for every target.
    if (!staging) {
      staging.reset(::open(staging_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!staging) {
        result.error = last_errno_text();
        return -1;
      }
    }
    // create_file_beneath returns a negated errno on failure, hence the -fd.
    int fd = create_file_beneath(staging.get(), key);
    if (fd < 0) result.error = os_error_text(-fd);
    return fd;
  }

  std::size_t total_written() const {
    std::size_t total = 0;
    for (const auto& [key, count] : result.written) total += count;
    return total;
  }

  ExtractResult finish() {
    result.bytes_written = allowance.used;
    // An error already set takes precedence. Otherwise the count of written entries is compared
    // with the number of keys: with three keys wanted and two entries written, the result is
    // missing_files_text.
    if (!result.error && total_written() < files.size()) result.error = missing_files_text;
    // The result is moved out, so finish must be the last call made on an Extraction.
    return std::move(result);
  }
};

// The texts of the ZIP reader that the rest of the application knows.
std::string zip_data_error(const std::string& text, bool deflated) {
  // Maps libarchive's ZIP data messages onto fixed texts. A CRC failure is mapped for any method,
  // the deflate texts only for deflated entries, and anything else passes through unchanged.
  if (text.starts_with("ZIP bad CRC")) return "Invalid checksum";
  if (deflated) {
    // The exact "(-5)" failure or a truncation counts as a stream that ended early; other inflate
    // failures and size mismatches count as corruption.
    if (text == "ZIP decompression failed (-5)" || text.starts_with("Truncated ZIP")) {
      return "incomplete deflate stream";
    }
    if (text.starts_with("ZIP decompression failed") || text.starts_with("ZIP uncompressed data is wrong size")) {
      return "corrupt deflate stream";
    }
  }
  return text;
}

// libarchive names the compression of the current entry only in its format name.
std::string_view zip_method(const ArchiveReader& reader) {
  const char* name = libarchive().format_name(reader.handle);
  std::string_view text = name != nullptr ? name : "";
  std::size_t open = text.rfind('(');
  if (open == std::string_view::npos || !text.ends_with(')')) return {};
  return text.substr(open + 1, text.size() - open - 2);
}

// None when the reader could not make text of the name (a ZIP name flagged
// as UTF-8 that is not): such an entry is wanted by no one.
std::optional<std::string> entry_name(struct archive_entry* entry) {
  // Invalid sequences become U+FFFD, so a key is always compared against valid UTF-8 text.
  const char* name = libarchive().entry_pathname(entry);
  if (name == nullptr) return std::nullopt;
  return lossy_utf8(name);
}

// An entry with no usable name matches no key.
const std::string* matching_key(const std::optional<std::string>& entry_name, const ArchiveFiles& files) {
  return entry_name ? archive_key(*entry_name, files) : nullptr;
}

ExtractResult extract_zip(int archive_fd, Extraction& run) {
  ArchiveReader reader;
  if (reader.handle == nullptr) {
    run.result.error = os_error_text(ENOMEM);
    return run.finish();
  }
  libarchive().read_support_format_zip_seekable(reader.handle);
  // Names without the UTF-8 flag are IBM PC text; ignored when iconv lacks it.
  libarchive().read_set_format_option(reader.handle, "zip", "hdrcharset", "CP437");
  if (libarchive().read_open_fd(reader.handle, archive_fd, copy_buffer_size) != ARCHIVE_OK) {
    run.result.error = "invalid Zip archive: " + reader.error();
    return run.finish();
  }
  std::vector<char> buffer(copy_buffer_size);
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = libarchive().read_next_header(reader.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still gives a usable header, so only worse statuses stop the walk.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      run.result.error = "invalid Zip archive: " + reader.error();
      return run.finish();
    }
    // This check and the method check come before name matching, so an encrypted or unsupported
    // entry ends the whole extraction even when no key wants it.
    if (libarchive().entry_is_encrypted(entry)) {
      run.result.error = "unsupported Zip archive: Password required to decrypt file";
      return run.finish();
    }
    std::string_view method = zip_method(reader);
    if (method != "uncompressed" && method != "deflation") {
      run.result.error = "unsupported Zip archive: Compression method not supported";
      return run.finish();
    }
    const std::string* key = matching_key(entry_name(entry), run.files);
    // Unwanted entries are skipped without reading their data.
    if (key == nullptr) continue;
    // A failed create has already set result.error in create_target, so finish reports that error.
    UniqueFd target(run.create_target(*key));
    if (!target) return run.finish();
    WriteAllowance& allowance = run.next_entry();
    // A symbolic link's data is its target text, which libarchive keeps in the entry.
    if (libarchive().entry_filetype(entry) == AE_IFLNK) {
      const char* link = libarchive().entry_symlink(entry);
      std::string_view text = link != nullptr ? link : "";
      // The link text counts against the allowance like any other data. The target is a regular
      // file holding that text, never a link.
      if (!allowance.take(text.size())) {
        run.result.error = archive_too_large_text;
        return run.finish();
      }
      if (int error = write_all(target.get(), text)) {
        run.result.error = os_error_text(error);
        return run.finish();
      }
    }
    // Read failures go through zip_data_error, and the deflate texts apply only when this entry is
    // deflated.
    run.result.error = copy_entry(reader.handle, target, buffer,
                                  [&] { return zip_data_error(reader.error(), method == "deflation"); }, allowance);
    if (run.result.error) return run.finish();
    // Counted only after the file is closed without error. A later entry matching the same key
    // truncates the file, writes it again and counts again.
    ++run.result.written[*key];
  }
  return run.finish();
}

// Exactly one XZ stream, read through an 8 KiB buffer: whatever follows its
// end is never looked at, so a second stream cannot add entries.
struct XzSource {
  // Not owned: the descriptor belongs to extract_archive.
  int fd;
  lzma_stream stream = LZMA_STREAM_INIT;
  // Compressed bytes read from the file; refilled only after the decoder has consumed all of them.
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(copy_buffer_size);
  // Decompressed bytes handed to libarchive; each read returns the filled front of this buffer.
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(64 * 1024);
  // Set when the file ends; from then on the decoder runs with LZMA_FINISH.
  bool input_ended = false;
  // Set when the decoder reports the stream's end. Later reads return 0, so bytes after the stream
  // are never read.
  bool stream_ended = false;
  std::optional<std::string> error;  // the decoder's own, which beats the tar reader's

  explicit XzSource(int archive_fd) : fd(archive_fd) {}
  // The stream starts as LZMA_STREAM_INIT, which liblzma allows lzma_end on even if start failed
  // or never ran.
  ~XzSource() { liblzma().end(&stream); }
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  bool start() {
    // No memory limit and no flags, so the decoder stops at the end of the first stream rather
    // than going on into concatenated ones.
    lzma_ret status = liblzma().stream_decoder(&stream, UINT64_MAX, 0);
    if (status != LZMA_OK) error = decoder_error(status);
    return status == LZMA_OK;
  }

  std::string decoder_error(lzma_ret status) const {
    if (status == LZMA_MEM_ERROR) return os_error_text(ENOMEM);
    // A buffer error after the input has ended means the file stopped inside the stream.
    if (status == LZMA_BUF_ERROR && input_ended) return "premature eof";
    return "corrupt xz stream";
  }

  // Loops until the decoder produces at least one byte or the stream ends. Example: if one
  // lzma_code call turns the 8 KiB input into 20000 bytes, the call returns 20000 without reading
  // more. The result is 0 after the end, and -1 with error set on failure.
  la_ssize_t read(const void** block) {
    if (error) return -1;
    if (stream_ended) return 0;
    stream.next_out = output.data();
    stream.avail_out = output.size();
    while (stream.avail_out == output.size()) {
      // Input is read only after the decoder has taken the whole previous block. A read of 0 marks
      // the file's end and leaves avail_in at 0.
      if (stream.avail_in == 0 && !input_ended) {
        ssize_t n = ::read(fd, input.data(), input.size());
        if (n < 0) {
          // Retried after EINTR; the output buffer is still untouched, so the loop condition still
          // holds.
          if (errno == EINTR) continue;
          error = last_errno_text();
          return -1;
        }
        if (n == 0) input_ended = true;
        stream.next_in = input.data();
        stream.avail_in = static_cast<std::size_t>(n);
      }
      // LZMA_FINISH tells the decoder that no more input is coming, so a truncated stream ends in
      // an error rather than a request for more.
      lzma_ret status = liblzma().code(&stream, input_ended ? LZMA_FINISH : LZMA_RUN);
      // The end can come with output already produced in this call; that output is still returned.
      if (status == LZMA_STREAM_END) {
        stream_ended = true;
        break;
      }
      if (status != LZMA_OK) {
        error = decoder_error(status);
        return -1;
      }
    }
    *block = output.data();
    return static_cast<la_ssize_t>(output.size() - stream.avail_out);
  }

  // libarchive's read callback. A failure is set on the handle with the decoder's text, and
  // because source->error stays set, reader_error reports that text.
  static la_ssize_t read_callback(struct archive* handle, void* self, const void** block) {
    auto* source = static_cast<XzSource*>(self);
    la_ssize_t n = source->read(block);
    if (n < 0) libarchive().set_error(handle, EIO, "%s", source->error->c_str());
    return n;
  }
};

ExtractResult extract_tar_xz(int archive_fd, Extraction& run) {
  XzSource source(archive_fd);
  // The decoder starts before the tar reader exists, so a decoder that cannot start reports its
  // own error.
  if (!source.start()) {
    run.result.error = source.error;
    return run.finish();
  }
  ArchiveReader reader;
  if (reader.handle == nullptr) {
    run.result.error = os_error_text(ENOMEM);
    return run.finish();
  }
  libarchive().read_support_format_tar(reader.handle);
  // Once the decoder has failed, its text is reported in place of libarchive's.
  auto reader_error = [&] { return source.error ? *source.error : reader.error(); };
  // No open or close callbacks are needed: source lives in this frame and is declared before
  // reader, so reader is destroyed first.
  if (libarchive().read_open(reader.handle, &source, nullptr, XzSource::read_callback, nullptr) != ARCHIVE_OK) {
    run.result.error = reader_error();
    return run.finish();
  }
  std::vector<char> buffer(copy_buffer_size);
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = libarchive().read_next_header(reader.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      run.result.error = reader_error();
      return run.finish();
    }
    const std::string* key = matching_key(entry_name(entry), run.files);
    if (key == nullptr) continue;
    // Only plain files: a link or a directory must not become a way out of
    // the staging directory, nor stand in for a program.
    if (libarchive().entry_filetype(entry) != AE_IFREG || libarchive().entry_hardlink(entry) != nullptr) continue;
    UniqueFd target(run.create_target(*key));
    if (!target) return run.finish();
    // Unlike ZIP, no text mapping is applied: read failures pass through reader_error as they are.
    run.result.error = copy_entry(reader.handle, target, buffer, [&] { return reader_error(); }, run.next_entry());
    if (run.result.error) return run.finish();
    ++run.result.written[*key];
  }
  return run.finish();
}

// RESOLVE_BENEATH refuses any path that would leave dir_fd, and RESOLVE_NO_SYMLINKS refuses a link
// in any component, including the last. EINTR and EAGAIN retry; any other failure returns a
// negated errno.
int open_with_openat2(int dir_fd, const std::string& path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = 0666;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
}

// One component at a time, each opened relative to the last with O_NOFOLLOW.
int open_walking(int dir_fd, const std::string& path, int flags) {
  // Splits off the last component, which is opened with the caller's flags. Each earlier component
  // is opened as an O_PATH directory without following links.
  std::size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd current;
  if (slash != std::string::npos) {
    std::size_t start = 0;
    while (start < slash) {
      std::size_t end = path.find('/', start);
      std::string part = path.substr(start, end - start);
      start = end + 1;
      // Empty and "." components are skipped, so "a//b" resolves as "a/b" and "./a" as "a".
      if (part.empty() || part == ".") continue;
      // ".." is refused with EXDEV, the same error openat2 gives under RESOLVE_BENEATH.
      if (part == "..") return -EXDEV;
      int parent = current ? current.get() : dir_fd;
      int next = ::openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        int error = errno;
        struct stat info {};
        // A symbolic link fails O_DIRECTORY; say what openat2 would say.
        if (error == ENOTDIR && ::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
          error = ELOOP;
        }
        return -error;
      }
      // Each opened directory replaces the previous one, so at most one intermediate descriptor is
      // held.
      current.reset(next);
    }
  }
  if (last.empty()) last = ".";
  if (last == "..") return -EXDEV;
  // O_NOFOLLOW in the caller's flags refuses a link as the last component.
  int fd = ::openat(current ? current.get() : dir_fd, last.c_str(), flags, 0666);
  return fd >= 0 ? fd : -errno;
}

}  // namespace

// Backslashes become slashes, so names written with DOS separators still match. A value matches
// when the name equals it or ends with it at a component boundary: "bin/ffmpeg" matches
// "pkg/bin/ffmpeg" but not "pkg/xbin/ffmpeg". The first such key in iteration order that passes
// key_can_be_taken is returned.
const std::string* archive_key(const std::string& entry_name, const ArchiveFiles& files) {
  std::string name = entry_name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  for (const auto& [key, value] : files) {
    bool matches = name == value || (name.size() > value.size() && name.ends_with(value) &&
                                     name[name.size() - value.size() - 1] == '/');
    if (matches && key_can_be_taken(key)) return &key;
  }
  return nullptr;
}

int create_file_beneath(int dir_fd, const std::string& relative_path, bool allow_openat2) {
  // Checked before any system call, so an absolute path or a ".." component never reaches either
  // opener.
  if (!key_can_be_taken(relative_path)) return -EXDEV;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // -ENOSYS stands for "openat2 not tried", so the walking opener runs when allow_openat2 is
  // false.
  int fd = -ENOSYS;
  if (allow_openat2) fd = open_with_openat2(dir_fd, relative_path, flags);
  // Kernels before 5.6 lack openat2, and some sandboxes refuse it.
  if (fd == -ENOSYS || fd == -EPERM) fd = open_walking(dir_fd, relative_path, flags);
  if (fd < 0) return fd;
  struct stat info {};
  // Anything but a regular file, such as a FIFO or device already at that path, is closed and
  // refused with EINVAL.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    UniqueFd{fd}.close();
    return -EINVAL;
  }
  // O_NONBLOCK was only there so that a FIFO could not stall the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ExtractResult extract_archive(const std::filesystem::path& archive_file, bool is_zip, ArchiveFiles files,
                              const std::filesystem::path& staging_dir, WriteLimit limit) {
  // files is taken by value and run holds a reference to it, so the list lives exactly as long as
  // this call.
  Extraction run(files, staging_dir, limit);
  UniqueFd archive(::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC));
  // If the archive cannot be opened, the call ends before the staging directory is opened.
  if (!archive) {
    run.result.error = last_errno_text();
    return run.finish();
  }
  // Held until the chosen extractor returns, so every entry name is read under the UTF-8 character
  // type and the thread's locale is restored afterwards.
  Utf8CharacterType utf8_names;
  return is_zip ? extract_zip(archive.get(), run) : extract_tar_xz(archive.get(), run);
}

}  // namespace vantorel
