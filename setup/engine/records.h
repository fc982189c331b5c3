#pragma once
// The engine's durable records in the install folder: the install marker
// ".kvr/install.json" (or the removal receipt), and in the transaction
// folder the owner file and the journal "journal.json".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "setup/engine/error.h"
#include "setup/engine/paths.h"

namespace twk::setup {

inline constexpr std::string_view kMarkerPath = ".kvr/install.json";
inline constexpr std::string_view kMarkerFolder = ".kvr";
inline constexpr std::string_view kSetupCopyPath = ".kvr/setup-ui.exe";
inline constexpr std::string_view kUninstallerPath = "uninstall.exe";
// The product's icon, when its payload carries one: named by its shortcuts.
inline constexpr std::string_view kProductIconPath = ".kvr/icon.png";
inline constexpr std::string_view kTransactionFolder = ".kvr-transaction";
// Sibling folders of the transaction folder while it is being built or
// removed: the prefix followed by six random characters.
inline constexpr std::string_view kTransactionTempPrefix = ".kvr-transaction-";
inline constexpr std::string_view kOwnerFile = "owner";
inline constexpr std::string_view kJournalFile = "journal.json";

struct Marker {
  std::string product;
  std::string version;
  std::uint32_t revision = 1;
  bool installed = true;
  std::vector<std::string> files;
  // The shortcut slots ("desktop", "menu") whose entries of this program's
  // may stand after the change, under the key "shortcuts" after `files`
  // (an empty list when none). No value: a marker written before the key
  // existed, which does not say, so any slot may hold one of its entries.
  std::optional<std::vector<std::string>> shortcuts = std::vector<std::string>{};
};

struct Backup {
  std::string slot;
  std::optional<std::string> hash;  // none: the target did not exist
};

struct Journal {
  std::string product;
  bool committed = false;
  std::vector<Backup> backups;
  json::Value registration;  // kept as given
};

// Compact JSON text, keys in record order; the objects inside
// `registration` with their keys in ascending byte order.
std::string write_marker_json(const Marker& m);
std::string write_journal_json(const Journal& j);

expected<Marker, json::ParseError> read_marker(std::string_view bytes);
expected<Backup, json::ParseError> read_backup(const json::Value& v);
expected<Journal, json::ParseError> read_journal(std::string_view bytes);

// True when a relative path names the transaction folder, one of its
// temporary siblings, or anything inside them (ASCII letter case ignored).
bool is_transaction_path(std::string_view relative);

// The install folder's marker, with its files and shortcut slots, or an
// empty one without marker. unsafePath for a marker that is not this product's revision 1, or
// that lists a path failing the relative-path rules or inside the
// transaction folder; filesUnavailable when it cannot be read.
Result<Marker> load_install_marker(const path& install_dir, std::string_view product_id);

// Whether the folder's marker (or removal receipt) is this product's; every
// failure is false.
bool is_installed_here(std::string_view product_id, const path& install_dir);
// Whether the folder holds this product's install marker (not a removal
// receipt); every failure is false.
bool marker_says_installed(std::string_view product_id, const path& install_dir);

// How reading a record file can fail.
enum class RecordReadError {
  unreadable,  // missing, not a regular file (a folder, a FIFO, a device), or a read failed
  tooLarge,    // more than the record's limit: not one this program wrote
};

// The most a record of each kind may hold.
inline constexpr std::size_t kMarkerLimit = 1u << 20;   // a list of the product's files
inline constexpr std::size_t kJournalLimit = 8u << 20;  // one backup per target and the registration
inline constexpr std::size_t kOwnerLimit = 64u << 10;   // a product id

// Reads a whole record file of at most `limit` bytes: a regular file only,
// opened without waiting (a FIFO or a device in its place never holds the
// run), and never more than one byte past the limit.
expected<std::string, RecordReadError> read_record_file(const path& p, std::size_t limit);

}  // namespace twk::setup
