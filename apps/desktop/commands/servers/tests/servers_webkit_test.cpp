// One opening on real WebKitGTK (under Xvfb): the server window loads the
// fake agent's login page through the tunnel and takes the main window's
// place; leaving brings "main" back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "apps/desktop/commands/servers/tests/live_server.h"
#include "apps/desktop/commands/servers/tests/server_app.h"

namespace twk::desktop {
namespace {

using namespace test;

TEST(ServersWebKit, AgentLoginPageLoadsInTheServerWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  auto installed = install_agent_on_throwaway_server();
  ASSERT_TRUE(installed);
  const std::string id = installed->profile.id;
  const std::string label = server_window_label(id);

  ServerSeed seed;
  seed.secrets = installed->secrets;
  seed.profiles = {installed->profile};
  seed.known_hosts = installed->known_hosts();
  seed.backend = shell::make_gtk_backend();
  seed.quiet_pages = true;
  ServerApp s(std::move(seed));
  auto visible = [&](const std::string& l) {
    auto w = s.app->get_window(l);
    return w && w->is_visible().value_or(false);
  };

  EXPECT_EQ(s.run([&] {
    ASSERT_TRUE(s.app->get_window("main")->show());
    auto opened = s.await(server_open(s.context(), "main", id, StoredAppearance{}));
    ASSERT_TRUE(opened) << opened.error().message;

    // Shown by its own page load, in place of "main".
    EXPECT_TRUE(s.eventually([&] { return visible(label); }, 60s));
    EXPECT_TRUE(s.eventually([&] { return !visible("main"); }));
    auto url = s.app->get_window(label)->url();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with("http://127.0.0.1:")) << *url;

    // The agent served its login page for the code it issued.
    auto journal = installed->server->run_as_root("journalctl -u tarnwick-agent --no-pager");
    ASSERT_TRUE(journal);
    EXPECT_TRUE(std::regex_search(journal->out, std::regex(R"(GET /login\?code=[0-9a-f]+&style=glass\S* → 200)")))
        << journal->out;

    auto left = s.await(server_leave(s.context()));
    ASSERT_TRUE(left);
    ASSERT_TRUE(s.app->get_window(label)->close());
    EXPECT_TRUE(s.eventually([&] { return visible("main"); }));
    EXPECT_FALSE(s.app->get_window(label));
  }), kBodyDone);
}

}  // namespace
}  // namespace twk::desktop
