// The server commands through the dispatcher on the headless shell, where
// no server is needed: the list, the active server, forgetting, leaving,
// and the life of server windows.
#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/servers/active.h"
#include "apps/desktop/servers/tests/server_app.h"
#include "base/files.h"

namespace twk::desktop {
namespace {

using namespace test;

std::string read_text(const fs::path& path) {
  auto text = read_file_bounded(path, 1 << 20);
  return text ? *text : std::string("(unreadable)");
}

json::Value list_value(const std::vector<ServerProfile>& profiles) {
  json::Value list = json::Value::array();
  for (const auto& p : profiles) list.push(server_profile_value(p));
  return list;
}

TEST(ServerList, ListAndActiveServer) {
  {
    // The first application lives in its own block, so its scratch folder and state are gone
    // before the seeded one is built; its mark "a:22" names no listed server, so server_active
    // answers null and the list is empty.
    ServerApp empty;
    std::ofstream(empty.data / "active-server") << "a:22";
    empty.run([&] {
      auto list = empty.call("main", "servers_list");
      EXPECT_TRUE(list.ok);
      EXPECT_EQ(list.value, json::Value::array());
      auto active = empty.call("main", "server_active");
      EXPECT_TRUE(active.ok);
      EXPECT_TRUE(active.value.is_null());
    });
  }
  ServerApp::Seed seed;
  seed.profiles = {profile("a"), profile("b", 2222, "0.5.0")};
  ServerApp s(std::move(seed));
  const auto active_file = s.data / "active-server";
  s.run([&] {
    auto list = s.call("main", "servers_list");
    EXPECT_TRUE(list.ok);
    EXPECT_EQ(list.value, list_value({profile("a"), profile("b", 2222, "0.5.0")}));

    // The mark is read with its trailing newline and spaces dropped: "b:2222\n  " answers
    // "b:2222", the second profile's id.
    std::ofstream(active_file) << "b:2222\n  ";
    auto active = s.call("main", "server_active");
    EXPECT_EQ(active.value, json::Value("b:2222"));
    // "c:22" is not among the listed profiles, so server_active answers null; the check after it
    // shows that answering does not remove or rewrite the file.
    std::ofstream(active_file) << "c:22";
    EXPECT_TRUE(s.call("main", "server_active").value.is_null());
    EXPECT_EQ(read_text(active_file), "c:22") << "a stale mark stays";
  });
}

// ---- Forgetting -----------------------------------------------------------

struct ForgetCase {
  const char* name = "";
  std::vector<ServerProfile> profiles = {};
  const char* forget = "";
  std::optional<std::string> active = {};  // the active-server file's content
  bool token = true;                      // a token is stored for the forgotten id
  bool secrets_fail = false;              // the secret store is unavailable
  bool list_path_is_folder = false;       // a folder where servers.json goes
  bool active_is_undeletable = false;     // the mark names it but cannot be removed
  bool pool_stopped = false;              // the runtime's blocking pool takes no job
  std::optional<std::string> error = {};  // the code, nothing for success
  std::vector<ServerProfile> saved = {};  // servers.json afterwards (when written)
  // Checked only when the case writes an active-server file into the data folder: whether that
  // file still exists after the forget.
  bool active_stays = true;
  // Read together with token: the forgotten id's token is expected afterwards only when one was
  // stored and this is true, so for a case without a token it has no effect.
  bool token_stays = false;
};

TEST(ServerForget, Cases) {
  const ServerProfile a = profile("a"), b = profile("b");
  ServerProfile vm = profile("vm");
  vm.id = "vm";
  // The failing cases show the order the forget keeps: mark first, then servers.json, then the
  // token. An undeletable mark leaves both servers.json and the token untouched, an unwritable
  // servers.json leaves the token, and a failing secret store comes after the list was already
  // saved without the id.
  const std::vector<ForgetCase> cases = {
      {.name = "listed", .profiles = {a, b}, .forget = "a:22", .saved = {b}},
      {.name = "unknown id", .profiles = {a}, .forget = "zz:22", .token = false, .saved = {a}},
      {.name = "duplicates", .profiles = {a, b, a}, .forget = "a:22", .saved = {b}},
      {.name = "active names it", .profiles = {a, b}, .forget = "a:22", .active = "a:22\n", .saved = {b},
       .active_stays = false},
      {.name = "active names another", .profiles = {a, b}, .forget = "a:22", .active = "b:22", .saved = {b}},
      {.name = "no token", .profiles = {a}, .forget = "a:22", .token = false, .saved = {}},
      {.name = "secret store fails", .profiles = {a, b}, .forget = "a:22", .secrets_fail = true,
       .error = "SECRET_STORE_UNAVAILABLE", .saved = {b}, .token_stays = true},
      {.name = "servers.json cannot be written", .profiles = {a}, .forget = "a:22", .list_path_is_folder = true,
       .error = "SERVERS_IO", .token_stays = true},
      {.name = "active mark cannot be removed", .profiles = {vm}, .forget = "vm", .active_is_undeletable = true,
       .error = "SERVER_FORGET_FAILED", .token_stays = true},
      {.name = "blocking job dropped", .profiles = {a, b}, .forget = "a:22", .pool_stopped = true,
       .error = "SERVERS_IO", .token_stays = true},
  };
  // Every case builds its own store and application, so no case sees another's files, tokens or
  // failures; with duplicates every copy of the id goes ({a, b, a} saves {b}), and an unknown id
  // still succeeds and leaves the list as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<platform::MemorySecretStore>();
    if (c.token) {
      ASSERT_TRUE(store->secret_set(agent_token_secret(c.forget), SecretBuffer("tok")));
    }
    // A second server's token is stored in every case, to check afterwards that only the forgotten
    // id's token can go.
    ASSERT_TRUE(store->secret_set(agent_token_secret("b:22"), SecretBuffer("other")));
    ServerApp::Seed seed;
    seed.secrets = store;
    seed.profiles = c.profiles;
    ServerApp s(std::move(seed));
    const fs::path list_path = s.data / "servers.json";
    fs::path active_path = s.data / "active-server";
    if (c.active) std::ofstream(active_path) << *c.active;
    // A folder with a child at the path of servers.json makes writing the list fail, which the
    // forget answers with SERVERS_IO.
    if (c.list_path_is_folder) fs::create_directories(list_path / "x");
    if (c.active_is_undeletable) {
      // Read like any mark, refused by the system when removed. The
      // server's id is this machine's host name.
      active_path = "/proc/sys/kernel/hostname";
      ASSERT_EQ(read_active_server(active_path), "vm") << "the test expects the host name vm";
      // Pointing the state's mark path at that file makes the forget read "vm" as the active
      // server and then fail to remove it.
      s.servers->active_server_path = active_path;
    }
    // With the blocking pool stopped the list's write job is dropped: the forget answers
    // SERVERS_IO and no servers.json appears.
    if (c.pool_stopped) s.runtime->stop_blocking();
    // The failure is set after the tokens were seeded, so only the forget's own calls meet it.
    if (c.secrets_fail)
      store->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Unavailable, "нет шины"});

    s.run([&] {
      auto got = s.call("main", "server_forget", object({{"serverId", c.forget}}));
      if (!c.error) {
        EXPECT_TRUE(got.ok) << error_message(got);
        EXPECT_TRUE(got.value.is_null());
      } else {
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(error_code(got), *c.error) << error_message(got);
      }
    });
    // Cleared before the store is read back, so the token checks below see what is stored rather
    // than the failure.
    store->set_failure(std::nullopt);
    if (c.pool_stopped) {
      EXPECT_FALSE(fs::exists(list_path)) << "the dropped job wrote nothing";
    }
    // servers.json is read back only in cases where the forget got as far as writing it.
    if (!c.list_path_is_folder && !c.active_is_undeletable && !c.pool_stopped) {
      auto saved = load_server_list(list_path);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->profiles, c.saved);
    }
    if (c.active_is_undeletable) {
      EXPECT_FALSE(fs::exists(list_path)) << "nothing after the mark is done";
    }
    // The mark's presence is checked only for a mark written in the data folder; the system file
    // used for the undeletable case is not checked.
    if (c.active && !c.active_is_undeletable) {
      EXPECT_EQ(fs::exists(active_path), c.active_stays);
    }
    auto token = store->secret_get(agent_token_secret(c.forget));
    ASSERT_TRUE(token);
    // A failing forget keeps the stored token and a successful one removes it; a case that stored
    // none expects none.
    EXPECT_EQ(token->has_value(), c.token && c.token_stays);
    auto other = store->secret_get(agent_token_secret("b:22"));
    EXPECT_TRUE(other && other->has_value()) << "another server's token stays";
  }
}

// ---- Leaving and closing --------------------------------------------------

TEST(ServerLeave, RemovesTheMarkOrFailsWithoutChange) {
  // server_close for an id with nothing open succeeds with null.
  ServerApp s;
  const auto mark = s.data / "active-server";
  s.run([&] {
    auto close = s.call("main", "server_close", object({{"serverId", "nobody:22"}}));
    EXPECT_TRUE(close.ok);
    EXPECT_TRUE(close.value.is_null());

    // A folder holding a child at the mark's path cannot be removed as a file, so the leave fails
    // with SERVER_FORGET_FAILED and return_to_main stays false: the flag is set only once the mark
    // is gone.
    fs::create_directories(mark / "busy");
    auto refused = s.call("main", "server_leave");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(error_code(refused), "SERVER_FORGET_FAILED");
    EXPECT_TRUE(error_message(refused).starts_with("не удалось забыть открытый сервер: ")) << error_message(refused);
    EXPECT_FALSE(s.servers->return_to_main.load());

    // With no mark at all the leave succeeds and sets return_to_main; a mark written afterwards is
    // removed by the next leave.
    fs::remove_all(mark);
    auto left = s.call("main", "server_leave");
    EXPECT_TRUE(left.ok) << error_message(left);
    EXPECT_TRUE(s.servers->return_to_main.load()) << "set until a server window goes";
    std::ofstream(mark) << "a:22";
    EXPECT_TRUE(s.call("main", "server_leave").ok);
    EXPECT_FALSE(fs::exists(mark));
  });
}

// ---- Server windows -------------------------------------------------------

// A hidden server window for `id` as server_open builds it, without the
// network behind it.
void add_server_window(ServerApp& s, const std::string& id) {
  // Records the label's server id in the application before the window is built, then builds a
  // hidden window whose navigation is judged by allow_server_navigation for loopback port 9.
  const std::string label = server_window_label(id);
  remember_server_window(*s.app, label, id);
  shell::WindowSpec window_spec;
  window_spec.label = label;
  window_spec.url = "http://127.0.0.1:9/login?code=x";
  window_spec.visible = false;
  window_spec.navigation = [](const std::string& url) { return allow_server_navigation(9, url); };
  auto built = s.app->create_window(window_spec);
  ASSERT_TRUE(built) << built.error().message;
}

// Reads visibility on the main thread; a window that no longer exists counts as hidden.
bool visible(ServerApp& s, const std::string& label) {
  bool v = false;
  s.on_main([&] {
    if (auto* w = s.headless->window(label)) v = w->is_visible();
  });
  return v;
}

// Registers handler 1 for "server-left" on "main", so that received_event can later find the event
// among what "main" was sent.
void listen_server_left(ServerApp& s) {
  auto listening = s.call("main", "plugin:event|listen", object({{"event", "server-left"}, {"handler", 1}}));
  EXPECT_TRUE(listening.ok) << json::write_compact(listening.value);
}

// Fatal if the window is already gone or refuses to be destroyed.
void destroy(ServerApp& s, const std::string& id) {
  auto w = s.app->get_window(server_window_label(id));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->destroy());
}

// Waits until the loop has ended (the application asked to exit).
bool loop_ends(ServerApp& s) {
  // Up to 3000 rounds of 10 ms, about 30 s; on_main returns false once the loop has ended and can
  // no longer run a task.
  for (int i = 0; i < 3000; ++i) {
    if (!s.on_main([] {})) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ServerWindows, PageLoadShowsTheWindowInPlaceOfMain) {
  ServerApp s;
  const std::string label = server_window_label("a:22");
  // These tests expect kBodyDone when the body ends with the loop still running, and 0 where a
  // window's end stops the program.
  EXPECT_EQ(s.run([&] {
    ASSERT_TRUE(s.app->get_window("main")->show());
    add_server_window(s, "a:22");

    // With start_hidden set, a finished load leaves the server window hidden and "main" shown;
    // cleared, the same load shows and focuses the window and hides "main".
    start_hidden().store(true);
    s.on_main([&] { s.headless->window(label)->finish_load(); });
    EXPECT_FALSE(visible(s, label)) << "started hidden: stays hidden";
    EXPECT_TRUE(visible(s, "main"));

    start_hidden().store(false);
    s.on_main([&] { s.headless->window(label)->finish_load(); });
    EXPECT_TRUE(visible(s, label));
    EXPECT_TRUE(s.app->get_window(label)->is_focused().value_or(false));
    EXPECT_FALSE(visible(s, "main"));

    // Its navigation is held to its own tunnel.
    EXPECT_FALSE(s.app->get_window(label)->navigate("http://localhost:9/"));
    EXPECT_TRUE(s.app->get_window(label)->navigate("http://127.0.0.1:9/next"));
  }), kBodyDone);
}

TEST(ServerWindows, LeaveThenDestroyBringsMainBack) {
  ServerApp s;
  std::ofstream(s.data / "active-server") << "a:22";
  EXPECT_EQ(s.run([&] {
    add_server_window(s, "a:22");
    listen_server_left(s);
    // The leave comes from the server window's own label and removes the active-server mark;
    // destroying the window afterwards takes return_to_main, shows "main" and sends it
    // "server-left".
    auto left = s.call(server_window_label("a:22"), "server_leave");
    ASSERT_TRUE(left.ok) << json::write_compact(left.value);
    EXPECT_FALSE(fs::exists(s.data / "active-server"));
    destroy(s, "a:22");
    EXPECT_TRUE(s.eventually([&] { return s.headless->window("main")->is_visible(); }));
    EXPECT_TRUE(s.eventually([&] { return s.received_event("main", "server-left"); }));
    EXPECT_FALSE(s.servers->return_to_main.load()) << "taken by the destroyed window";
    // No exit follows: the window's events have all been handled by the time
    // the main thread runs this, and the loop is still there to run it.
    EXPECT_TRUE(s.on_main([] {}));
  }), kBodyDone);
}

// A page that cannot be loaded any more (its agent went away under it)
// never leaves a dead window standing: the window goes as a leave (the
// active-server file goes too), "main" comes back and is told why, once
// (the agent is silent: no connection of this window has ended); closing
// it does not end the program.
TEST(ServerWindows, AFailedPageLoadGoesBackToMainWithTheReason) {
  ServerApp s;
  std::ofstream(s.data / "active-server") << "a:22";
  const std::string label = server_window_label("a:22");
  EXPECT_EQ(s.run([&] {
    add_server_window(s, "a:22");
    s.on_main([&] { s.headless->window(label)->finish_load(); });
    ASSERT_TRUE(visible(s, label));
    listen_server_left(s);
    auto listening = s.call("main", "plugin:event|listen", object({{"event", "server-cut-off"}, {"handler", 2}}));
    ASSERT_TRUE(listening.ok);
    s.on_main([&] { s.headless->window(label)->fail_load(); });
    EXPECT_TRUE(s.eventually([&] { return s.headless->window(label) == nullptr; })) << "the dead window goes";
    EXPECT_TRUE(s.eventually([&] { return s.headless->window("main")->is_visible(); }));
    EXPECT_TRUE(s.eventually([&] { return s.received_event("main", "server-left"); }));
    // Entries in the list of what "main" received are three-item arrays with the event name second
    // and the payload third; the count shows that "server-cut-off" arrived exactly once.
    std::size_t told = 0;
    s.on_main([&] {
      for (const auto& item : s.headless->window("main")->received()) {
        if (!item.is_array() || item.items().size() != 3 || item.items()[1] != json::Value("server-cut-off")) continue;
        ++told;
        EXPECT_EQ(item.items()[2], object({{"serverId", "a:22"},
                                           {"code", "SERVER_AGENT_SILENT"},
                                           {"message", "агент на сервере не отвечает"}}));
      }
    });
    EXPECT_EQ(told, 1u);
    EXPECT_TRUE(s.on_main([] {})) << "the program runs on";
  }), kBodyDone);
  // Checked after run has returned, once the window's leave is finished.
  EXPECT_FALSE(fs::exists(s.data / "active-server")) << "a leave: the next start does not reopen it";
}

TEST(ServerWindows, DestroyWithoutLeaveEndsTheApplication) {
  ServerApp s;
  std::ofstream(s.data / "active-server") << "a:22";
  EXPECT_EQ(s.run([&] {
    add_server_window(s, "a:22");
    // Destroyed without a leave, return_to_main is false, so the window's end asks the application
    // to exit: run returns 0 and the mark stays for the next start.
    destroy(s, "a:22");
    EXPECT_TRUE(loop_ends(s));
  }), 0);
  EXPECT_EQ(read_active_server(s.data / "active-server"), "a:22") << "reopened at the next start";
}

TEST(ServerWindows, TwoWindowsOneLeave) {
  ServerApp s;
  std::ofstream(s.data / "active-server") << "b:22";
  EXPECT_EQ(s.run([&] {
    add_server_window(s, "a:22");
    add_server_window(s, "b:22");
    listen_server_left(s);
    // A leave from a's window keeps the mark "b:22", which names the other server; only the first
    // destroy finds return_to_main set and takes it, so the second ends the loop.
    ASSERT_TRUE(s.call(server_window_label("a:22"), "server_leave").ok);
    EXPECT_EQ(read_active_server(s.data / "active-server"), "b:22") << "the other server stays the active one";
    destroy(s, "a:22");
    EXPECT_TRUE(s.eventually([&] { return s.received_event("main", "server-left"); }));
    destroy(s, "b:22");
    EXPECT_TRUE(loop_ends(s)) << "the second window finds the flag taken";
  }), 0);
}

TEST(ServerWindows, ForgettingAnOpenServerGoesBackToMain) {
  ServerApp::Seed seed;
  seed.profiles = {profile("a")};
  ServerApp s(std::move(seed));
  EXPECT_EQ(s.run([&] {
    add_server_window(s, "a:22");
    listen_server_left(s);
    // Forgetting from "main" with the server's window open removes that window and shows "main",
    // with "server-left" sent as for a leave.
    auto forgot = s.call("main", "server_forget", object({{"serverId", "a:22"}}));
    ASSERT_TRUE(forgot.ok) << error_message(forgot);
    EXPECT_TRUE(s.eventually([&] { return s.received_event("main", "server-left"); }));
    EXPECT_FALSE(s.app->get_window(server_window_label("a:22")));
    EXPECT_TRUE(visible(s, "main"));
    // No exit follows: the window's events have all been handled by the time
    // the main thread runs this, and the loop is still there to run it.
    EXPECT_TRUE(s.on_main([] {}));
  }), kBodyDone);
}

// ---- Opening and recovering before any network ------------------------------

TEST(ServerOpen, FailsBeforeTheNetwork) {
  ServerApp::Seed seed;
  seed.profiles = {profile("untrusted"), profile("a")};
  // "untrusted" has a profile but no known host key, and "a" has both but no stored token, so each
  // id fails at a different step: profile lookup, host trust, token.
  seed.known_hosts["a:22"] = HostKey{"ssh-ed25519", "SHA256:AAAA"};
  auto store = std::make_shared<platform::MemorySecretStore>();
  seed.secrets = store;
  ServerApp s(std::move(seed));
  const json::Value appearance = json::Value::object();
  s.run([&] {
    struct Case {
      const char* id;
      const char* code;
    };
    for (const Case& c : {Case{"zz:22", "SERVER_NOT_FOUND"}, Case{"untrusted:22", "SSH_HOST_NOT_TRUSTED"},
                          Case{"a:22", "SERVER_TOKEN_MISSING"}}) {
      auto got = s.call("main", "server_open", object({{"serverId", c.id}, {"appearance", appearance}}));
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(error_code(got), c.code) << c.id;
    }
    // An access failure of the secret store is answered with its own code rather than
    // SERVER_TOKEN_MISSING.
    store->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Access, "заперто"});
    auto locked = s.call("main", "server_open", object({{"serverId", "a:22"}, {"appearance", appearance}}));
    EXPECT_EQ(error_code(locked), "SECRET_STORE_ACCESS");
    store->set_failure(std::nullopt);

    // A non-object appearance is rejected by the shell before the command runs: the answer's value
    // is a plain string, not a coded error.
    auto bad = s.call("main", "server_open", object({{"serverId", "a:22"}, {"appearance", 5}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.value.is_string()) << "the shell's argument error";

    // A server whose window exists only comes to the front: nothing is
    // looked up, not even the profile.
    add_server_window(s, "gone:22");
    ASSERT_TRUE(s.app->get_window("main")->show());
    // "gone:22" has no profile, yet the open succeeds with a null url because its window exists;
    // open_server_count stays 0 since nothing was registered.
    auto front = s.call("main", "server_open", object({{"serverId", "gone:22"}, {"appearance", appearance}}));
    ASSERT_TRUE(front.ok) << error_message(front);
    EXPECT_EQ(front.value, object({{"url", json::Value()}}));
    EXPECT_TRUE(visible(s, server_window_label("gone:22")));
    EXPECT_FALSE(visible(s, "main"));
    EXPECT_EQ(s.open_server_count(), 0u);

    // No SSH session "ssh-9" was registered; without a password the shell's argument check answers
    // first, again with a plain string.
    auto session = s.call("main", "server_recover_access", object({{"sessionId", "ssh-9"}, {"password", "pw"}}));
    EXPECT_EQ(error_code(session), "SSH_SESSION_NOT_FOUND");
    auto no_password = s.call("main", "server_recover_access", object({{"sessionId", "ssh-9"}}));
    EXPECT_TRUE(no_password.value.is_string()) << json::write_compact(no_password.value);
  });
}

}  // namespace
}  // namespace twk::desktop
