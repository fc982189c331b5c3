#pragma once
// Start at sign-in: an XDG autostart entry in the user's configuration
// folder that starts this program with fixed arguments.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::platform {

class Autostart {
 public:
  // `entry`: the entry file, e.g. ~/.config/autostart/com.brellan.tarnwick.desktop;
  // `program`: the program to start; `args`: its arguments.
  Autostart(std::filesystem::path entry, std::string name, std::filesystem::path program,
            std::vector<std::string> args);

  // The entry for this application: the autostart folder of the XDG
  // configuration folder, the running program, the given arguments.
  static expected<Autostart, std::string> for_this_program(std::vector<std::string> args);

  expected<void, std::string> enable() const;
  expected<void, std::string> disable() const;  // no entry is no error
  bool is_enabled() const;
  // The entry's text as enable() writes it.
  std::string entry_text() const;
  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// One argument of a desktop entry's Exec key, quoted and escaped as the
// entry format wants it (as the text of the key's value).
std::string desktop_exec_arg(std::string_view arg);

}  // namespace twk::platform
