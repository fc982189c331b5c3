// One opening on real WebKitGTK (under Xvfb): the server window loads the
// fake agent's login page through the tunnel and takes the main window's
// place; closing its server cuts the page off; leaving brings "main" back;
// opening it again shows the page in a new window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "apps/desktop/servers/tests/live_server.h"
#include "apps/desktop/servers/tests/server_app.h"
#include "shell/core/url.h"

namespace twk::desktop {
namespace {

using namespace test;

// Inside netns-run's own network namespace (never the machine's), closed
// connections skip TIME-WAIT, so the tunnel port is free for the squatter
// below as soon as nothing holds it rather than a minute later. Elsewhere the
// wait for the port simply takes that minute.
void skip_time_wait_in_private_network() {
  const char* host = std::getenv("TWK_RIG_HOST_NETNS");
  std::error_code ec;
  auto own = std::filesystem::read_symlink("/proc/self/ns/net", ec);
  if (!host || ec || own.string() == host) return;
  std::ofstream("/proc/sys/net/ipv4/tcp_max_tw_buckets") << 0;
}

TEST(ServersWebKit, AgentLoginPageLoadsInTheServerWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  skip_time_wait_in_private_network();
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
    auto opened = s.await(server_open(s.context(), id, StoredAppearance{}));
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

    // server_close: the window and its page stay, but nothing of the page
    // reaches whatever binds the freed tunnel port next.
    auto port = shell::Url::parse(*url)->port.value_or(0);
    ASSERT_TRUE(s.await(server_close(s.context(), id)));
    int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool bound = false;
    // Once the tunnel's connections are gone (their TIME-WAIT too, see
    // above), anyone may take the port, as this squatter does.
    for (int i = 0; i < 140 && !bound; ++i) {
      bound = ::bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(squatter, 8) == 0;
      if (!bound) std::this_thread::sleep_for(500ms);
    }
    if (!bound) {
      std::string sockets;
      if (FILE* f = ::popen(("ss -tanpe 'sport = :" + std::to_string(port) + "'").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) sockets += buf;
        ::pclose(f);
      }
      FAIL() << "port " << port << " stays taken after server_close:\n" << sockets;
    }
    EXPECT_TRUE(s.app->get_window(label)->navigate(*url));
    std::this_thread::sleep_for(1500ms);
    int reached = ::accept(squatter, nullptr, nullptr);
    EXPECT_LT(reached, 0) << "the server window's page reached the new owner of its old tunnel port";
    if (reached >= 0) ::close(reached);
    ::close(squatter);
    EXPECT_TRUE(s.app->get_window(label));

    auto left = s.await(server_leave(s.context(), "main"));
    ASSERT_TRUE(left);
    ASSERT_TRUE(s.app->get_window(label)->close());
    EXPECT_TRUE(s.eventually([&] { return visible("main"); }));
    EXPECT_FALSE(s.app->get_window(label));

    // Opened again after the leave: a new window shows the agent's page.
    auto again = s.await(server_open(s.context(), id, StoredAppearance{}));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(s.eventually([&] { return visible(label); }, 60s));
    auto shown = s.app->get_window(label)->url();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->starts_with("http://127.0.0.1:")) << *shown;
    ASSERT_TRUE(s.await(server_leave(s.context(), "main")));
    ASSERT_TRUE(s.app->get_window(label)->close());
    EXPECT_TRUE(s.eventually([&] { return visible("main"); }));
  }), kBodyDone);
}

}  // namespace
}  // namespace twk::desktop
