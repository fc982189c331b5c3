// Remote control of the pages is a test build's affair: the program itself
// must not carry the hooks, not even unused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the working hooks leave in a binary: the argument that switches them
// on, the WebKit call that allows automation (an imported symbol) and the
// signals they connect.
constexpr const char* kMarkers[] = {"--automation", "webkit_web_context_set_automation_allowed",
                                    "automation-started", "create-web-view"};

TEST(AutomationBuild, OnlyTheTestBuildCarriesTheHooks) {
  const std::string program = read_whole(TWK_DESKTOP);
  const std::string test_build = read_whole(TWK_DESKTOP_AUTOMATION);
  ASSERT_GT(program.size(), 1000u) << TWK_DESKTOP;
  ASSERT_GT(test_build.size(), 1000u) << TWK_DESKTOP_AUTOMATION;
  for (const char* marker : kMarkers) {
    EXPECT_EQ(program.find(marker), std::string::npos) << "tarnwick-desktop carries " << marker;
    EXPECT_NE(test_build.find(marker), std::string::npos) << "the test build lacks " << marker;
  }
}

}  // namespace
