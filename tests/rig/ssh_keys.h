#pragma once
// Key pairs the rig's servers and clients share within one test process.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::rig {

// Makes a key pair of `type` ("ed25519", "rsa" (3072 bits), …) with no
// passphrase at `path` and `path`.pub, commented `comment`, and returns the
// public half's fingerprint exactly as `ssh-keygen -lf` prints it
// ("SHA256:…").
twk::expected<std::string, std::string> make_ssh_key(const std::filesystem::path& path, std::string_view type,
                                                     std::string_view comment);

}  // namespace twk::rig
