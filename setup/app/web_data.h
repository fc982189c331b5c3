#pragma once
// The setup window's web data: the engine's store and caches, kept under the
// program's identifier, serve the windows of this account that run at that
// moment, and nothing after them. Every run holds a shared lock on a lock
// file beside them while its window lives; only a run that can have the lock
// alone removes the folders: at its start what a killed run left, at its end
// its own. So a second setup window never removes the data of one still open.
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace twk::setup {

class WebDataClaim {
 public:
  // Takes the claim on `folders` through `lock_file` (made when missing):
  // the folders are removed first when no other run holds them.
  WebDataClaim(std::vector<std::filesystem::path> folders, std::filesystem::path lock_file);
  // The folders under the program's identifier in the user's data and
  // cache homes, with the lock file "{identifier}.lock" in the data home.
  static WebDataClaim for_identifier(const std::string& identifier);

  // Gives the claim up: the folders go when no other run holds them.
  ~WebDataClaim() { release(); }
  void release();

  WebDataClaim(WebDataClaim&&) = default;
  WebDataClaim& operator=(WebDataClaim&&) = delete;
  WebDataClaim(const WebDataClaim&) = delete;
  WebDataClaim& operator=(const WebDataClaim&) = delete;

 private:
  void remove_folders() const;

  std::vector<std::filesystem::path> folders_;
  UniqueFd lock_;
  bool released_ = false;
};

}  // namespace twk::setup
