#pragma once
// The setup engine's single entry point: one all-or-nothing change of the
// install folder, the two shortcuts and the uninstall registration.
#include "setup/engine/operations.h"

namespace twk::setup {

inline constexpr std::string_view kStagingPrefix = "kvr-stage-";

struct TransactionRequest {
  path setup_dir;    // holds "payload.bin" and "Uninstall.exe"
  path own_program;  // the running setup program
  bool remove = false;
  bool desktop = false;
  bool start_menu = false;
};

// Installs, updates or removes the product. Success means the change is
// complete and committed; its transaction folder is gone, or, when it could
// not be removed, left for the next run's recovery (its journal says
// committed, so nothing is restored). The caller holds the product's
// installer lock.
Result<void> run_transaction(const InstallContext& ctx, const TransactionRequest& request);

// The first part of every run: finishes or rolls back a change that an
// earlier run left unfinished, and removes what crashed runs left behind
// (temporary transaction folders, staging folders no live run holds).
Result<void> recover_transaction(const InstallContext& ctx);

}  // namespace twk::setup
