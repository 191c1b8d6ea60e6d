/*
 * Parses the engine manifest from parser events checked against a fixed shape: a top object with
 * "version" and "platforms", where each platform key maps to an array of archive objects holding
 * "url", "sha256" and a "files" object of strings. `next_` names the one event kind allowed next,
 * `stack_` records the open documented containers, and `skip_depth_` counts nesting inside the
 * value of an unknown key. A finished archive joins `list_`, the list goes into `platforms_` when
 * its array closes, and the manifest's closing brace moves everything into `result_`.
 * parse_engine_manifest hands the result out only after that closing brace has been seen.
 */
#include "ffmpeg/engine_manifest.h"

#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantorel {
namespace {

using Json = nlohmann::json;

// Read as a stream of parser events against the manifest's fixed shape, so
// duplicate keys are seen (a parsed tree would have merged them) and skipped
// values are never stored, however large or deep they are.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  bool complete() const { return finished_; }
  Manifest take() { return std::move(result_); }

  // Every documented value is a string or a container, so any other scalar is accepted only as, or
  // inside, a skipped value and otherwise stops the parse.
  bool null() override { return other_scalar(); }
  bool boolean(bool) override { return other_scalar(); }
  bool number_integer(number_integer_t) override { return other_scalar(); }
  bool number_unsigned(number_unsigned_t) override { return other_scalar(); }
  bool number_float(number_float_t, const string_t&) override { return other_scalar(); }
  bool binary(binary_t&) override { return other_scalar(); }

  bool string(string_t& value) override {
    if (skip_depth_ > 0 || next_ == Expect::skip) return after_skipped_scalar();
    switch (next_) {
      case Expect::version: result_.version = std::move(value); break;
      case Expect::url: archive_.url = std::move(value); break;
      case Expect::sha256: archive_.sha256 = std::move(value); break;
      case Expect::file_value: files_[file_key_] = std::move(value); break;  // a repeated key keeps the last
      default: return false;
    }
    after_value();
    return true;
  }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0 || next_ == Expect::skip) return enter_skipped();
    switch (next_) {
      case Expect::manifest:
        stack_.push_back(Container::manifest);
        break;
      case Expect::platforms:
        stack_.push_back(Container::platforms);
        break;
      case Expect::archive:
        // Each archive starts with empty fields and cleared seen flags, so one archive's keys
        // never count for the next.
        archive_ = Archive{};
        seen_url_ = seen_sha256_ = seen_files_ = false;
        stack_.push_back(Container::archive);
        break;
      case Expect::files:
        files_.clear();
        stack_.push_back(Container::files);
        break;
      default:
        return false;
    }
    next_ = Expect::key;
    return true;
  }

  bool key(string_t& name) override {
    // Keys inside a skipped value need no handling, and keys only arrive inside objects, so
    // `stack_` is not empty here.
    if (skip_depth_ > 0) return true;
    switch (stack_.back()) {
      case Container::manifest:
        if (name == "version") return claim(seen_version_, Expect::version);
        if (name == "platforms") return claim(seen_platforms_, Expect::platforms);
        // An unknown key: its value, scalar or container of any depth, is consumed without being
        // stored.
        next_ = Expect::skip;
        return true;
      case Container::archive:
        if (name == "url") return claim(seen_url_, Expect::url);
        if (name == "sha256") return claim(seen_sha256_, Expect::sha256);
        if (name == "files") return claim(seen_files_, Expect::files);
        next_ = Expect::skip;
        return true;
      case Container::platforms:
        platform_key_ = std::move(name);
        next_ = Expect::archive_list;
        return true;
      case Container::files:
        file_key_ = std::move(name);
        next_ = Expect::file_value;
        return true;
      case Container::archive_list:
        return false;
    }
    return false;
  }

  bool end_object() override {
    // Only the end of a skipped container can come while `skip_depth_` is above zero.
    if (skip_depth_ > 0) return leave_skipped();
    Container done = stack_.back();
    stack_.pop_back();
    switch (done) {
      case Container::manifest:
        // `finished_` is set only here, so a document cut off before the top object closes yields
        // no manifest.
        if (!seen_version_ || !seen_platforms_) return false;
        result_.platforms = std::move(platforms_);
        finished_ = true;
        next_ = Expect::nothing;
        return true;
      case Container::archive:
        // An archive lacking any of its three keys, such as {"url":"u","sha256":"h"}, fails the
        // whole parse.
        if (!seen_url_ || !seen_sha256_ || !seen_files_) return false;
        list_.push_back(std::move(archive_));
        break;
      case Container::files:
        archive_.files = std::move(files_);
        files_.clear();
        break;
      case Container::platforms:
        break;
      case Container::archive_list:
        return false;
    }
    after_value();
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || next_ == Expect::skip) return enter_skipped();
    // Only the value of a platform key may be an array.
    if (next_ != Expect::archive_list) return false;
    list_.clear();
    stack_.push_back(Container::archive_list);
    next_ = Expect::archive;
    return true;
  }

  bool end_array() override {
    if (skip_depth_ > 0) return leave_skipped();
    if (stack_.empty() || stack_.back() != Container::archive_list) return false;
    stack_.pop_back();
    platforms_[platform_key_] = std::move(list_);  // a repeated platform keeps the last list
    list_.clear();
    after_value();
    return true;
  }

  // Returning false makes sax_parse report failure instead of throwing, so a syntax error also
  // ends in no manifest.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Container { manifest, platforms, archive_list, archive, files };
  enum class Expect { manifest, key, skip, version, platforms, archive_list, archive, url, sha256, files, file_value, nothing };

  bool other_scalar() {
    if (skip_depth_ > 0 || next_ == Expect::skip) return after_skipped_scalar();
    return false;
  }

  // A scalar that is the whole skipped value (depth zero) ends the skip; one deeper inside changes
  // nothing.
  bool after_skipped_scalar() {
    if (skip_depth_ == 0) after_value();
    return true;
  }

  bool enter_skipped() {
    ++skip_depth_;
    return true;
  }

  bool leave_skipped() {
    // For "extra":{"a":[1]} the depth goes 1 at the brace, 2 at the bracket, back to 1 and then 0,
    // and only at 0 does the reader expect the next key.
    if (--skip_depth_ == 0) after_value();
    return true;
  }

  // A documented key may appear once per object.
  bool claim(bool& seen, Expect value) {
    if (seen) return false;
    seen = true;
    next_ = value;
    return true;
  }

  // Inside the archive list every element is an archive; in an object a key comes next.
  void after_value() {
    // Inside an archive list, each completed value must be followed by another archive object or
    // the array's end.
    if (!stack_.empty() && stack_.back() == Container::archive_list) {
      next_ = Expect::archive;
    } else {
      next_ = Expect::key;
    }
  }

  Manifest result_;
  bool finished_ = false;
  // The documented containers now open, innermost last; skipped containers are counted by
  // `skip_depth_` and never pushed here.
  std::vector<Container> stack_;
  Expect next_ = Expect::manifest;
  std::size_t skip_depth_ = 0;

  bool seen_version_ = false;
  bool seen_platforms_ = false;
  std::map<std::string, std::vector<Archive>> platforms_;
  std::string platform_key_;
  std::vector<Archive> list_;
  Archive archive_;
  bool seen_url_ = false;
  bool seen_sha256_ = false;
  bool seen_files_ = false;
  ArchiveFiles files_;
  std::string file_key_;
};

}  // namespace

std::optional<Manifest> parse_engine_manifest(std::string_view text) {
  ManifestReader reader;
  bool parsed = false;
  try {
    // Strict mode refuses anything but white space after the document; the catch turns exceptions
    // raised outside the event handlers, such as allocation failures, into no manifest.
    parsed = Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  return reader.take();
}

}  // namespace vantorel
