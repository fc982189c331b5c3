// The transaction on real files: install, update and removal, refusals that
// change nothing, recovery, and the fault harness that fails or crashes the
// run at every point and checks that the machine ends exactly before or
// exactly after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

#include "setup/engine/failpoint.h"
#include "setup/engine/tests/rig.h"

namespace twk::setup {
namespace {

using namespace testing;
namespace fp = failpoints;

const std::string kRegKey = "Uninstall/Tarnwick";

// A folder's entries, relative, each with what it is (a link's target, a
// file's content).
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& p = it->path();
    const auto name = std::filesystem::relative(p, dir).string();
    if (std::filesystem::is_symlink(p)) out[name] = "-> " + std::filesystem::read_symlink(p).string();
    else if (std::filesystem::is_directory(p)) out[name] = "dir";
    else out[name] = read_file(p);
  }
  return out;
}

class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_home();
    fp::arm({});
  }
};

TEST_F(Transaction, InstallPlacesFilesShortcutsAndRegistration) {
  const Product product = make_product(kVersion1);
  ASSERT_TRUE(run(product, request(false, true, true)));
  Probed r = Probed::probe(product);
  const auto dir = r.platform->install_dir();
  EXPECT_EQ(read_file(dir / "tarnwick-desktop"), "program v1");
  EXPECT_EQ(describe_file(dir / "tarnwick-desktop").substr(17), "755");
  EXPECT_EQ(describe_file(dir / ".kvr/THIRD-PARTY-NOTICES.txt").substr(17), "644");
  EXPECT_EQ(read_file(dir / "uninstall.exe"), "uninstaller v1");
  EXPECT_EQ(read_file(dir / ".kvr/setup-ui.exe"), "setup program v1");
  EXPECT_EQ(read_file(dir / ".kvr/install.json"),
            R"({"product":"tarnwick","version":"0.4.3","revision":1,"installed":true,"files":["tarnwick-desktop",)"
            R"(".kvr/THIRD-PARTY-NOTICES.txt","lib/old.txt","uninstall.exe",".kvr/setup-ui.exe",".kvr/install.json"],)"
            R"("shortcuts":["desktop","menu"]})");
  EXPECT_TRUE(leftovers(product).empty());

  // The shortcuts start the installed program; the probe now finds them ours.
  EXPECT_TRUE(r.platform->default_options().desktop);
  EXPECT_TRUE(r.platform->default_options().startMenu);
  EXPECT_EQ(r.platform->menu_link(), test_root() / "home/.local/share/applications/Tarnwick.desktop");
  EXPECT_EQ(r.platform->desktop_link(), test_root() / "home/Desktop/Tarnwick.desktop");

  // Exactly the ten values, in their order.
  auto values = r.platform->store().values(kRegKey);
  ASSERT_TRUE(values);
  std::vector<std::string> names;
  for (const auto& v : *values) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "InstallLocation",
                                             "UninstallString", "QuietUninstallString", "DisplayIcon", "NoModify",
                                             "NoRepair", "KVRInstallerRevision"}));
  EXPECT_EQ(reg_text(values->at(3)), "\"" + dir.string() + "\"");
  EXPECT_EQ(reg_text(values->at(5)), "\"" + dir.string() + "/uninstall.exe\" /S");
  EXPECT_EQ(values->at(0).bytes, std::string("T\0a\0r\0n\0w\0i\0c\0k\0\0\0", 18));
  EXPECT_EQ(values->at(9).bytes, std::string("\1\0\0\0", 4));
}

TEST_F(Transaction, UpdateAndRemoval) {
  Product v1 = make_product(kVersion1);
  ASSERT_TRUE(run(v1, request(false, true, false)));
  Product v2 = make_product(kVersion2, "uninstaller v2", "setup program v2");
  ASSERT_TRUE(run(v2, request(false, false, true)));
  Probed r = Probed::probe(v2);
  const auto dir = r.platform->install_dir();
  EXPECT_EQ(read_file(dir / "tarnwick-desktop"), "program v2, longer");
  EXPECT_FALSE(std::filesystem::exists(dir / "lib/old.txt"));
  EXPECT_EQ(read_file(dir / "lib/deeper/new.txt"), "only in v2");
  EXPECT_FALSE(std::filesystem::exists(r.platform->desktop_link()));  // unchosen: deleted
  EXPECT_TRUE(std::filesystem::exists(r.platform->menu_link()));

  ASSERT_TRUE(run(v2, request(true, false, false)));
  MachineState s = machine_state(v2);
  EXPECT_EQ(show(s), "  desktop-link = absent\n  install:.kvr = dir\n  install:.kvr/install.json = " +
                         describe_file(dir / ".kvr/install.json") + "\n  menu-link = absent\n  registration = absent\n");
  EXPECT_EQ(read_file(dir / ".kvr/install.json"),
            R"({"product":"tarnwick","version":"0.4.3","revision":1,"installed":false,"files":[".kvr/install.json"],)"
            R"("shortcuts":[]})");
  // The receipt keeps the folder the product's, but there is nothing to remove.
  EXPECT_TRUE(is_installed_here("tarnwick", dir));
  EXPECT_EQ(run(v2, request(true, false, false)).error(), SetupError::notInstalled);
}

// A desktop or menu folder that is another account's link (root may give
// one away) is never written through: a shortcut chosen there stops the run
// before anything changes, and the link is named on standard error. The
// other shortcut alone goes through, leaving what lies behind the link.
TEST_F(Transaction, AShortcutChosenBehindAnotherAccountsLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
  const struct {
    std::filesystem::path place;
    bool desktop;
  } rows[] = {{test_root() / "home/Desktop", true}, {test_root() / "home/.local/share/applications", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.place.filename().string());
    fresh_home();
    const Product product = make_product(kVersion1);
    const auto real = test_root() / "work/stranger";
    write_file(real / "mine.txt", "mine");
    std::filesystem::create_directories(row.place.parent_path());
    std::filesystem::create_directory_symlink(real, row.place);
    ASSERT_EQ(::lchown(row.place.c_str(), 65534, 65534), 0);
    const MachineState before = machine_state(product);
    ::testing::internal::CaptureStderr();
    auto refused = run(product, request(false, row.desktop, !row.desktop));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SetupError::filesUnavailable);
    EXPECT_EQ(said, "установка: путь «" + row.place.string() + "» не пройден: ссылка принадлежит другой учётной записи\n");
    EXPECT_EQ(machine_state(product), before) << show(machine_state(product));
    EXPECT_TRUE(leftovers(product).empty());
    EXPECT_EQ(tree_of(real), (std::map<std::string, std::string>{{"mine.txt", "mine"}}));

    ASSERT_TRUE(run(product, request(false, !row.desktop, row.desktop)));
    Probed r = Probed::probe(product);
    EXPECT_TRUE(std::filesystem::exists(row.desktop ? r.platform->menu_link() : r.platform->desktop_link()));
    EXPECT_EQ(tree_of(real), (std::map<std::string, std::string>{{"mine.txt", "mine"}}));
  }
}

TEST_F(Transaction, RemovalAfterTheRegistrationWasDeletedByHand) {
  const Product product = make_product(kVersion1);
  ASSERT_TRUE(run(product, request(false, false, false)));
  ASSERT_TRUE(RegistryStore::for_current_user()->delete_key(kRegKey));
  ASSERT_TRUE(run(product, request(true, false, false)));
  EXPECT_EQ(machine_state(product).entries.at("registration"), "absent");
}

// A removal whose program was deleted by hand while the marker says
// installed takes the rest of the installation away (marker, files,
// shortcuts, registration); a folder in the program's place, or the
// receipt of an earlier removal, is refused before anything changes.
TEST_F(Transaction, RemovalWithoutTheProgram) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> spoil;
    bool removed;
  };
  const Row rows[] = {
      {"the program deleted", [](const auto& dir) { std::filesystem::remove(dir / "tarnwick-desktop"); }, true},
      {"a folder in the program's place",
       [](const auto& dir) {
         std::filesystem::remove(dir / "tarnwick-desktop");
         std::filesystem::create_directories(dir / "tarnwick-desktop");
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_home();
    const Product product = make_product(kVersion1);
    ASSERT_TRUE(run(product, request(false, true, true)));
    Probed r = Probed::probe(product);
    ASSERT_TRUE(r.ctx);
    const auto dir = r.platform->install_dir();
    row.spoil(dir);
    const MachineState before = machine_state(product);
    auto result = run(product, request(true, false, false));
    EXPECT_TRUE(leftovers(product).empty());
    if (!row.removed) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), SetupError::notInstalled);
      EXPECT_EQ(machine_state(product), before) << show(machine_state(product));
      EXPECT_TRUE(marker_says_installed("tarnwick", dir));
      continue;
    }
    ASSERT_TRUE(result) << error_text(result.error());
    EXPECT_FALSE(marker_says_installed("tarnwick", dir));
    EXPECT_TRUE(is_installed_here("tarnwick", dir));
    EXPECT_FALSE(std::filesystem::exists(dir / "uninstall.exe"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".kvr/setup-ui.exe"));
    EXPECT_FALSE(std::filesystem::exists(r.platform->desktop_link()));
    EXPECT_FALSE(std::filesystem::exists(r.platform->menu_link()));
    EXPECT_EQ(machine_state(product).entries.at("registration"), "absent");
    // The receipt is nothing to remove.
    const MachineState removed = machine_state(product);
    EXPECT_EQ(run(product, request(true, false, false)).error(), SetupError::notInstalled);
    EXPECT_EQ(machine_state(product), removed);
  }
}

TEST_F(Transaction, RemovalOfNothingIsNotInstalled) {
  const Product product = make_product(kVersion1);
  EXPECT_EQ(run(product, request(true, false, false)).error(), SetupError::notInstalled);
}

// Refusals found while planning change nothing and leave nothing behind.
TEST_F(Transaction, PayloadRefusals) {
  struct Case {
    const char* what;
    std::function<void(Product&)> spoil;
  };
  const Case cases[] = {
      {"a flipped payload byte",
       [](Product&) {
         std::string payload = read_file(setup_dir() / "payload.bin");
         payload[3] ^= 1;
         write_file(setup_dir() / "payload.bin", payload);
       }},
      {"a wrong file digest", [](Product& p) { p.files[1].sha256 = std::string(64, '0'); }},
      {"a digest in capitals",
       [](Product& p) {
         for (char& c : p.payloadSha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"an offset gap", [](Product& p) { p.files[1].offset += 1; }},
      {"sizes short of the payload", [](Product& p) { p.files[2].size -= 1; }},
      {"a size past the end", [](Product& p) { p.files[2].size += 1; }},
      {"a reserved path", [](Product& p) { p.files[2].path = "Uninstall.exe"; }},
      {"the marker's path in capitals", [](Product& p) { p.files[2].path = ".KVR/Install.json"; }},
      {"a path in the transaction folder", [](Product& p) { p.files[2].path = ".kvr-transaction/0"; }},
      {"paths differing in case", [](Product& p) { p.files[2].path = "Tarnwick-Desktop"; }},
      {"a wrong uninstaller", [](Product& p) { p.uninstallerSha256 = std::string(64, 'f'); }},
  };
  for (const auto& c : cases) {
    fresh_home();
    Product product = make_product(kVersion1);
    c.spoil(product);
    const MachineState before = machine_state(product);
    auto result = run(product, request(false, true, true));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), SetupError::payloadInvalid) << c.what;
    EXPECT_EQ(machine_state(product), before) << c.what;
    EXPECT_TRUE(leftovers(product).empty()) << c.what;
    // A first install that failed leaves the install folder it made, empty.
    EXPECT_TRUE(std::filesystem::is_empty(Probed::probe(product).platform->install_dir())) << c.what;
  }
}

// A child that holds the installed program: open, or only mapped.
pid_t hold(const std::filesystem::path& file, bool map_only) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (map_only) {
      void* m = ::mmap(nullptr, 4, PROT_READ, MAP_PRIVATE, fd, 0);
      ::close(fd);
      if (m == MAP_FAILED) _exit(1);
    }
    (void)!::write(ready[1], "x", 1);
    ::pause();
    _exit(0);
  }
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return pid;
}

TEST_F(Transaction, TargetInUseIsCloseApplication) {
  for (bool map_only : {false, true}) {
    fresh_home();
    const Product v1 = make_product(kVersion1);
    ASSERT_TRUE(run(v1, request(false, false, false)));
    const Product v2 = make_product(kVersion2);
    const MachineState before = machine_state(v2);
    const pid_t holder = hold(Probed::probe(v2).platform->install_dir() / "tarnwick-desktop", map_only);
    auto result = run(v2, request(false, false, false));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SetupError::closeApplication);
    EXPECT_EQ(machine_state(v2), before);
    EXPECT_TRUE(leftovers(v2).empty());
    EXPECT_TRUE(run(v2, request(false, false, false)));  // once closed, the update goes through
  }
}

// Runs the function in a child that the armed point ends; returns its exit code.
int in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Transaction, TamperedBackupNeedsRecoveryUntilIntact) {
  const Product v1 = make_product(kVersion1);
  ASSERT_TRUE(run(v1, request(false, true, false)));
  const Product v2 = make_product(kVersion2);
  const MachineState before = machine_state(v2);
  // Find where the first file is replaced and crash there.
  fp::arm({});
  ASSERT_TRUE(run(v2, request(false, true, false)));
  const auto names = fp::log();
  const auto apply1 = std::find(names.begin(), names.end(), "apply:1");
  ASSERT_NE(apply1, names.end());
  const unsigned at = static_cast<unsigned>(apply1 - names.begin()) + 1;

  fresh_home();
  ASSERT_TRUE(run(make_product(kVersion1), request(false, true, false)));
  make_product(kVersion2);
  ASSERT_EQ(in_child([&] {
              fp::arm(at, fp::Mode::crash);
              (void)run(v2, request(false, true, false));
            }),
            fp::kCrashExitCode);

  Probed r = Probed::probe(v2);
  const auto backup = r.platform->install_dir() / ".kvr-transaction/0";
  const std::string original = read_file(backup);
  write_file(backup, original + "tampered", 0755);
  const MachineState crashed = machine_state(v2);
  EXPECT_EQ(recover_transaction(*r.ctx).error(), SetupError::recoveryRequired);
  EXPECT_EQ(machine_state(v2), crashed);  // nothing touched, the folder kept
  EXPECT_EQ(run_transaction(*r.ctx, request(false, true, false)).error(), SetupError::recoveryRequired);

  write_file(backup, original, 0755);
  ASSERT_TRUE(recover_transaction(*r.ctx));
  EXPECT_EQ(machine_state(v2), before) << show(machine_state(v2)) << "---\n" << show(before);
  EXPECT_TRUE(leftovers(v2).empty());
}

TEST_F(Transaction, LeftoverFoldersAreResolved) {
  const Product product = make_product(kVersion1);
  ASSERT_TRUE(run(product, request(false, false, false)));
  Probed r = Probed::probe(product);
  const auto dir = r.platform->install_dir();
  const MachineState installed = machine_state(product);

  // An owner without journal: removed silently.
  write_file(dir / ".kvr-transaction/owner", "tarnwick");
  write_file(dir / ".kvr-transaction/0", "partial backup");
  ASSERT_TRUE(recover_transaction(*r.ctx));
  EXPECT_EQ(machine_state(product), installed);

  // A committed journal: removed, nothing restored.
  write_file(dir / ".kvr-transaction/owner", "tarnwick");
  write_file(dir / ".kvr-transaction/journal.json",
             R"({"product":"tarnwick","committed":true,"backups":[{"slot":"app:tarnwick-desktop","hash":null}],"registration":null})");
  ASSERT_TRUE(recover_transaction(*r.ctx));
  EXPECT_EQ(machine_state(product), installed);

  // An owner with a line end, another product's owner, a journal that is not
  // JSON, one past its limit: refused every time, nothing touched.
  struct Case {
    std::string owner, journal;
    SetupError error;
  };
  const std::string committed = R"({"product":"tarnwick","committed":true,"backups":[],"registration":null})";
  for (const Case& c : {Case{"tarnwick\n", "", SetupError::unsafePath}, Case{"other", "", SetupError::unsafePath},
                        Case{"tarnwick", "{", SetupError::recoveryRequired},
                        Case{"tarnwick", R"(["other",false,[],null])", SetupError::unsafePath},
                        Case{"tarnwick", committed + std::string(kJournalLimit, ' '), SetupError::recoveryRequired}}) {
    const std::string what = c.owner + c.journal.substr(0, 60);
    std::filesystem::remove_all(dir / ".kvr-transaction");
    write_file(dir / ".kvr-transaction/owner", c.owner);
    if (!c.journal.empty()) write_file(dir / ".kvr-transaction/journal.json", c.journal);
    const MachineState s = machine_state(product);
    EXPECT_EQ(recover_transaction(*r.ctx).error(), c.error) << what;
    EXPECT_EQ(machine_state(product), s) << what;
  }
  std::filesystem::remove_all(dir / ".kvr-transaction");

  // Temporary siblings and a staging folder that no run holds are swept; a
  // sibling with another owner is left alone.
  write_file(dir / ".kvr-transaction-Ab12Cd/owner", "tarn");
  std::filesystem::create_directories(dir / ".kvr-transaction-Zz99Zz");
  write_file(dir / ".kvr-transaction-Xy12Ab/owner", "someone else");
  write_file(dir.parent_path() / "kvr-stage-Qw12Er/.lock", "");
  write_file(dir.parent_path() / "kvr-stage-Qw12Er/files/tarnwick-desktop", "staged");
  ASSERT_TRUE(recover_transaction(*r.ctx));
  EXPECT_EQ(leftovers(product), std::vector<std::string>{".kvr-transaction-Xy12Ab"});

  // Records no run writes as anything but a file: a FIFO or a folder in the
  // journal's or the owner's place (never read, never waited on), a file in
  // the transaction folder's place, something not a file in the marker's
  // place. Each is set aside, kept as it is, and the run goes on.
  // Where links lead, outside the install folder, and an unfinished
  // journal whose backup 0 is the program as it was.
  const auto elsewhere = test_root() / "work/elsewhere";
  const std::string uncommitted = R"({"product":"tarnwick","committed":false,"backups":[{"slot":"app:tarnwick-desktop","hash":")" +
                                  sha256_hex("program v0") + R"("}],"registration":null})";
  struct Stray {
    const char* what;
    std::function<void()> put;
    std::string place, aside;  // relative to the install folder
  };
  const Stray strays[] = {
      {"a FIFO as the journal",
       [&] {
         write_file(dir / ".kvr-transaction/owner", "tarnwick");
         write_file(dir / ".kvr-transaction/0", "a backup");
         ASSERT_EQ(::mkfifo((dir / ".kvr-transaction/journal.json").c_str(), 0600), 0);
       },
       ".kvr-transaction", ".kvr-transaction.corrupt"},
      {"a folder as the journal",
       [&] {
         write_file(dir / ".kvr-transaction/owner", "tarnwick");
         write_file(dir / ".kvr-transaction/journal.json/kept", "mine");
       },
       ".kvr-transaction", ".kvr-transaction.corrupt"},
      {"a folder as the owner", [&] { write_file(dir / ".kvr-transaction/owner/kept", "mine"); }, ".kvr-transaction",
       ".kvr-transaction.corrupt"},
      {"a file as the transaction folder", [&] { write_file(dir / ".kvr-transaction", "mine"); }, ".kvr-transaction",
       ".kvr-transaction.corrupt"},
      {"a FIFO as the marker",
       [&] {
         std::filesystem::remove(dir / ".kvr/install.json");
         ASSERT_EQ(::mkfifo((dir / ".kvr/install.json").c_str(), 0600), 0);
       },
       ".kvr/install.json", ".kvr/install.json.corrupt"},
      {"a folder as the marker",
       [&] {
         std::filesystem::remove(dir / ".kvr/install.json");
         write_file(dir / ".kvr/install.json/kept", "mine");
       },
       ".kvr/install.json", ".kvr/install.json.corrupt"},
      // A link in a record's place is set aside the same way, never
      // followed: what it points at stays as it is.
      {"a link as the marker",
       [&] {
         std::filesystem::rename(dir / ".kvr/install.json", elsewhere / "install.json");
         std::filesystem::create_symlink(elsewhere / "install.json", dir / ".kvr/install.json");
       },
       ".kvr/install.json", ".kvr/install.json.corrupt"},
      {"a link as the transaction folder",
       [&] {
         write_file(elsewhere / "owner", "tarnwick");
         std::filesystem::create_directory_symlink(elsewhere, dir / ".kvr-transaction");
       },
       ".kvr-transaction", ".kvr-transaction.corrupt"},
      {"a link as the owner",
       [&] {
         write_file(elsewhere / "owner", "tarnwick");
         std::filesystem::create_directories(dir / ".kvr-transaction");
         std::filesystem::create_symlink(elsewhere / "owner", dir / ".kvr-transaction/owner");
       },
       ".kvr-transaction", ".kvr-transaction.corrupt"},
      {"a link as the journal",
       [&] {
         write_file(dir / ".kvr-transaction/owner", "tarnwick");
         write_file(elsewhere / "journal.json", uncommitted);
         std::filesystem::create_symlink(elsewhere / "journal.json", dir / ".kvr-transaction/journal.json");
       },
       ".kvr-transaction", ".kvr-transaction.corrupt"},
      {"a link as a backup copy",
       [&] {
         write_file(dir / ".kvr-transaction/owner", "tarnwick");
         write_file(dir / ".kvr-transaction/journal.json", uncommitted);
         write_file(elsewhere / "0", "program v0");
         std::filesystem::create_symlink(elsewhere / "0", dir / ".kvr-transaction/0");
       },
       ".kvr-transaction", ".kvr-transaction.corrupt"},
  };
  for (const Stray& stray : strays) {
    SCOPED_TRACE(stray.what);
    fresh_home();
    ASSERT_EQ(make_product(kVersion1).payloadSha256, product.payloadSha256);
    ASSERT_TRUE(run(product, request(false, false, false)));
    std::filesystem::create_directories(elsewhere);
    stray.put();
    const auto outside = tree_of(elsewhere);
    MachineState expected = machine_state(product);
    MachineState moved;
    for (const auto& [name, kind] : expected.entries) {
      const std::string from = "install:" + stray.place;
      if (name == from || name.starts_with(from + "/"))
        moved.entries["install:" + stray.aside + name.substr(from.size())] = kind;
      else
        moved.entries[name] = kind;
    }
    Probed again = Probed::probe(product);
    ASSERT_TRUE(again.ctx);
    ASSERT_TRUE(recover_transaction(*again.ctx));
    EXPECT_EQ(machine_state(product), moved) << show(machine_state(product)) << "---\n" << show(moved);
    EXPECT_EQ(tree_of(elsewhere), outside);
    // The next run starts clean of it: an install over it succeeds.
    ASSERT_TRUE(run(product, request(false, false, false)));
    EXPECT_TRUE(marker_says_installed("tarnwick", dir));
  }
}

// Sets or clears the immutable flag of a file or folder, which even root
// cannot rename or delete past; false where the file system has no such flag.
bool set_immutable(const std::filesystem::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// A change that committed but whose transaction folder cannot be removed
// is a success: the change is done. The folder keeps its committed journal
// beside the new marker; the next run removes it and restores nothing.
TEST_F(Transaction, ACommittedChangeWhoseFolderStaysIsASuccess) {
  struct Case {
    const char* name;
    bool remove;
  };
  for (const Case& c : {Case{"update", false}, Case{"removal", true}}) {
    SCOPED_TRACE(c.name);
    fresh_home();
    ASSERT_TRUE(run(make_product(kVersion1), request(false, true, false)));
    const Product product =
        c.remove ? make_product(kVersion1) : make_product(kVersion2, "uninstaller v2", "setup program v2");
    std::filesystem::path pinned;
    fp::observe_with([&](std::string_view step, const std::string& p) {
      if (step == "transaction-folder:remove" && pinned.empty() && set_immutable(p, true)) pinned = p;
    });
    auto result = run(product, request(c.remove, false, true));
    fp::observe_with({});
    if (pinned.empty()) GTEST_SKIP() << "no immutable flag on this file system";
    ASSERT_TRUE(set_immutable(pinned, false));
    ASSERT_TRUE(result) << error_text(result.error());

    Probed r = Probed::probe(product);
    ASSERT_TRUE(r.ctx);
    const auto dir = r.platform->install_dir();
    EXPECT_EQ(pinned, dir / ".kvr-transaction");
    auto journal = read_journal(read_file(dir / ".kvr-transaction/journal.json"));
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->committed);
    EXPECT_EQ(marker_says_installed("tarnwick", dir), !c.remove);
    EXPECT_EQ(c.remove ? describe_file(dir / "tarnwick-desktop") : read_file(dir / "tarnwick-desktop"),
              c.remove ? "absent" : "program v2, longer");
    EXPECT_EQ(std::filesystem::exists(r.platform->menu_link()), !c.remove);
    EXPECT_EQ(machine_state(product).entries.at("registration") == "absent", c.remove);

    MachineState committed = machine_state(product);
    std::erase_if(committed.entries, [](const auto& e) { return e.first.starts_with("install:.kvr-transaction"); });
    ASSERT_TRUE(recover_transaction(*r.ctx));
    EXPECT_EQ(machine_state(product), committed) << show(machine_state(product)) << "---\n" << show(committed);
    EXPECT_TRUE(leftovers(product).empty());
  }
}

// ---- Folders swapped for links ------------------------------------------

// Every folder-tree removal the engine makes, with a folder of the tree
// swapped for a link to a canary folder after it was checked and before it
// is opened: the link goes as a link, the canary keeps everything, and the
// run ends as it would have without the swap.
TEST_F(Transaction, AFolderSwappedForALinkIsNeverFollowed) {
  struct Row {
    const char* name;
    std::function<void(const Product&)> before;  // machine before the step
    bool remove;                                  // the run removes the product
    const char* arm_error;                        // a point failed on purpose (a rollback)
    bool recover_only;                            // the step is the next run's recovery
    std::function<bool(const std::filesystem::path&)> victim;
    bool ok;  // the step succeeds
  };
  auto named = [](std::string_view prefix) {
    return [prefix](const std::filesystem::path& p) { return p.filename().string().starts_with(prefix); };
  };
  auto ends_with = [](std::string_view tail) {
    return [tail](const std::filesystem::path& p) { return p.native().ends_with(tail); };
  };
  auto installed = [](const Product& p) { ASSERT_TRUE(run(p, request(false, true, true))); };
  const Row rows[] = {
      {"install: the transaction folder after the commit", [](const Product&) {}, false, nullptr, false,
       named(".kvr-transaction-"), true},
      {"install: a folder in the run's staging", [](const Product&) {}, false, nullptr, false,
       ends_with("/files/lib"), true},
      {"removal: the transaction folder after the commit", installed, true, nullptr, false,
       named(".kvr-transaction-"), true},
      {"removal: the registration's key", installed, true, nullptr, false, ends_with("/kvr-registry/Uninstall/Tarnwick"),
       true},
      {"rollback: the transaction folder", installed, false, "apply:1", false, named(".kvr-transaction-"), false},
      {"sweep: a staging folder no run holds",
       [installed](const Product& p) {
         installed(p);
         const auto parent = join_path(*local_app_data_dir(), p.folder).parent_path();
         write_file(parent / "kvr-stage-Qw12Er/.lock", "");
         write_file(parent / "kvr-stage-Qw12Er/files/lib/x.txt", "staged");
       },
       false, nullptr, true, named("kvr-stage-Qw12Er"), true},
      {"sweep: a folder inside a transaction folder's leftover",
       [installed](const Product& p) {
         installed(p);
         const auto dir = join_path(*local_app_data_dir(), p.folder);
         write_file(dir / ".kvr-transaction-Ab12Cd/owner", "tarnwick");
         write_file(dir / ".kvr-transaction-Ab12Cd/deep/0", "partial backup");
       },
       false, nullptr, true, ends_with(".kvr-transaction-Ab12Cd/deep"), true},
  };
  const auto canary = test_root() / "work/canary";
  // The machine before the step, with the canary beside it.
  auto arrange = [&](const Row& row) {
    fresh_home();
    fp::arm({});
    write_file(canary / "keep.txt", "keep me", 0600);
    write_file(canary / "inner/also.txt", "and me", 0600);
    const Product product = make_product(kVersion1);
    row.before(product);
    return product;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<unsigned> fail_at;
    if (row.arm_error != nullptr) {
      // The failed point's number, from a run of the same machine.
      const Product product = arrange(row);
      (void)run(product, request(row.remove, false, true));
      const auto names = fp::log();
      const auto at = std::find(names.begin(), names.end(), row.arm_error);
      ASSERT_NE(at, names.end());
      fail_at = static_cast<unsigned>(at - names.begin()) + 1;
    }
    const Product product = arrange(row);
    const MachineState before = machine_state(product);

    int swaps = 0;
    fp::observe_with([&](std::string_view step, const std::string& p) {
      if (step != "remove-tree:open" || swaps > 0 || !row.victim(p)) return;
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
      // The real folder leaves the tree: what is removed from here on is the link.
      const auto aside = test_root() / "work/aside";
      std::filesystem::remove_all(aside);
      ASSERT_EQ(::rename(p.c_str(), aside.c_str()), 0) << p;
      ASSERT_EQ(::symlink(canary.c_str(), p.c_str()), 0) << p;
      ++swaps;
    });
    if (fail_at) fp::arm(*fail_at, fp::Mode::error);

    bool ok = false;
    if (row.recover_only) {
      Probed r = Probed::probe(product);
      ASSERT_TRUE(r.ctx);
      ok = recover_transaction(*r.ctx).has_value();
    } else {
      ok = run(product, request(row.remove, false, true)).has_value();
    }
    fp::observe_with({});
    fp::arm({});
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(read_file(canary / "keep.txt"), "keep me");
    EXPECT_EQ(read_file(canary / "inner/also.txt"), "and me");
    EXPECT_TRUE(leftovers(product).empty()) << ::testing::PrintToString(leftovers(product));
    // A rollback still leaves the machine exactly as it was.
    if (fail_at) {
      EXPECT_EQ(machine_state(product), before) << show(machine_state(product));
    }
  }
}

// ---- The fault harness -------------------------------------------------

struct Scenario {
  const char* name;
  std::function<void()> before;  // builds the machine as it is before the run
  std::function<Product()> product;
  bool remove, desktop, start_menu;
  const char* last_registration_point;  // the last point before the commit
};

const Scenario kScenarios[] = {
    {"install", [] {}, [] { return make_product(kVersion1); }, false, true, true, "registration:value:9"},
    {"update",
     [] {
       ASSERT_TRUE(run(make_product(kVersion1), request(false, true, false)));
       // A value of an older version that the update keeps and a rollback restores.
       ASSERT_TRUE(RegistryStore::for_current_user()->set_value(kRegKey, {"Comments", 3, std::string("\0\x01\xFF", 3)}));
     },
     [] { return make_product(kVersion2, "uninstaller v2", "setup program v2"); }, false, false, true,
     "registration:value:9"},
    {"removal", [] { ASSERT_TRUE(run(make_product(kVersion1), request(false, true, true))); },
     [] { return make_product(kVersion1); }, true, false, false, "registration:delete"},
};

class FaultHarness : public ::testing::TestWithParam<int> {
 protected:
  const Scenario& scenario() const { return kScenarios[GetParam()]; }
  TransactionRequest req() const { return request(scenario().remove, scenario().desktop, scenario().start_menu); }

  // Makes the machine as it is before the run; returns the product to run.
  // The first time it is built by running the scenario's earlier steps, then
  // copied back from a saved copy.
  Product prepare() {
    const auto saved = test_root() / "saved";
    std::error_code ec;
    if (!product_) {
      fresh_home();
      fp::arm({});
      scenario().before();
      product_ = scenario().product();
      std::filesystem::remove_all(saved, ec);
      std::filesystem::create_directories(saved);
      for (const char* part : {"home", "work"})
        std::filesystem::copy(test_root() / part, saved / part, std::filesystem::copy_options::recursive);
    } else {
      for (const char* part : {"home", "work"}) {
        std::filesystem::remove_all(test_root() / part, ec);
        std::filesystem::copy(saved / part, test_root() / part, std::filesystem::copy_options::recursive);
      }
    }
    fp::arm({});  // count from the run under test only
    return *product_;
  }
  std::optional<Product> product_;

  // After a failed or crashed run: the next run's probe accepts the folder
  // and its recovery succeeds; the machine is then exactly before or after,
  // with nothing left behind.
  void settle(const Product& product, const std::string& where, const MachineState* expected) {
    fp::arm({});
    Probed r = Probed::probe(product);
    ASSERT_TRUE(r.ctx) << where;
    auto recovered = recover_transaction(*r.ctx);
    ASSERT_TRUE(recovered) << where << ": " << error_text(recovered.error());
    const MachineState now = machine_state(product);
    if (expected != nullptr) {
      EXPECT_EQ(now, *expected) << where << "\nnow:\n" << show(now) << "expected:\n" << show(*expected);
    } else {
      EXPECT_TRUE(now == before_ || now == after_) << where << "\nnow:\n" << show(now) << "before:\n" << show(before_)
                                                   << "after:\n" << show(after_);
    }
    EXPECT_TRUE(leftovers(product).empty()) << where;
  }

  unsigned index_of(const std::vector<std::string>& names, std::string_view name) {
    auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return static_cast<unsigned>(it - names.begin()) + 1;
  }

  MachineState before_, after_;
};

TEST_P(FaultHarness, EveryPointFailedOrCrashed) {
  Product product = prepare();
  before_ = machine_state(product);
  ASSERT_TRUE(run(product, req()));
  after_ = machine_state(product);
  ASSERT_NE(before_, after_);
  const std::vector<std::string> points = fp::log();
  ASSERT_GT(points.size(), 20u);
  // The commit is the rename of the last journal written.
  const auto last_journal = std::find(points.rbegin(), points.rend(), "journal:before-rename");
  ASSERT_NE(last_journal, points.rend());
  const auto commit = static_cast<unsigned>(points.rend() - last_journal);

  for (unsigned k = 1; k <= points.size(); ++k) {
    const std::string where = std::string(scenario().name) + " at " + points[k - 1];
    // An error there: rolled back before the commit; after it, the change
    // stands and the run succeeds, whatever it could not clean up.
    product = prepare();
    fp::arm(k, fp::Mode::error);
    auto result = run(product, req());
    if (k > commit) {
      EXPECT_TRUE(result) << where << ": " << error_text(result.error());
    }
    // A failure while the targets are backed up has touched none of them and
    // leaves the transaction folder for the next run's recovery.
    if (points[k - 1].starts_with("backup:")) {
      const auto left = leftovers(product);
      EXPECT_NE(std::find(left.begin(), left.end(), ".kvr-transaction"), left.end()) << where;
    }
    settle(product, where + " (error)", result ? &after_ : &before_);

    // A crash there.
    product = prepare();
    ASSERT_EQ(in_child([&] {
                fp::arm(k, fp::Mode::crash);
                (void)run(product, req());
              }),
              fp::kCrashExitCode)
        << where;
    settle(product, where + " (crash)", nullptr);
    // A change the crash undid goes through on the next run.
    if (machine_state(product) == before_) {
      ASSERT_TRUE(run(product, req())) << where;
      EXPECT_EQ(machine_state(product), after_) << where;
    }
  }
}

// A failure at the last step before the commit, then an error or a crash at
// every point of the rollback: the next run's recovery ends before.
TEST_P(FaultHarness, RollbackFailedOrCrashed) {
  Product product = prepare();
  before_ = machine_state(product);
  ASSERT_TRUE(run(product, req()));
  const unsigned k0 = index_of(fp::log(), scenario().last_registration_point);

  product = prepare();
  fp::arm(k0, fp::Mode::error);
  ASSERT_FALSE(run(product, req()));
  const std::vector<std::string> points = fp::log();
  EXPECT_EQ(machine_state(product), before_);

  for (unsigned k = k0 + 1; k <= points.size(); ++k) {
    const std::string where = std::string(scenario().name) + " rollback at " + points[k - 1];
    product = prepare();
    fp::arm({{k0, fp::Mode::error}, {k, fp::Mode::error}});
    (void)run(product, req());
    settle(product, where + " (error)", &before_);

    product = prepare();
    ASSERT_EQ(in_child([&] {
                fp::arm({{k0, fp::Mode::error}, {k, fp::Mode::crash}});
                (void)run(product, req());
              }),
              fp::kCrashExitCode)
        << where;
    settle(product, where + " (crash)", &before_);
  }
}

// A crash after every file was placed, then an error or a crash at every
// point of the next run's recovery.
TEST_P(FaultHarness, RecoveryFailedOrCrashed) {
  Product product = prepare();
  before_ = machine_state(product);
  ASSERT_TRUE(run(product, req()));
  const unsigned crash_at = index_of(fp::log(), scenario().last_registration_point);

  auto crashed = [&] {
    Product p = prepare();
    EXPECT_EQ(in_child([&] {
                fp::arm(crash_at, fp::Mode::crash);
                (void)run(p, req());
              }),
              fp::kCrashExitCode);
    return p;
  };
  product = crashed();
  Probed r = Probed::probe(product);
  ASSERT_TRUE(r.ctx);
  fp::arm({});
  ASSERT_TRUE(recover_transaction(*r.ctx));
  const std::vector<std::string> points = fp::log();
  EXPECT_EQ(machine_state(product), before_);
  ASSERT_GT(points.size(), 5u);

  for (unsigned k = 1; k <= points.size(); ++k) {
    const std::string where = std::string(scenario().name) + " recovery at " + points[k - 1];
    product = crashed();
    {
      Probed again = Probed::probe(product);
      ASSERT_TRUE(again.ctx);
      fp::arm(k, fp::Mode::error);
      (void)recover_transaction(*again.ctx);
    }
    settle(product, where + " (error)", &before_);

    product = crashed();
    ASSERT_EQ(in_child([&] {
                Probed again = Probed::probe(product);
                fp::arm(k, fp::Mode::crash);
                (void)recover_transaction(*again.ctx);
              }),
              fp::kCrashExitCode)
        << where;
    settle(product, where + " (crash)", &before_);
  }
}

INSTANTIATE_TEST_SUITE_P(Setup, FaultHarness, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kScenarios[info.param].name); });

}  // namespace
}  // namespace twk::setup
