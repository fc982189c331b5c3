// The dispatcher and the configuration: which names are served, the run
// modes, argument errors before the page check, the error object's bytes,
// and the grants of every window.
#include <algorithm>
#include <fstream>
#include <map>

#include "apps/desktop/app/tests/harness.h"

namespace twk::desktop::test {
namespace {

constexpr std::string_view kNotForTrayPanel =
    R"({"code":"COMMAND_NOT_FOR_PAGE","message":"окно «tray-panel» не может звать команды приложения"})";
constexpr std::string_view kAppearanceDoc =
    R"({"version":1,"brand":"cocoa","theme":"light","resolvedTheme":"light","motion":"system","language":"ru","windowBackground":"#F6F1EC"})";

struct Call {
  std::string label, key;
  json::Value args = json::Value::object();
};

struct Answer {
  bool ok = false;
  std::string json;  // the answer value, written compactly
};

json::Value install_args(json::Value appearance) {
  return object({{"sessionId", "ssh-1"},
                 {"appearance", std::move(appearance)},
                 {"serverPassword", "server-pass-1"},
                 {"onEvent", object({{"__TWK_CHANNEL__", 1}})}});
}

// Makes every call from its window and collects the answers.
std::vector<Answer> call_all(Desktop& d, const std::vector<Call>& calls) {
  std::vector<Answer> out(calls.size());
  auto r = d.run([&](Desktop& d) {
    auto ids = std::make_shared<std::vector<std::uint64_t>>();
    for (const auto& c : calls) ids->push_back(d.page(c.label).invoke(c.key, c.args));
    d.when(
        [&, ids] {
          for (std::size_t i = 0; i < calls.size(); ++i)
            if (!d.page(calls[i].label).answer((*ids)[i])) return false;
          return true;
        },
        [&, ids] {
          for (std::size_t i = 0; i < calls.size(); ++i) {
            auto a = *d.page(calls[i].label).answer((*ids)[i]);
            out[i] = {a.first, json::write_compact(a.second)};
          }
          d.app->exit(0);
        });
  });
  EXPECT_TRUE(r);
  return out;
}

TEST(AppCommands, OneTableOfThirtyWithTheirRunModes) {
  auto table = app_commands();
  ASSERT_EQ(table.size(), 30u);
  std::map<RunMode, int> modes;
  std::vector<std::string_view> served;
  for (const auto& c : table) {
    ++modes[c.mode];
    EXPECT_GE(c.name.size(), 9u) << c.name;
    EXPECT_LE(c.name.size(), 24u) << c.name;
    EXPECT_NE(c.name.size(), 10u) << c.name;
    EXPECT_NE(c.name.size(), 23u) << c.name;
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const auto& o) { return o.name == c.name; }), 1) << c.name;
    if (c.served) served.push_back(c.name);
  }
  EXPECT_EQ(modes[RunMode::Task], 17);
  EXPECT_EQ(modes[RunMode::Synchronous], 6);
  EXPECT_EQ(modes[RunMode::Inline], 7);
  // The commands of the application core and the SSH wizard; the other
  // areas add theirs to the same table.
  for (std::string_view name : {"app_start_hidden", "get_appearance", "notifications_exit_arm",
                                "notifications_exit_ready", "save_appearance", "ssh_connect", "ssh_disconnect",
                                "ssh_install_agent", "ssh_probe_host", "ssh_run_preflight", "ssh_trust_host"})
    EXPECT_NE(std::find(served.begin(), served.end(), name), served.end()) << name;
}

bool served(std::string_view name) {
  for (const auto& c : app_commands())
    if (c.name == name) return c.served;
  return false;
}

TEST(Dispatcher, ServesExactNamesOnly) {
  Desktop d({.check_app_commands = false});
  std::vector<Call> calls = {
      {"main", "get_appearance"},  {"main", "Get_appearance"}, {"main", "get_appearance "},
      {"main", "get_appearanc"},   {"main", "Tray_menu"},      {"main", "tray_menu_"},
      {"main", "tray_menu"},
      {"main", "app_start_hidden"}, {"tray-panel", "get_appearance"},
  };
  auto answers = call_all(d, calls);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "null");
  for (std::size_t i : {1, 2, 3, 4, 5}) {
    EXPECT_FALSE(answers[i].ok);
    EXPECT_EQ(answers[i].json, "\"Command " + calls[i].key + " not found\"");
  }
  // tray_menu itself is served once the tray has its body in the table.
  EXPECT_EQ(answers[6].json == "\"Command tray_menu not found\"", !served("tray_menu")) << answers[6].json;
  EXPECT_TRUE(answers[7].ok);  // no page check: any window the permissions let through
  EXPECT_TRUE(start_hidden().load());
  EXPECT_TRUE(answers[8].ok);
}

TEST(Dispatcher, TrayLaunchTellsHowTheProcessStarted) {
  // This test program is not started with "--minimized".
  Desktop d({.check_app_commands = false});
  auto answers = call_all(d, {{"main", "tray_launch"}});
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"minimized":false,"trayAvailable":true})");
}

TEST(Dispatcher, ArgumentsAreReadBeforeThePageCheck) {
  Desktop d({.check_app_commands = false});
  json::Value target = object({{"host", "127.0.0.1"}, {"port", 1}, {"user", "u"}});
  std::vector<Call> calls = {
      {"tray-panel", "save_appearance", object({{"json", std::string(kAppearanceDoc)}})},
      {"tray-panel", "save_appearance"},
      {"main", "save_appearance"},
      {"tray-panel", "save_appearance", object({{"json", 5}})},
      {"tray-panel", "ssh_probe_host", object({{"target", object({{"host", "h"}, {"port", "22"}, {"user", "u"}})}})},
      {"tray-panel", "ssh_probe_host", object({{"target", target}})},
      {"tray-panel", "ssh_connect", object({{"target", target}, {"auth", object({{"method", "nope"}})}})},
      {"tray-panel", "ssh_trust_host", object({{"target", target}})},
      {"tray-panel", "ssh_disconnect", object({{"sessionId", "ssh-1"}})},
      {"tray-panel", "notifications_exit_arm"},
      {"tray-panel", "ssh_run_preflight", object({{"sessionId", "ssh-1"}})},
      {"tray-panel", "ssh_run_preflight"},
      {"tray-panel", "ssh_install_agent", install_args(object({{"style", "glass"}}))},
      {"tray-panel", "ssh_install_agent", install_args(5)},
      {"main", "ssh_install_agent", install_args(json::Value::object())},
  };
  calls.back().args.members().pop_back();  // without onEvent
  auto answers = call_all(d, calls);
  for (const auto& a : answers) EXPECT_FALSE(a.ok) << a.json;
  EXPECT_EQ(answers[0].json, kNotForTrayPanel);
  const std::string missing_json =
      "\"invalid args `json` for command `save_appearance`: command save_appearance missing required key json\"";
  EXPECT_EQ(answers[1].json, missing_json);
  EXPECT_EQ(answers[2].json, missing_json);
  EXPECT_TRUE(answers[3].json.starts_with("\"invalid args `json` for command `save_appearance`: ")) << answers[3].json;
  EXPECT_EQ(answers[4].json,
            "\"invalid args `target` for command `ssh_probe_host`: invalid type: string \\\"22\\\", expected u16\"");
  EXPECT_EQ(answers[5].json, kNotForTrayPanel);
  EXPECT_TRUE(answers[6].json.starts_with("\"invalid args `auth` for command `ssh_connect`: ")) << answers[6].json;
  EXPECT_EQ(answers[7].json,
            "\"invalid args `hostKey` for command `ssh_trust_host`: command ssh_trust_host missing required key hostKey\"");
  EXPECT_EQ(answers[8].json, kNotForTrayPanel);
  EXPECT_EQ(answers[9].json, kNotForTrayPanel);
  EXPECT_EQ(answers[10].json, kNotForTrayPanel);
  EXPECT_EQ(answers[11].json,
            "\"invalid args `sessionId` for command `ssh_run_preflight`: command ssh_run_preflight missing required key sessionId\"");
  EXPECT_EQ(answers[12].json, kNotForTrayPanel);
  EXPECT_TRUE(answers[13].json.starts_with("\"invalid args `appearance` for command `ssh_install_agent`: "))
      << answers[13].json;
  EXPECT_EQ(answers[14].json,
            "\"invalid args `onEvent` for command `ssh_install_agent`: command ssh_install_agent missing required key "
            "onEvent\"");
  EXPECT_FALSE(std::filesystem::exists(d.data / "appearance.json"));
  EXPECT_FALSE(d.app->try_state<ExitGate>()->armed.load());
}

TEST(Dispatcher, AppearanceRoundTripFromMain) {
  Desktop d;
  auto answers = call_all(d, {{"main", "save_appearance", object({{"json", std::string(kAppearanceDoc)}})},
                              {"main", "get_appearance"}});
  EXPECT_TRUE(answers[0].ok) << answers[0].json;
  EXPECT_EQ(answers[0].json, "null");
  std::ifstream in(d.data / "appearance.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kAppearanceDoc);
  EXPECT_TRUE(answers[1].ok);
}

TEST(AppContext, GrantsOfEveryWindow) {
  auto config = build_app_context(page_assets());
  EXPECT_EQ(config.access.size(), 139u);
  EXPECT_EQ(config.csp.size(), 189u);
  ASSERT_EQ(config.windows.size(), 2u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_FALSE(config.windows[0].visible);
  EXPECT_EQ(config.windows[1].label, "tray-panel");
  EXPECT_TRUE(config.windows[1].skip_taskbar);
  EXPECT_FALSE(config.windows[1].focused);

  const std::string own = "twk://localhost/index.html";
  struct Case {
    std::string key, window, url;
    bool allowed;
  } cases[] = {
      {"tray_quit", "main", own, true},
      {"tray_quit", "tray-panel", own, false},
      {"get_appearance", "tray-panel", own, false},
      {"tray_menu", "tray-panel", own, true},
      {"tray_menu", "main", own, false},
      {"ssh_install_agent", "main", own, true},
      {"plugin:kvr-notifications|notification_cards_open", "main", own, false},
      {"plugin:kvr-notifications|notification_cards_open", "kvr-notification-cards", own, true},
      {"plugin:kvr-notifications|exit_after_flush", "main", own, false},
      {"server_leave", "server-srv-a-22", "http://127.0.0.1:41234/login?next=1", true},
      {"plugin:window|close", "server-srv-a-22", "http://127.0.0.1:41234/login", true},
      {"plugin:event|listen", "server-srv-a-22", "http://127.0.0.1:41234/login", false},
      {"servers_list", "server-srv-a-22", "http://127.0.0.1:41234/login", false},
      {"server_leave", "server-srv-a-22", "https://127.0.0.1:41234/login", false},
      {"server_leave", "server-srv-a-22", "http://10.0.0.1:41234/login", false},
      {"server_leave", "server-", own, true},
      {"server_leave", "main", "http://127.0.0.1:41234/", false},
      {"plugin:dialog|open", "main", own, true},
      {"plugin:dialog|save", "main", own, false},
      {"plugin:dialog|message", "main", own, false},
      {"plugin:opener|open_url", "main", own, false},
      {"plugin:os|platform", "main", own, false},
      {"plugin:notification|notify", "main", own, false},
      {"plugin:autostart|enable", "main", own, true},
      {"plugin:window|create", "main", own, false},
  };
  for (const auto& c : cases) {
    shell::Caller caller{c.window, c.window, c.url};
    EXPECT_EQ(config.access.allows(c.key, caller, config.scheme), c.allowed) << c.key << " from " << c.window;
  }
}

}  // namespace
}  // namespace twk::desktop::test
