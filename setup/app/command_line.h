#pragma once
// The setup program's switches, read from its arguments as the Windows
// program reads its command line: whole arguments, byte for byte,
// case-sensitive; anything else is ignored. The desktop program's
// self-update starts the setup program it downloaded with "/P" "/UPDATER"
// "/R": "/P" is "--passive" and "/R" is "--restart"; "/UPDATER" (who
// started it) changes nothing.
#include <string>
#include <string_view>
#include <vector>

namespace twk::setup {

inline constexpr std::string_view kDefaultProductId = "tarnwick";

struct CommandLine {
  std::string product_id{kDefaultProductId};
  bool remove = false;
  bool passive = false;  // never with remove
  bool restart = false;  // never with remove
  bool silent = false;

  bool operator==(const CommandLine&) const = default;
};

// `args` are the arguments without the program path.
CommandLine read_command_line(const std::vector<std::string>& args);

}  // namespace twk::setup
