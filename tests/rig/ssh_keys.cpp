/*
 * Makes key pairs by running ssh-keygen and caches them per process. make_ssh_key makes one pair
 * and reads back its fingerprint. shared_ssh_key hands out pairs from a function-local SharedKeys,
 * which creates a temporary folder on first need, makes each named key once under a mutex, and
 * removes the folder when statics are destroyed at exit.
 */
#include "tests/rig/ssh_keys.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <sstream>

#include "tests/rig/throwaway_server.h"

namespace twk::rig {

twk::expected<std::string, std::string> make_ssh_key(const std::filesystem::path& path, std::string_view type,
                                                     std::string_view comment) {
  std::vector<std::string> keygen = {"ssh-keygen", "-q", "-t", std::string(type)};
  if (type == "rsa") keygen.insert(keygen.end(), {"-b", "3072"});
  keygen.insert(keygen.end(), {"-N", "", "-C", std::string(comment), "-f", path.string()});
  auto made = run_command(keygen);
  if (!made || made->status != 0)
    return twk::unexpected("ssh-keygen failed for " + path.string() + ": " + (made ? made->err : made.error()));
  auto listed = run_command({"ssh-keygen", "-lf", path.string() + ".pub"});
  // The listing's words are bit count, fingerprint, comment and type; only the second is kept. An
  // empty or failed listing leaves fingerprint empty and so fails the SHA256: check.
  std::istringstream words(listed ? listed->out : std::string());
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  if (!listed || listed->status != 0 || !fingerprint.starts_with("SHA256:"))
    return twk::unexpected("ssh-keygen -lf failed for " + path.string() + ".pub");
  return fingerprint;
}

namespace {

class SharedKeys {
 public:
  twk::expected<SharedSshKey, std::string> get(std::string_view name, std::string_view type, std::string_view comment) {
    std::lock_guard lock(mutex_);
    // A cached key is returned as a copy, without running ssh-keygen again.
    if (auto it = keys_.find(name); it != keys_.end()) return it->second;
    if (dir_.empty()) {
      // Under TMPDIR: netns-run removes it even after a crash.
      std::string tmpl = (std::filesystem::temp_directory_path() / "twk-rig-keys-XXXXXX").string();
      // mkdtemp rewrites the XXXXXX in place, which is why the template is a mutable string.
      if (::mkdtemp(tmpl.data()) == nullptr) return twk::unexpected(std::string("mkdtemp failed for the rig's keys"));
      dir_ = tmpl;
    }
    SharedSshKey key{dir_ / name, {}};
    auto fingerprint = make_ssh_key(key.path, type, comment);
    if (!fingerprint) return twk::unexpected(fingerprint.error());
    key.fingerprint = *fingerprint;
    // Stored only after success, so a failed make leaves no entry and the next ask tries again.
    return keys_.emplace(std::string(name), std::move(key)).first->second;
  }
  ~SharedKeys() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::mutex mutex_;
  std::filesystem::path dir_;
  std::map<std::string, SharedSshKey, std::less<>> keys_;
};

}  // namespace

twk::expected<SharedSshKey, std::string> shared_ssh_key(std::string_view name, std::string_view type,
                                                        std::string_view comment) {
  static SharedKeys keys;
  return keys.get(name, type, comment);
}

}  // namespace twk::rig
