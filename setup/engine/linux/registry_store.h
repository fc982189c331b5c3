#pragma once
// A small per-user store shaped like the registry, which the uninstall
// registration lives in on Linux: a key is a folder (its subkeys are its
// subfolders), and all of a key's values are one file in it, ":values",
// replaced atomically on every change. A value has a name, a kind (the
// registry's type numbers) and its data bytes, kept exactly. Error meanings
// follow the registry's: a missing key is notFound, the end of an
// enumeration noMoreItems, deleting a key with subkeys accessDenied.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::setup {

enum class RegError { notFound, accessDenied, invalidData, io };

struct RegistryValue {
  std::string name;  // empty: the key's default value
  std::uint32_t kind = 0;
  std::string bytes;
};

class RegistryStore {
 public:
  explicit RegistryStore(std::filesystem::path root) : root_(std::move(root)) {}
  // The current user's store: "kvr-registry" in the user's roaming data
  // (configuration) folder.
  static std::optional<RegistryStore> for_current_user();

  const std::filesystem::path& root() const { return root_; }

  // `key` is "/"-separated; every name must be a plain file name.
  expected<std::vector<RegistryValue>, RegError> values(std::string_view key) const;
  // The first subkey's name, or none.
  expected<std::optional<std::string>, RegError> first_subkey(std::string_view key) const;
  // Creates the key and its missing parents; an existing key is opened.
  expected<void, RegError> create_key(std::string_view key) const;
  // Sets one value of an existing key: replaces the value of that name (ASCII
  // letter case ignored, as the registry does) in its place, or appends it.
  expected<void, RegError> set_value(std::string_view key, const RegistryValue& value) const;
  // Deletes a key without subkeys.
  expected<void, RegError> delete_key(std::string_view key) const;
  // Moves a key's values file that cannot be read (invalidData) out of the
  // store's way, beside the key as "<name>:values.corrupt" (replacing an
  // older one); the key, left empty, goes with it.
  expected<void, RegError> set_aside_values(std::string_view key) const;

 private:
  expected<std::filesystem::path, RegError> key_dir(std::string_view key) const;
  std::filesystem::path root_;
};

// Registry text data: UTF-16 little-endian with one terminating NUL; text
// that is not valid UTF-8 has each bad part replaced by U+FFFD first.
std::string reg_sz_bytes(std::string_view text);
// The text of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value (trailing NULs
// removed, the NULs between strings of a multi-string turned into line
// feeds, bad code units replaced by U+FFFD); none for other kinds.
std::optional<std::string> reg_text(const RegistryValue& value);
std::string reg_dword_bytes(std::uint32_t v);

}  // namespace twk::setup
