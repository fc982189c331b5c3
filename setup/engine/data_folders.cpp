/*
 * Finds the product's per-user data folders that exist, proves each can go to the Trash, and hands
 * them over. list_data_folders joins the product's names to the roaming, local and cache homes,
 * accepts only single-component names, sorts, drops duplicates and keeps what lstat finds.
 * check_data_folders walks every tree without following links and fails on the first unsafe or
 * unreadable entry. remove_data_folders repeats that check right before recycle_folders, which
 * runs on a worker thread that the caller waits for.
 */
#include "setup/engine/data_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "platform/user_folders.h"

namespace twk::setup {
namespace {

// Named parts only: the root, "." and the empty part that a trailing slash gives are dropped, so
// "/a/./b/" and "/a/b" both give {"a", "b"}.
std::vector<std::string> components(const path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (!part.empty() && part != "/" && part != ".") out.push_back(part.string());
  }
  return out;
}

}  // namespace

Result<std::vector<path>> list_data_folders(const Product& product) {
  auto roaming = platform::roaming_data_home();
  auto local = platform::local_data_home();
  if (!roaming || !local) return fail(SetupError::unsafePath);
  std::vector<std::pair<path, std::string>> wanted{{*roaming, product.appId}, {*local, product.appId}};
  for (const auto& extra : product.extraDataFolders) wanted.emplace_back(*roaming, extra);
  // The caches of the program (its web engine's) are its data too.
  if (auto cache = platform::app_cache_dir(); cache && cache->has_parent_path())
    wanted.emplace_back(cache->parent_path(), product.appId);

  std::vector<path> candidates;
  for (const auto& [base, relative] : wanted) {
    if (auto ok = check_relative_path(relative); !ok) return fail(ok.error());
    // Each name must be a single component: "x/y" ends the listing with unsafePath.
    if (relative.find('/') != std::string::npos) return fail(SetupError::unsafePath);
    path candidate = join_path(base, relative);
    if (!candidate.is_absolute()) return fail(SetupError::unsafePath);
    candidates.push_back(std::move(candidate));
  }
  // Sorting by components puts equal paths next to each other, so the loop below need only compare
  // each path with the last one kept.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const path& a, const path& b) { return components(a) < components(b); });
  std::vector<path> unique;
  for (auto& c : candidates) {
    if (unique.empty() || !paths_equal(unique.back(), c)) unique.push_back(std::move(c));
  }
  std::vector<path> existing;
  for (auto& c : unique) {
    struct stat st {};
    // lstat does not follow a link, so a link is listed by its own existence, whatever it points
    // to.
    if (::lstat(c.c_str(), &st) == 0) existing.push_back(std::move(c));
  }
  return existing;
}

Result<void> check_data_folders(const std::vector<path>& folders) {
  for (const path& folder : folders) {
    if (!folder.is_absolute()) return fail(SetupError::dataRemovalUnavailable);
    std::vector<path> stack{folder};
    while (!stack.empty()) {
      const path current = std::move(stack.back());
      stack.pop_back();
      if (auto safe = check_path_safe(current); !safe) return safe;
      struct stat st {};
      if (::lstat(current.c_str(), &st) != 0) return fail(SetupError::dataRemovalUnavailable);
      if (!S_ISDIR(st.st_mode)) continue;
      DIR* d = ::opendir(current.c_str());
      if (d == nullptr) return fail(SetupError::dataRemovalUnavailable);
      Result<void> result{};
      // readdir returns null both at the end and on an error; only errno, cleared before each
      // call, tells the two apart.
      errno = 0;
      while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        const path entry = current / std::string(name);
        if (auto safe = check_path_safe(entry); !safe) {
          result = safe;
          break;
        }
        struct stat est {};
        if (::lstat(entry.c_str(), &est) != 0) {
          result = fail(SetupError::dataRemovalUnavailable);
          break;
        }
        if (S_ISDIR(est.st_mode)) stack.push_back(entry);
        errno = 0;
      }
      // Saved before closedir can change errno; a failure on an entry is reported ahead of a read
      // error.
      const int read_error = errno;
      ::closedir(d);
      if (!result) return result;
      if (read_error != 0) return fail(SetupError::dataRemovalUnavailable);
    }
  }
  return {};
}

Result<void> remove_data_folders(std::vector<path> folders) {
  if (folders.empty()) return {};
  if (auto ok = check_data_folders(folders); !ok) return ok;
  Result<void> result = fail(SetupError::dataRemovalFailed);
  try {
    // result is taken by reference, which holds because join() comes before it is read; exceptions
    // are caught inside, since one leaving the thread function would end the process.
    std::thread worker([&result, list = std::move(folders)]() mutable {
      try {
        result = recycle_folders(std::move(list));
      } catch (...) {
        result = fail(SetupError::dataRemovalFailed);
      }
    });
    worker.join();
  } catch (...) {
    return fail(SetupError::dataRemovalFailed);  // the worker could not be started
  }
  return result;
}

}  // namespace twk::setup
