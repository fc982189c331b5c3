/*
 * Reads the page table compiled into the program. Lookups binary-search the sorted spans, and get
 * decompresses the found blob on every call without caching it. page_digests joins the global
 * script hashes with one page's own hashes. The file also holds helpers that build a CSP hash
 * source and pick a MIME type by extension.
 */
#include "shell/core/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "base/base64.h"
#include "base/sha256.h"

namespace twk::shell {

// The SHA-256 digest bytes are base64-encoded, and the surrounding single quotes are part of the
// CSP source syntax.
std::string csp_hash_source(std::string_view script) {
  auto d = sha256(script);
  return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
}

// The decoder sits in a unique_ptr with its destroy function, so it is released on every return.
// If it cannot be created, the result is nothing.
std::optional<std::string> brotli_decompress(std::string_view blob) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  // Output is decoded in 64 KiB chunks, and each pass appends buf.size() - avail_out bytes. For
  // example, 150 KiB of output takes three passes of 64, 64 and 22 KiB.
  std::array<std::uint8_t, 65536> buf;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(blob.data());
  std::size_t avail_in = blob.size();
  for (;;) {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    auto rc = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Input left after a complete stream means trailing bytes, so the blob is rejected.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole blob is given at once, so NEEDS_MORE_INPUT means the stream is truncated.
    return std::nullopt;  // error, or the stream ended early
  }
}

const PageEntry* PageAssets::find(std::string_view key) const {
  // lower_bound needs entries_ sorted bytewise by key. It returns the first key not less than
  // `key`, so an exact match is checked next.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const PageEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> PageAssets::get(std::string_view key) const {
  const PageEntry* e = find(key);
  if (!e) return std::nullopt;
  // A blob that fails to decompress gives nothing, as an unknown key does, so contains() can be
  // true while get() gives nothing.
  return brotli_decompress(e->blob);
}

bool PageAssets::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string> PageAssets::page_digests(std::string_view page_key) const {
  // The global digests come first and the page's own follow. Duplicates are kept.
  std::vector<std::string> out(global_.begin(), global_.end());
  auto it = std::lower_bound(pages_.begin(), pages_.end(), page_key,
                             [](const PageDigestList& p, std::string_view k) { return p.page < k; });
  if (it != pages_.end() && it->page == page_key) out.insert(out.end(), it->digests.begin(), it->digests.end());
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  // Only the last path segment is examined, so "/a.b/file" has no extension and gets octet-stream.
  // "/x/Font.WOFF2" is lowered to "woff2" and gets font/woff2.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace twk::shell
