/*
 * Gives each test its own scratch folder: SetUp makes a rig::TempDir and keeps its path in dir_,
 * TearDown drops it, and the helpers write, read and list files there byte for byte.
 */
#pragma once
// A scratch data folder per test, and small file helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/rig/temp_dir.h"

namespace twk::desktop::store_tests {

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("twk-stores");
    dir_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    // The default output mode truncates, so the file holds exactly these bytes afterward.
    out << bytes;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Names of the folder's entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting makes the list comparable in assertions.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<rig::TempDir> temp_;
  std::filesystem::path dir_;
};

}  // namespace twk::desktop::store_tests
