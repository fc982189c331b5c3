#include "setup/engine/transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/unique_fd.h"
#include "setup/engine/failpoint.h"
#include "setup/engine/linux/in_use.h"

namespace twk::setup {
namespace {

constexpr std::string_view kStagingLock = ".lock";
constexpr std::string_view kStagedFiles = "files";

path transaction_dir(const InstallContext& ctx) { return join_path(ctx.install_dir, kTransactionFolder); }

std::vector<std::string> entry_names(const path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

bool is_real_dir(const path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_random_tail(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Whether the transaction folder's records (owner, journal, the backup
// copies named by numbers) are regular files where they exist.
bool records_are_files(const path& t) {
  for (const std::string& name : entry_names(t)) {
    const bool numbered = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if ((name == kOwnerFile || name == kJournalFile || numbered) && holds_non_regular(t / name)) return false;
  }
  return true;
}

// Moves the transaction folder out of the way in one rename, then deletes
// it: a removal cut short never leaves a transaction folder without owner.
Result<void> remove_transaction_folder(const InstallContext& ctx) {
  const path t = transaction_dir(ctx);
  KVR_OBSERVE("transaction-folder:remove", t.native());
  for (unsigned attempt = 0;; ++attempt) {
    const path doomed = ctx.install_dir / (std::string(kTransactionTempPrefix) + random_suffix());
    if (::renameat2(AT_FDCWD, t.c_str(), AT_FDCWD, doomed.c_str(), RENAME_NOREPLACE) == 0) {
      (void)sync_dir(ctx.install_dir);
      if (KVR_FAILPOINT("transaction-folder:delete")) return fail(SetupError::filesUnavailable);
      return remove_tree(doomed);
    }
    if (errno != EEXIST || attempt >= 65535) return fail(SetupError::filesUnavailable);
  }
}

void remove_empty_marker_folder(const InstallContext& ctx) {
  if (!path_exists(join_path(ctx.install_dir, kMarkerPath))) ::rmdir(join_path(ctx.install_dir, kMarkerFolder).c_str());
}

// Leftovers of a transaction folder being built or removed when a run ended:
// folders of the temporary name whose owner file is absent or a (possibly
// cut short) copy of this product's id.
void sweep_transaction_leftovers(const InstallContext& ctx) {
  for (const std::string& name : entry_names(ctx.install_dir)) {
    if (!has_random_tail(name, kTransactionTempPrefix)) continue;
    const path dir = ctx.install_dir / name;
    if (!is_real_dir(dir)) continue;
    const path owner = dir / std::string(kOwnerFile);
    if (path_exists(owner)) {
      auto text = read_record_file(owner, kOwnerLimit);
      if (!text || !std::string_view(ctx.product.id).starts_with(*text)) continue;
    }
    (void)remove_tree(dir);
  }
}

// Temporary files of replacements that a crash cut short, in the install
// folder's folders that held targets. Only the install folder is swept: it
// is the product's own, while a shortcut's folder is the user's.
void sweep_replacement_leftovers(const InstallContext& ctx, const std::vector<Backup>& backups) {
  std::set<std::string> folders;
  for (const Backup& b : backups) {
    if (!b.slot.starts_with("app:")) continue;
    auto target = resolve_slot(ctx, b.slot);
    if (target) folders.insert(target->parent_path().native());
  }
  for (const std::string& folder : folders) {
    for (const std::string& name : entry_names(folder)) {
      if (!has_random_tail(name, ".tmp")) continue;
      const path p = path(folder) / name;
      struct stat st {};
      if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(p.c_str());
    }
  }
}

// Staging folders of runs that ended without removing them: a live run holds
// a lock on the folder's lock file for as long as it runs.
void sweep_stale_staging(const path& parent) {
  for (const std::string& name : entry_names(parent)) {
    if (!has_random_tail(name, kStagingPrefix)) continue;
    const path dir = parent / name;
    if (!is_real_dir(dir)) continue;
    // The lock is opened inside the folder as opened, never through a link.
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    const UniqueFd fd(::openat(folder.get(), std::string(kStagingLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      ::rmdir(dir.c_str());  // only an empty folder: one cut short right after it was made
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) (void)remove_tree(dir, kStagingLock);
  }
}

// The run's staging folder beside the install folder, locked while it lives
// and removed with everything in it when the run returns.
class Staging {
 public:
  static Result<std::unique_ptr<Staging>> create(const path& parent) {
    if (KVR_FAILPOINT("plan:staging")) return fail(SetupError::filesUnavailable);
    auto dir = create_unique(parent, kStagingPrefix, true);
    if (!dir) return fail(SetupError::filesUnavailable);
    UniqueFd fd(::open((*dir / std::string(kStagingLock)).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      fd.reset();
      (void)remove_tree(*dir);
      return fail(SetupError::filesUnavailable);
    }
    return std::unique_ptr<Staging>(new Staging(std::move(*dir), std::move(fd)));
  }
  ~Staging() {
    // Failures are ignored: the next run removes a folder nobody holds.
    if (!KVR_FAILPOINT("staging:remove")) (void)remove_tree(dir_, kStagingLock);
    lock_.reset();
  }
  const path& dir() const { return dir_; }
  path file(std::string_view relative) const { return join_path(dir_ / std::string(kStagedFiles), relative); }

 private:
  Staging(path dir, UniqueFd lock) : dir_(std::move(dir)), lock_(std::move(lock)) {}
  path dir_;
  UniqueFd lock_;
};

struct Plan {
  std::vector<Operation> ops;
  std::vector<std::string> new_files;
};

// Cuts one payload file out of "payload.bin" into the staging folder.
Result<void> stage_payload_file(int payload, const PayloadFile& f, const path& staged, mode_t mode) {
  std::error_code ec;
  const path parent = staged.parent_path();
  if (parent.empty()) return fail(SetupError::unsafePath);
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(SetupError::filesUnavailable);
  UniqueFd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return fail(SetupError::filesUnavailable);
  std::vector<char> buffer(65536);
  std::uint64_t done = 0;
  bool short_read = false, failed = false;
  while (done < f.size && !failed && !short_read) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), f.size - done));
    const ssize_t n = ::pread(payload, buffer.data(), want, static_cast<off_t>(f.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
    } else if (n == 0) {
      short_read = true;
    } else {
      for (ssize_t w = 0; w < n && !failed;) {
        const ssize_t k = ::write(out.get(), buffer.data() + w, static_cast<std::size_t>(n - w));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) failed = true;
        else w += k;
      }
      done += static_cast<std::uint64_t>(n);
    }
  }
  failed = failed || ::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0;
  failed = !out.close() || failed;
  if (failed) return fail(SetupError::filesUnavailable);
  if (short_read) return fail(SetupError::payloadInvalid);
  return {};
}

bool is_reserved(std::string_view lowered) {
  return lowered == kSetupCopyPath || lowered == kMarkerPath || lowered == kUninstallerPath ||
         is_transaction_path(lowered);
}

Result<void> plan_install(const InstallContext& ctx, const TransactionRequest& request, const Staging& staging,
                          const std::vector<std::string>& shortcuts, Plan& plan) {
  const Product& product = ctx.product;
  const path payload_path = request.setup_dir / "payload.bin";
  if (KVR_FAILPOINT("plan:payload")) return fail(SetupError::filesUnavailable);
  auto payload_digest = sha256_file(payload_path);
  if (!payload_digest) return fail(payload_digest.error());
  if (*payload_digest != product.payloadSha256) return fail(SetupError::payloadInvalid);

  UniqueFd payload(::open(payload_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!payload || ::fstat(payload.get(), &st) != 0) return fail(SetupError::filesUnavailable);
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::set<std::string> seen;
  std::uint64_t offset = 0;
  Result<void> result{};
  for (std::size_t i = 0; i < product.files.size() && result; ++i) {
    const PayloadFile& f = product.files[i];
    if (KVR_FAILPOINT("plan:file:" + std::to_string(i))) {
      result = fail(SetupError::filesUnavailable);
      break;
    }
    if (auto ok = check_relative_path(f.path); !ok) {
      result = fail(ok.error());
      break;
    }
    const std::string lowered = ascii_lower(f.path);
    if (is_reserved(lowered) || !seen.insert(lowered).second || f.offset != offset || f.size > length - offset) {
      result = fail(SetupError::payloadInvalid);
      break;
    }
    const path staged = staging.file(f.path);
    // The product's program keeps its exec bit; every other file is data.
    const mode_t mode = f.path == product.exe ? 0755 : 0644;
    if (auto ok = stage_payload_file(payload.get(), f, staged, mode); !ok) {
      result = ok;
      break;
    }
    auto digest = sha256_file(staged);
    if (!digest) {
      result = fail(digest.error());
      break;
    }
    if (*digest != f.sha256) {
      result = fail(SetupError::payloadInvalid);
      break;
    }
    plan.new_files.push_back(f.path);
    plan.ops.push_back({"app:" + f.path, staged});
    offset += f.size;
  }
  payload.reset();
  if (!result) return result;
  if (offset != length) return fail(SetupError::payloadInvalid);

  if (KVR_FAILPOINT("plan:uninstaller")) return fail(SetupError::filesUnavailable);
  const path uninstaller = request.setup_dir / "Uninstall.exe";
  auto uninstaller_digest = sha256_file(uninstaller);
  if (!uninstaller_digest) return fail(uninstaller_digest.error());
  if (*uninstaller_digest != product.uninstallerSha256) return fail(SetupError::payloadInvalid);
  plan.new_files.emplace_back(kUninstallerPath);
  plan.new_files.emplace_back(kSetupCopyPath);
  plan.ops.push_back({"app:" + std::string(kUninstallerPath), uninstaller});
  plan.ops.push_back({"app:" + std::string(kSetupCopyPath), request.own_program});

  if (KVR_FAILPOINT("plan:marker")) return fail(SetupError::filesUnavailable);
  plan.new_files.emplace_back(kMarkerPath);
  const Marker marker{product.id, product.version, 1, true, plan.new_files, shortcuts};
  const path staged_marker = staging.dir() / "marker.json";
  if (!write_new_file(staged_marker, write_marker_json(marker))) return fail(SetupError::filesUnavailable);
  plan.ops.push_back({"app:" + std::string(kMarkerPath), staged_marker});
  return {};
}

Result<void> plan_removal(const InstallContext& ctx, const Staging& staging, const std::vector<std::string>& shortcuts,
                          Plan& plan) {
  if (KVR_FAILPOINT("plan:receipt")) return fail(SetupError::filesUnavailable);
  plan.new_files = {std::string(kMarkerPath)};
  const Marker receipt{ctx.product.id, ctx.product.version, 1, false, plan.new_files, shortcuts};
  const path staged = staging.dir() / "receipt.json";
  if (!write_new_file(staged, write_marker_json(receipt))) return fail(SetupError::filesUnavailable);
  plan.ops.push_back({"app:" + std::string(kMarkerPath), staged});
  return {};
}

// Makes the transaction folder under a temporary name with its owner file
// written and flushed, then renames it into place: the transaction folder
// never exists without its complete owner file.
Result<void> create_transaction_folder(const InstallContext& ctx) {
  if (KVR_FAILPOINT("transaction-folder:create")) return fail(SetupError::filesUnavailable);
  auto temp = create_unique(ctx.install_dir, kTransactionTempPrefix, true);
  if (!temp) return fail(SetupError::filesUnavailable);
  auto give_up = [&] {
    (void)remove_tree(*temp);
    return fail(SetupError::filesUnavailable);
  };
  if (KVR_FAILPOINT("transaction-folder:owner")) return give_up();
  const std::string& id = ctx.product.id;
  UniqueFd fd(::open((*temp / std::string(kOwnerFile)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return give_up();
  bool ok = ::write(fd.get(), id.data(), id.size()) == static_cast<ssize_t>(id.size()) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  if (!ok || !sync_dir(*temp)) return give_up();
  if (KVR_FAILPOINT("transaction-folder:rename")) return give_up();
  if (::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, transaction_dir(ctx).c_str(), RENAME_NOREPLACE) != 0)
    return give_up();
  (void)sync_dir(ctx.install_dir);
  return {};
}

Result<Backup> back_up(const InstallContext& ctx, std::size_t n, const std::string& slot) {
  if (KVR_FAILPOINT("backup:" + std::to_string(n))) return fail(SetupError::filesUnavailable);
  auto target = resolve_slot(ctx, slot);
  if (!target) return fail(target.error());
  if (!path_exists(*target)) return Backup{slot, std::nullopt};
  const path copy = backup_path(ctx.install_dir, n);
  const UniqueFd in(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0) return fail(SetupError::filesUnavailable);
  UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = out && copy_fd(in.get(), out.get(), st.st_mode & 0777) && ::fsync(out.get()) == 0;
  if (out) ok = out.close() && ok;
  if (!ok) return fail(SetupError::filesUnavailable);
  auto digest = sha256_file(copy);
  if (!digest) return fail(digest.error());
  return Backup{slot, std::move(*digest)};
}

// Steps that build the plan and check it, up to the registration snapshot.
Result<void> prepare(const InstallContext& ctx, const TransactionRequest& request, const Staging& staging,
                     Plan& plan) {
  auto old_marker = load_install_marker(ctx.install_dir, ctx.product.id);
  if (!old_marker) return fail(old_marker.error());
  // A marker that does not say which slots hold an entry of the program's
  // (one written before it kept them) leaves every slot possible.
  const auto recorded_before = [&](std::string_view slot) {
    const auto& recorded = old_marker->shortcuts;
    return !recorded || std::find(recorded->begin(), recorded->end(), slot) != recorded->end();
  };
  // The new marker records the shortcuts this change writes, and those an
  // earlier one wrote into a folder no run may go through any more, which
  // stay where they are.
  std::vector<std::string> shortcuts;
  const auto keep_on_record = [&](const char* slot, bool chosen, const path& entry) {
    PathRefusal unsaid;  // said below, where the entry is passed over
    if ((chosen && !request.remove) || (recorded_before(slot) && !check_user_folder(entry.parent_path(), &unsaid)))
      shortcuts.emplace_back(slot);
  };
  keep_on_record("desktop", request.desktop, ctx.desktop_link);
  keep_on_record("menu", request.start_menu, ctx.menu_link);
  if (!request.remove) {
    if (auto r = plan_install(ctx, request, staging, shortcuts, plan); !r) return r;
  } else if (auto r = plan_removal(ctx, staging, shortcuts, plan); !r) {
    return r;
  }

  if (KVR_FAILPOINT("plan:deletions")) return fail(SetupError::filesUnavailable);
  for (const std::string& old : old_marker->files) {
    // Exact comparison: on a case-sensitive file system a name in another
    // letter case is another file, so no newly placed file is deleted here.
    if (std::find(plan.new_files.begin(), plan.new_files.end(), old) == plan.new_files.end())
      plan.ops.push_back({"app:" + old, std::nullopt});
  }

  if (KVR_FAILPOINT("plan:shortcut")) return fail(SetupError::filesUnavailable);
  const path link = staging.dir() / "app.lnk";
  const bool any_link = (request.desktop || request.start_menu) && !request.remove;
  if (any_link) {
    if (auto r = ctx.platform.create_shortcut(link); !r) return r;
  }
  plan.ops.push_back({"desktop", request.desktop && !request.remove ? std::optional<path>(link) : std::nullopt});
  plan.ops.push_back({"menu", request.start_menu && !request.remove ? std::optional<path>(link) : std::nullopt});

  if (KVR_FAILPOINT("plan:in-use")) return fail(SetupError::closeApplication);
  std::vector<path> targets;
  std::vector<Operation> kept;
  for (Operation& op : plan.ops) {
    // Something in a desktop entry's place that is not a file (a link,
    // whatever it points at, a folder, a FIFO) is not ours to back up or
    // replace, nor to follow: it is set aside, kept as it is. The entry's
    // folder is the user's, linked or not. One the path rule does not pass
    // (another account's link on the way) is never gone through: a shortcut
    // to be written there stops the run as a folder the program cannot
    // write; an entry only to be deleted there is left as it is, the
    // operation dropped from the plan, and a removal, which would otherwise
    // take away an entry the marker records there, says so.
    if (!op.slot.starts_with("app:")) {
      const path& entry = op.slot == "desktop" ? ctx.desktop_link : ctx.menu_link;
      PathRefusal why;
      if (!check_user_folder(entry.parent_path(), &why)) {
        if (op.source) {
          std::fprintf(stderr, "установка: %s\n", why.text().c_str());
          return fail(SetupError::filesUnavailable);
        }
        if (request.remove && recorded_before(op.slot))
          std::fprintf(stderr, "установка: ярлык «%s» не удалён: %s\n", entry.c_str(), why.text().c_str());
        continue;
      }
      if (holds_non_regular(entry)) {
        if (auto r = set_aside(entry); !r) return r;
      }
    }
    auto target = resolve_slot(ctx, op.slot);
    if (!target) return fail(target.error());
    targets.push_back(std::move(*target));
    kept.push_back(std::move(op));
  }
  plan.ops = std::move(kept);
  // A program that hands its own update over starts the setup program and
  // then ends: give it a few seconds to let go of its files before the user
  // is asked to close it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto free = check_targets_not_in_use(targets);
    if (free || free.error() != SetupError::closeApplication || std::chrono::steady_clock::now() >= deadline)
      return free;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<void> rollback(const InstallContext& ctx, const Journal& journal, SetupError cause) {
  if (!restore_backups(ctx, journal.backups) || !ctx.platform.restore_registration(journal.registration))
    return fail(SetupError::recoveryRequired);
  if (KVR_FAILPOINT("rollback:cleanup") || !remove_transaction_folder(ctx)) return fail(SetupError::filesUnavailable);
  remove_empty_marker_folder(ctx);
  return fail(cause);
}

}  // namespace

Result<void> recover_transaction(const InstallContext& ctx) {
  if (auto safe = check_path_safe(ctx.install_dir); !safe) return safe;
  const path t = transaction_dir(ctx);

  // Records this program writes only as regular files: something else in
  // their place (a link, whatever it points at, a folder, a FIFO) was never
  // written by a run and is set aside, kept as it is and never followed,
  // instead of blocking every run. The marker then counts as absent; a
  // transaction folder goes aside as a whole, with whatever backups it
  // holds.
  const path marker = join_path(ctx.install_dir, kMarkerPath);
  if (holds_non_regular(marker) && check_path_safe(marker.parent_path(), ctx.install_dir)) {
    if (auto r = set_aside(marker); !r) return r;
  }
  struct stat st {};
  const bool t_present = ::lstat(t.c_str(), &st) == 0;
  if (t_present && (!S_ISDIR(st.st_mode) || !records_are_files(t))) {
    if (auto r = set_aside(t); !r) return r;
  }
  if (auto safe = check_path_safe(t, ctx.install_dir); !safe) return safe;

  if (path_exists(t)) {
    // An owner file past its limit cannot name this product.
    auto owner = read_record_file(t / std::string(kOwnerFile), kOwnerLimit);
    if (!owner && owner.error() == RecordReadError::tooLarge) return fail(SetupError::unsafePath);
    if (!owner || !is_valid_utf8(*owner)) return fail(SetupError::filesUnavailable);
    if (*owner != ctx.product.id) return fail(SetupError::unsafePath);
    const path journal_file = t / std::string(kJournalFile);
    if (path_exists(journal_file)) {
      // A journal past its limit is not one this program wrote.
      auto bytes = read_record_file(journal_file, kJournalLimit);
      if (!bytes && bytes.error() == RecordReadError::tooLarge) return fail(SetupError::recoveryRequired);
      if (!bytes) return fail(SetupError::filesUnavailable);
      auto journal = read_journal(*bytes);
      if (!journal) return fail(SetupError::recoveryRequired);
      if (journal->product != ctx.product.id) return fail(SetupError::unsafePath);
      sweep_replacement_leftovers(ctx, journal->backups);
      if (!journal->committed) {
        if (auto r = restore_backups(ctx, journal->backups); !r) return r;
        if (auto r = ctx.platform.restore_registration(journal->registration); !r) return r;
      }
    }
    if (KVR_FAILPOINT("recovery:remove")) return fail(SetupError::filesUnavailable);
    if (auto r = remove_transaction_folder(ctx); !r) return r;
    remove_empty_marker_folder(ctx);
  }
  if (is_real_dir(ctx.install_dir)) sweep_transaction_leftovers(ctx);
  const path parent = ctx.install_dir.parent_path();
  if (!parent.empty() && parent != ctx.install_dir) sweep_stale_staging(parent);
  return {};
}

namespace {
// Stages, snapshots, backs up and applies the change, in the install
// folder that exists by then.
Result<void> change_install_folder(const InstallContext& ctx, const TransactionRequest& request);
}  // namespace

Result<void> run_transaction(const InstallContext& ctx, const TransactionRequest& request) {
  // Safety, and the recovery of an earlier run.
  if (auto r = recover_transaction(ctx); !r) return fail(r.error());

  // A removal needs this product's installation with its program, or an
  // install marker (not a removal receipt) whose program was deleted by
  // hand: the rest of that installation (marker, shortcuts, registration,
  // the other files) is still taken away.
  if (request.remove) {
    struct stat st {};
    const path exe = join_path(ctx.install_dir, ctx.product.exe);
    const bool has_program = ::stat(exe.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    const bool program_gone = !has_program && !path_exists(exe);
    if (!is_installed_here(ctx.product.id, ctx.install_dir) ||
        !(has_program || (program_gone && marker_says_installed(ctx.product.id, ctx.install_dir))))
      return fail(SetupError::notInstalled);
  }

  // The install folder. It stays whatever follows: a first install that
  // fails leaves it behind, empty.
  std::error_code ec;
  std::filesystem::create_directories(ctx.install_dir, ec);
  if (ec) return fail(SetupError::filesUnavailable);
  return change_install_folder(ctx, request);
}

namespace {

Result<void> change_install_folder(const InstallContext& ctx, const TransactionRequest& request) {
  // The staging folder beside the install folder.
  const path parent = ctx.install_dir.parent_path();
  if (parent.empty() || parent == ctx.install_dir) return fail(SetupError::unsafePath);
  auto staging = Staging::create(parent);
  if (!staging) return fail(staging.error());

  // The plan: what goes where, checked and staged.
  Plan plan;
  if (auto r = prepare(ctx, request, **staging, plan); !r) return fail(r.error());

  // The registration as it stands, for a rollback.
  if (KVR_FAILPOINT("plan:snapshot")) return fail(SetupError::systemUnavailable);
  auto snapshot = ctx.platform.snapshot_registration();
  if (!snapshot) return fail(snapshot.error());

  // The transaction folder, the backups and the journal. A failure here has touched no target: the transaction
  // folder, owner and all, stays for the next run, whose recovery removes
  // it.
  if (auto r = create_transaction_folder(ctx); !r) return fail(r.error());
  Journal journal{ctx.product.id, false, {}, std::move(*snapshot)};
  for (std::size_t n = 0; n < plan.ops.size(); ++n) {
    auto backup = back_up(ctx, n, plan.ops[n].slot);
    if (!backup) return fail(backup.error());
    journal.backups.push_back(std::move(*backup));
  }
  if (!sync_dir(transaction_dir(ctx))) return fail(SetupError::filesUnavailable);
  if (auto r = write_journal(ctx.install_dir, journal); !r) return fail(r.error());

  // The change itself, undone on a failure.
  if (auto r = apply_operations(plan.ops, ctx, request.remove, journal); !r) {
    // The journal on disk may already say committed only when nothing failed
    // after its rename, which apply reports as success; so this is a change
    // to undo.
    return rollback(ctx, journal, r.error());
  }
  // The change is committed and done: a transaction folder that cannot be
  // removed now is left for the next run's recovery, which finds the
  // committed journal and restores nothing. The run has succeeded.
  if (!KVR_FAILPOINT("cleanup:remove")) (void)remove_transaction_folder(ctx);
  return {};
}

}  // namespace

}  // namespace twk::setup
