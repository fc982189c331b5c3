#include "tests/rig/update_server/update_server.h"

#include <fcntl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "apps/desktop/update_client/tools/release_signing.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "tests/rig/update_server/test_pki.h"

namespace twk::rig {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// An endless body stops here so that no loop is unbounded.
constexpr std::size_t kEndlessCap = std::size_t{1} << 30;
constexpr std::size_t kWriteChunk = 16 * 1024;
// Identity files larger than 1 MiB are refused.
constexpr std::size_t kIdentityFileLimit = 1 << 20;

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// The offset N of "bytes=N-", or nothing.
std::optional<std::size_t> range_start(const std::optional<std::string>& range) {
  // "bytes=100-" gives 100. A closed range such as "bytes=0-99", "bytes=-" or non-digits give
  // nothing, and the caller then starts at 0.
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  const std::string digits = range->substr(6, range->size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}

}  // namespace

struct UpdateServer::Impl {
  // Declared first: streams refer to the TLS context until the io_context is gone.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string address;
  std::string ca_certificate;
  std::string public_key;
  SecretBuffer private_key;

  mutable std::mutex mutex;
  // Shared with the replies being sent: a reply holds its file without a
  // copy, and a later put() replaces the entry, not the bytes in flight.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files;
  // Per-path queue of Replies, one consumed per request. An empty or missing queue yields a
  // default Reply, and the stored file is served.
  std::map<std::string, std::deque<Reply>, std::less<>> scripts;
  std::vector<SeenRequest> seen;

  Reply next_reply(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = scripts.find(path);
    if (it == scripts.end() || it->second.empty()) return Reply{};
    Reply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }

  awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      // The program under test is checked for descriptors a started program
      // would inherit; this server lives in its process.
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      socket.set_option(tcp::no_delay(true));  // the head and the body go out in separate writes
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> session(tcp::socket socket) {
    try {
      TlsStream stream(std::move(socket), tls);
      co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
      std::string in;
      for (;;) {
        // Bytes after the blank line belong to the next pipelined request and stay in `in`.
        const std::size_t n = co_await asio::async_read_until(stream, asio::dynamic_buffer(in), "\r\n\r\n", use_awaitable);
        const std::string head = in.substr(0, n);
        in.erase(0, n);
        SeenRequest request = parse_request(head);
        {
          std::lock_guard lock(mutex);
          // Logged before replying, so a request whose reply drops the connection still shows in
          // requests().
          seen.push_back(request);
        }
        if (!co_await respond(stream, request)) co_return;
      }
    } catch (const std::exception&) {
      // The client went away or the reply dropped the connection on purpose.
    }
  }

  static SeenRequest parse_request(const std::string& head) {
    SeenRequest r;
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    // The second token of the request line: "GET /updates/agent.json HTTP/1.1" gives
    // "/updates/agent.json".
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = head.find("\r\n");
    // Walks the header lines between CRLFs until the head's final empty line. Range is matched
    // case-insensitively, and a repeated header keeps its last value.
    while (pos != std::string::npos && pos + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, end - pos - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos && iequals_ascii(line.substr(0, colon), "range"))
        r.range = std::string(trim_ascii(line.substr(colon + 1)));
      pos = end;
    }
    return r;
  }

  // Sends one reply; false when the connection must end.
  awaitable<bool> respond(TlsStream& stream, const SeenRequest& request) {
    Reply reply = next_reply(request.path);
    std::shared_ptr<const std::string> file;
    {
      std::lock_guard lock(mutex);
      if (auto it = files.find(request.path); it != files.end()) file = it->second;
    }
    int status = reply.status;
    // Points into the file, the scripted body or a status text: the bytes
    // are sent from where they are.
    std::string_view body;
    std::string text;
    std::string extra;
    const std::size_t start = range_start(request.range).value_or(0);
    // A scripted body overrides any file, with 200 if the script set no status.
    if (reply.body) {
      body = *reply.body;
      if (status == 0) status = 200;
    } else if (!file && (status == 0 || status == 200 || status == 206)) {
      status = 404;
      body = "not found";
    } else if (status == 0 || status == 206) {
      if (status == 0) status = request.range ? 206 : 200;
      if (status == 206 && start >= file->size() && request.range) {
        status = 416;
        extra += "Content-Range: bytes */" + std::to_string(file->size()) + "\r\n";
      } else if (status == 206) {
        body = std::string_view(*file).substr(std::min(start, file->size()));
        extra += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(file->size() - 1) + "/" +
                 std::to_string(file->size()) + "\r\n";
      } else {
        body = *file;
      }
    } else if (status == 200) {
      body = *file;
    } else {
      // Any other status without a scripted body, such as a redirect or 500, sends its status text
      // as the body.
      text = reason(status);
      body = text;
    }
    if (!reply.location.empty()) extra += "Location: " + reply.location + "\r\n";

    // Closes the TCP socket with no TLS close and no reply.
    if (reply.drop_before_head) {
      stream.lowest_layer().close();
      co_return false;
    }
    if (reply.head_delay.count() > 0) {
      asio::steady_timer timer(io, reply.head_delay);
      co_await timer.async_wait(use_awaitable);
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra;
    // Length framing declares Content-Length, and chunked declares Transfer-Encoding. Any other
    // framing, or an endless body under length framing, is ended by closing the connection.
    const bool length = reply.framing == Reply::Framing::Length && !reply.endless;
    if (length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (reply.framing == Reply::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
    if (!length && reply.framing != Reply::Framing::Chunked) head += "Connection: close\r\n";
    head += "\r\n";
    co_await asio::async_write(stream, asio::buffer(head), use_awaitable);

    // An endless body repeats `body` up to kEndlessCap bytes. An empty body sends nothing, which
    // also keeps the modulo below from dividing by zero.
    const std::size_t total = reply.endless ? kEndlessCap : body.size();
    std::size_t sent = 0;
    while (sent < total && !body.empty()) {
      // An exact hit, because the clamp below makes `sent` land on cut_at. With cut_at 20000 the
      // writes are 16384 and 3616 bytes, then the cut. A zero stall closes the connection; any
      // other stall pauses, then sends the rest.
      if (sent == reply.cut_at) {
        if (reply.stall.count() == 0) {
          stream.lowest_layer().close();  // dropped mid-body, without a TLS close
          co_return false;
        }
        asio::steady_timer timer(io, reply.stall);
        co_await timer.async_wait(use_awaitable);
      }
      // The third bound ends a piece at the end of `body`. An endless "abc" therefore goes out as
      // 3-byte pieces, each starting at offset sent % 3.
      std::size_t n = std::min({kWriteChunk, total - sent, body.size() - sent % body.size()});
      if (reply.cut_at > sent) n = std::min(n, reply.cut_at - sent);
      const std::string_view piece(body.data() + sent % body.size(), n);
      if (reply.framing == Reply::Framing::Chunked) {
        char size_line[32];
        // The chunk size in hex: 16384 bytes gives "4000\r\n".
        const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        co_await asio::async_write(stream, asio::buffer(size_line, static_cast<std::size_t>(len)), use_awaitable);
        co_await asio::async_write(stream, asio::buffer(piece.data(), piece.size()), use_awaitable);
        co_await asio::async_write(stream, asio::buffer("\r\n", 2), use_awaitable);
      } else {
        co_await asio::async_write(stream, asio::buffer(piece.data(), piece.size()), use_awaitable);
      }
      sent += n;
    }
    if (reply.framing == Reply::Framing::Chunked) {
      // The zero-size chunk ends the body, and the connection stays open for the next request.
      co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), use_awaitable);
      co_return true;
    }
    if (!length) {
      asio::error_code ignored;
      // The TLS close ends a body sent without a length. Errors are ignored because the session
      // ends either way.
      co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ignored));
      co_return false;
    }
    co_return true;
  }
};

UpdateServer::UpdateServer() : UpdateServer(Options{}) {}

UpdateServer::UpdateServer(Options options) : impl_(std::make_unique<Impl>()) {
  TestPki pki;
  // A fresh CA for each server, so each server's ca_certificate() vouches only for its own
  // certificate.
  PemPair server = pki.issue(options.alt_names);
  impl_->ca_certificate = pki.ca_certificate();
  impl_->tls.use_certificate_chain(asio::buffer(server.certificate));
  impl_->tls.use_private_key(asio::buffer(server.private_key), asio::ssl::context::pem);
  auto key = desktop::generate_release_key();
  if (!key) throw std::runtime_error("update server: " + key.error());
  impl_->private_key = std::move(key->private_key_pem);
  impl_->public_key = key->public_key_base64;
  // Port 0: the system picks a free port, which address() and port() report.
  listen(0);
}

UpdateServer::UpdateServer(const Identity& identity, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  auto read = [](const std::filesystem::path& path) {
    auto text = read_file_bounded(path, kIdentityFileLimit);
    if (!text) throw std::runtime_error("update server: " + path.string() + ": " + text.error().message());
    return std::move(*text);
  };
  impl_->ca_certificate = read(identity.ca_certificate);
  impl_->tls.use_certificate_chain_file(identity.certificate.string());
  impl_->tls.use_private_key_file(identity.private_key.string(), asio::ssl::context::pem);
  std::string release_key = read(identity.release_key);
  impl_->private_key = SecretBuffer(release_key);
  // After this the release key is held only in the SecretBuffer; the temporary string's copy is
  // wiped.
  secure_zero(release_key.data(), release_key.size());
  auto public_key = desktop::release_public_key(impl_->private_key.view());
  if (!public_key) throw std::runtime_error("update server: " + public_key.error());
  impl_->public_key = std::move(*public_key);
  listen(port);
}

void UpdateServer::listen(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  // Lets a fixed port from the Identity constructor be bound again while an earlier connection on
  // it is still in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->address = "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

UpdateServer::~UpdateServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t UpdateServer::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::string& UpdateServer::address() const { return impl_->address; }
const std::string& UpdateServer::ca_certificate() const { return impl_->ca_certificate; }
const std::string& UpdateServer::release_public_key() const { return impl_->public_key; }

desktop::UpdateTrust UpdateServer::trust() const {
  return {.release_public_key = impl_->public_key,
          .server_address = impl_->address,
          .ca_roots_pem = impl_->ca_certificate};
}

void UpdateServer::put(const std::string& path, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  // Replaces only the pointer: a reply already sending the old bytes keeps them alive.
  impl_->files[path] = std::make_shared<const std::string>(std::move(bytes));
}

void UpdateServer::put_signed(const std::string& path, std::string bytes) {
  auto signature = desktop::sign_release_file(impl_->private_key.view(), bytes);
  if (!signature) throw std::runtime_error("update server: " + signature.error());
  // The signature goes in first, so any request that finds the file also finds path + ".sig".
  put(path + ".sig", std::move(*signature));
  put(path, std::move(bytes));
}

void UpdateServer::publish_agent(std::string_view version, std::string binary) {
  // One entry, with the binary's download URL and its SHA-256 in hex, serves both architectures in
  // the signed manifest.
  const std::string entry = R"({"url": ")" + url("/files/tarnwick-agent") + R"(", "sha256": ")" + sha256_hex(binary) + R"("})";
  put("/files/tarnwick-agent", std::move(binary));
  put_signed("/updates/agent.json", R"({"version": ")" + std::string(version) + R"(", "binaries": {"x86_64": )" + entry +
                                        R"(, "aarch64": )" + entry + "}}");
}

void UpdateServer::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  auto& queue = impl_->scripts[path];
  // Appends to whatever is still queued for the path, so calls add up rather than replace.
  for (auto& r : replies) queue.push_back(std::move(r));
}

std::vector<SeenRequest> UpdateServer::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<SeenRequest> out;
  for (const auto& r : impl_->seen)
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace twk::rig
