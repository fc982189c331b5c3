#pragma once
// Small helpers for the key tests: running tools, reading and writing files.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/rig/temp_dir.h"

namespace twk::desktop::testing {

using TempDir = rig::TempDir;

struct Run {
  int status = -1;
  std::string out;
};

// Runs a shell command with no terminal on standard input; captures stdout.
inline Run run(const std::string& command) {
  Run r;
  FILE* p = ::popen(("setsid " + command + " </dev/null 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace twk::desktop::testing
