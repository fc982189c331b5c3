#include "setup/engine/operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "setup/engine/failpoint.h"

namespace twk::setup {
namespace {

// Removes the empty folders left above a deleted file, up to but not
// including the install folder. Failures leave a folder in place.
void prune_empty_parents(const path& install_dir, const path& deleted) {
  path dir = deleted.parent_path();
  const std::string& root = install_dir.native();
  while (dir.native().size() > root.size() && dir.native().starts_with(root) && dir != install_dir) {
    if (::rmdir(dir.c_str()) != 0) return;
    (void)sync_dir(dir.parent_path());
    dir = dir.parent_path();
  }
}

// Deletes a target that exists. In the install folder, the folders above it
// that are left empty go too, also when the target was already gone: a
// replacement cut short may have made its folder without placing the file.
Result<void> delete_target(const InstallContext& ctx, std::string_view slot, const path& target) {
  if (path_exists(target)) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(SetupError::filesUnavailable);
    (void)sync_dir(target.parent_path());
  }
  if (slot.starts_with("app:")) prune_empty_parents(ctx.install_dir, target);
  return {};
}

}  // namespace

Result<path> resolve_slot(const InstallContext& ctx, std::string_view slot) {
  path target;
  if (slot == "desktop") {
    target = ctx.desktop_link;
  } else if (slot == "menu") {
    target = ctx.menu_link;
  } else if (slot.starts_with("app:")) {
    const std::string_view rest = slot.substr(4);
    if (auto ok = check_relative_path(rest); !ok) return fail(ok.error());
    target = join_path(ctx.install_dir, rest);
  } else {
    return fail(SetupError::unsafePath);
  }
  // Inside the install folder no link is followed; above a desktop entry
  // the user's own linked folders are.
  if (auto safe = check_path_safe(target, slot.starts_with("app:") ? ctx.install_dir : path{}); !safe)
    return fail(safe.error());
  return target;
}

path backup_path(const path& install_dir, std::size_t n) {
  return join_path(join_path(install_dir, kTransactionFolder), std::to_string(n));
}

Result<void> apply_operations(const std::vector<Operation>& plan, const InstallContext& ctx, bool remove,
                              Journal& journal) {
  for (std::size_t n = 0; n < plan.size(); ++n) {
    if (KVR_FAILPOINT("apply:" + std::to_string(n))) return fail(SetupError::filesUnavailable);
    const Operation& op = plan[n];
    auto target = resolve_slot(ctx, op.slot);
    if (!target) return fail(target.error());
    if (!op.source) {
      if (auto r = delete_target(ctx, op.slot, *target); !r) return r;
    } else if (auto r = replace_file_atomically(*op.source, *target); !r) {
      return r;
    }
  }
  if (auto r = ctx.platform.write_registration(!remove); !r) return r;
  journal.committed = true;
  return write_journal(ctx.install_dir, journal);
}

Result<void> write_journal(const path& install_dir, const Journal& journal) {
  const std::string text = write_journal_json(journal);
  const path folder = join_path(install_dir, kTransactionFolder);
  UniqueFd out;
  auto temp = create_unique(folder, ".tmp", false, &out);
  if (!temp) return fail(SetupError::filesUnavailable);
  bool written = true;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t n = ::write(out.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  written = written && ::fsync(out.get()) == 0;
  written = out.close() && written;
  if (!written || KVR_FAILPOINT("journal:before-rename") ||
      ::rename(temp->c_str(), join_path(folder, kJournalFile).c_str()) != 0) {
    ::unlink(temp->c_str());
    return fail(SetupError::filesUnavailable);
  }
  // The journal is in place from the rename on; a failed folder flush
  // cannot be undone by reporting it, so it only costs durability.
  if (KVR_FAILPOINT("journal:after-rename")) return {};
  (void)sync_dir(folder);
  return {};
}

Result<void> restore_backups(const InstallContext& ctx, const std::vector<Backup>& backups) {
  auto verify = [&](std::size_t n, const Backup& b) -> Result<void> {
    const path copy = backup_path(ctx.install_dir, n);
    if (auto safe = check_path_safe(copy, ctx.install_dir); !safe) return safe;
    auto digest = sha256_file(copy);
    if (!digest) return fail(digest.error());
    if (*digest != *b.hash) return fail(SetupError::recoveryRequired);
    return {};
  };
  for (std::size_t n = 0; n < backups.size(); ++n) {
    auto target = resolve_slot(ctx, backups[n].slot);
    if (!target) return fail(target.error());
    if (backups[n].hash) {
      if (auto ok = verify(n, backups[n]); !ok) return ok;
    }
  }
  for (std::size_t n = 0; n < backups.size(); ++n) {
    if (KVR_FAILPOINT("restore:" + std::to_string(n))) return fail(SetupError::recoveryRequired);
    const Backup& b = backups[n];
    auto target = resolve_slot(ctx, b.slot);
    if (!target) return fail(target.error());
    if (b.hash) {
      if (auto ok = verify(n, b); !ok) return ok;
      if (!replace_file_atomically(backup_path(ctx.install_dir, n), *target))
        return fail(SetupError::recoveryRequired);
    } else if (auto r = delete_target(ctx, b.slot, *target); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace twk::setup
