/*
 * Turns a downloaded manifest and its detached signature into a trusted UpdateManifest, then
 * fetches and checks the binaries it lists. fetch_update_manifest downloads the manifest and
 * "<url>.sig" through https_get and hands both to read_signed_manifest. That function decodes and
 * size-checks the release key and the signature, then verifies the raw bytes before
 * parse_update_manifest reads any JSON. download_update_binary looks up one platform entry,
 * downloads it and compares its SHA-256. Each step returns the first failure as an unexpected
 * value and never a partial result.
 */
#include "apps/desktop/update_client/manifest.h"

#include "apps/desktop/update_client/ed25519_strict.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

using json::ParseError;
using json::RecordReader;
using json::Value;

// Only a JSON string is accepted; a number, null or any other type becomes a type error built from
// the offending value.
expected<std::string, ParseError> read_string(const Value& v) {
  if (const std::string* s = v.get_string()) return *s;
  return unexpected(json::type_error(v, "a string"));
}

expected<BinaryRef, ParseError> read_binary_ref(const Value& v) {
  // The listed keys are what check() judges the object against before any field is read; both are
  // then required.
  const RecordReader record(v, {"url", "sha256"}, "struct BinaryRef");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  BinaryRef ref;
  // The pointer in each pair aims at the member it fills, so both fields share one
  // required-then-string path.
  for (auto [field, target] : {std::pair{"url", &ref.url}, std::pair{"sha256", &ref.sha256}}) {
    auto value = record.required(field);
    if (!value) return unexpected(value.error());
    auto text = read_string(value->get());
    if (!text) return unexpected(text.error());
    *target = std::move(*text);
  }
  return ref;
}

// Signature files may be broken into lines anywhere.
std::string without_white_space(std::string_view text) {
  std::string out;
  // Only ASCII tab, newline, form feed, carriage return and space are dropped; any other byte is
  // passed on to the strict base64 decoder.
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

expected<UpdateManifest, ParseError> parse_update_manifest(std::string_view bytes) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;  // the record reader judges repeats
  auto doc = json::parse(bytes, options);
  if (!doc) return unexpected(doc.error());
  // The top level must be a record whose keys come from these three, checked before any field is
  // read.
  const RecordReader record(*doc, {"version", "notesUrl", "binaries"}, "struct UpdateManifest");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());

  UpdateManifest manifest;
  auto version = record.required("version");
  if (!version) return unexpected(version.error());
  auto version_text = read_string(version->get());
  if (!version_text) return unexpected(version_text.error());
  manifest.version = std::move(*version_text);

  // An absent or null notesUrl both leave the optional empty; any other non-string reports "a
  // string or null" rather than read_string's own expectation.
  if (const Value* notes = record.optional("notesUrl"); notes != nullptr && !notes->is_null()) {
    auto text = read_string(*notes);
    if (!text) return unexpected(json::type_error(*notes, "a string or null"));
    manifest.notesUrl = std::move(*text);
  }

  auto binaries = record.required("binaries");
  if (!binaries) return unexpected(binaries.error());
  const Value& map = binaries->get();
  // binaries must be a JSON object keyed by platform. An empty object is accepted and yields a
  // manifest with no binaries, so download_update_binary then fails with no_arch for every key.
  if (!map.is_object()) return unexpected(json::type_error(map, "a map"));
  for (const auto& [key, value] : map.members()) {
    auto ref = read_binary_ref(value);
    if (!ref) return unexpected(ref.error());
    manifest.binaries.insert_or_assign(key, std::move(*ref));  // a repeated platform key: the later wins
  }
  return manifest;
}

expected<UpdateManifest, UpdateError> read_signed_manifest(std::string_view manifest_bytes,
                                                           std::string_view signature_file,
                                                           std::string_view release_public_key) {
  // The key is checked in order of increasing cost: strict base64, exactly 32 bytes, then a valid
  // curve point. Each failure is a Signature error.
  auto key = base64_decode_strict(release_public_key);
  if (!key) return unexpected(UpdateError::signature("ключ выпуска: " + key.error()));
  if (key->size() != 32) return unexpected(UpdateError::signature("ключ выпуска не 32 байта"));
  if (!ed25519_is_point(*key)) return unexpected(UpdateError::signature("signature error"));

  // Line breaks in the .sig file are removed before decoding. The result must be exactly 64 bytes,
  // the Ed25519 signature size.
  auto signature = base64_decode_strict(without_white_space(signature_file));
  if (!signature) return unexpected(UpdateError::signature("подпись: " + signature.error()));
  if (signature->size() != 64) return unexpected(UpdateError::signature("подпись не 64 байта"));

  // Nothing of the bytes is interpreted before this check.
  if (!ed25519_verify_strict(*key, *signature, manifest_bytes))
    return unexpected(UpdateError::signature("манифест не подписан этим ключом"));

  // A manifest that verifies but does not parse is reported as Corrupted with the parse text, so
  // callers can tell it apart from a bad signature.
  auto manifest = parse_update_manifest(manifest_bytes);
  if (!manifest) return unexpected(UpdateError::corrupted(manifest.error().text()));
  return std::move(*manifest);
}

expected<UpdateManifest, UpdateError> fetch_update_manifest(std::string_view url, const UpdateClient& client) {
  // Both downloads use the same client limits and retries. The signature lives at the manifest URL
  // plus ".sig", e.g. ".../m.json" becomes ".../m.json.sig", and either failure is returned
  // unchanged.
  auto manifest = https_get(url, client);
  if (!manifest) return unexpected(std::move(manifest.error()));
  auto signature = https_get(std::string(url) + ".sig", client);
  if (!signature) return unexpected(std::move(signature.error()));
  return read_signed_manifest(*manifest, *signature, client.trust.release_public_key);
}

expected<DownloadedBinary, UpdateError> download_update_binary(const UpdateManifest& manifest,
                                                               std::string_view platform_key,
                                                               const UpdateClient& client) {
  // The lookup is exact, so "Linux-x64" does not match "linux-x64"; std::less<> lets a string_view
  // be looked up directly.
  const auto entry = manifest.binaries.find(platform_key);
  if (entry == manifest.binaries.end()) return unexpected(UpdateError::no_arch(std::string(platform_key)));
  auto bytes = https_get(entry->second.url, client);
  if (!bytes) return unexpected(std::move(bytes.error()));
  std::string digest = sha256_hex(*bytes);
  // The listed digest is trimmed and compared case-insensitively, so " AB12…" matches the computed
  // "ab12…". The returned sha256 is always the computed lower-case form.
  if (!iequals_ascii(digest, trim_unicode(entry->second.sha256))) return unexpected(UpdateError::checksum());
  return DownloadedBinary{std::move(*bytes), std::move(digest)};
}

}  // namespace twk::desktop
