#pragma once
// Small file helpers of the tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace twk::rig {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace twk::rig
