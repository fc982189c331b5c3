// The server commands' texts, parsers and rules that need no application:
// error objects, window labels, the navigation rule, the agent's answers,
// the active-server file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "apps/desktop/servers/active.h"
#include "apps/desktop/servers/agent_listener.h"
#include "apps/desktop/servers/saved_server.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/servers/tests/server_app.h"
#include "apps/desktop/servers/window.h"
#include "apps/desktop/ssh/exec.h"
#include "apps/desktop/stores/secrets.h"
#include "base/shell_quote.h"

namespace twk::desktop {
namespace {


TEST(ServerErrors, EveryKindHasItsCodeAndMessage) {
  using K = ServerError::Kind;
  struct Case {
    K kind;
    const char* code;
    const char* message;
  };
  for (const Case& c : {
           Case{K::NotFound, "SERVER_NOT_FOUND", "сервер не найден в списке"},
           Case{K::TokenMissing, "SERVER_TOKEN_MISSING",
                "для этого сервера нет токена доступа: подключитесь заново и введите код восстановления"},
           Case{K::WindowFailed, "SERVER_WINDOW_FAILED", "не удалось открыть окно сервера: x {} y"},
           Case{K::UpdateFailed, "SERVER_UPDATE_FAILED", "не удалось обновить агента: x {} y"},
           Case{K::RecoveryFailed, "RECOVERY_FAILED", "пароль сервера не подошёл: x {} y"},
           Case{K::AgentSilent, "SERVER_AGENT_SILENT", "агент на сервере не отвечает"},
           Case{K::AgentImpostor, "SERVER_AGENT_UNTRUSTED",
                "порт агента на сервере занят программой другого пользователя: токен и пароль ей не отправлены"},
           Case{K::TokenRejected, "SERVER_TOKEN_REJECTED", "агент не принял ключ этого устройства"},
           Case{K::AgentTooOld, "SERVER_AGENT_TOO_OLD",
                "агент на сервере слишком старый: обновите его и откройте сервер заново"},
           Case{K::ForgetFailed, "SERVER_FORGET_FAILED", "не удалось забыть открытый сервер: x {} y"},
       }) {
    auto e = to_command_error(ServerError{c.kind, "x {} y"});
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
}

// A server command passing an SSH failure on keeps its code and message.
TEST(ServerErrors, AnSshFailureKeepsItsOwnCodeAndMessage) {
  for (const SshError& ssh : {SshError::of(SshError::Kind::Timeout), SshError::of(SshError::Kind::Protocol, "канал закрыт"),
                              SshError::of(SshError::Kind::SessionNotFound)}) {
    const ServerError e = ServerError::from(ssh);
    EXPECT_EQ(e.kind, ServerError::Kind::Ssh);
    EXPECT_EQ(to_command_error(e), to_command_error(ssh));
  }
}

// What a server command passes on from below keeps that error's own code
// and message at the command boundary; an installation error that itself
// passes one on is taken as that one.
TEST(ServerErrors, PassedOnErrorsKeepTheirOwnCodeAndMessage) {
  using K = ServerError::Kind;
  const platform::SecretStoreError store_down{platform::SecretStoreError::Kind::Unavailable, "нет связи"};
  struct Case {
    const char* name;
    ServerError error;
    K kind;
    CommandError command;
  };
  const Case cases[] = {
      {"installation error", ServerError::from(InstallError::of(InstallError::Kind::UnsupportedArch, "armv7l")),
       K::Install, {"INSTALL_UNSUPPORTED_ARCH", "архитектура сервера не поддерживается: armv7l"}},
      {"installation error passing SSH on",
       ServerError::from(InstallError::from(SshError::of(SshError::Kind::Timeout))), K::Ssh,
       {"SSH_TIMEOUT", "сервер не ответил вовремя"}},
      {"installation error passing the device key on",
       ServerError::from(InstallError::from(DeviceKeyError{DeviceKeyError::Kind::Random, "нет энтропии"})), K::Secrets,
       {"DEVICE_KEY_RANDOM", "не удалось получить случайные данные: нет энтропии"}},
      {"device key", ServerError::from(DeviceKeyError{DeviceKeyError::Kind::Broken, "плохой ключ"}), K::Secrets,
       {"DEVICE_KEY_BROKEN", "не удалось создать или прочитать ключ устройства: плохой ключ"}},
      {"secret store", ServerError::from(store_down), K::Secrets, to_command_error(store_down)},
      {"secret store refusing",
       ServerError::from(platform::SecretStoreError{platform::SecretStoreError::Kind::Access, "занято"}), K::Secrets,
       {"SECRET_STORE_ACCESS", "не удалось прочитать или записать секрет: занято"}},
      {"server list", ServerError::from(ServerStoreError{ServerStoreError::Kind::Io, "диск полон"}), K::ServerList,
       to_command_error(ServerStoreError{ServerStoreError::Kind::Io, "диск полон"})},
      // Blocking work the runtime dropped as the program ends did not reach
      // the secret store or the file.
      {"dropped secret store job", ServerError::from(secret_store_dropped(JobDropped{})), K::Secrets,
       {"SECRET_STORE_UNAVAILABLE", "хранилище секретов недоступно: " + JobDropped{}.message()}},
      {"dropped server list job", ServerError::from(server_list_dropped(JobDropped{})), K::ServerList,
       {"SERVERS_IO", "не удалось прочитать или записать список серверов: " + JobDropped{}.message()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(to_command_error(c.error), c.command);
  }
  EXPECT_EQ(to_command_error(store_down).code, "SECRET_STORE_UNAVAILABLE");
}

TEST(ServerWindowLabel, ReadableAndDistinctPerServer) {
  const std::string label = server_window_label("10.0.0.5:22");
  ASSERT_TRUE(label.starts_with("server-10-0-0-5-22-")) << label;
  EXPECT_EQ(label.size(), std::string("server-10-0-0-5-22-").size() + 16);
  EXPECT_EQ(label, server_window_label("10.0.0.5:22"));
  EXPECT_TRUE(server_window_label("Srv:22").starts_with("server-Srv-22-"));
  // A Cyrillic letter (two bytes) gives one "-".
  EXPECT_TRUE(server_window_label("сx:1").starts_with("server--x-")) << server_window_label("сx:1");
  // Ids that read alike get windows of their own.
  EXPECT_NE(server_window_label("a.b:22"), server_window_label("a-b:22"));
  EXPECT_NE(server_window_label("a:22"), server_window_label("a_22"));
}

TEST(ServerNavigation, OnlyTheTunnelOfTheWindow) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:4100/login?code=A", true},
           Case{"http://127.0.0.1:4100/", true},
           Case{"http://127.0.0.1:4100@evil.example/", false},
           Case{"http://127.0.0.1:4100@127.0.0.2:4100/", false},
           Case{"http://localhost:4100/", false},
           Case{"http://127.0.0.1:4101/", false},
           Case{"http://127.0.0.1/", false},
           Case{"https://127.0.0.1:4100/", false},
           Case{"http://127.0.0.2:4100/", false},
           Case{"http://[::1]:4100/", false},
           Case{"javascript:alert(1)", false},
           Case{"twk://localhost/index.html", false},
       })
    EXPECT_EQ(allow_server_navigation(4100, c.url), c.allowed) << c.url;
}

TEST(EntryCode, AnswersOfTheAgent) {
  using K = ServerError::Kind;
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<K> error;  // nothing: the code "AB-1"
  };
  for (const Case& c : {
           Case{200, R"({"code":"AB-1"})", std::nullopt},
           Case{200, R"({"other":1, "code":"AB-1"})", std::nullopt},
           Case{200, R"({"code":17})", K::AgentSilent},
           Case{200, R"(["AB-1"])", K::AgentSilent},
           Case{200, "not json", K::AgentSilent},
           Case{200, "", K::AgentSilent},
           Case{401, R"({"code":"AB-1"})", K::TokenRejected},
           Case{403, "", K::TokenRejected},
           Case{404, "", K::AgentTooOld},
           Case{500, R"({"code":"AB-1"})", K::AgentSilent},
           Case{503, "", K::AgentSilent},
       }) {
    auto got = entry_code_from_response(c.status, c.body);
    if (!c.error) {
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(*got, "AB-1");
    } else {
      ASSERT_FALSE(got) << c.status << " " << c.body;
      EXPECT_EQ(got.error().kind, *c.error) << c.status << " " << c.body;
    }
  }
}

TEST(RecoveredToken, StrictReader) {
  struct Case {
    const char* body;
    const char* token;  // nullptr: an error whose text contains `error`
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"token":"t-1"})", "t-1", nullptr},
           Case{" \n{\"token\":\"t-1\",\"expires\":5}\n ", "t-1", nullptr},
           Case{R"({"token":"t-1","extra":{"a":1,"a":2}})", "t-1", nullptr},
           Case{R"({"other":"x"})", nullptr, "missing field `token` at line 1 column 13"},
           Case{"{\n\"token\":5}", nullptr, "at line 2 column"},
           Case{R"({"token":"a","token":"b"})", nullptr, "duplicate field `token`"},
           Case{R"({"token":"a"} x)", nullptr, "trailing characters at line 1 column"},
           Case{"", nullptr, "at line 1 column 1"},
           Case{R"("t-1")", nullptr, "invalid type"},
       }) {
    auto got = parse_recovered_token(c.body);
    if (c.token) {
      ASSERT_TRUE(got) << c.body << ": " << got.error();
      EXPECT_EQ(got->view(), c.token);
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.body << " gave: " << got.error();
    }
  }
  struct CodeCase {
    const char* body;
    const char* code;
  };
  for (const CodeCase& c : {
           CodeCase{R"({"code":"TOO_MANY_TRIES"})", "TOO_MANY_TRIES"},
           CodeCase{R"({"code":" spaced "})", " spaced "},
           CodeCase{R"({"code":403})", "SERVER_PASSWORD_WRONG"},
           CodeCase{"", "SERVER_PASSWORD_WRONG"},
           CodeCase{"Forbidden", "SERVER_PASSWORD_WRONG"},
           CodeCase{R"(["code"])", "SERVER_PASSWORD_WRONG"},
       })
    EXPECT_EQ(recovery_error_code(c.body), c.code) << c.body;
}

TEST(ActiveServerFile, ReadsTrimmedAndBestEffort) {
  rig::TempDir scratch("twk-desktop-active");
  const auto& dir = scratch.path();
  auto path = dir / "active-server";
  auto put = [&](std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; };

  EXPECT_EQ(read_active_server(path), std::nullopt);
  put("a:22\n  \t");
  EXPECT_EQ(read_active_server(path), "a:22");
  put(" \n ");
  EXPECT_EQ(read_active_server(path), std::nullopt);
  put("a\xff:22");
  EXPECT_EQ(read_active_server(path), std::nullopt);

  write_active_server(path, "b:22");
  EXPECT_EQ(read_active_server(path), "b:22");
  EXPECT_TRUE(remove_active_server(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(remove_active_server(path)) << "a missing file is no error";

  // A server's own removal leaves another server's mark alone.
  write_active_server(path, "b:22");
  EXPECT_TRUE(remove_active_server_of(path, "a:22"));
  EXPECT_EQ(read_active_server(path), "b:22");
  EXPECT_TRUE(remove_active_server_of(path, "b:22"));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A folder that cannot go: the system's text; a write there keeps it.
  std::filesystem::create_directories(path / "inside");
  write_active_server(path, "c:22");
  EXPECT_TRUE(std::filesystem::is_directory(path));
  auto removed = remove_active_server(path);
  ASSERT_FALSE(removed);
  EXPECT_FALSE(removed.error().empty());
}

// A line of /proc/net/tcp or tcp6 as the kernel writes it; inode 0: no
// program holds the socket.
std::string socket_line(const std::string& local, const std::string& remote, const char* state, unsigned uid,
                        unsigned long inode = 41234) {
  return "   3: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

// What the local sh prints for `script`, with `input` on its standard input.
std::string sh_output(const std::string& script, const std::string& input) {
  const std::string command = "printf %s " + shell_quote(input) + " | sh -c " + shell_quote(script);
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The listings the remote scripts make of tables with these lines: the real
// scripts, run by the local sh over files in place of /proc/net/tcp and
// tcp6, for the agent account `user` ("bin", a system account, is uid 2
// here) and the login account `login` ("daemon" is uid 1). The check is asked either of a
// command of its own or, as the first question, of a tunnel's proof
// command: both listings, the proof's without its end line.
struct Listings {
  std::string own, proof;
};
Listings listings_of(const std::string& tcp, const std::string& tcp6, const std::string& user = "bin",
                     const std::string& login = "daemon", std::optional<std::uint32_t> known = {}) {
  const auto dir = std::filesystem::temp_directory_path() / ("twk-sockets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  std::ofstream(dir / "tcp") << header << tcp;
  std::ofstream(dir / "tcp6") << header << tcp6;
  const std::string tables = (dir / "tcp").string() + " " + (dir / "tcp6").string();
  Listings out;
  out.own = sh_output(agent_listener_script(tables, user, login, known), "");
  // One question; the answer ends with the end line.
  out.proof = sh_output(agent_proof_script(tables, user, login, known), "\n");
  const std::string end = std::string(agent_proof_end_line()) + "\n";
  EXPECT_TRUE(out.proof.ends_with(end)) << out.proof;
  if (out.proof.ends_with(end)) out.proof.resize(out.proof.size() - end.size());
  std::filesystem::remove_all(dir);
  return out;
}

constexpr unsigned kAgent = 2, kLogin = 1, kOther = 1001;
const std::string any4 = "00000000:0000", any6 = "00000000000000000000000000000000:0000";
const std::string lo4 = "0100007F:1D17", wild4 = "00000000:1D17", wild6 = "00000000000000000000000000000000:1D17",
                  lo6 = "00000000000000000000000001000000:1D17", mapped = "0000000000000000FFFF00000100007F:1D17";

// Connections between other accounts' programs and the port: `n` of them,
// both sides, in `state`, from client ports 20000 up.
std::string connections(int n, const char* state, unsigned client_uid, unsigned server_uid) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    char client[16];
    std::snprintf(client, sizeof client, "0100007F:%04X", 20000 + i);
    rows += socket_line(lo4, client, state, server_uid) + socket_line(client, lo4, state, client_uid);
  }
  return rows;
}

TEST(AgentListener, OnlyTheAgentUsersListenersMayTakeTheConnection) {
  const std::string agent = socket_line(lo4, any4, "0A", kAgent);
  struct Case {
    const char* name;
    std::string tcp, tcp6;
    AgentListener listeners;
    std::string user = "bin";
    // None of these is a connection of the login account: nothing to prove,
    // unless nothing may pass at all.
    AgentListener connections = AgentListener::Nobody;
    // The agent's uid as the connection accepted it earlier: not looked up.
    std::optional<std::uint32_t> known = {};
  } cases[] = {
      {"the agent", agent, "", AgentListener::Agent},
      {"the agent on the IPv6 wildcard", "", socket_line(wild6, any6, "0A", kAgent), AgentListener::Agent},
      {"a foreign IPv6-only wildcard beside the agent on 127.0.0.1", agent, socket_line(wild6, any6, "0A", kOther),
       AgentListener::Agent},
      {"a foreign IPv6 wildcard beside the agent on the IPv4 wildcard", socket_line(wild4, any4, "0A", kAgent),
       socket_line(wild6, any6, "0A", kOther), AgentListener::Agent},
      {"a foreign IPv6 wildcard alone may be dual-stack", "", socket_line(wild6, any6, "0A", kOther),
       AgentListener::Foreign},
      {"8000 TIME_WAIT rows beside the agent", agent + connections(8000, "06", 0, 0), "", AgentListener::Agent},
      {"8000 connections of another account to the agent", agent + connections(8000, "01", kOther, kAgent), "",
       AgentListener::Agent},
      {"a foreign [::1] listener beside the agent", agent, socket_line(lo6, any6, "0A", kOther),
       AgentListener::Agent},
      {"a foreign [::1] listener alone", "", socket_line(lo6, any6, "0A", kOther), AgentListener::Nobody},
      {"a foreign 127.0.0.1 listener with the agent on [::]", socket_line(lo4, any4, "0A", kOther),
       socket_line(wild6, any6, "0A", kAgent), AgentListener::Foreign},
      {"another account on 127.0.0.1", socket_line(lo4, any4, "0A", kOther), "", AgentListener::Foreign},
      {"another account on the IPv4 wildcard beside the agent", agent + socket_line(wild4, any4, "0A", kOther), "",
       AgentListener::Foreign},
      {"another account on ::ffff:127.0.0.1", "", socket_line(mapped, any6, "0A", kOther), AgentListener::Foreign},
      {"another address takes no connection to 127.0.0.1", socket_line("0200007F:1D17", any4, "0A", kOther), "",
       AgentListener::Nobody},
      {"another port", socket_line("0100007F:1D18", any4, "0A", kOther), "", AgentListener::Nobody},
      {"nobody", "", "", AgentListener::Nobody},
      {"a draining agent's connections are no listener", connections(3, "01", kOther, kAgent), "",
       AgentListener::Nobody},
      {"no agent user, a listener", agent, "", AgentListener::Foreign, "no-such-account-here"},
      {"no agent user, nobody", "", "", AgentListener::Nobody, "no-such-account-here"},
      // A person's account of the agent user's name (root: uid 0, a login
      // shell, home /root; "nobody": a uid from the range of people) is
      // nothing the installation makes, whoever listens.
      {"a person's account, its own listener", socket_line(lo4, any4, "0A", 0), "", AgentListener::Foreign, "root",
       AgentListener::Foreign},
      {"a person's account, nobody listens", "", "", AgentListener::Foreign, "root", AgentListener::Foreign},
      {"an account with a uid from the range of people, its own listener", socket_line(lo4, any4, "0A", 65534), "",
       AgentListener::Foreign, "nobody", AgentListener::Foreign},
      {"a uid the connection accepted before, the name not looked up again", agent, "", AgentListener::Agent,
       "no-such-account-here", AgentListener::Nobody, kAgent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listings both = listings_of(c.tcp, c.tcp6, c.user, "daemon", c.known);
    for (const std::string& listing : {both.own, both.proof}) {
      EXPECT_LT(listing.size(), 1024u) << "the listing stays small whatever the tables hold";
      auto listeners = judge_agent_listener(listing);
      ASSERT_TRUE(listeners) << listeners.error() << "\n" << listing;
      EXPECT_EQ(*listeners, c.listeners) << listing;
      auto proof = judge_agent_connections(listing);
      ASSERT_TRUE(proof) << proof.error();
      EXPECT_EQ(*proof, c.connections) << listing;
    }
  }
}

// The proof pairs each connection of the login account to 127.0.0.1:7447
// (sshd's forwarding socket, local port 0xD431 here) with the server-side
// socket that took it, and only the agent's may.
TEST(AgentListener, TheProofJudgesTheVerySocketThatTookOurConnection) {
  const std::string ours_port = "0100007F:D431", other_port = "0100007F:D432";
  const std::string agent_listens = socket_line(lo4, any4, "0A", kAgent);
  // Our forwarding socket, and the socket that took it.
  auto ours = [&](const char* state, unsigned long inode = 41234, const std::string& local = "0100007F:D431") {
    return socket_line(local, lo4, state, kLogin, inode);
  };
  auto taken = [&](const char* state, unsigned uid, unsigned long inode = 51234,
                   const std::string& remote = "0100007F:D431") { return socket_line(lo4, remote, state, uid, inode); };
  const std::string mapped_ours = "0000000000000000FFFF00000100007F:D431";
  struct Case {
    const char* name;
    std::string tcp, tcp6;
    AgentListener proof;
  } cases[] = {
      {"the agent took it", agent_listens + ours("01") + taken("01", kAgent), "", AgentListener::Agent},
      {"the agent took it and its listener is gone (a draining agent)", ours("01") + taken("01", kAgent), "",
       AgentListener::Agent},
      {"a stranger took it", ours("01") + taken("01", kOther), "", AgentListener::Foreign},
      {"a stranger took it and half-closed it: FIN_WAIT1", ours("08") + taken("04", kOther), "",
       AgentListener::Foreign},
      {"a stranger took it and half-closed it: FIN_WAIT2", ours("08") + taken("05", kOther), "",
       AgentListener::Foreign},
      {"a draining agent beside a half-closed stranger",
       connections(3, "01", kOther, kAgent) + ours("08") + taken("04", kOther), "", AgentListener::Foreign},
      {"a stranger's socket in CLOSE_WAIT", ours("01") + taken("08", kOther), "", AgentListener::Foreign},
      {"a stranger's socket in LAST_ACK still held", ours("01") + taken("09", kOther), "", AgentListener::Foreign},
      {"the agent answered and let its socket go: FIN_WAIT2, uid 0, inode 0", ours("08") + taken("05", 0, 0), "",
       AgentListener::Agent},
      {"a socket let go in FIN_WAIT1", ours("08") + taken("04", 0, 0), "", AgentListener::Agent},
      {"a socket let go in LAST_ACK", ours("08") + taken("09", 0, 0), "", AgentListener::Agent},
      {"a socket let go in CLOSING", ours("08") + taken("0B", 0, 0), "", AgentListener::Agent},
      {"our side has sent its end (FIN_WAIT2), a stranger's peer", ours("05") + taken("08", kOther), "",
       AgentListener::Nobody},
      {"our side let go (LAST_ACK)", ours("09", 0) + taken("05", kOther), "", AgentListener::Nobody},
      {"not accepted yet at the agent's listener, shown with its uid", agent_listens + ours("01") + taken("01", kAgent, 0),
       "", AgentListener::Agent},
      {"not accepted yet at the agent's listener, shown as uid 0", agent_listens + ours("01") + taken("01", 0, 0), "",
       AgentListener::Agent},
      {"not accepted yet, uid 0, a stranger's listener", socket_line(lo4, any4, "0A", kOther) + ours("01") +
       taken("01", 0, 0), "", AgentListener::Foreign},
      {"not accepted yet, uid 0, no listener", ours("01") + taken("01", 0, 0), "", AgentListener::Foreign},
      {"not accepted yet at a stranger's listener, shown with its uid", ours("01") + taken("01", kOther, 0), "",
       AgentListener::Foreign},
      {"a stranger's socket that took no connection of ours: connected to itself",
       agent_listens + socket_line(lo4, lo4, "01", kOther) + ours("01") + taken("01", kAgent), "",
       AgentListener::Agent},
      {"a stranger's own connections to a stranger's socket at the port",
       agent_listens + connections(2, "01", kOther, kOther) + ours("01") + taken("01", kAgent), "",
       AgentListener::Agent},
      {"a foreign listener that took nothing of ours",
       socket_line(lo4, any4, "0A", kOther) + ours("01") + taken("01", kAgent), "", AgentListener::Agent},
      {"one of two connections of ours taken by a stranger",
       ours("01") + taken("01", kAgent) + ours("01", 41235, other_port) + taken("01", kOther, 51235, other_port), "",
       AgentListener::Foreign},
      {"two connections of ours, both the agent's",
       ours("01") + taken("01", kAgent) + ours("01", 41235, other_port) + taken("01", kAgent, 51235, other_port), "",
       AgentListener::Agent},
      {"a stranger's socket with our remote end on another address",
       ours("01") + taken("01", kAgent) + socket_line("0200007F:1D17", ours_port, "01", kOther), "",
       AgentListener::Agent},
      {"an established connection of ours without a peer", ours("01"), "", AgentListener::Foreign},
      {"the peer in TIME_WAIT is no peer", ours("01") + taken("06", 0, 0), "", AgentListener::Foreign},
      {"a connection of ours whose peer has sent its end and is gone", ours("08"), "", AgentListener::Agent},
      {"the agent on [::] took it: IPv4-mapped rows", ours("01"),
       socket_line(wild6, any6, "0A", kAgent) + socket_line(mapped, mapped_ours, "01", kAgent, 51234),
       AgentListener::Agent},
      {"a stranger on [::] took it: IPv4-mapped rows", ours("01"),
       socket_line(mapped, mapped_ours, "04", kOther, 51234), AgentListener::Foreign},
      {"our side as an IPv4-mapped row", taken("01", kOther), socket_line(mapped_ours, mapped, "01", kLogin, 41234),
       AgentListener::Foreign},
      {"another account's connection is not ours", socket_line(ours_port, lo4, "01", kOther) + taken("01", kOther),
       "", AgentListener::Nobody},
      {"a socket of ours no program holds is not sshd's", ours("01", 0) + taken("01", kOther), "",
       AgentListener::Nobody},
      {"our connections among 8000 of another account to the agent",
       agent_listens + connections(8000, "01", kOther, kAgent) + ours("01") + taken("01", kAgent), "",
       AgentListener::Agent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listings both = listings_of(c.tcp, c.tcp6);
    for (const std::string& listing : {both.own, both.proof}) {
      EXPECT_LT(listing.size(), 1024u) << "the listing stays small whatever the tables hold";
      auto proof = judge_agent_connections(listing);
      ASSERT_TRUE(proof) << proof.error() << "\n" << listing;
      EXPECT_EQ(*proof, c.proof) << listing;
    }
  }
}

// ---- The proof command over tables that change while they are read ----

// What the proof command reads of one kernel table: `first` for the first
// reading and, when `next` is given, `next` for every later one; or no table
// at all (a kernel without IPv6 has no tcp6).
struct TableReadings {
  std::string first;
  std::optional<std::string> next;
  bool missing = false;
};
TableReadings same(std::string rows) { return {std::move(rows), std::nullopt, false}; }
TableReadings changing(std::string first, std::string next) { return {std::move(first), std::move(next), false}; }
TableReadings no_table() { return {{}, std::nullopt, true}; }

// The agent's uid in the rows below.
constexpr unsigned kProofAgent = 998;

const std::string kTableHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Hands `first` to the first reader of the FIFO at `path` and, before that
// reading can end, puts a file holding `next` in the FIFO's place: every
// later opening of the path reads `next`, whatever the timing. Gives up
// when nobody opens the FIFO within 10 s.
void serve_readings(const std::filesystem::path& path, const std::string& first, const std::string& next) {
  const std::filesystem::path later = path.string() + ".next";
  std::ofstream(later) << next;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);
  for (std::size_t at = 0; at < first.size();) {
    const ssize_t n = ::write(fd, first.data() + at, first.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  std::filesystem::rename(later, path);
  ::close(fd);
}

// The answers of `proof`'s command, run exactly as the program sends it, to
// `questions` questions, with these tables as /proc/net/tcp and tcp6 (in a
// mount namespace of its own where a folder of the test stands for /proc);
// each answer as the tunnel hands it to the judge.
std::vector<std::string> proof_answers(const ForwardProof& proof, const TableReadings& tcp,
                                       const TableReadings& tcp6, int questions = 1) {
  static int run = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("twk-proc-" + std::to_string(::getpid()) + "-" + std::to_string(++run));
  std::filesystem::create_directories(dir / "net");
  std::vector<std::thread> writers;
  for (const auto& [name, table] : {std::pair{"tcp", &tcp}, std::pair{"tcp6", &tcp6}}) {
    const auto path = dir / "net" / name;
    if (table->missing) continue;
    if (!table->next) {
      std::ofstream(path) << kTableHeader << table->first;
      continue;
    }
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writers.emplace_back(serve_readings, path, kTableHeader + table->first, kTableHeader + *table->next);
  }
  const auto errors = dir.string() + ".err";
  const std::string command = "printf %s " + shell_quote(std::string(static_cast<std::size_t>(questions), '\n')) +
                              " | unshare -m sh -c " +
                              shell_quote("mount --bind " + shell_quote(dir.string()) + " /proc && exec sh -c \"$0\"") +
                              " " + shell_quote(proof.command) + " 2>" + shell_quote(errors);
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  for (auto& w : writers) w.join();
  std::stringstream said;
  said << std::ifstream(errors).rdbuf();
  std::filesystem::remove_all(dir);
  std::filesystem::remove(errors);
  std::vector<std::string> answers;
  std::string_view rest = after_start_line(out);
  EXPECT_NE(rest.size(), out.size()) << "the command did not start: " << out << said.str();
  const std::string end = proof.end_line + "\n";
  for (std::size_t at; (at = rest.find(end)) != std::string_view::npos; rest.remove_prefix(at + end.size()))
    answers.emplace_back(rest.substr(0, at));
  return answers;
}

// The proof reads the kernel's tables once per question, and the kernel
// hands them out a few KiB at a time while connections come and go: a
// connection of ours can show without the socket that took it. Each row
// runs the program's own proof command over tables whose first reading
// differs from every later one, and judges its answer with the proof's own
// judge. The login account is this test's (root: uid 0), the agent uid 998.
TEST(AgentListener, TheProofJudgesTablesThatChangeWhileTheyAreRead) {
  const auto proof = agent_connection_proof(kProofAgent);
  const std::string listens = socket_line(lo4, any4, "0A", kProofAgent);
  auto port = [](const char* p) { return std::string("0100007F:") + p; };
  // A connection of ours from local port `p`, and the socket that took it.
  auto ours = [&](const char* p, const char* state = "01", unsigned long inode = 41234) {
    return socket_line(port(p), lo4, state, 0, inode);
  };
  auto taken = [&](const char* p, const char* state = "01", unsigned uid = kProofAgent, unsigned long inode = 51234) {
    return socket_line(lo4, port(p), state, uid, inode);
  };
  const std::string mapped_a = std::string("0000000000000000FFFF0000") + port("D431");
  struct Case {
    const char* name;
    TableReadings tcp, tcp6;
    AgentListener verdict;
  } cases[] = {
      {"a connection opened during the reading: its peer shows in the next one",
       changing(listens + ours("D431") + ours("D432") + taken("D432"),
                listens + ours("D431") + taken("D431") + ours("D432") + taken("D432")),
       same(""), AgentListener::Agent},
      {"a peer closed during the reading: our side still open, the agent's already in TIME_WAIT",
       changing(listens + ours("D431") + taken("D431", "06", 0, 0) + ours("D432") + taken("D432"),
                listens + taken("D431", "06", 0, 0) + ours("D432") + taken("D432")),
       same(""), AgentListener::Agent},
      {"a peer closed during the reading, our side let go in the next one",
       changing(listens + ours("D431") + ours("D432") + taken("D432"),
                listens + ours("D431", "09", 0) + taken("D431", "06", 0, 0) + ours("D432") + taken("D432")),
       same(""), AgentListener::Agent},
      {"another connection opened during the next reading shows without its peer there",
       changing(listens + ours("D431") + ours("D432") + taken("D432"),
                listens + ours("D431") + taken("D431") + ours("D432") + taken("D432") + ours("D433")),
       same(""), AgentListener::Agent},
      {"the agent on [::]: the peer shows in tcp6's next reading", same(ours("D431")),
       changing(socket_line(wild6, any6, "0A", kProofAgent),
                socket_line(wild6, any6, "0A", kProofAgent) + socket_line(mapped, mapped_a, "01", kProofAgent)),
       AgentListener::Agent},
      {"a first reading that is whole is the only one",
       changing(listens + ours("D431") + taken("D431"), listens + ours("D431") + taken("D431", "01", kOther)),
       same(""), AgentListener::Agent},
      // Every earlier attack stays refused.
      {"the next reading shows a stranger took it",
       changing(listens + ours("D431"), listens + ours("D431") + taken("D431", "01", kOther)), same(""),
       AgentListener::Foreign},
      {"still without its peer in the next reading", changing(listens + ours("D431"), listens + ours("D431")),
       same(""), AgentListener::Foreign},
      {"a stranger's socket in the first reading only",
       changing(listens + ours("D431") + taken("D431", "01", kOther) + ours("D432"),
                listens + ours("D431") + ours("D432") + taken("D432")),
       same(""), AgentListener::Foreign},
      {"a half-closed stranger beside a connection opened during the reading",
       changing(listens + ours("D431", "08") + taken("D431", "04", kOther) + ours("D432"),
                listens + ours("D431", "08") + taken("D431", "04", kOther) + ours("D432") + taken("D432")),
       same(""), AgentListener::Foreign},
      {"a stranger's listener beside the agent takes a connection opened during the reading",
       changing(listens + socket_line(wild4, any4, "0A", kOther) + ours("D431"),
                listens + socket_line(wild4, any4, "0A", kOther) + ours("D431") + taken("D431", "01", kOther)),
       same(""), AgentListener::Foreign},
      // A kernel without IPv6 has no tcp6 table: it is an empty one.
      {"no tcp6 table", same(listens + ours("D431") + taken("D431")), no_table(), AgentListener::Agent},
      {"no tcp6 table, a stranger took it", same(listens + ours("D431") + taken("D431", "01", kOther)), no_table(),
       AgentListener::Foreign},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto answers = proof_answers(*proof, row.tcp, row.tcp6);
    ASSERT_EQ(answers.size(), 1u);
    auto verdict = judge_agent_connections(answers[0], kProofAgent);
    ASSERT_TRUE(verdict) << verdict.error() << "\n" << answers[0];
    EXPECT_EQ(*verdict, row.verdict) << answers[0];
    EXPECT_EQ(proof->judge(answers[0]), row.verdict == AgentListener::Agent) << answers[0];
  }
  {
    // Without tcp6 the listener check (the proof command's first answer)
    // still finds the agent.
    const auto answers = proof_answers(*proof, same(listens), no_table());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(judge_agent_listener(answers[0], kProofAgent), AgentListener::Agent) << answers[0];
  }
  {
    // No table at all: every question is answered (nothing reads the
    // questions in place of the tables), and nobody listens.
    const auto answers = proof_answers(*proof, no_table(), no_table(), 3);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) EXPECT_EQ(judge_agent_listener(answer, kProofAgent), AgentListener::Nobody);
  }
}

TEST(AgentListener, ListingsThatCannotBeReadAreNotJudged) {
  const std::string agent = "L 0100007F:1D17 00000000:0000 0A 998 41234\n";
  for (const std::string& listing :
       {"998\n" + agent, "x1\n@@tarnwick-sockets\n" + agent,
        std::string("998\n@@tarnwick-sockets\nL 0100007F:1D17 00000000:0000 0A 998\n"),
        std::string("998\n@@tarnwick-sockets\nL 0100007F:1D17 00000000:0000 0A -1 41234\n"),
        std::string("998\n@@tarnwick-sockets\nX 0100007F:1D17 00000000:0000 0A 998 41234\n"),
        std::string("998\n@@tarnwick-sockets\nO 0100007F:D431 0100007F:1D17 1 0 41234\n"),
        std::string("998\n@@tarnwick-sockets\nO 0100007F:D431 0100007F:1D1 01 0 41234\n"),
        std::string("998\n@@tarnwick-sockets\nP 7F:1D17 0100007F:D431 01 998 41234\n"),
        std::string("998\n@@tarnwick-sockets\nP 0100007F:1D17 0100007F:D431 01 998 4x\n")}) {
    SCOPED_TRACE(listing);
    EXPECT_FALSE(judge_agent_listener(listing));
    EXPECT_FALSE(judge_agent_connections(listing));
  }
  // What the login shell printed before the script is dropped before it is
  // judged; the uid line is the script's first.
  EXPECT_EQ(*judge_agent_listener("998\n@@tarnwick-sockets\n" + agent), AgentListener::Agent);
}

// With the uid recorded at the installation, only that uid's sockets are the
// agent's, and the agent user's name must still stand for it.
TEST(AgentListener, ARecordedUidDecidesWhoseSocketsAreTheAgents) {
  const std::string listen = "L 0100007F:1D17 00000000:0000 0A ";
  const std::string ours = "O 0100007F:D431 0100007F:1D17 01 0 41234\n", taken = "P 0100007F:1D17 0100007F:D431 01 ";
  auto socket = [](const std::string& line, const char* uid) { return line + uid + " 51234\n"; };
  struct Case {
    const char* name;
    std::optional<std::uint32_t> recorded;
    std::string named;  // the agent user's uid as the server's script printed it
    std::string sockets;
    AgentListener listeners, connections;
  } cases[] = {
      {"recorded, the same account", 998, "998", socket(listen, "998") + ours + socket(taken, "998"),
       AgentListener::Agent, AgentListener::Agent},
      {"recorded, the name now stands for another uid", 998, "1001",
       socket(listen, "1001") + ours + socket(taken, "1001"), AgentListener::Foreign, AgentListener::Foreign},
      {"recorded, the name stands for another uid, the old uid listens", 998, "1001",
       socket(listen, "998") + ours + socket(taken, "998"), AgentListener::Foreign, AgentListener::Foreign},
      {"recorded, the name moved and nobody listens", 998, "1001", "", AgentListener::Foreign,
       AgentListener::Foreign},
      {"recorded, the listener is another uid's", 998, "998", socket(listen, "1001") + ours + socket(taken, "1001"),
       AgentListener::Foreign, AgentListener::Foreign},
      {"recorded, the account is gone, its uid listens", 998, "", socket(listen, "998") + ours + socket(taken, "998"),
       AgentListener::Foreign, AgentListener::Foreign},
      {"recorded, the account is gone, nobody listens", 998, "", "", AgentListener::Nobody, AgentListener::Nobody},
      {"recorded, nobody listens", 998, "998", "", AgentListener::Nobody, AgentListener::Nobody},
      {"recorded uid 0 is compared like any other", 0, "0", socket(listen, "0") + ours + socket(taken, "0"),
       AgentListener::Agent, AgentListener::Agent},
      {"not recorded: the name's uid today", std::nullopt, "1001",
       socket(listen, "1001") + ours + socket(taken, "1001"), AgentListener::Agent, AgentListener::Agent},
      {"not recorded, no account", std::nullopt, "", socket(listen, "998") + ours + socket(taken, "998"),
       AgentListener::Foreign, AgentListener::Foreign},
      {"not recorded, the name is a person's", std::nullopt, "person",
       socket(listen, "998") + ours + socket(taken, "998"), AgentListener::Foreign, AgentListener::Foreign},
      {"recorded, the name is now a person's", 998, "person", socket(listen, "998") + ours + socket(taken, "998"),
       AgentListener::Foreign, AgentListener::Foreign},
      {"a person's name, nobody listens", std::nullopt, "person", "", AgentListener::Foreign,
       AgentListener::Foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string listing = c.named + "\n@@tarnwick-sockets\n" + c.sockets;
    auto listeners = judge_agent_listener(listing, c.recorded);
    ASSERT_TRUE(listeners) << listeners.error();
    EXPECT_EQ(*listeners, c.listeners);
    auto connections = judge_agent_connections(listing, c.recorded);
    ASSERT_TRUE(connections) << connections.error();
    EXPECT_EQ(*connections, c.connections);
  }
  // A uid line that no uid_t holds is not judged.
  EXPECT_FALSE(judge_agent_listener("4294967296\n@@tarnwick-sockets\n" + socket(listen, "998"), 998u));
}

}  // namespace
}  // namespace twk::desktop
