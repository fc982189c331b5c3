#pragma once
// The table of page files compiled into a program: every file of the page
// build, brotli-compressed, keyed by its path inside the page origin ("/"
// followed by the path relative to the build folder). Built by the CMake
// function twk_add_page_table (shell/cmake/TwkPages.cmake).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twk::shell {

struct PageEntry {
  std::string_view key;   // "/index.html"
  std::string_view blob;  // one brotli stream
};

struct PageDigestList {
  std::string_view page;                     // "/index.html"
  std::span<const std::string_view> digests;  // "'sha256-…'" of the page's inline scripts
};

class PageAssets {
 public:
  // `entries` sorted by key (bytewise), keys unique; `pages` sorted by page.
  constexpr PageAssets(std::span<const PageEntry> entries, std::span<const std::string_view> global_digests,
                       std::span<const PageDigestList> pages)
      : entries_(entries), global_(global_digests), pages_(pages) {}

  // The decompressed bytes of the entry whose key equals `key` exactly;
  // nothing for an unknown key or a blob that does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Every entry, in key order.
  std::span<const PageEntry> entries() const { return entries_; }
  // The global digests (scripts every page may run) followed by the page's
  // own inline-script digests; an unknown page gets the global ones.
  std::vector<std::string> page_digests(std::string_view page_key) const;
  std::span<const std::string_view> global_digests() const { return global_; }

 private:
  const PageEntry* find(std::string_view key) const;
  std::span<const PageEntry> entries_;
  std::span<const std::string_view> global_;
  std::span<const PageDigestList> pages_;
};

// The MIME type the page server sends for a path, by its extension
// (case-insensitive); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// The content-security-policy source that admits a script with these exact
// bytes: "'sha256-" + base64 of its SHA-256 + "'".
std::string csp_hash_source(std::string_view script);

// Decompresses one brotli stream; nothing when the stream is damaged,
// truncated or followed by trailing bytes.
std::optional<std::string> brotli_decompress(std::string_view blob);

}  // namespace twk::shell
