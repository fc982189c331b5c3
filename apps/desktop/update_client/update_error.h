#pragma once
#include <string>

namespace twk::desktop {

// The update client's error. `text` is the variant's payload: the failure
// text (Unreachable, Corrupted, Signature), the platform key (NoArch), or
// empty (Checksum). A file the site does not have (404, 410) is Unreachable
// like any other failed download, its text saying the status.
struct UpdateError {
  enum class Kind { Unreachable, Corrupted, NoArch, Checksum, Signature };
  Kind kind = Kind::Unreachable;
  std::string text;

  static UpdateError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
  static UpdateError corrupted(std::string text) { return {Kind::Corrupted, std::move(text)}; }
  static UpdateError no_arch(std::string key) { return {Kind::NoArch, std::move(key)}; }
  static UpdateError checksum() { return {Kind::Checksum, {}}; }
  static UpdateError signature(std::string text) { return {Kind::Signature, std::move(text)}; }
  bool operator==(const UpdateError&) const = default;

  // The display text of the error, in the user's words.
  std::string message() const;
};

}  // namespace twk::desktop
