/*
 * Reads this process's command line from /proc/self/cmdline, up to 1 MiB, splits it at NUL bytes
 * and drops the first entry, the program itself.
 */
#include "apps/desktop/core/process_arguments.h"

#include <sstream>

#include "base/files.h"

namespace twk::desktop {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  // A file that cannot be read leaves the stream empty, so the list comes back empty.
  std::istringstream cmdline(read_file_bytes("/proc/self/cmdline", 1 << 20).value_or(""));
  std::string arg;
  bool first = true;
  while (std::getline(cmdline, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  return args;
}

}  // namespace twk::desktop
