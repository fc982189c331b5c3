#include "setup/app/command_line.h"

#include <algorithm>

namespace twk::setup {

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  // The first "--product" that has a successor names the product, whatever
  // that successor looks like.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--product") {
      cl.product_id = args[i + 1];
      break;
    }
  }
  auto has = [&](std::string_view s) { return std::ranges::find(args, s) != args.end(); };
  cl.remove = has("--remove");
  if (!cl.remove) {
    cl.passive = has("--passive") || has("/P");
    cl.restart = has("--restart") || has("/R");
  }
  cl.silent = has("--silent");
  return cl;
}

}  // namespace twk::setup
