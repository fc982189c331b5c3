#pragma once
// A fake update server for tests: HTTPS on 127.0.0.1 (random port) with a
// test CA, files and their detached signatures made with a release key
// generated at run time, and replies that a test can script per path. It can
// also take a CA, certificate and release key made beforehand and a fixed port.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/update_client/update_trust.h"

namespace twk::rig {

// Removes the proxy variables from this process's environment, so that its
// downloads, and those of the programs it starts, go straight to the
// loopback.
inline void clear_proxy_environment() {
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    ::unsetenv(proxy);
}

// One scripted reply. The default serves the file: 206 with the rest of the
// file for a "Range: bytes=N-" request, 200 with the whole file otherwise.
struct Reply {
  enum class Framing { Length, Close, Chunked };
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

  // 0: serve the file as above. 200: the whole file whatever the request
  // asks. 206: the file from the requested offset (0 without "Range").
  // Anything else: that status with `body` (or a short text).
  int status = 0;
  std::string location{};            // sent as "Location" when not empty
  std::optional<std::string> body{}; // replaces the file's bytes
  Framing framing = Framing::Length;
  std::chrono::milliseconds head_delay{0};  // before anything is sent
  std::size_t cut_at = kWhole;       // body bytes sent before the cut
  std::chrono::milliseconds stall{0};  // at the cut: 0 drops the connection, else waits, then goes on
  bool endless = false;              // the body never ends (repeats the file up to a large cap)
  bool drop_before_head = false;     // closes the connection instead of answering
};

struct SeenRequest {
  std::string path;
  std::optional<std::string> range;  // the "Range" header's value
};

class UpdateServer {
 public:
  struct Options {
    // Subject alternative names of the server certificate.
    std::vector<std::string> alt_names{"IP:127.0.0.1", "DNS:localhost"};
  };
  UpdateServer();
  explicit UpdateServer(Options options);
  // An identity made beforehand, as PEM files: the CA, the server's
  // certificate and key, the release key as twk-release-sign writes it.
  struct Identity {
    std::filesystem::path ca_certificate;
    std::filesystem::path certificate;
    std::filesystem::path private_key;
    std::filesystem::path release_key;
    // The files tests/rig/invoke/make_test_trust.cmake makes in `dir`: the
    // identity twk-invoke-testtrust's compiled-in trust believes.
    static Identity in_folder(const std::filesystem::path& dir) {
      return {dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "release.pem"};
    }
  };
  // A server with that identity on 127.0.0.1:`port`: what a backend whose
  // trust is compiled in expects to find. Throws when a file cannot be read.
  UpdateServer(const Identity& identity, std::uint16_t port);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:{port}"
  const std::string& address() const;
  std::string url(std::string_view path) const { return address() + std::string(path); }
  const std::string& ca_certificate() const;
  // The release key's public half as standard base64.
  const std::string& release_public_key() const;
  // Trust that believes this server and its key; views into this object.
  desktop::UpdateTrust trust() const;

  // Serves `bytes` at `path`.
  void put(const std::string& path, std::string bytes);
  // Serves `bytes` at `path` and their signature at path + ".sig".
  void put_signed(const std::string& path, std::string bytes);
  // Publishes `binary` as the agent for both architectures: the file at
  // "/files/tarnwick-agent" and the signed "/updates/agent.json" naming it.
  void publish_agent(std::string_view version, std::string binary);
  // The next requests of `path` get these replies, in order; later ones the default.
  void script(const std::string& path, std::vector<Reply> replies);

  std::vector<SeenRequest> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const { return requests(path).size(); }

 private:
  void listen(std::uint16_t port);  // 0: any free port

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace twk::rig
