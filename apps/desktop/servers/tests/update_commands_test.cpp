// The agent-version commands where no server is needed: the version the
// fake update server offers, and the update's refusals before the network.
#include <gtest/gtest.h>

#include "apps/desktop/servers/agent_version.h"
#include "apps/desktop/servers/tests/server_app.h"
#include "apps/desktop/servers/update.h"
#include "tests/rig/co_run.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace test;

json::Value latest_version(const UpdateClient& client) {
  auto runtime = std::make_shared<Runtime>();
  return rig::await_on(runtime->make_strand(), agent_latest_version_command(runtime, client), 60s);
}

// Cases run in order against one update server, each publishing its own manifest first; the
// unreachable case publishes a valid one, so its null comes only from the address.
TEST(AgentLatestVersion, TheSignedVersionAsPublishedOrNull) {
  rig::UpdateServer updates;
  UpdateClient client{updates.trust(), {}};
  client.https.retry_delay = 5ms;
  // A copy with the same trust but pointed at loopback port 1, where the request is expected to
  // fail; the 5ms retry delay keeps that failure quick.
  UpdateClient nowhere = client;
  nowhere.trust.server_address = "https://127.0.0.1:1";

  struct Case {
    const char* name;
    std::function<void()> publish;
    // A reference, bound to either client or nowhere, both of which outlive the table.
    const UpdateClient& client;
    json::Value expected;
  };
  const Case cases[] = {
      {"published", [&] { updates.publish_agent("0.5.0", "agent"); }, client, "0.5.0"},
      {"spaces kept", [&] { updates.publish_agent(" 0.5.0 ", "agent"); }, client, " 0.5.0 "},
      {"empty", [&] { updates.publish_agent("", "agent"); }, client, ""},
      {"manifest changed after signing",
       [&] {
         updates.publish_agent("0.5.0", "agent");
         // Overwritten after publishing without a new signature, so the manifest no longer matches
         // it and null is expected.
         updates.put("/updates/agent.json", R"({"version": "9.9.9", "binaries": {}})");
       },
       client, nullptr},
      {"signed but not a manifest", [&] { updates.put_signed("/updates/agent.json", R"({"version": 5})"); }, client,
       nullptr},
      {"server unreachable", [&] { updates.publish_agent("0.5.0", "agent"); }, nowhere, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    EXPECT_EQ(latest_version(c.client), c.expected);
  }
}

TEST(ServerUpdateAgent, RefusesBeforeTheNetwork) {
  ServerApp::Seed seed;
  // Only "a" gets a known host key, so "untrusted" fails the fingerprint check.
  seed.profiles = {profile("untrusted"), profile("a")};
  seed.known_hosts["a:22"] = HostKey{"ssh-ed25519", "SHA256:AAAA"};
  auto store = std::make_shared<platform::MemorySecretStore>();
  seed.secrets = store;
  ServerApp s(std::move(seed));
  s.run([&] {
    struct Case {
      const char* id;
      const char* code;
    };
    // The order follows server_update_agent: a missing profile, then an untrusted host, then a
    // trusted host with no token saved.
    for (const Case& c : {Case{"zz:22", "SERVER_NOT_FOUND"}, Case{"untrusted:22", "SSH_HOST_NOT_TRUSTED"},
                          Case{"a:22", "SERVER_TOKEN_MISSING"}}) {
      auto got = s.call("main", "server_update_agent", object({{"serverId", c.id}}));
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(error_code(got), c.code) << c.id;
    }
    // The failure is cleared again at once so that it cannot affect the calls that follow.
    store->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Access, "заперто"});
    EXPECT_EQ(error_code(s.call("main", "server_update_agent", object({{"serverId", "a:22"}}))), "SECRET_STORE_ACCESS");
    store->set_failure(std::nullopt);

    // Without serverId the argument read fails before any task starts.
    auto no_id = s.call("main", "server_update_agent");
    EXPECT_FALSE(no_id.ok);
    EXPECT_TRUE(no_id.value.is_string()) << "the shell's argument error: " << json::write_compact(no_id.value);
  });
  // No call succeeded, so no profile was saved and the file was never written.
  EXPECT_FALSE(fs::exists(s.data / "servers.json"));
}

}  // namespace
}  // namespace twk::desktop
