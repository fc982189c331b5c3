#pragma once
// The plan of one change, carried out in order, and the undo from backups.
#include <optional>
#include <string>
#include <vector>

#include "setup/engine/platform.h"
#include "setup/engine/product.h"
#include "setup/engine/records.h"

namespace twk::setup {

struct InstallContext {
  path install_dir;
  path desktop_link;
  path menu_link;
  const Product& product;
  Platform& platform;
};

// One planned change of one target: its slot ("app:" + relative path,
// "desktop" or "menu") and the file whose content it receives (none: the
// target is deleted).
struct Operation {
  std::string slot;
  std::optional<path> source;
};

// The absolute target of a slot; unsafePath for an unknown slot or an
// unsafe path.
Result<path> resolve_slot(const InstallContext& ctx, std::string_view slot);

// The backup copy of operation n in the transaction folder.
path backup_path(const path& install_dir, std::size_t n);

// Applies the plan in order, writes (or removes) the registration, marks the
// journal committed and writes it. The first failure ends it; the caller
// rolls back.
Result<void> apply_operations(const std::vector<Operation>& plan, const InstallContext& ctx, bool remove,
                              Journal& journal);

// Writes "journal.json" in the transaction folder in one rename: the file is
// at every moment absent or a complete journal.
Result<void> write_journal(const path& install_dir, const Journal& journal);

// Puts every target back as the backups describe it: first verifies every
// backup copy against its digest (nothing is changed when one differs), then
// copies them back and deletes the targets that did not exist. Copies, never
// moves: it can run again from the same journal.
Result<void> restore_backups(const InstallContext& ctx, const std::vector<Backup>& backups);

}  // namespace twk::setup
