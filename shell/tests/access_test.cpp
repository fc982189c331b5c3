/*
 * Table-driven unit tests for the access primitives: glob_match on labels, Url::parse, UrlPattern
 * matching, and AccessTable::allows. Each test runs an array of cases in a loop and streams the
 * failing inputs into the assertion message. The AccessTable tests grant commands by name, each
 * grant limited to window labels and to either the app's own pages or remote pages that match a
 * pattern. They then ask whether a caller with a given label and page address may run a command,
 * with "twk" as the own-page scheme.
 */
#include <gtest/gtest.h>

#include "shell/core/access.h"
#include "shell/core/url.h"

namespace twk::shell {
namespace {

// '*' matches any run, including an empty one, so "server-*" accepts "server-". Matching is
// case-sensitive and covers the whole text, so "main" rejects "Main" and "main2". An empty pattern
// matches only empty text.
TEST(Glob, MatchesRunsIncludingEmpty) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"server-*", "server-", true},         {"server-*", "server-a-b", true}, {"server-*", "server", false},
      {"server-*", "xserver-a", false},      {"main", "main", true},           {"main", "Main", false},
      {"main", "main2", false},              {"*", "", true},                  {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},             {"*-panel", "tray-panel", true},  {"", "", true},
  };
  // The pattern and text are streamed so a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

// The scheme is lowercased ("HTTP" becomes "http"), while the query stays percent-encoded ("%2F"
// is not decoded). An own address with no path gets "/" and no port.
TEST(Url, ParsesTheAddressesTheShellSees) {
  auto u = Url::parse("HTTP://127.0.0.1:8123/login?next=%2F#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "127.0.0.1");
  EXPECT_EQ(u->port, 8123);
  EXPECT_EQ(u->path, "/login");
  EXPECT_EQ(u->query, "next=%2F");
  EXPECT_EQ(u->fragment, "top");
  auto own = Url::parse("twk://localhost");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->path, "/");
  EXPECT_FALSE(own->port);
  // Rejects a relative path, a missing host, port 99999 (beyond 65535), a non-numeric port, a
  // scheme starting with a digit, and an address with no "//" authority.
  for (const char* bad : {"", "index.html", "http:/x", "http://", "http://h:99999/", "http://h:x/", "1a://h/", "about:blank"})
    EXPECT_FALSE(Url::parse(bad)) << bad;
}

TEST(UrlPattern, LoopbackAnyPort) {
  auto p = UrlPattern::parse("http://127.0.0.1:*");
  ASSERT_TRUE(p);
  struct Case {
    const char* url;
    bool match;
  } cases[] = {
      {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1:65535/login?code=1#x", true},
      {"http://127.0.0.1/", true},
      {"https://127.0.0.1:8000/", false},
      {"http://localhost:8000/", false},
      {"http://127.0.0.2:8000/", false},
      {"http://127.0.0.1.evil.test:8000/", false},
      {"twk://localhost/index.html", false},
  };
  // Every case address must parse, because the result is dereferenced without a check.
  for (const auto& c : cases) EXPECT_EQ(p->matches(*Url::parse(c.url)), c.match) << c.url;

  auto fixed = UrlPattern::parse("http://example.test/app/*");
  ASSERT_TRUE(fixed);
  EXPECT_TRUE(fixed->matches(*Url::parse("http://example.test/app/x")));
  EXPECT_TRUE(fixed->matches(*Url::parse("http://example.test:80/app/x")));
  EXPECT_FALSE(fixed->matches(*Url::parse("http://example.test:8080/app/x")));
  EXPECT_FALSE(fixed->matches(*Url::parse("http://example.test/other")));
  // A pattern needs a scheme, and its port must be numeric or '*'.
  EXPECT_FALSE(UrlPattern::parse("127.0.0.1:*"));
  EXPECT_FALSE(UrlPattern::parse("http://h:8x"));
}

// The desktop program's shape of grants, with the refusals that matter.
TEST(AccessTable, DecidesByLabelAndOrigin) {
  // Grants for one key accumulate. server_leave gets three, and a caller passes if any one of them
  // fits.
  AccessTable t;
  auto loopback = *UrlPattern::parse("http://127.0.0.1:*");
  t.allow("get_appearance", CommandGrant::own({"main"}));
  t.allow("tray_quit", CommandGrant::own({"main"}));
  t.allow("tray_menu", CommandGrant::own({"tray-panel"}));
  t.allow("server_leave", CommandGrant::own({"main"}));
  t.allow("server_leave", CommandGrant::own({"server-*"}));
  // Only this grant covers remote pages for server_leave. The own-page grant for "main" does not
  // extend to the loopback agent address.
  t.allow("server_leave", CommandGrant::remote_pages(loopback, {"server-*"}));
  t.allow("plugin:window|close", CommandGrant::remote_pages(loopback, {"server-*"}));
  t.allow("plugin:event|listen", CommandGrant::own({"main"}));
  t.allow("plugin:kvr-notifications|notification_cards_open", CommandGrant::own({"kvr-notification-cards"}));
  t.allow("plugin:dialog|open", CommandGrant::own({"main"}));

  const char* own = "twk://localhost/index.html";
  const char* agent = "http://127.0.0.1:41234/login?x=1";
  struct Case {
    const char* key;
    const char* label;
    const char* url;
    bool allowed;
  } cases[] = {
      {"tray_quit", "tray-panel", own, false},
      {"get_appearance", "tray-panel", own, false},
      {"tray_quit", "main", own, true},
      {"get_appearance", "main", own, true},
      {"tray_menu", "tray-panel", own, true},
      {"plugin:kvr-notifications|notification_cards_open", "main", own, false},
      {"plugin:kvr-notifications|notification_cards_open", "kvr-notification-cards", own, true},
      {"server_leave", "server-abc", agent, true},
      {"plugin:window|close", "server-abc", agent, true},
      {"plugin:event|listen", "server-abc", agent, false},
      {"servers_list", "server-abc", agent, false},
      {"server_leave", "server-abc", "https://127.0.0.1:41234/login", false},
      {"server_leave", "server-abc", "http://localhost:41234/login", false},
      {"server_leave", "server-abc", "http://10.0.0.1:41234/login", false},
      {"server_leave", "server-", agent, true},
      {"server_leave", "main", agent, false},  // main's grant is for own pages only
      {"plugin:window|close", "server-abc", own, false},
      {"plugin:dialog|open", "main", own, true},
      {"plugin:dialog|message", "main", own, false},
      {"get_appearance", "main", "twk://evil.test/index.html", false},
      {"get_appearance", "main", "http://twk.localhost/index.html", false},
      {"get_appearance", "main", "", false},
      {"Get_appearance", "main", own, false},
  };
  // The label is passed twice to Caller, and "twk" tells allows which scheme marks the app's own
  // pages. The cases show own pages must also use host localhost, keys are compared
  // case-sensitively, and an empty address is refused.
  for (const auto& c : cases)
    EXPECT_EQ(t.allows(c.key, Caller{c.label, c.label, c.url}, "twk"), c.allowed) << c.key << " from " << c.label << " at " << c.url;
}

// With app-command checks off, the plain command "setup_info" passes for an unlisted label with no
// grant. The "plugin:window|" operations still need a grant that fits both label and origin: a
// missing grant and a remote origin are each refused.
TEST(AccessTable, UncheckedAppCommandsStillCheckShellOperations) {
  AccessTable t;
  t.set_check_app_commands(false);
  t.allow("plugin:window|is_maximized", CommandGrant::own({"main"}));
  const char* own = "twk://localhost/index.html";
  EXPECT_TRUE(t.allows("setup_info", Caller{"other", "other", own}, "twk"));
  EXPECT_TRUE(t.allows("plugin:window|is_maximized", Caller{"main", "main", own}, "twk"));
  EXPECT_FALSE(t.allows("plugin:window|minimize", Caller{"main", "main", own}, "twk"));
  EXPECT_FALSE(t.allows("plugin:window|is_maximized", Caller{"main", "main", "http://127.0.0.1:1/"}, "twk"));
}

}  // namespace
}  // namespace twk::shell
