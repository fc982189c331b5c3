/*
 * Drives a WebDriver server over plain HTTP on the loopback interface, with every wait bounded by
 * a deadline. http_request sends one request and reads the reply until its Content-Length is met
 * or the server closes, decoding chunked bodies; value_of then unwraps the protocol's "value"
 * member and turns non-200 answers into error text. WebDriverSession::start spawns the driver in
 * its own process group, polls /status, opens a session that launches the program and sets the
 * script time-out. Later calls go through command, which needs a non-empty id_. The destructor
 * ends the session while the driver still runs, then stops the whole group.
 */
#include "tests/rig/webdriver/webdriver_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "base/unique_fd.h"
#include "tests/rig/sshd_fixture.h"

// The caller's environment, copied into the driver's in start.
extern char** environ;

namespace twk::rig {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Clamped to zero so that a passed deadline makes poll return at once; a negative poll time-out
// would wait without end.
int left_ms(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}


sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// it does not accept.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The body of a chunked message, or an error when it is cut short.
expected<std::string, std::string> unchunk(std::string_view raw) {
  // Each chunk is a hex size line, its bytes, then CRLF, and a zero size ends the body. For
  // example, "5\r\nhello\r\n0\r\n\r\n" yields "hello". Anything after the zero chunk is ignored,
  // and stoul stops at the first non-hex character, so "5;x=y" reads as 5.
  std::string out;
  for (;;) {
    auto eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return unexpected(std::string("chunked body cut short"));
    std::size_t size = 0;
    try {
      size = std::stoul(std::string(raw.substr(0, eol)), nullptr, 16);
    } catch (...) {
      return unexpected(std::string("bad chunk size"));
    }
    raw.remove_prefix(eol + 2);
    if (size == 0) return out;
    // The +2 covers the CRLF after the data, which is skipped without being checked.
    if (raw.size() < size + 2) return unexpected(std::string("chunked body cut short"));
    out.append(raw.substr(0, size));
    raw.remove_prefix(size + 2);
  }
}

// Gives "{error}: {message}", with the word "error" when the answer names no error code.
std::string describe_error(const json::Value& value) {
  const json::Value* error = value.is_object() ? value.find("error") : nullptr;
  const json::Value* message = value.is_object() ? value.find("message") : nullptr;
  std::string text = error && error->is_string() ? error->as_string() : "error";
  if (message && message->is_string()) text += ": " + message->as_string();
  return text;
}

// The "value" of a driver answer, or its error.
expected<json::Value, std::string> value_of(const expected<HttpReply, std::string>& reply) {
  // The order matters: a transport error passes through as it is, then non-JSON, then a missing
  // "value". Only then is a non-200 status turned into the driver's error. Body excerpts are cut
  // at 300 bytes.
  if (!reply) return unexpected(reply.error());
  auto parsed = json::parse(reply->body);
  if (!parsed) return unexpected("HTTP " + std::to_string(reply->status) + ", not JSON: " + reply->body.substr(0, 300));
  const json::Value* value = parsed->is_object() ? parsed->find("value") : nullptr;
  if (!value) return unexpected("HTTP " + std::to_string(reply->status) + " without a value: " + reply->body.substr(0, 300));
  if (reply->status != 200) return unexpected(describe_error(*value));
  return *value;
}

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

}  // namespace

expected<HttpReply, std::string> http_request(std::uint16_t port, std::string_view method, std::string_view path,
                                              std::string_view body, std::chrono::milliseconds limit) {
  // One deadline spans connect, send and receive, so `limit` bounds the whole exchange rather than
  // each step.
  const auto deadline = Clock::now() + limit;
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return unexpected("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr = loopback(port);
  // On a non-blocking socket the connect usually reports EINPROGRESS; once the socket is writable,
  // SO_ERROR carries the real outcome, such as a refused connection.
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return unexpected("connect: " + std::string(std::strerror(errno)));
    pollfd p{sock.get(), POLLOUT, 0};
    if (::poll(&p, 1, left_ms(deadline)) <= 0) return unexpected(std::string("connect: no answer in time"));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return unexpected("connect: " + std::string(std::strerror(err)));
  }

  // "Connection: close" makes the server end the stream after its reply, so a reply without
  // Content-Length ends at EOF.
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\nConnection: close\r\nAccept: application/json\r\n";
  // GET and DELETE carry no body and no body headers; any `body` passed with them is dropped.
  if (method != "GET" && method != "DELETE")
    request += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  if (method != "GET" && method != "DELETE") request += body;
  std::string_view out = request;
  while (!out.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(sock.get(), out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A zero send or EAGAIN/EINTR waits until the socket is writable again, bounded by the
    // deadline.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return unexpected("send: " + std::string(std::strerror(errno)));
    pollfd p{sock.get(), POLLOUT, 0};
    if (::poll(&p, 1, left_ms(deadline)) <= 0) return unexpected(std::string("send: no progress in time"));
  }

  // The whole answer (the server closes the connection), or as much of it as
  // its Content-Length says.
  std::string raw;
  std::size_t head_end = std::string::npos;
  std::optional<std::size_t> length;
  for (;;) {
    // The head is parsed only once, when the blank line first appears. The offset 17 is the length
    // of "\r\ncontent-length:", and stoul skips the spaces after it. When that header is the last
    // line, find gives npos and substr clamps to the end of the head.
    if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
      std::string head = lower(raw.substr(0, head_end));
      if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 17, head.find("\r\n", at + 2) - at - 17));
    }
    // Without a Content-Length the loop runs until the server closes the connection.
    if (head_end != std::string::npos && length && raw.size() >= head_end + 4 + *length) break;
    pollfd p{sock.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, left_ms(deadline));
    if (ready <= 0) return unexpected(std::string(method) + " " + std::string(path) + ": no answer within " +
                                      std::to_string(limit.count()) + " ms");
    char buf[16384];
    ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    // A readable poll can still give EAGAIN, and a signal can interrupt recv; both retry.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return unexpected("recv: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) return unexpected(std::string("answer without a complete head"));
  HttpReply reply;
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 && raw.compare(0, 9, "HTTP/1.0 ") != 0)
    return unexpected("not HTTP: " + raw.substr(0, 40));
  // atoi reads the digits after the 9-byte status prefix: "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::atoi(raw.c_str() + 9);
  std::string head = lower(raw.substr(0, head_end));
  std::string_view rest = std::string_view(raw).substr(head_end + 4);
  // Content-Length wins over chunked encoding; bytes past the stated length are dropped.
  if (length) {
    reply.body = std::string(rest.substr(0, *length));
  } else if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    auto body_text = unchunk(rest);
    if (!body_text) return unexpected(body_text.error());
    reply.body = std::move(*body_text);
  } else {
    reply.body = std::string(rest);
  }
  return reply;
}

expected<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::start(const Options& options) {
  // One deadline covers spawning, readiness and session creation.
  const auto deadline = Clock::now() + options.start_limit;
  // Every failing return below destroys s, and its destructor stops any driver group already
  // spawned.
  std::unique_ptr<WebDriverSession> s(new WebDriverSession());
  s->port_ = free_loopback_port();  // the rig's (sshd_fixture.h)
  // A port of zero means none was found.
  if (s->port_ == 0) return unexpected("no free port on 127.0.0.1: " + std::string(std::strerror(errno)));

  // The driver in a process group of its own: the program it starts joins
  // it, so that stopping the group leaves nothing behind.
  std::filesystem::create_directories(options.driver_log.parent_path());
  // Appended rather than truncated, so the driver's and the program's stdout and stderr from
  // several runs share one file.
  int log = ::open(options.driver_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return unexpected("cannot open " + options.driver_log.string());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, log, 1);
  posix_spawn_file_actions_adddup2(&fa, log, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child's pid its group id, so kill(-driver_) in stop_driver reaches
  // the program the driver starts as well.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string port_arg = "--port=" + std::to_string(s->port_);
  std::string host_arg = "--host=local";
  std::vector<char*> argv{const_cast<char*>(options.driver.c_str()), port_arg.data(), host_arg.data(), nullptr};
  std::vector<std::string> env_text;
  // A caller variable is dropped when any Options::env entry has the same name (the text before
  // '='). The entries are then appended: with HOME=/a in environ and {"HOME=/b"} in env, only
  // HOME=/b is passed.
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    bool replaced = false;
    for (const auto& o : options.env) replaced |= v.substr(0, v.find('=')) == std::string_view(o).substr(0, o.find('='));
    if (!replaced) env_text.emplace_back(v);
  }
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawnp searches PATH when the driver name has no slash. It returns the error code itself
  // rather than setting errno, hence strerror(rc).
  int rc = ::posix_spawnp(&s->driver_, options.driver.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(log);
  if (rc != 0) {
    s->driver_ = -1;
    return unexpected(options.driver + " did not start: " + std::strerror(rc));
  }

  // Ready when /status says so.
  for (;;) {
    // Each probe has its own 2 s limit; only a "ready" member equal to JSON true ends the wait.
    auto status = value_of(http_request(s->port_, "GET", "/status", "", 2s));
    if (status && status->is_object() && status->find("ready") && *status->find("ready") == json::Value(true)) break;
    if (Clock::now() >= deadline) return unexpected("the driver never became ready: " + (status ? std::string("not ready") : status.error()));
    int st = 0;
    // A reaped driver clears driver_, so stop_driver in the destructor does nothing.
    if (::waitpid(s->driver_, &st, WNOHANG) == s->driver_) {
      s->driver_ = -1;
      return unexpected("the driver ended at start; see " + options.driver_log.string());
    }
    std::this_thread::sleep_for(100ms);
  }

  // The request body becomes
  // {"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":…,"args":[…]}}}}, with
  // the program's path made absolute.
  json::Value browser = object({{"binary", json::Value(std::filesystem::absolute(options.program).string())}});
  json::Value args = json::Value::array();
  for (const auto& a : options.args) args.push(json::Value(a));
  browser.set("args", std::move(args));
  json::Value caps = object({{"capabilities", object({{"alwaysMatch", object({{"webkitgtk:browserOptions", browser}})}})}});
  // The session gets only what is left of the start deadline; once it has passed, left_ms gives 0
  // and the request fails at its first wait.
  auto session = value_of(http_request(s->port_, "POST", "/session", json::write_compact(caps),
                                       std::chrono::milliseconds(left_ms(deadline))));
  if (!session) return unexpected("no session: " + session.error());
  const json::Value* id = session->is_object() ? session->find("sessionId") : nullptr;
  if (!id || !id->is_string()) return unexpected("no session id: " + json::write_compact(*session));
  s->id_ = id->as_string();
  // Goes through command, so id_ must already be set; 300000 ms is the 300 s script time-out.
  auto timeouts = s->command("POST", "/timeouts", object({{"script", json::Value(300000)}}));
  if (!timeouts) return unexpected("timeouts: " + timeouts.error());
  return s;
}

WebDriverSession::~WebDriverSession() {
  // Ends the session before stopping the driver, since the DELETE needs a running driver.
  if (!id_.empty()) (void)end();
  stop_driver(5s);
}

expected<json::Value, std::string> WebDriverSession::command(std::string_view method, std::string_view path,
                                                             const json::Value& body, std::chrono::milliseconds limit) {
  // An empty id_ marks a session that was never opened or has ended.
  if (id_.empty()) return unexpected(std::string("the session has ended"));
  // `path` is appended to the session's path: "/elements" becomes "/session/{id}/elements".
  return value_of(http_request(port_, method, "/session/" + id_ + std::string(path), json::write_compact(body), limit));
}

expected<json::Value, std::string> WebDriverSession::execute(std::string_view script, json::Value args) {
  return command("POST", "/execute/sync", object({{"script", json::Value(script)}, {"args", std::move(args)}}));
}

expected<json::Value, std::string> WebDriverSession::execute_async(std::string_view script, json::Value args,
                                                                   std::chrono::milliseconds limit) {
  return command("POST", "/execute/async", object({{"script", json::Value(script)}, {"args", std::move(args)}}), limit);
}

// The script runs at least once even with a zero limit. Only a value equal to JSON true counts, so
// "true" or 1 keep it waiting. It polls every 100 ms.
expected<void, std::string> WebDriverSession::wait_until(std::string_view script, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string last = "never ran";
  for (;;) {
    auto v = execute(script);
    if (v && *v == json::Value(true)) return {};
    last = v ? json::write_compact(*v) : v.error();
    if (Clock::now() >= deadline) return unexpected("not true within " + std::to_string(limit.count()) + " ms: " + last);
    std::this_thread::sleep_for(100ms);
  }
}

expected<std::vector<std::string>, std::string> WebDriverSession::find_all(std::string_view css) {
  auto found = command("POST", "/elements", object({{"using", "css selector"}, {"value", json::Value(css)}}));
  if (!found) return unexpected(found.error());
  std::vector<std::string> out;
  if (!found->is_array()) return unexpected("elements: " + json::write_compact(*found));
  for (const auto& e : found->items()) {
    // Entries without a string under the W3C element key are skipped, so the list can be shorter
    // than the driver's array.
    const json::Value* ref = e.is_object() ? e.find(kElementKey) : nullptr;
    if (ref && ref->is_string()) out.push_back(ref->as_string());
  }
  return out;
}

expected<std::string, std::string> WebDriverSession::wait_for(std::string_view css, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto found = find_all(css);
    if (found && !found->empty()) return found->front();
    if (Clock::now() >= deadline)
      return unexpected("no element matches " + std::string(css) + " within " + std::to_string(limit.count()) +
                        " ms" + (found ? std::string() : ": " + found.error()));
    std::this_thread::sleep_for(100ms);
  }
}

expected<void, std::string> WebDriverSession::click(const std::string& element) {
  // The driver's value is discarded; only success or error is kept.
  auto r = command("POST", "/element/" + element + "/click");
  if (!r) return unexpected(r.error());
  return {};
}

expected<void, std::string> WebDriverSession::type(const std::string& element, std::string_view text) {
  auto r = command("POST", "/element/" + element + "/value", object({{"text", json::Value(text)}}));
  if (!r) return unexpected(r.error());
  return {};
}

expected<std::vector<std::string>, std::string> WebDriverSession::window_handles() {
  auto r = command("GET", "/window/handles");
  if (!r) return unexpected(r.error());
  if (!r->is_array()) return unexpected("handles: " + json::write_compact(*r));
  std::vector<std::string> out;
  for (const auto& h : r->items())
    if (h.is_string()) out.push_back(h.as_string());
  return out;
}

expected<std::string, std::string> WebDriverSession::current_window() {
  auto r = command("GET", "/window");
  if (!r) return unexpected(r.error());
  if (!r->is_string()) return unexpected("window: " + json::write_compact(*r));
  return r->as_string();
}

expected<void, std::string> WebDriverSession::switch_to_window(const std::string& handle) {
  auto r = command("POST", "/window", object({{"handle", json::Value(handle)}}));
  if (!r) return unexpected(r.error());
  return {};
}

expected<void, std::string> WebDriverSession::screenshot(const std::filesystem::path& path) {
  // Gets 30 s because capturing can be slow. The driver answers with base64 text, which is decoded
  // strictly before writing.
  auto shot = command("GET", "/screenshot", json::Value::object(), 30s);
  if (!shot) return unexpected(shot.error());
  if (!shot->is_string()) return unexpected(std::string("the screenshot is not text"));
  auto png = base64_decode_strict(shot->as_string());
  if (!png) return unexpected("the screenshot is not base64: " + png.error());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  // The stream state is checked after the write, so both a failed open and a failed write report
  // here.
  if (!out) return unexpected("cannot write " + path.string());
  return {};
}

expected<void, std::string> WebDriverSession::end(std::chrono::milliseconds limit) {
  if (id_.empty()) return {};
  auto r = value_of(http_request(port_, "DELETE", "/session/" + id_, "", limit));
  // Cleared before the outcome is checked, so the destructor never retries a failed DELETE.
  id_.clear();
  if (!r) return unexpected("ending the session: " + r.error());
  return {};
}

void WebDriverSession::stop_driver(std::chrono::milliseconds limit) {
  // Covers -1, for never spawned or already reaped, and 0.
  if (driver_ <= 0) return;
  ::kill(-driver_, SIGTERM);
  const auto deadline = Clock::now() + limit;
  // Gives the driver up to `limit` to exit after SIGTERM to its group, checking every 20 ms,
  // before SIGKILL takes whatever remains.
  int st = 0;
  while (::waitpid(driver_, &st, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Whatever of the group is still there (the program, its web processes).
  ::kill(-driver_, SIGKILL);
  // When the loop already reaped the driver, waitpid gives -1 instead of 0, so the blocking wait
  // is skipped.
  if (::waitpid(driver_, &st, WNOHANG) == 0) ::waitpid(driver_, &st, 0);
  driver_ = -1;
}

}  // namespace twk::rig
