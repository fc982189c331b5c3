// The fake agent: what the desktop application expects of the agent on a
// server, and nothing more. It reads the agent.toml that the installation
// wrote, listens on 127.0.0.1, and answers
//   GET  /api/v1/health       {"status":"ok","version":…}, with or without a token
//   POST /api/v1/entry-code   {"code":…} for the right bearer token, else 401
//   POST /api/v1/recover      {"token":…} (a new token) for the right server
//                             password, checked against the Argon2id hash
//   POST /api/v1/agent/update 202 for the right token and X-Tarnwick-Sha256
//   GET  /login?code=…        the login page for an entry code it issued
// one request per connection, answered and closed.
//
//   tarnwick-agent [--helper] [--config PATH] [--port N] [--port-file PATH]
//                  [--script PATH]
//
// The configuration is --config, else $TARNWICK_CONFIG, else
// /etc/tarnwick/agent.toml. --port replaces [listen] port (0: any free
// port); --port-file receives the port once it listens. --helper stands for
// the privileged helper: it only waits to be stopped.
//
// Its behaviour can be scripted by a TOML file (--script, else
// fake-agent.toml next to the configuration, when present):
//   version = "0.4.3"        reported by health
//   never_close = false      answer, then keep the connection open
//   [health]
//   answer_from = 1          earlier tries are closed without an answer
//   status = 200             fixed status (also [entry_code], [recover], [update])
//   body = "…"               fixed body (also for the other routes)
//   [update]
//   new_version = "0.5.0"    reported after an accepted update …
//   after_probes = 0         … once this many health requests came after it
#include <argon2.h>
#include <sys/random.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <asio.hpp>
#include <toml++/toml.h>

#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"

namespace {

// The head is read until the blank line that ends it. The limit is checked before each read, so a
// head may grow up to one chunk (8192 bytes) past 16384 before the connection is dropped.
constexpr std::size_t kHeadLimit = 16384;
// 256 << 20 is 268435456 bytes, i.e. 256 MiB. A larger Content-Length closes the connection
// without an answer.
constexpr std::size_t kBodyLimit = 256u << 20;

void say(const std::string& line) { std::fprintf(stderr, "фальшивый агент: %s\n", line.c_str()); }

// An unset field keeps the status or body that handle computed.
struct Route {
  std::optional<int> status;
  std::optional<std::string> body;
};

// These defaults are what the agent uses when no script file exists.
struct Script {
  std::string version = "0.4.3";
  bool never_close = false;
  // Health requests are numbered from 1. With answer_from = 3, tries 1 and 2 are closed unanswered
  // and try 3 is answered.
  long answer_from = 1;
  Route health, entry_code, recover, update;
  std::string new_version = "0.5.0";
  long after_probes = 0;
};

struct Config {
  std::uint16_t port = 7447;
  std::string token_sha256;
  std::string password_argon2;
};

// getrandom may fill fewer bytes than asked or fail. The loop repeats until all `bytes` are
// filled. The hex result has twice as many characters, so 16 bytes give 32.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  for (std::size_t at = 0; at < bytes;) {
    ssize_t n = getrandom(raw.data() + at, bytes - at, 0);
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  return twk::hex_lower(raw);
}

// Differences are ORed over every byte instead of stopping at the first mismatch. Only a length
// difference returns early.
bool equal_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

class Agent {
 public:
  Agent(Config config, Script script) : config_(std::move(config)), script_(std::move(script)) {
    version_ = script_.version;
  }

  // Handles one request per connection. It reads the head, parses headers, reads the body to
  // Content-Length, lets handle decide, then writes one response with Connection: close. Any read
  // or write error just ends the coroutine.
  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    auto on_error = asio::redirect_error(asio::use_awaitable, ec);
    std::string data;
    std::size_t head_end;
    char chunk[8192];
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kHeadLimit) co_return;
      std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), on_error);
      if (ec) co_return;
      data.append(chunk, n);
    }
    std::string head = data.substr(0, head_end);
    // Bytes already read past the blank line are the start of the body.
    std::string body = data.substr(head_end + 4);
    std::map<std::string, std::string> headers;
    std::string request_line = head.substr(0, head.find("\r\n"));
    // Each pass takes the text between one CRLF and the next, starting after the request line.
    // Names are lowercased and values trimmed. A line without a colon is skipped, and a repeated
    // header keeps its last value.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (auto colon = line.find(':'); colon != std::string::npos)
        headers[twk::ascii_lower(line.substr(0, colon))] = std::string(twk::trim_ascii(line.substr(colon + 1)));
      at = next;
    }
    std::size_t length = 0;
    // A missing or non-numeric Content-Length gives 0, so no body is read.
    if (auto it = headers.find("content-length"); it != headers.end()) length = std::strtoull(it->second.c_str(), nullptr, 10);
    if (length > kBodyLimit) co_return;
    while (body.size() < length) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), on_error);
      if (ec) co_return;
      body.append(chunk, n);
    }
    // Drops any bytes read beyond Content-Length.
    body.resize(length);

    // For "POST /api/v1/recover HTTP/1.1", sp1 is 4 and sp2 is 20, so the target is the 15
    // characters "/api/v1/recover".
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) co_return;
    const std::string method = request_line.substr(0, sp1);
    const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

    std::optional<Answer> answer = handle(method, target, headers, body);
    if (!answer) {
      say(method + " " + target + ": закрыто без ответа");
      co_return;
    }
    say(method + " " + target + " → " + std::to_string(answer->status));
    std::string out = "HTTP/1.1 " + std::to_string(answer->status) + " " + reason(answer->status) +
                      "\r\nContent-Type: " + answer->type + "\r\nContent-Length: " +
                      std::to_string(answer->body.size()) + "\r\nConnection: close\r\n\r\n" + answer->body;
    co_await asio::async_write(socket, asio::buffer(out), on_error);
    if (ec) co_return;
    // The client sees a complete answer but no close. The loop reads until the client closes,
    // which ends the read with an error.
    if (script_.never_close) {
      // Hold the connection until the client gives up.
      while (!ec) co_await socket.async_read_some(asio::buffer(chunk), on_error);
      co_return;
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

 private:
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };

  // Any status not listed, e.g. a scripted 500, gets the generic reason "Status".
  static const char* reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 202: return "Accepted";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      default: return "Status";
    }
  }

  static std::string object(std::initializer_list<std::pair<const char*, std::string>> members) {
    twk::json::Value v = twk::json::Value::object();
    for (const auto& [k, val] : members) v.set(k, val);
    return twk::json::write_compact(v);
  }

  // The "Bearer " prefix is matched case-sensitively. The 7 characters after which the token
  // starts are exactly that prefix. The token is hashed and compared with the current hash, which
  // recover can replace.
  bool token_ok(const std::map<std::string, std::string>& headers) const {
    auto it = headers.find("authorization");
    if (it == headers.end() || it->second.rfind("Bearer ", 0) != 0) return false;
    return equal_hex(twk::sha256_hex(it->second.substr(7)), token_sha256_);
  }

  // A route's scripted status and body replace the computed ones.
  static Answer scripted(const Route& route, Answer answer) {
    // Scripted values apply on every path of a route. A scripted status of 200 on entry_code turns
    // a rejected token's 401 into 200, while the body stays TOKEN_REJECTED unless a body is
    // scripted too.
    if (route.status) answer.status = *route.status;
    if (route.body) answer.body = *route.body;
    return answer;
  }

  // Targets are matched exactly except /login, which is a prefix match. Health requests, issued
  // codes, recover and update change the agent's state, so the order of requests matters.
  std::optional<Answer> handle(const std::string& method, const std::string& target,
                               const std::map<std::string, std::string>& headers, const std::string& body) {
    const bool has_auth = headers.count("authorization") != 0;
    if (method == "GET" && target == "/api/v1/health") {
      // Every health request counts, including those closed unanswered.
      const long attempt = ++health_tries_;
      if (attempt < script_.answer_from) return std::nullopt;
      // Only answered health requests count as probes. probes_since_update_ starts at 0 on an
      // accepted update. With after_probes = 0 the first probe reports new_version. With 2, probes
      // 1 and 2 compare 1 > 2 and 2 > 2, so the third switches.
      if (update_pending_ && ++probes_since_update_ > script_.after_probes) {
        version_ = script_.new_version;
        update_pending_ = false;
      }
      // A health request without an Authorization header is answered 200. A request with a wrong
      // token gets 401.
      if (has_auth && !token_ok(headers)) return scripted(script_.health, {401, object({{"code", "TOKEN_REJECTED"}})});
      return scripted(script_.health, {200, object({{"status", "ok"}, {"version", version_}})});
    }
    if (method == "POST" && target == "/api/v1/entry-code") {
      if (!token_ok(headers)) return scripted(script_.entry_code, {401, object({{"code", "TOKEN_REJECTED"}})});
      // The 32-character code stays valid for one /login request.
      std::string code = random_hex(16);
      codes_.insert(code);
      return scripted(script_.entry_code, {200, object({{"code", code}})});
    }
    if (method == "POST" && target == "/api/v1/recover") {
      auto parsed = twk::json::parse(body);
      // A body that is not JSON, not an object, or whose "password" is not a string gets 400.
      const std::string* password = parsed && parsed->is_object() && parsed->find("password")
                                        ? parsed->find("password")->get_string()
                                        : nullptr;
      if (!password) return scripted(script_.recover, {400, object({{"code", "BAD_REQUEST"}})});
      // The password is checked against the encoded Argon2id hash from the configuration.
      if (argon2id_verify(password_argon2_.c_str(), password->data(), password->size()) != ARGON2_OK)
        return scripted(script_.recover, {403, object({{"code", "SERVER_PASSWORD_WRONG"}})});
      std::string token = random_hex(32);
      token_sha256_ = twk::sha256_hex(token);  // the old token stops working
      return scripted(script_.recover, {200, object({{"token", token}})});
    }
    if (method == "POST" && target == "/api/v1/agent/update") {
      if (!token_ok(headers)) return scripted(script_.update, {401, object({{"code", "TOKEN_REJECTED"}})});
      auto sum = headers.find("x-tarnwick-sha256");
      // The header value is lowercased before comparing, so an upper-case hex digest also matches.
      if (sum == headers.end() || twk::ascii_lower(sum->second) != twk::sha256_hex(body))
        return scripted(script_.update, {400, object({{"code", "CHECKSUM_MISMATCH"}})});
      Answer accepted = scripted(script_.update, {202, object({{"status", "accepted"}})});
      // The version change starts only when the final status is 202. A scripted other status
      // leaves the version as it is.
      if (accepted.status == 202) {
        update_pending_ = true;
        probes_since_update_ = 0;
      }
      return accepted;
    }
    if (method == "GET" && target.rfind("/login", 0) == 0) {
      std::string code;
      // For "/login?code=ab12&x=1", `at` is 7 and the next '&' is at 16, so the code is the 4
      // characters "ab12".
      if (auto at = target.find("code="); at != std::string::npos)
        code = target.substr(at + 5, target.find('&', at) == std::string::npos ? std::string::npos
                                                                                 : target.find('&', at) - at - 5);
      // erase returns 0 for an unknown or already used code. A missing code is empty, which
      // random_hex never issues.
      if (!codes_.erase(code)) return Answer{403, "<!doctype html><title>Tarnwick</title><p>Код входа не подошёл.", "text/html; charset=utf-8"};
      return Answer{200, "<!doctype html><title>Tarnwick</title><p>Агент на связи.", "text/html; charset=utf-8"};
    }
    // Unknown routes are not scriptable.
    return Answer{404, object({{"code", "NOT_FOUND"}})};
  }

  // Members are initialised in declaration order, so config_ must stay above the two copies made
  // from it.
  Config config_;
  Script script_;
  // A copy of the configured hash, because recover replaces it while config_ keeps the original.
  std::string token_sha256_ = config_.token_sha256;
  std::string password_argon2_ = config_.password_argon2;
  std::string version_;
  long health_tries_ = 0;
  bool update_pending_ = false;
  long probes_since_update_ = 0;
  std::set<std::string> codes_;
};

// Reads and checks the installed configuration. A parse failure or a missing or malformed key logs
// one line and returns nullopt. The port must be 1 to 65535, token_sha256 must be 64 characters,
// and the hash must start with "$argon2id$".
std::optional<Config> read_config(const std::filesystem::path& path) {
  toml::table t;
  try {
    t = toml::parse_file(path.string());
  } catch (const toml::parse_error& e) {
    say("не удалось прочитать " + path.string() + ": " + std::string(e.description()));
    return std::nullopt;
  }
  Config c;
  auto port = t["listen"]["port"].value<std::int64_t>();
  auto token = t["auth"]["token_sha256"].value<std::string>();
  auto hash = t["auth"]["password_argon2"].value<std::string>();
  if (!port || *port < 1 || *port > 65535 || !token || token->size() != 64 || !hash ||
      hash->rfind("$argon2id$", 0) != 0) {
    say("в " + path.string() + " нет [listen] port, [auth] token_sha256 или [auth] password_argon2");
    return std::nullopt;
  }
  c.port = static_cast<std::uint16_t>(*port);
  c.token_sha256 = *token;
  c.password_argon2 = *hash;
  return c;
}

// A missing table or key leaves that optional empty.
Route read_route(const toml::table& t, const char* name) {
  Route r;
  if (auto v = t[name]["status"].value<std::int64_t>()) r.status = static_cast<int>(*v);
  if (auto v = t[name]["body"].value<std::string>()) r.body = *v;
  return r;
}

std::optional<Script> read_script(const std::filesystem::path& path) {
  Script s;
  std::error_code ec;
  // A missing script, or one whose existence cannot be checked, gives the defaults. Only a file
  // that fails to parse is an error, and main then exits with 1.
  if (!std::filesystem::exists(path, ec)) return s;
  toml::table t;
  try {
    t = toml::parse_file(path.string());
  } catch (const toml::parse_error& e) {
    say("не удалось прочитать сценарий " + path.string() + ": " + std::string(e.description()));
    return std::nullopt;
  }
  // value_or keeps each default when its key is absent.
  s.version = t["version"].value_or(s.version);
  s.never_close = t["never_close"].value_or(false);
  s.answer_from = t["health"]["answer_from"].value_or<std::int64_t>(1);
  s.health = read_route(t, "health");
  s.entry_code = read_route(t, "entry_code");
  s.recover = read_route(t, "recover");
  s.update = read_route(t, "update");
  s.new_version = t["update"]["new_version"].value_or(s.new_version);
  s.after_probes = t["update"]["after_probes"].value_or<std::int64_t>(0);
  return s;
}

// Blocking the two signals first makes them wait for sigwait instead of ending the process by
// their default action. It returns 0 after either one.
int wait_for_stop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path config_path = "/etc/tarnwick/agent.toml";
  // The variable counts only when set and non-empty. A later --config replaces it.
  if (const char* env = std::getenv("TARNWICK_CONFIG"); env && *env) config_path = env;
  std::optional<long> port_override;
  std::optional<std::filesystem::path> port_file, script_path;
  bool helper = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option given last without a value gets "". For --port, strtol gives 0 from that, which
    // asks for any free port.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--helper") helper = true;
    else if (arg == "--config") config_path = next();
    else if (arg == "--port") port_override = std::strtol(next(), nullptr, 10);
    else if (arg == "--port-file") port_file = next();
    else if (arg == "--script") script_path = next();
    else {
      say("неизвестный параметр " + std::string(arg));
      return 2;
    }
  }
  // The helper reads no configuration and opens no socket.
  if (helper) {
    say("помощник запущен");
    return wait_for_stop();
  }
  auto config = read_config(config_path);
  if (!config) return 1;
  auto script = read_script(script_path.value_or(config_path.parent_path() / "fake-agent.toml"));
  if (!script) return 1;
  if (port_override) config->port = static_cast<std::uint16_t>(*port_override);

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), config->port);
  acceptor.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted agent bind a port that still has connections in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    say("не удалось слушать 127.0.0.1:" + std::to_string(config->port) + ": " + ec.message());
    return 1;
  }
  // When port 0 was asked for, the bound endpoint holds the port the system chose.
  const auto port = acceptor.local_endpoint().port();
  say("слушает 127.0.0.1:" + std::to_string(port));
  // The file is written only after listen succeeds, so a reader can connect as soon as the port
  // appears.
  if (port_file) std::ofstream(*port_file) << port << "\n";

  Agent agent(std::move(*config), std::move(*script));
  // SIGTERM or SIGINT stops the loop, so run returns and the process exits with 0.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const asio::error_code&, int) { io.stop(); });
  // Each accepted connection gets its own detached coroutine. All of them run on the one thread
  // calling io.run, so handle never runs for two requests at once.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          asio::co_spawn(io, agent.serve(std::move(socket)), asio::detached);
        }
      },
      asio::detached);
  io.run();
  return 0;
}
