// The dispatcher and the configuration: which names are served, the run
// modes, argument errors before the page check, the error object's bytes,
// and the grants of every window.
#include <algorithm>
#include <fstream>

#include "apps/desktop/app/tests/harness.h"
#include "apps/desktop/appearance/appearance_commands.h"
#include "apps/desktop/wizard/ssh.h"

namespace twk::desktop::test {
namespace {

// Drives the desktop program through the test harness and checks its command surface two ways. The
// table tests compare app_command_table, join_areas and plugin_declarations with the grants that
// build_app_context produces, asking access.allows for each callsite in kCallsites, with no event
// loop. The dispatcher tests run a real loop: call_all issues a batch of page calls in one
// main-thread turn, waits until every call has an answer and returns each answer as compact JSON.
// check_rows then matches that JSON exactly or by prefix. Refused calls must also leave no side
// effects: no appearance.json is written and the ExitGate flags stay false.
constexpr std::string_view kNotForTrayPanel =
    R"({"code":"COMMAND_NOT_FOR_PAGE","message":"окно «tray-panel» не может звать команды приложения"})";
// A complete appearance document; AppearanceRoundTripFromMain expects the saved file to hold
// exactly these bytes.
constexpr std::string_view kAppearanceDoc =
    R"({"version":1,"brand":"cocoa","theme":"light","resolvedTheme":"light","motion":"system","language":"ru","windowBackground":"#F6F1EC"})";

// One page call: the window label it comes from, the command key and its arguments, an empty
// object unless given.
struct Call {
  std::string label, key;
  json::Value args = json::Value::object();
};

// A page's answer with its value written compactly.
struct WrittenAnswer {
  bool ok = false;
  std::string json;  // the answer value, written compactly
};

// The full argument set of ssh_install_agent with the appearance chosen by the caller; onEvent is
// the last member so that pop_back removes exactly it.
json::Value install_args(json::Value appearance) {
  return object({{"sessionId", "ssh-1"},
                 {"appearance", std::move(appearance)},
                 {"serverPassword", "server-pass-1"},
                 {"onEvent", object({{"__TWK_CHANNEL__", 1}})}});
}

// Makes every call from its window (all in one turn of the main thread)
// and collects the answers; `before` runs on the main thread first.
std::vector<WrittenAnswer> call_all(Desktop& d, const std::vector<Call>& calls, std::function<void(Desktop&)> before = {}) {
  // Sized up front so each answer lands at the index of its call, whatever order the answers
  // arrive in.
  std::vector<WrittenAnswer> out(calls.size());
  // run returns kBodyDone only when the body finished while the application was still running;
  // checked below.
  const int code = d.run([&] {
    std::vector<std::uint64_t> ids;
    // The optional `before` runs first, so windows it opens exist when the calls go out; all
    // invokes then go out in this single main-thread task, before any answer can be handled.
    d.on_main([&] {
      if (before) before(d);
      for (const auto& c : calls) ids.push_back(d.page(c.label).invoke(c.key, c.args));
    });
    // Polled on the main thread: answer(id) stays empty until that call has been answered.
    const bool answered = d.eventually([&] {
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (!d.page(calls[i].label).answer(ids[i])) return false;
      return true;
    });
    // ASSERT inside the body leaves only this lambda; `out` then keeps its default entries (ok
    // false, empty JSON), which check_rows reports as mismatches.
    ASSERT_TRUE(answered) << "not every call was answered";
    d.on_main([&] {
      for (std::size_t i = 0; i < calls.size(); ++i) {
        // The wait above has seen every answer, so each one is present here.
        auto a = *d.page(calls[i].label).answer(ids[i]);
        out[i] = {a.first, json::write_compact(a.second)};
      }
    });
  });
  EXPECT_EQ(code, kBodyDone);
  return out;
}

// Which windows a grant lets through, one page of each kind.
struct Callsite {
  Callers who;
  std::string window, url;
};
// The server window is listed twice, once at the program's own scheme and once at a local http
// login page, so the grants are checked by URL as well as by label.
const Callsite kCallsites[] = {
    {Callers::Main, "main", "twk://localhost/index.html"},
    {Callers::TrayPanel, "tray-panel", "twk://localhost/tray-panel.html"},
    {Callers::ServerWindows, "server-srv-a-22", "twk://localhost/index.html"},
    {Callers::ServerWindows, "server-srv-a-22", "http://127.0.0.1:41234/login"},
    {Callers::NotificationCards, "kvr-notification-cards", "twk://localhost/notification-cards.html"},
};

// Both directions: every granted key has a table entry, every entry is granted somewhere, and for
// each callsite allows() agrees with whether the entry's callers include that callsite's kind.
TEST(CommandTable, EveryGrantedCommandHasAnEntryAndEveryEntryItsGrants) {
  auto config = build_app_context(page_assets());
  const auto table = app_command_table();
  auto entry = [&](std::string_view name) {
    return std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == name; });
  };
  for (std::string_view key : config.access.keys()) {
    // Plugin keys have no entry in the app table; EveryPluginOperationIsGrantedToItsCallersOnly
    // covers them.
    if (key.starts_with("plugin:")) continue;
    EXPECT_NE(entry(key), table.end()) << key << " is granted but the command table has no entry for it";
  }
  for (const CommandEntry& e : table) {
    EXPECT_TRUE(config.access.has_key(e.name)) << e.name << " is in the command table but granted to no window";
    for (const auto& site : kCallsites) {
      // The label is passed twice and the page URL after it, matching the callsite's window and
      // page.
      shell::Caller caller{site.window, site.window, site.url};
      EXPECT_EQ(config.access.allows(e.name, caller, config.scheme), includes(e.callers, site.who))
          << e.name << " from " << site.window << " at " << site.url;
    }
  }
}

// Each name must occur exactly once, and an entry carries only the body pointer its run mode uses,
// and only when it is served; an unserved entry carries none.
TEST(CommandTable, NamesAreUniqueAndBodiesMatchTheirRunModes) {
  const auto table = app_command_table();
  for (const CommandEntry& e : table) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const CommandEntry& o) { return o.name == e.name; }), 1);
    // For example, a served Task entry has task set and direct and responder null.
    EXPECT_EQ(e.task != nullptr, e.served() && e.mode == RunMode::Task);
    EXPECT_EQ(e.direct != nullptr, e.served() && e.mode == RunMode::Direct);
    EXPECT_EQ(e.responder != nullptr, e.served() && e.mode == RunMode::Responder);
  }
  // The commands of the application core and the SSH wizard are built.
  for (std::string_view name : {"app_start_hidden", "get_appearance", "notifications_exit_arm",
                                "notifications_exit_ready", "save_appearance", "ssh_connect", "ssh_disconnect",
                                "ssh_install_agent", "ssh_probe_host", "ssh_run_preflight", "ssh_trust_host"}) {
    auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == name; });
    EXPECT_TRUE(it != table.end() && it->served()) << name;
  }
}

TEST(CommandTable, JoiningRefusesANameTwice) {
  // Two areas with disjoint names join into one table holding every entry of both.
  auto joined = join_areas({ssh_commands(), appearance_commands()});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->size(), ssh_commands().size() + appearance_commands().size());

  // An unbuilt entry that reuses a served name, so a duplicate is refused even when one side has
  // no body.
  constexpr CommandEntry kAgain[] = {unbuilt_command("save_appearance", RunMode::Direct, Callers::TrayPanel)};
  for (auto areas : {std::initializer_list<std::span<const CommandEntry>>{appearance_commands(), kAgain},
                     std::initializer_list<std::span<const CommandEntry>>{ssh_commands(), ssh_commands()}}) {
    auto twice = join_areas(areas);
    ASSERT_FALSE(twice);
    // Either name is accepted because the loop runs both cases: the appearance clash and
    // ssh_commands joined with itself.
    EXPECT_TRUE(twice.error() == "команда «save_appearance» задана дважды" ||
                twice.error() == "команда «ssh_probe_host» задана дважды")
        << twice.error();
  }
}

TEST(CommandTable, EveryPluginOperationIsGrantedToItsCallersOnly) {
  auto config = build_app_context(page_assets());
  std::size_t granted = 0;
  for (const PluginOperations& plugin : plugin_declarations()) {
    EXPECT_FALSE(duplicate_name(plugin.operations)) << plugin.plugin;
    for (const CommandEntry& op : plugin.operations) {
      // Plugin keys take the form plugin:<plugin>|<operation>, e.g.
      // plugin:kvr-notifications|exit_after_flush.
      const std::string key = "plugin:" + std::string(plugin.plugin) + "|" + std::string(op.name);
      EXPECT_EQ(config.access.has_key(key), op.granted()) << key;
      granted += op.granted();
      for (const auto& site : kCallsites) {
        shell::Caller caller{site.window, site.window, site.url};
        EXPECT_EQ(config.access.allows(key, caller, config.scheme), op.granted() && includes(op.callers, site.who))
            << key << " from " << site.window << " at " << site.url;
      }
    }
  }
  // Keeps the loop from passing vacuously on a declaration list with no granted operation.
  EXPECT_GT(granted, 0u);
}

// One call and what it must answer: the exact JSON text, or its beginning.
struct Row {
  Call call;
  bool ok;
  std::string answer;
  // When set, only the start of the answer is compared, for argument errors whose tail is not
  // fixed here.
  bool prefix = false;
};

void check_rows(Desktop& d, const std::vector<Row>& rows, std::function<void(Desktop&)> before = {}) {
  std::vector<Call> calls;
  for (const auto& row : rows) calls.push_back(row.call);
  auto answers = call_all(d, calls, std::move(before));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.call.label + " calls " + row.call.key + " " + json::write_compact(row.call.args));
    EXPECT_EQ(answers[i].ok, row.ok) << answers[i].json;
    if (row.prefix) EXPECT_TRUE(answers[i].json.starts_with(row.answer)) << answers[i].json;
    else EXPECT_EQ(answers[i].json, row.answer);
  }
}

// Returns a JSON string literal with its quotes, e.g. not_found("x") gives "Command x not found"
// in double quotes, as the answer is written.
std::string not_found(std::string_view key) { return "\"Command " + std::string(key) + " not found\""; }

TEST(Dispatcher, ServesExactNamesOnly) {
  // With the app-command check off, the window grants let bare names through, so the dispatcher
  // alone decides; case changes, a trailing space or a cut name must all miss.
  Desktop d({.check_app_commands = false});
  check_rows(d, {
                    {{"main", "get_appearance"}, true, "null"},
                    {{"main", "Get_appearance"}, false, not_found("Get_appearance")},
                    {{"main", "get_appearance "}, false, not_found("get_appearance ")},
                    {{"main", "get_appearanc"}, false, not_found("get_appearanc")},
                    {{"main", "Tray_menu"}, false, not_found("Tray_menu")},
                    {{"main", "tray_menu_"}, false, not_found("tray_menu_")},
                    // No page check: any window the permissions let through.
                    {{"main", "app_start_hidden"}, true, "null"},
                    {{"tray-panel", "get_appearance"}, true, "null"},
                });
  // The harness constructor clears this flag, so true here comes from the app_start_hidden call in
  // this run.
  EXPECT_TRUE(start_hidden().load());
}

TEST(Dispatcher, CommandsNotBuiltYetAnswerNotFound) {
  Desktop d;
  std::vector<Row> rows;
  for (const CommandEntry& e : app_command_table()) {
    if (e.served()) continue;
    // Each unserved entry is called from main when main may call it, otherwise from tray-panel.
    const std::string window = includes(e.callers, Callers::Main) ? "main" : "tray-panel";
    rows.push_back({{window, std::string(e.name)}, false, not_found(e.name)});
  }
  // Skipped rather than passed when every entry is served, since there is then nothing to call.
  if (rows.empty()) GTEST_SKIP() << "every command is built";
  check_rows(d, rows);
}

TEST(Dispatcher, TrayLaunchTellsHowTheProcessStarted) {
  // This test program is not started with "--minimized", and without the
  // tray plug-in no tray icon is shown, and the page is told why.
  Desktop d({.check_app_commands = false});
  auto answers = call_all(d, {{"main", "tray_launch"}});
  EXPECT_TRUE(answers[0].ok);
  // hostWaitMs is 0 here alongside trayReason noHost.
  EXPECT_EQ(answers[0].json, R"({"minimized":false,"trayAvailable":false,"trayReason":"noHost","hostWaitMs":0})");
}

// Pairs show the order: from tray-panel, bad arguments get the invalid-args text while good ones
// reach the page check and get kNotForTrayPanel.
TEST(Dispatcher, ArgumentsAreReadBeforeThePageCheck) {
  Desktop d({.check_app_commands = false});
  json::Value target = object({{"host", "127.0.0.1"}, {"port", 1}, {"user", "u"}});
  const std::string missing_json =
      "\"invalid args `json` for command `save_appearance`: command save_appearance missing required key json\"";
  json::Value without_channel = install_args(json::Value::object());
  // Drops onEvent, the last member install_args adds, so its missing key is what gets reported.
  without_channel.members().pop_back();
  const std::string kNotFor(kNotForTrayPanel);
  check_rows(
      d,
      {
          {{"tray-panel", "save_appearance", object({{"json", std::string(kAppearanceDoc)}})}, false, kNotFor},
          {{"tray-panel", "save_appearance"}, false, missing_json},
          {{"main", "save_appearance"}, false, missing_json},
          {{"tray-panel", "save_appearance", object({{"json", 5}})},
           false,
           "\"invalid args `json` for command `save_appearance`: ",
           true},
          {{"tray-panel", "ssh_probe_host", object({{"target", object({{"host", "h"}, {"port", "22"}, {"user", "u"}})}})},
           false,
           "\"invalid args `target` for command `ssh_probe_host`: invalid type: string \\\"22\\\", expected u16\""},
          {{"tray-panel", "ssh_probe_host", object({{"target", target}})}, false, kNotFor},
          {{"tray-panel", "ssh_connect", object({{"target", target}, {"auth", object({{"method", "nope"}})}})},
           false,
           "\"invalid args `auth` for command `ssh_connect`: ",
           true},
          {{"tray-panel", "ssh_trust_host", object({{"target", target}})},
           false,
           "\"invalid args `hostKey` for command `ssh_trust_host`: command ssh_trust_host missing required key "
           "hostKey\""},
          {{"tray-panel", "ssh_disconnect", object({{"sessionId", "ssh-1"}})}, false, kNotFor},
          {{"tray-panel", "notifications_exit_arm"}, false, kNotFor},
          {{"tray-panel", "ssh_run_preflight", object({{"sessionId", "ssh-1"}})}, false, kNotFor},
          {{"tray-panel", "ssh_run_preflight"},
           false,
           "\"invalid args `sessionId` for command `ssh_run_preflight`: command ssh_run_preflight missing required key "
           "sessionId\""},
          {{"tray-panel", "ssh_install_agent", install_args(object({{"style", "glass"}}))}, false, kNotFor},
          {{"tray-panel", "ssh_install_agent", install_args(5)},
           false,
           "\"invalid args `appearance` for command `ssh_install_agent`: ",
           true},
          {{"main", "ssh_install_agent", without_channel},
           false,
           "\"invalid args `onEvent` for command `ssh_install_agent`: command ssh_install_agent missing required key "
           "onEvent\""},
      });
  // No row ran its body: no appearance file was written and the exit gate was never armed.
  EXPECT_FALSE(std::filesystem::exists(d.data / "appearance.json"));
  EXPECT_FALSE(d.app->try_state<ExitGate>()->armed.load());
}

// Arguments every command with the dispatcher's caller check reads
// successfully, so that the check is what answers.
json::Value good_args(std::string_view command) {
  const json::Value target = object({{"host", "127.0.0.1"}, {"port", 1}, {"user", "u"}});
  const json::Value session = object({{"sessionId", "ssh-1"}});
  const json::Value server = object({{"serverId", "a:22"}});
  const json::Value none = json::Value::object();
  // Looked up by name; a command missing here fails the test and gets an empty object, so the row
  // would likely show an argument error instead of the refusal.
  const std::pair<std::string_view, json::Value> rows[] = {
      {"ssh_probe_host", object({{"target", target}})},
      {"ssh_trust_host", object({{"target", target}, {"hostKey", object({{"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:x"}})}})},
      {"ssh_connect", object({{"target", target}, {"auth", object({{"method", "password"}, {"password", "p"}})}})},
      {"ssh_run_preflight", session},
      {"ssh_install_agent", install_args(object({{"style", "glass"}}))},
      {"ssh_disconnect", session},
      {"servers_list", none},
      {"server_open", object({{"serverId", "a:22"}, {"appearance", object({{"style", "glass"}})}})},
      {"server_recover_access", object({{"sessionId", "ssh-1"}, {"password", "p"}})},
      {"server_close", server},
      {"server_active", none},
      {"server_forget", server},
      {"server_update_agent", server},
      {"app_update_check", object({{"startup", true}})},
      {"app_update_later", none},
      {"app_update_install", object({{"requested", "9.9.9"}})},
      {"save_appearance", object({{"json", std::string(kAppearanceDoc)}})},
      {"notifications_exit_arm", none},
      {"notifications_exit_ready", none},
  };
  for (const auto& [name, args] : rows)
    if (name == command) return args;
  ADD_FAILURE() << command << " has the dispatcher's caller check but no arguments in this test";
  return none;
}

// Every command from every window its entry does not name: refused with the
// shell's ACL text by the window grants, and, where the grants let a call
// through (the program's own commands unchecked, as in the setup program),
// by the dispatcher with COMMAND_NOT_FOR_PAGE when the entry has its check.
TEST(Dispatcher, RefusesEveryWindowAnEntryDoesNotName) {
  // Each window kind the dispatcher test can call from; those an entry names are skipped below.
  const std::pair<Callers, std::string> windows[] = {{Callers::Main, "main"},
                                                     {Callers::TrayPanel, "tray-panel"},
                                                     {Callers::ServerWindows, "server-srv-a-22"},
                                                     {Callers::NotificationCards, "kvr-notification-cards"}};
  // Creates hidden windows for the labels not already present, so server and notification-card
  // windows exist before the calls go out.
  auto open_windows = [&](Desktop& d) {
    for (const auto& [who, label] : windows) {
      if (d.app->get_window(label)) continue;
      shell::WindowSpec settings;
      settings.label = label;
      settings.url = "index.html";
      settings.visible = false;
      EXPECT_TRUE(d.app->create_window(settings)) << label;
    }
  };
  // Two passes: with the window grants on, the shell's ACL refuses first; with them off, only
  // entries that have the dispatcher's caller check refuse.
  for (bool grants : {true, false}) {
    SCOPED_TRACE(grants ? "window grants on" : "window grants off");
    std::vector<Row> rows;
    for (const CommandEntry& e : app_command_table()) {
      for (const auto& [who, label] : windows) {
        if (includes(e.callers, who)) continue;
        const bool checked = e.served() && e.check == CallerCheck::Dispatcher;
        // With grants off an unchecked entry would run, or answer not found, as if called from its
        // own window, so no refusal row is made for it.
        if (!grants && !checked) continue;  // served (or not found) as from its own window
        const std::string name(e.name);
        // Checked entries get arguments that parse, so their refusal comes from the caller check
        // rather than from argument errors.
        rows.push_back({{label, name, checked ? good_args(e.name) : json::Value::object()},
                        false,
                        grants ? "\"Command " + name + " not allowed by ACL\""
                               : json::write_compact(not_for_page(label))});
      }
    }
    Desktop d({.check_app_commands = grants});
    check_rows(d, rows, open_windows);
    // Nothing ran: no appearance written, the gate untouched.
    EXPECT_FALSE(std::filesystem::exists(d.data / "appearance.json"));
    EXPECT_FALSE(d.app->try_state<ExitGate>()->armed.load());
    EXPECT_FALSE(d.app->try_state<ExitGate>()->ready.load());
  }
}

// Both calls go out in the same turn, in order; save answers null and the file then holds exactly
// the document.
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

// The configuration has exactly two windows, main (hidden) and tray-panel (off the taskbar,
// unfocused); the cases below probe grants by key, window label and page URL.
TEST(AppContext, GrantsOfEveryWindow) {
  auto config = build_app_context(page_assets());
  EXPECT_EQ(config.csp, APP_CSP);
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
