/*
 * Single-quotes a string as one sh word (empty input becomes ''), and sh_command prefixes the
 * quoted script with "sh -c ".
 */
#include "base/shell_quote.h"

namespace twk {

std::string shell_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string sh_command(std::string_view script) { return "sh -c " + shell_quote(script); }

}  // namespace twk
