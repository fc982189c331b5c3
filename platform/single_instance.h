#pragma once
// One running instance per user: the first start listens on a Unix socket in
// the user's runtime folder; a later start hands its arguments and working
// folder over to it and steps aside. Only processes of the same user are
// heard.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::platform {

struct InstanceStart {
  std::vector<std::string> args;
  std::string cwd;
};

struct SingleInstanceError {
  std::string message;
};

// "$XDG_RUNTIME_DIR/{identifier}/instance.sock"; without a runtime folder,
// "/tmp/{identifier}-{uid}/instance.sock", made here and checked to be this
// user's own and closed to others. Anyone may create names in /tmp first:
// when that folder is not a private one of this user's, the socket goes to
// "{local data folder}/{identifier}/instance/instance.sock" instead, so that
// another account cannot keep the program from starting.
expected<std::filesystem::path, SingleInstanceError> instance_socket_path();
// The same with another folder in place of /tmp (for tests).
expected<std::filesystem::path, SingleInstanceError> instance_socket_path(const std::filesystem::path& shared_tmp);

class InstanceListener;

// What acquire() found: either this process is the instance (the listener
// runs until the object is destroyed), or the start was handed to the
// running one.
struct InstanceClaim {
  std::shared_ptr<InstanceListener> listener;  // empty: handed over
  bool handed_over() const { return listener == nullptr; }
};

// Becomes the instance or hands `mine` over to the running one. The folder
// of the socket is created private (0700) and must belong to this user.
// `on_start` runs on the listener's thread for each later start.
expected<InstanceClaim, SingleInstanceError> acquire_instance(const std::filesystem::path& socket,
                                                              const InstanceStart& mine,
                                                              std::function<void(InstanceStart)> on_start);

}  // namespace twk::platform
