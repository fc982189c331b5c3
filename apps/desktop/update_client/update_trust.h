#pragma once
// What the update client believes: the release signer's key, the update
// server and the root authorities for its certificate.
#include <string>
#include <string_view>

namespace twk::desktop {

struct UpdateTrust {
  // Ed25519 public key as standard base64 (44 characters), decoded on every check.
  std::string_view release_public_key;
  // "https://host[:port]" without a trailing slash.
  std::string_view server_address;
  // PEM bundle; the only roots a server certificate is verified against.
  std::string_view ca_roots_pem;

  std::string agent_manifest_url() const;
  std::string app_manifest_url() const;
  // The host name of server_address (without port), for log lines.
  std::string_view server_host() const;
};

// The trust compiled into the product from the build settings.
UpdateTrust product_update_trust();

}  // namespace twk::desktop
