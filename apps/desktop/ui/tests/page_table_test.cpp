// The embedded page table against the page build it was made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "twk_desktop_ui.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;

// Every file of the page build by its key ("/" + path inside the folder).
std::map<std::string, std::string> built_pages() {
  // The build folder comes from the environment. Without it, the EXPECT here records the failure,
  // and the empty map makes the caller's ASSERT stop the test.
  const char* dir = std::getenv("TWK_PAGES_DIR");
  EXPECT_NE(dir, nullptr) << "TWK_PAGES_DIR is not set";
  std::map<std::string, std::string> files;
  if (dir == nullptr) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.emplace("/" + fs::relative(entry.path(), dir).generic_string(), bytes.str());
  }
  return files;
}

// Map keys are unique, so equal sizes plus every built file being found byte for byte means the
// table has no extra and no missing entry.
TEST(PageTable, HoldsExactlyTheBuildOutput) {
  const auto files = built_pages();
  ASSERT_FALSE(files.empty());
  std::map<std::string, std::string> table;
  for (const auto& entry : page_assets().entries()) {
    auto bytes = page_assets().get(entry.key);
    ASSERT_TRUE(bytes.has_value()) << entry.key;
    table.emplace(std::string(entry.key), *std::move(bytes));
  }
  EXPECT_EQ(table.size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto it = table.find(key);
    ASSERT_NE(it, table.end()) << key << " is missing from the table";
    EXPECT_EQ(it->second, bytes) << key;
  }
}

// Lookup compares the exact string. There is no case folding, no stripping of a query, a trailing
// slash or the leading slash, and "/" is not mapped to index.html.
TEST(PageTable, LooksUpTheExactKeyOnly) {
  struct Case {
    std::string_view key;
    bool found;
  };
  for (const auto& [key, found] : {
           Case{"/index.html", true},
           Case{"/tray-panel.html", true},
           Case{"/notification-cards.html", true},
           Case{"/wisp-boot.js", true},
           Case{"/favicon.svg", true},
           Case{"index.html", false},
           Case{"/INDEX.HTML", false},
           Case{"/index.html?x", false},
           Case{"/index.html/", false},
           Case{"/", false},
           Case{"", false},
       }) {
    EXPECT_EQ(page_assets().get(key).has_value(), found) << key;
  }
}

// These licences must be in the table even though no page links them. The check only looks for the
// licence's name in their text.
TEST(PageTable, ServesTheFontLicencesThatNoPageLinks) {
  for (std::string_view key : {"/licenses/nunito.txt", "/licenses/ibm-plex-mono.txt"}) {
    auto text = page_assets().get(key);
    ASSERT_TRUE(text.has_value()) << key;
    EXPECT_NE(text->find("SIL Open Font License"), std::string::npos) << key;
  }
}

// Each page's digest list must equal the global list in content and order, so no page adds digests
// of its own.
TEST(PageTable, PagesCarryNoInlineScriptDigests) {
  const auto global = page_assets().global_digests();
  for (std::string_view page : {"/index.html", "/tray-panel.html", "/notification-cards.html"}) {
    EXPECT_EQ(page_assets().page_digests(page), std::vector<std::string>(global.begin(), global.end())) << page;
  }
}

}  // namespace
}  // namespace twk::desktop
