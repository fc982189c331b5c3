// The whole program's backend as a process (twk-invoke: the real start,
// setup, dispatcher and window events on the headless shell) with the data
// folder and the keyring an installation leaves behind: list, open, leave,
// open again while the window still stands (it is brought to the front, no
// new connection), forget, all through the commands. The full road from a
// fresh data folder, with a real install, is tests/rig/invoke's road test.
#include <gtest/gtest.h>

#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/servers/tests/live_server.h"
#include "apps/desktop/servers/window.h"
#include "apps/desktop/stores/known_hosts.h"
#include "apps/desktop/stores/server_list.h"
#include "platform/keyring_store.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;
using json::Value;

Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

std::string line(const std::string& window, const std::string& cmd, Value args = Value::object()) {
  return json::write_compact(object({{"window", window}, {"cmd", cmd}, {"args", std::move(args)}})) + "\n";
}

TEST(ServersProcess, ListOpenLeaveReopenForget) {
  auto installed = test::install_agent_on_throwaway_server();
  ASSERT_TRUE(installed);
  const std::string id = installed->profile.id;
  const std::string label = server_window_label(id);

  // What the installation left on this computer, where the program looks.
  const fs::path data = fs::temp_directory_path() / "twk-servers-process";
  fs::create_directories(data);
  ASSERT_TRUE(save_server_list(ServerListRecord{data / "servers.json", {installed->profile}}));
  ASSERT_TRUE(save_known_hosts(KnownHostsRecord{data / "known_hosts.json", installed->known_hosts()}));
  platform::KeyringStore keyring;
  for (const std::string& name : {std::string(DEVICE_KEY_SECRET), "agent-token:" + id}) {
    auto secret = installed->secrets->secret_get(name);
    ASSERT_TRUE(secret && *secret) << name;
    auto stored = keyring.secret_set(name, **secret);
    ASSERT_TRUE(stored) << stored.error().message();
  }

  const Value open = object({{"serverId", id}, {"appearance", Value::object()}});
  const std::string input =
      line("main", "plugin:event|listen", object({{"event", "server-left"}, {"handler", 1}})) +
      line("main", "servers_list") + line("main", "server_open", open) + line("main", "server_active") +
      line(label, "server_leave") + line("main", "server_open", open) +
      line("main", "server_forget", object({{"serverId", id}})) + line("main", "servers_list") +
      line("main", "server_active");
  auto ran = rig::run_command({TWK_INVOKE, "--data-dir", data.string()}, input, std::chrono::seconds(120));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, 0) << ran->err;

  std::vector<Value> answers;
  int server_left = 0;
  std::istringstream out(ran->out);
  for (std::string text; std::getline(out, text);) {
    auto v = json::parse(text);
    ASSERT_TRUE(v && v->is_object()) << text;
    if (const Value* event = v->find("event")) {
      server_left += *event == Value("server-left") && *v->find("window") == Value("main");
    } else {
      answers.push_back(std::move(*v));
    }
  }
  const Value profile = server_profile_value(installed->profile);
  const Value opened = object({{"url", Value()}});
  const std::vector<Value> expected = {
      object({{"ok", Value(1)}}),
      object({{"ok", Value(json::Array{profile})}}),
      object({{"ok", opened}}),
      object({{"ok", Value(id)}}),
      object({{"ok", Value()}}),
      object({{"ok", opened}}),
      object({{"ok", Value()}}),
      object({{"ok", Value::array()}}),
      object({{"ok", Value()}}),
  };
  ASSERT_EQ(answers.size(), expected.size()) << ran->out << ran->err;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(json::write_compact(answers[i]), json::write_compact(expected[i])) << "answer " << i;
  EXPECT_EQ(server_left, 1) << "the forget closes the window as a leave\n" << ran->out;

  auto token = keyring.secret_get("agent-token:" + id);
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->has_value());
  EXPECT_FALSE(fs::exists(data / "active-server"));
  auto list = load_server_list(data / "servers.json");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->profiles.empty());
  fs::remove_all(data);
}

}  // namespace
}  // namespace twk::desktop
