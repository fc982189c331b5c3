#pragma once
// A throwaway certificate authority and server certificates, made in memory.
#include <string>
#include <vector>

namespace twk::rig {

struct PemPair {
  std::string certificate;
  std::string private_key;
};

class TestPki {
 public:
  TestPki();  // a new CA with a fresh P-256 key
  const std::string& ca_certificate() const { return ca_.certificate; }
  // A server certificate signed by this CA for the given subject alternative
  // names, written as OpenSSL does ("DNS:localhost", "IP:127.0.0.1").
  PemPair issue(const std::vector<std::string>& alt_names) const;

 private:
  PemPair ca_;
};

}  // namespace twk::rig
