#pragma once
// The minisign check of a downloaded update. The public key setting is the
// Base64 of a minisign public key file; the signature is the Base64 of a whole
// .minisig file. Both minisign forms verify: the prehashed "ED" (the default)
// and the legacy "Ed" (-l).
//
// The trusted comment is a list of fields separated by spaces or tabs; it must
// hold "version:" followed by the release's version text and "file:" followed
// by the file name being replaced, each exactly once (other fields are
// allowed), so that a signed package of another version or of another program
// cannot be replayed.

#include <optional>
#include <string>
#include <string_view>

#include "common/command.h"

namespace vantorel {

// The error text of a build whose key setting is empty or not a key.
inline constexpr const char* no_update_key_text = "this build has no valid update key";

// Whether `pubkey_setting` holds a usable minisign public key.
bool valid_update_key(const std::string& pubkey_setting);

// Null when `package` carries a valid signature: `signature_base64` (Base64 of
// a .minisig file) must be made by the key of `pubkey_setting` (Base64 of a
// minisign public-key file), over the package (prehashed or legacy), with a
// valid global signature over its trusted comment, and that comment must name
// `version` and `file_name` as described above. Otherwise the reason, ready to
// follow "Update failed: ".
std::optional<Failure> verify_update_signature(std::string_view package, const std::string& pubkey_setting,
                                               const std::string& signature_base64, const std::string& version,
                                               const std::string& file_name);

}  // namespace vantorel
