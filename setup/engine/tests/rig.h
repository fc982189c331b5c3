/*
 * Sets up and inspects real installs for the transaction tests. make_product writes the payload,
 * uninstaller and setup program into the work folder and returns a catalog record whose offsets
 * and digests match them. Probed::probe turns a probe of that product into the platform and
 * install context a run needs, and run chains the probe with run_transaction. machine_state folds
 * the install tree, both shortcut files and the registration into one sorted map, so a snapshot
 * taken before a run can be compared with one taken after using ==. leftovers lists the
 * transaction and staging names that an unfinished run would leave.
 */
#pragma once
// A product with its payload on disk, the probe's platform for it, and a
// picture of everything a run may change, for comparing before and after.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "setup/engine/linux/linux_platform.h"
#include "setup/engine/records.h"
#include "setup/engine/tests/test_env.h"
#include "setup/engine/transaction.h"

namespace twk::setup::testing {

struct FileSpec {
  std::string path;
  std::string content;
};

inline void write_file(const std::filesystem::path& p, std::string_view content, mode_t mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  // Setting the permissions after the write gives the file exactly this mode, whatever the umask
  // left at creation.
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::filesystem::path setup_dir() { return test_root() / "work/setup"; }

// Writes "payload.bin", "Uninstall.exe" and the setup program for these
// files and returns the matching catalog record.
inline Product make_product(const std::vector<FileSpec>& files, std::string_view uninstaller = "uninstaller v1",
                            std::string_view own = "setup program v1") {
  Product p;
  p.id = "tarnwick";
  p.name = "Tarnwick";
  p.version = "0.4.3";
  p.exe = "tarnwick-desktop";
  p.folder = "Tarnwick";
  p.appId = "com.brellan.tarnwick";
  p.style = "wispbrand";
  p.palette = "toffee";
  p.theme = "system";
  std::string payload;
  for (const auto& f : files) {
    // Each record gets its size, an offset equal to the bytes already in the payload, and its
    // digest. For kVersion1 the three ten-byte contents sit at offsets 0, 10 and 20, which makes a
    // 30-byte payload.
    p.files.push_back({f.path, f.content.size(), payload.size(), sha256_hex(f.content)});
    payload += f.content;
  }
  p.payloadSha256 = sha256_hex(payload);
  p.uninstallerSha256 = sha256_hex(uninstaller);
  write_file(setup_dir() / "payload.bin", payload);
  write_file(setup_dir() / "Uninstall.exe", uninstaller, 0755);
  write_file(setup_dir() / "kvr-setup", own, 0755);
  return p;
}

inline const std::vector<FileSpec> kVersion1{
    {"tarnwick-desktop", "program v1"},
    {".kvr/THIRD-PARTY-NOTICES.txt", "notices v1"},
    {"lib/old.txt", "only in v1"},
};
inline const std::vector<FileSpec> kVersion2{
    {"tarnwick-desktop", "program v2, longer"},
    {".kvr/THIRD-PARTY-NOTICES.txt", "notices v1"},
    {"lib/deeper/new.txt", "only in v2"},
};

// One probe and the context for a run.
struct Probed {
  std::unique_ptr<LinuxPlatform> platform;
  std::unique_ptr<InstallContext> ctx;

  static Probed probe(const Product& product) {
    Probed r;
    auto p = probe_installation(product);
    EXPECT_TRUE(p.has_value()) << (p ? "" : error_text(p.error()));
    // On failure, both pointers stay null; run checks ctx for exactly this case.
    if (!p) return r;
    // The platform lives on the heap, so moving the Probed does not move the object the context
    // was built from.
    r.platform = std::move(*p);
    r.ctx = std::make_unique<InstallContext>(InstallContext{r.platform->install_dir(), r.platform->desktop_link(),
                                                            r.platform->menu_link(), r.platform->product(),
                                                            *r.platform});
    return r;
  }
};

inline TransactionRequest request(bool remove, bool desktop, bool start_menu) {
  // Both paths point at what make_product wrote, so that call must come first.
  return {setup_dir(), setup_dir() / "kvr-setup", remove, desktop, start_menu};
}

inline Result<TransactionReport> run(const Product& product, const TransactionRequest& req) {
  Probed r = Probed::probe(product);
  // The EXPECT inside probe has already recorded why the probe failed; this only maps it to an
  // error.
  if (!r.ctx) return fail(SetupError::systemUnavailable);
  return run_transaction(*r.ctx, req);
}

inline std::string describe_file(const std::filesystem::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link is reported as "link" rather than as its target.
  if (::lstat(p.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISDIR(st.st_mode)) return "dir";
  if (!S_ISREG(st.st_mode)) return "special";  // a FIFO is never opened here
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
  // The result is the first 16 hex digits of the digest, a space, then the mode in three octal
  // digits, for example "… 755". Tests read the mode with substr(17).
  return sha256_hex(read_file(p)).substr(0, 16) + " " + mode;
}

inline void walk(const std::filesystem::path& dir, const std::string& prefix, std::map<std::string, std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  // All names are read and the handle closed before recursing, so at most one directory handle is
  // open at a time.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    const auto kind = describe_file(dir / n);
    out[prefix + n] = kind;
    // Only real folders are descended into; links are recorded but never followed.
    if (kind == "dir") walk(dir / n, prefix + n + "/", out);
  }
}

// Everything a run may change: the install folder's tree (path -> digest
// and mode), the two shortcut files, the registration.
struct MachineState {
  // Tree entries carry an "install:" prefix beside the fixed shortcut and registration keys. The
  // map's order keeps both comparison and show deterministic.
  std::map<std::string, std::string> entries;
  bool operator==(const MachineState&) const = default;
};

inline MachineState machine_state(const Product& product) {
  MachineState s;
  auto local = local_app_data_dir();
  const auto install_dir = join_path(*local, product.folder);
  walk(install_dir, "install:", s.entries);
  auto folders = shell_folders();
  const std::string name = product.name + ".desktop";
  s.entries["desktop-link"] = describe_file(folders->desktop / name);
  s.entries["menu-link"] = describe_file(folders->menu / name);
  auto store = RegistryStore::for_current_user();
  auto values = store->values(uninstall_key(product));
  if (!values) {
    // A missing key and one that cannot be read give different texts, so the two states never
    // compare equal.
    s.entries["registration"] = values.error() == RegError::notFound ? "absent" : "unreadable";
  } else {
    std::string all;
    // Values are joined in store order as name/kind/hex bytes, so a changed order or a changed
    // byte alters the snapshot.
    for (const auto& v : *values) all += v.name + "/" + std::to_string(v.kind) + "/" + hex_lower(v.bytes) + ";";
    s.entries["registration"] = all;
  }
  return s;
}

inline std::string show(const MachineState& s) {
  std::string out;
  for (const auto& [k, v] : s.entries) out += "  " + k + " = " + v + "\n";
  return out;
}

// Names left behind by a run that did not finish: the transaction folder,
// its temporary siblings, staging folders.
inline std::vector<std::string> leftovers(const Product& product) {
  std::vector<std::string> out;
  auto local = local_app_data_dir();
  const auto install_dir = join_path(*local, product.folder);
  std::error_code ec;
  // The parent folder is scanned as well because staging folders sit beside the install folder. A
  // folder that is missing ends its iteration through ec instead of throwing.
  for (const auto& dir : {install_dir, *local}) {
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with(".kvr-transaction") || n.starts_with("kvr-stage-")) out.push_back(n);
    }
  }
  return out;
}

}  // namespace twk::setup::testing
