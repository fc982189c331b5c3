#include "setup/engine/linux/linux_platform.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include "base/text.h"
#include "platform/user_folders.h"
#include "setup/engine/failpoint.h"
#include "setup/engine/linux/desktop_entry.h"
#include "setup/engine/records.h"

namespace twk::setup {
namespace {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kKinds = 12;  // type numbers 0-11 exist
// A desktop entry is a few lines; far larger is not one a shortcut holds.
constexpr std::size_t kShortcutLimit = 1u << 20;

std::string shortcut_file_name(const Product& p) { return p.name + ".desktop"; }

// A text value of the key; none when missing or of another kind.
std::optional<std::string> text_value(const std::vector<RegistryValue>& values, std::string_view name) {
  for (const auto& v : values) {
    if (iequals_ascii(v.name, name)) return reg_text(v);
  }
  return std::nullopt;
}

bool metadata_readable(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether the folder has no entries; none when it cannot be listed.
std::optional<bool> folder_empty(const path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

// A folder holding nothing but leftovers of this product's transaction
// folder (being built or removed when a run ended), which the next run
// sweeps away.
bool only_transaction_leftovers(const path& dir, std::string_view id) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool only = true, any = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    any = true;
    if (!name.starts_with(kTransactionTempPrefix)) {
      only = false;
      break;
    }
    const path owner = dir / name / std::string(kOwnerFile);
    if (path_exists(owner)) {
      auto text = read_record_file(owner, kOwnerLimit);
      if (!text || !id.starts_with(*text)) {
        only = false;
        break;
      }
    }
  }
  ::closedir(d);
  return only && any;
}

// Whether the install folder's marker folder holds, in the marker's place,
// something that is not a file, or a marker set aside ("install.json.corrupt",
// with or without a random tail).
bool marker_set_aside(const path& install_dir) {
  const path folder = join_path(install_dir, kMarkerFolder);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (holds_non_regular(join_path(install_dir, kMarkerPath))) return true;
  const std::string aside = path(std::string(kMarkerPath)).filename().string() + ".corrupt";
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == aside || (name.starts_with(aside + "-") && name.size() == aside.size() + 7)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string uninstall_key(const Product& product) { return "Uninstall/" + product.name; }

Result<path> local_app_data_dir() {
  auto dir = platform::local_data_home();
  if (!dir) return fail(SetupError::unsafePath);
  // The user's own folder: it may itself be a link of the user's.
  if (auto safe = check_user_folder(*dir); !safe) return fail(safe.error());
  return *dir;
}

Result<ShellFolders> shell_folders() {
  ShellFolders out;
  // glib reads the xdg-user-dirs configuration (user-dirs.dirs) and falls
  // back to ~/Desktop.
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop == nullptr || desktop[0] != '/') return fail(SetupError::systemUnavailable);
  out.desktop = desktop;
  auto data = platform::xdg_data_home();
  if (!data) return fail(SetupError::systemUnavailable);
  out.menu = *data / "applications";
  return out;
}

LinuxPlatform::LinuxPlatform(Product product, path install_dir, path desktop_link, path menu_link, Options defaults,
                             RegistryStore store)
    : product_(std::move(product)),
      install_dir_(std::move(install_dir)),
      desktop_link_(std::move(desktop_link)),
      menu_link_(std::move(menu_link)),
      default_options_(defaults),
      store_(std::move(store)) {}

Result<json::Value> LinuxPlatform::snapshot_registration() {
  const std::string key = uninstall_key(product_);
  auto values = store_.values(key);
  if (!values && values.error() == RegError::invalidData) {
    // A record that cannot be read (damaged, or far too large to be ours)
    // must not block an install or a removal: it is set aside, and the
    // change starts from no registration.
    if (!store_.set_aside_values(key)) return fail(SetupError::systemUnavailable);
    return json::Value(nullptr);
  }
  if (!values) {
    if (values.error() == RegError::notFound) return json::Value(nullptr);
    return fail(SetupError::systemUnavailable);
  }
  // A key with subkeys is not this program's and could not be restored.
  auto sub = store_.first_subkey(key);
  if (!sub || *sub) return fail(SetupError::unsafePath);
  json::Value list = json::Value::array();
  for (const auto& v : *values) {
    if (v.kind >= kKinds || !is_valid_utf8(v.name)) return fail(SetupError::systemUnavailable);
    json::Value bytes = json::Value::array();
    for (unsigned char b : v.bytes) bytes.push(static_cast<unsigned>(b));
    json::Value e = json::Value::object();
    e.set("bytes", std::move(bytes));
    e.set("kind", static_cast<unsigned>(v.kind));
    e.set("name", v.name);
    list.push(std::move(e));
  }
  return list;
}

namespace {

std::optional<RegistryValue> read_registry_value(const json::Value& v) {
  const json::Value *name = nullptr, *kind = nullptr, *bytes = nullptr;
  if (v.is_array()) {
    if (v.items().size() != 3) return std::nullopt;
    name = &v.items()[0];
    kind = &v.items()[1];
    bytes = &v.items()[2];
  } else if (v.is_object()) {
    for (const auto& [k, item] : v.members()) {
      const json::Value** slot = k == "name" ? &name : k == "kind" ? &kind : k == "bytes" ? &bytes : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) return std::nullopt;  // repeated
      *slot = &item;
    }
  } else {
    return std::nullopt;
  }
  if (!name || !name->is_string() || !kind || kind->type() != json::Type::Uint ||
      *kind->get_uint64() > 0xFFFFFFFFull || !bytes || !bytes->is_array())
    return std::nullopt;
  RegistryValue out{name->as_string(), static_cast<std::uint32_t>(*kind->get_uint64()), {}};
  for (const json::Value& b : bytes->items()) {
    if (b.type() != json::Type::Uint || *b.get_uint64() > 255) return std::nullopt;
    out.bytes.push_back(static_cast<char>(*b.get_uint64()));
  }
  return out;
}

}  // namespace

Result<void> LinuxPlatform::restore_registration(const json::Value& snapshot) {
  const std::string key = uninstall_key(product_);
  if (KVR_FAILPOINT("registration:restore-delete")) return fail(SetupError::recoveryRequired);
  if (auto r = store_.delete_key(key); !r && r.error() != RegError::notFound) return fail(SetupError::recoveryRequired);
  if (snapshot.is_null()) return {};
  if (!snapshot.is_array()) return fail(SetupError::recoveryRequired);
  std::vector<RegistryValue> values;
  for (const json::Value& item : snapshot.items()) {
    auto v = read_registry_value(item);
    if (!v) return fail(SetupError::recoveryRequired);
    values.push_back(std::move(*v));
  }
  if (!store_.create_key(key)) return fail(SetupError::recoveryRequired);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (KVR_FAILPOINT("registration:restore:" + std::to_string(i))) return fail(SetupError::recoveryRequired);
    if (values[i].kind >= kKinds || !store_.set_value(key, values[i])) return fail(SetupError::recoveryRequired);
  }
  return {};
}

Result<void> LinuxPlatform::write_registration(bool registered) {
  const std::string key = uninstall_key(product_);
  if (!registered) {
    if (KVR_FAILPOINT("registration:delete")) return fail(SetupError::systemUnavailable);
    // A key that is already gone counts as deleted: an uninstall after the
    // user removed the registration by hand must still be possible.
    if (auto r = store_.delete_key(key); !r && r.error() != RegError::notFound)
      return fail(SetupError::systemUnavailable);
    return {};
  }
  const std::string dir = install_dir_.string();
  const std::string uninstaller = "\"" + join_path(install_dir_, kUninstallerPath).string() + "\"";
  const std::vector<RegistryValue> values{
      {"DisplayName", kRegSz, reg_sz_bytes(product_.name)},
      {"DisplayVersion", kRegSz, reg_sz_bytes(product_.version)},
      {"Publisher", kRegSz, reg_sz_bytes("Brellan")},
      {"InstallLocation", kRegSz, reg_sz_bytes("\"" + dir + "\"")},
      {"UninstallString", kRegSz, reg_sz_bytes(uninstaller)},
      {"QuietUninstallString", kRegSz, reg_sz_bytes(uninstaller + " /S")},
      {"DisplayIcon", kRegSz, reg_sz_bytes(join_path(install_dir_, product_.exe).string())},
      {"NoModify", kRegDword, reg_dword_bytes(1)},
      {"NoRepair", kRegDword, reg_dword_bytes(1)},
      {"KVRInstallerRevision", kRegDword, reg_dword_bytes(1)},
  };
  if (KVR_FAILPOINT("registration:create") || !store_.create_key(key)) return fail(SetupError::systemUnavailable);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (KVR_FAILPOINT("registration:value:" + std::to_string(i)) || !store_.set_value(key, values[i]))
      return fail(SetupError::systemUnavailable);
  }
  return {};
}

Result<void> LinuxPlatform::create_shortcut(const path& output) {
  // The product's icon, when it ships one, lies in the install folder and
  // goes with the rest of the installation.
  std::string icon;
  for (const PayloadFile& f : product_.files)
    if (f.path == kProductIconPath) icon = join_path(install_dir_, kProductIconPath).string();
  // The menu files it with the remote access tools, and its action runs
  // the uninstaller the registration names. The program's windows carry its
  // file name as their class (GTK's program name; on Wayland the app id),
  // which ties them to the entry in docks.
  auto text = desktop_entry_text({product_.name, join_path(install_dir_, product_.exe).string(), install_dir_.string(),
                                  std::move(icon), "Network;RemoteAccess;",
                                  join_path(install_dir_, kUninstallerPath).string(),
                                  path(product_.exe).filename().string()});
  if (!text) return fail(SetupError::systemUnavailable);
  // Executable, as desktop folders want launchers to be.
  if (!write_new_file(output, *text, 0755)) return fail(SetupError::systemUnavailable);
  return {};
}

Result<std::unique_ptr<LinuxPlatform>> probe_installation(const Product& product, std::optional<RegistryStore> store) {
  if (!store) store = RegistryStore::for_current_user();
  if (!store) return fail(SetupError::systemUnavailable);

  auto local = local_app_data_dir();
  if (!local) return fail(local.error());
  if (auto ok = check_relative_path(product.folder); !ok) return fail(ok.error());
  const path install_dir = join_path(*local, product.folder);
  if (auto safe = check_path_safe(install_dir); !safe) return fail(safe.error());

  // The registration, if it can be read; otherwise as if there were none.
  // While this product's change is unfinished in the folder, the
  // registration may be half written or half restored; the recovery puts it
  // back from the journal, so it is not judged here.
  const std::string key = uninstall_key(product);
  const path transaction = join_path(install_dir, kTransactionFolder);
  struct stat transaction_st {};
  const bool transaction_folder = ::lstat(transaction.c_str(), &transaction_st) == 0 && S_ISDIR(transaction_st.st_mode);
  auto owner = transaction_folder ? read_record_file(join_path(transaction, kOwnerFile), kOwnerLimit)
                                  : expected<std::string, RecordReadError>(unexpected(RecordReadError::unreadable));
  const bool unfinished = owner && *owner == product.id;
  auto values = unfinished ? expected<std::vector<RegistryValue>, RegError>(unexpected(RegError::notFound))
                           : store->values(key);
  const bool key_open = values.has_value();
  if (key_open) {
    auto location = text_value(*values, "InstallLocation");
    if (!location) return fail(SetupError::unsafePath);
    std::string_view trimmed = *location;
    while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
    if (!paths_equal(path(std::string(trimmed)), install_dir)) return fail(SetupError::customLocation);
  }

  // May the install folder be used?
  bool usable = !metadata_readable(install_dir) || is_installed_here(product.id, install_dir);
  if (!usable) {
    auto empty = folder_empty(install_dir);
    if (!empty) return fail(SetupError::unsafePath);
    usable = *empty;
  }
  if (!usable && !path_exists(join_path(install_dir, kMarkerFolder)) && key_open) {
    struct stat st {};
    const path exe = join_path(install_dir, product.exe);
    usable = text_value(*values, "DisplayName") == product.name && ::stat(exe.c_str(), &st) == 0 &&
             !S_ISDIR(st.st_mode);
  }
  if (!usable) usable = unfinished;
  if (!usable) usable = only_transaction_leftovers(install_dir, product.id);
  // The program's own folder whose marker's place holds something that is
  // not a file (a folder, a FIFO), which the run sets aside, or that holds
  // what an earlier run set aside there.
  if (!usable) usable = marker_set_aside(install_dir);
  if (!usable) return fail(SetupError::unsafePath);

  auto folders = shell_folders();
  if (!folders) return fail(folders.error());
  const std::string file_name = shortcut_file_name(product);
  const path desktop_link = join_path(folders->desktop, file_name);
  path menu_link = join_path(folders->menu, file_name);
  // The entries' folders are the user's: linked ones (a synced desktop, a
  // dotfile manager's menu folder) are followed by the user rule. One the
  // rule does not pass (another account's link on the way) is not looked
  // into: what lies there counts as no shortcut and is not judged, so a run
  // that writes no shortcut there is not stopped by it. Only a run that
  // writes one there is refused, by the transaction, which says why.
  const auto reachable = [](const path& link) {
    PathRefusal unsaid;
    return check_user_folder(link.parent_path(), &unsaid).has_value();
  };
  if (key_open && !(reachable(menu_link) && metadata_readable(menu_link))) {
    if (auto older = text_value(*values, "Start Menu Folder"); older && !older->empty()) {
      std::string relative = *older;
      for (char& c : relative)
        if (c == '\\') c = '/';
      if (auto ok = check_relative_path(relative); !ok) return fail(ok.error());
      menu_link = join_path(join_path(folders->menu, relative), file_name);
    }
  }
  const bool desktop_reachable = reachable(desktop_link);
  const bool menu_reachable = reachable(menu_link);

  // A run keeps the shortcuts that are there and makes none it is not asked
  // for. Something in a shortcut's place that is not a file (a folder, a
  // FIFO) is no shortcut: the run sets it aside. A link there is set aside
  // too, never read through; one that leads to a file stood for a shortcut
  // the user had, so it still counts as one for the choices, and the run
  // puts the program's own entry in its place.
  enum class Entry { none, file, linkToFile };
  const auto entry_at = [&](const path& link) {
    if (!(link == desktop_link ? desktop_reachable : menu_reachable)) return Entry::none;
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0) return Entry::none;
    if (S_ISREG(st.st_mode)) return Entry::file;
    const bool to_file = S_ISLNK(st.st_mode) && ::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return to_file ? Entry::linkToFile : Entry::none;
  };
  const Options defaults{entry_at(desktop_link) != Entry::none, entry_at(menu_link) != Entry::none, false};

  // An existing shortcut of the product's name must start this product.
  // One far larger than an entry this program writes has no target it can
  // read.
  const path expected_target = join_path(install_dir, product.exe);
  for (const path& link : {desktop_link, menu_link}) {
    if (entry_at(link) != Entry::file) continue;
    auto text = read_record_file(link, kShortcutLimit);
    if (!text && text.error() == RecordReadError::tooLarge) return fail(SetupError::shortcutConflict);
    if (!text) return fail(SetupError::systemUnavailable);
    auto program = desktop_entry_program(*text);
    if (!program || !paths_equal(path(*program), expected_target)) return fail(SetupError::shortcutConflict);
  }
  return std::make_unique<LinuxPlatform>(product, install_dir, desktop_link, menu_link, defaults, std::move(*store));
}

}  // namespace twk::setup
