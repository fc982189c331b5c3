/*
 * Checks the test page table from test::pages() against the files under TWK_SHELL_TEST_PAGES.
 * Lookups decompress to the exact file bytes and match only exact keys. Iteration is sorted, and
 * identical content shares one buffer. Each page's CSP digest list starts with the global script,
 * followed by that page's inline scripts. A damaged blob reads as absent though its key stays
 * present. Separate cases check mime_type_for.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/core/page_assets.h"
#include "twk_shell_test_pages.h"

namespace twk::shell {
namespace {

// Reads the source file in binary mode, so the comparison is byte for byte with no newline
// translation.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(TWK_SHELL_TEST_PAGES) + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PageAssets, ExactKeysOnly) {
  const auto& t = test::pages();
  auto index = t.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, fixture("/index.html"));
  EXPECT_EQ(t.get("/licenses/font.txt"), fixture("/licenses/font.txt"));
  EXPECT_EQ(t.get("/img/a.png"), fixture("/img/a.png"));
  // Keys are not normalised: a missing slash, other case, a query, a shorter extension, a
  // directory or an empty key all miss.
  for (const char* miss : {"index.html", "/INDEX.HTML", "/index.html?x=1", "/index.htm", "/", "", "/assets", "/assets/"})
    EXPECT_FALSE(t.get(miss)) << miss;
}

TEST(PageAssets, IteratesSortedAndSharesIdenticalBlobs) {
  const auto& t = test::pages();
  std::vector<std::string> keys;
  const PageEntry* a = nullptr;
  const PageEntry* b = nullptr;
  for (const auto& e : t.entries()) {
    keys.emplace_back(e.key);
    if (e.key == "/img/a.png") a = &e;
    if (e.key == "/img/b.png") b = &e;
  }
  // Keys come back in sorted order, whatever order the table was built in.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app-x1.js", "/img/a.png", "/img/b.png", "/index.html",
                                            "/licenses/font.txt", "/t.js"}));
  ASSERT_TRUE(a && b);
  // a.png and b.png hold the same content, so both entries point at one stored buffer.
  EXPECT_EQ(a->blob.data(), b->blob.data());
}

TEST(PageAssets, DigestsOfSelectedScriptsAndInlineScripts) {
  const auto& t = test::pages();
  const std::string global = csp_hash_source(fixture("/assets/app-x1.js"));
  const std::string inline_script = csp_hash_source("window.inlineRan = true;");
  // The global script's digest comes first, then the page's inline script; a page not in the table
  // gets the global one alone.
  EXPECT_EQ(t.page_digests("/index.html"), (std::vector<std::string>{global, inline_script}));
  EXPECT_EQ(t.page_digests("/unknown.html"), std::vector<std::string>{global});
  EXPECT_EQ(global.size(), 53u);
}

TEST(PageAssets, CorruptBlobReadsAsAbsent) {
  const auto& good = test::pages();
  const PageEntry& index = *std::find_if(good.entries().begin(), good.entries().end(),
                                         [](const PageEntry& e) { return e.key == "/index.html"; });
  // Flipping one middle byte with 0x55, cutting off 3 bytes or adding one byte each damages the
  // compressed data; the last entry was never compressed.
  std::string flipped(index.blob);
  flipped[flipped.size() / 2] ^= 0x55;
  std::string truncated(index.blob.substr(0, index.blob.size() - 3));
  std::string trailing = std::string(index.blob) + "x";
  const PageEntry entries[] = {{"/a", flipped}, {"/b", truncated}, {"/c", trailing}, {"/d", "not brotli at all"}};
  // A table built only from the damaged entries, with both other arguments empty.
  PageAssets t(entries, {}, {});
  for (const char* key : {"/a", "/b", "/c", "/d"}) EXPECT_FALSE(t.get(key)) << key;
  // contains checks the key alone, so a blob that cannot be read still counts as present.
  EXPECT_TRUE(t.contains("/a"));
}

TEST(PageAssets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {{"/index.html", "text/html"},       {"/a/b.JS", "text/javascript"},     {"/x.css", "text/css"},
               {"/f.woff2", "font/woff2"},         {"/i.svg", "image/svg+xml"},        {"/p.png", "image/png"},
               {"/l.txt", "text/plain"},           {"/noext", "application/octet-stream"},
               {"/dir.v1/file", "application/octet-stream"}};
  // Extensions match without regard to case (".JS"). A path with no extension, or a dot only in a
  // directory name, gets application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

}  // namespace
}  // namespace twk::shell
