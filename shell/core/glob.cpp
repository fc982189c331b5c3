/*
 * Matches text against a pattern where "*" spans any run of characters, by a greedy left-to-right
 * scan that keeps one backtrack point, the last star seen.
 */
#include "shell/core/glob.h"

namespace twk::shell {

bool glob_match(std::string_view pat, std::string_view s) {
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, that star takes one more character and matching resumes just
      // past it; "a*c" against "abbc" backtracks twice before 'c' meets 'c'.
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace twk::shell
