#pragma once
// Signed update manifests: the manifest's exact bytes are believed only after
// their detached Ed25519 signature verifies with the release key; a file the
// manifest lists is believed only when its SHA-256 matches.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/update_client/https_get.h"
#include "apps/desktop/update_client/update_error.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

struct BinaryRef {
  std::string url;
  std::string sha256;  // hexadecimal, any letter case, white space at either end allowed
  bool operator==(const BinaryRef&) const = default;
};

struct UpdateManifest {
  std::string version;  // exactly as the manifest gives it
  std::optional<std::string> notesUrl;
  std::map<std::string, BinaryRef, std::less<>> binaries;  // by platform key, looked up exactly
};

struct DownloadedBinary {
  std::string bytes;
  std::string sha256;  // computed from bytes: 64 lower-case hexadecimal digits
};

// Reads manifest bytes (already verified) under the record rules. The error
// text ends with " at line L column C".
expected<UpdateManifest, json::ParseError> parse_update_manifest(std::string_view bytes);

// Checks `signature_file` (base64 of the signature, white space anywhere)
// over `manifest_bytes` with `release_public_key` (base64), then reads the
// manifest. Errors: Signature or Corrupted.
expected<UpdateManifest, UpdateError> read_signed_manifest(std::string_view manifest_bytes,
                                                           std::string_view signature_file,
                                                           std::string_view release_public_key);

// Downloads `url` and `url` + ".sig" and reads the signed manifest. Blocking.
expected<UpdateManifest, UpdateError> fetch_update_manifest(std::string_view url, const UpdateClient& client = {});

// Downloads the file listed under `platform_key` and checks its digest. Blocking.
expected<DownloadedBinary, UpdateError> download_update_binary(const UpdateManifest& manifest,
                                                               std::string_view platform_key,
                                                               const UpdateClient& client = {});

}  // namespace twk::desktop
