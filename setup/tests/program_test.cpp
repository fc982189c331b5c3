// The real setup program, as built with its real payload, run with
// "--silent" in a private home: install, update, removal, the installer
// lock, and the start of the installed desktop program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/sha256.h"
#include "setup/app/catalog.h"
#include "setup/app/setup_run.h"
#include "setup/engine/linux/linux_platform.h"
#include "setup/engine/linux/registry_store.h"
#include "setup/engine/paths.h"
#include "setup/engine/records.h"
#include "setup/engine/tests/test_env.h"

extern char** environ;

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::test_root;

const fs::path kProgram = KVR_SETUP_PROGRAM;
const fs::path kCatalog = KVR_SETUP_CATALOG;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Product shipped_product() {
  auto product = find_product(read_file(kCatalog), "tarnwick");
  EXPECT_TRUE(product);
  return product ? *product : Product{};
}

// Runs `program` with these arguments; its exit code, or -1 when it did
// not end within the limit. What it printed goes to `output`.
int run_file(const fs::path& program, std::vector<std::string> args, std::string* output = nullptr) {
  const fs::path out = test_root() / "work/output";
  fs::create_directories(out.parent_path());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (output) *output = read_file(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The setup program as built.
int run_program(std::vector<std::string> args, std::string* output = nullptr) {
  return run_file(kProgram, std::move(args), output);
}

fs::path home() { return test_root() / "home"; }
fs::path install_dir() { return home() / ".local/share/Tarnwick"; }
fs::path desktop_entry() { return home() / "Desktop/Tarnwick.desktop"; }
fs::path menu_entry() { return home() / ".local/share/applications/Tarnwick.desktop"; }
fs::path registration() { return home() / ".config/kvr-registry/Uninstall/Tarnwick/:values"; }

// Everything a run may change, file by file: kind, mode and digest.
std::map<std::string, std::string> picture() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.string().find("installer-locks") != std::string::npos) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string what = S_ISDIR(st.st_mode) ? "dir" : std::to_string(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) what += " " + sha256_hex(read_file(p));
    out[fs::relative(p, home()).string()] = what;
  }
  return out;
}

// What is left of an install folder: its entries, relative.
std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override { testing::fresh_home(); }
};

TEST_F(SetupProgram, InstallsTheDesktopProgram) {
  std::string output;
  ASSERT_EQ(run_program({"--silent"}, &output), 0);
  EXPECT_EQ(output, "");  // nothing printed on the silent road
  const Product product = shipped_product();
  for (const PayloadFile& f : product.files) {
    const fs::path p = install_dir() / f.path;
    EXPECT_EQ(*sha256_file(p), f.sha256) << f.path;
    EXPECT_EQ(fs::file_size(p), f.size) << f.path;
    const auto mode = fs::status(p).permissions() & fs::perms::all;
    EXPECT_EQ(mode, f.path == product.exe ? static_cast<fs::perms>(0755) : static_cast<fs::perms>(0644)) << f.path;
  }
  EXPECT_EQ(*sha256_file(install_dir() / "uninstall.exe"), product.uninstallerSha256);
  EXPECT_EQ(*sha256_file(install_dir() / ".kvr/setup-ui.exe"), *sha256_file(kProgram));
  EXPECT_TRUE(marker_says_installed("tarnwick", install_dir()));
  EXPECT_NE(read_file(install_dir() / ".kvr/install.json").find(R"("version":")" + product.version + R"(")"),
            std::string::npos);
  // A fresh home gets no shortcut that was not asked for.
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_FALSE(fs::exists(menu_entry()));
  EXPECT_TRUE(fs::exists(registration()));
  // The lock file stays, empty.
  const fs::path lock = home() / ".local/share/KestrelVaultRoot/installer-locks/tarnwick.lock";
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(fs::file_size(lock), 0u);
}

TEST_F(SetupProgram, UpdatesAnOlderInstallKeepingItsShortcuts) {
  ASSERT_EQ(run_program({"--silent"}), 0);
  // An older install: another version, an older notices file, a file the
  // new version no longer has, and both shortcuts chosen back then.
  const fs::path marker = install_dir() / ".kvr/install.json";
  std::string text = read_file(marker);
  const Product product = shipped_product();
  text.replace(text.find(product.version), product.version.size(), "0.4.2");
  text.replace(text.find(R"("files":[)") + 9, 0, R"("old-helper.bin",)");
  std::ofstream(marker, std::ios::trunc) << text;
  std::ofstream(install_dir() / "old-helper.bin") << "old";
  std::ofstream(install_dir() / ".kvr/THIRD-PARTY-NOTICES.txt", std::ios::trunc) << "old notices";
  fs::create_directories(desktop_entry().parent_path());
  ASSERT_TRUE(LinuxPlatform(product, install_dir(), desktop_entry(), menu_entry(), {}, *RegistryStore::for_current_user())
                  .create_shortcut(desktop_entry()));
  fs::create_directories(menu_entry().parent_path());
  fs::copy_file(desktop_entry(), menu_entry(), fs::copy_options::overwrite_existing);

  ASSERT_EQ(run_program({"--silent"}), 0);
  EXPECT_FALSE(fs::exists(install_dir() / "old-helper.bin"));
  EXPECT_EQ(*sha256_file(install_dir() / ".kvr/THIRD-PARTY-NOTICES.txt"), product.files[1].sha256);
  EXPECT_NE(read_file(marker).find(R"("version":")" + product.version + R"(")"), std::string::npos);
  // Existing shortcuts are written anew and name the installed program.
  for (const fs::path& entry : {desktop_entry(), menu_entry()}) {
    const std::string e = read_file(entry);
    EXPECT_NE(e.find((install_dir() / product.exe).string()), std::string::npos) << entry;
    EXPECT_NE(e.find("\nIcon=" + (install_dir() / ".kvr/icon.png").string() + "\n"), std::string::npos) << entry;
  }
}

TEST_F(SetupProgram, RemovalKeepsTheDataFolders) {
  ASSERT_EQ(run_program({"--silent"}), 0);
  const fs::path roaming = home() / ".config/com.brellan.tarnwick";
  const fs::path local = home() / ".local/share/com.brellan.tarnwick";
  fs::create_directories(roaming);
  fs::create_directories(local);
  std::ofstream(roaming / "servers.json") << "[]";
  std::string output;
  ASSERT_EQ(run_program({"--remove", "--silent"}, &output), 0);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(fs::exists(install_dir() / "tarnwick-desktop.exe"));
  EXPECT_FALSE(fs::exists(registration()));
  EXPECT_FALSE(marker_says_installed("tarnwick", install_dir()));
  EXPECT_EQ(read_file(roaming / "servers.json"), "[]");
  EXPECT_TRUE(fs::is_directory(local));
  // A second removal finds the receipt and no program: nothing to do.
  const auto removed = picture();
  EXPECT_EQ(run_program({"--remove", "--silent"}), 0);
  EXPECT_EQ(picture(), removed);
}

// A removal whose program is gone (deleted by hand) while the marker says
// installed removes the rest of the installation: marker, shortcuts,
// registration, uninstaller. After that only the receipt is left: a removal
// runs no transaction and, with its data, sends the data folders alone to
// the Trash. Never installed here, it is notInstalled.
TEST_F(SetupProgram, RemovalAfterTheProgramWasDeletedByHand) {
  const Product product = shipped_product();
  ASSERT_EQ(run_program({"--remove", "--silent"}), 2);
  fs::create_directories(desktop_entry().parent_path());
  ASSERT_TRUE(LinuxPlatform(product, install_dir(), desktop_entry(), menu_entry(), {}, *RegistryStore::for_current_user())
                  .create_shortcut(desktop_entry()));
  ASSERT_EQ(run_program({"--silent"}), 0);
  ASSERT_TRUE(fs::exists(desktop_entry()));
  fs::remove(install_dir() / product.exe);
  ASSERT_EQ(run_program({"--remove", "--silent"}), 0);
  EXPECT_FALSE(marker_says_installed("tarnwick", install_dir()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_FALSE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(registration()));
  EXPECT_EQ(entries_of(install_dir()), (std::set<std::string>{".kvr", ".kvr/install.json"}));
  const auto before = picture();
  ASSERT_EQ(run_program({"--remove", "--silent"}), 0);
  EXPECT_EQ(picture(), before);

  const std::vector<fs::path> data{home() / ".config/com.brellan.tarnwick", home() / ".local/share/com.brellan.tarnwick",
                                   home() / ".cache/com.brellan.tarnwick"};
  for (const auto& folder : data) {
    fs::create_directories(folder);
    std::ofstream(folder / "kept.json") << "{}";
  }
  auto without_data = [] {
    auto all = picture();
    std::erase_if(all, [](const auto& e) {
      return e.first.find("com.brellan.tarnwick") != std::string::npos || e.first.starts_with(".local/share/Trash");
    });
    return all;
  };
  const auto rest = without_data();
  ASSERT_TRUE(run_setup(product, true, Options{false, false, true}));
  EXPECT_EQ(without_data(), rest);
  for (const auto& folder : data) EXPECT_FALSE(fs::exists(folder)) << folder;
  std::size_t trashed = 0;
  for (const auto& e : fs::directory_iterator(home() / ".local/share/Trash/files")) {
    EXPECT_EQ(read_file(e.path() / "kept.json"), "{}");
    ++trashed;
  }
  EXPECT_EQ(trashed, data.size());
}

// A child that maps `file`, as a program running it does, until killed.
pid_t map_in_child(const fs::path& file) {
  int ready[2];
  EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    const bool mapped = fd >= 0 && ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) != MAP_FAILED;
    (void)!::write(ready[1], mapped ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  ::close(ready[0]);
  return pid;
}

// The registered uninstaller runs the setup program kept in the install
// folder, which is itself one of the files it removes.
TEST_F(SetupProgram, TheInstalledUninstallerRemovesTheProduct) {
  // The menu entry an earlier installation made: the install keeps it.
  fs::create_directories(menu_entry().parent_path());
  ASSERT_TRUE(LinuxPlatform(shipped_product(), install_dir(), desktop_entry(), menu_entry(), {},
                            *RegistryStore::for_current_user())
                  .create_shortcut(menu_entry()));
  ASSERT_EQ(run_program({"--silent"}), 0);
  const fs::path uninstaller = install_dir() / "uninstall.exe";
  const fs::path kept_setup = install_dir() / ".kvr/setup-ui.exe";
  ASSERT_TRUE(fs::exists(uninstaller));
  ASSERT_TRUE(fs::exists(menu_entry()));

  // Another process running the kept copy is still a program in use.
  const auto before = picture();
  const pid_t other = map_in_child(kept_setup);
  EXPECT_EQ(run_file(uninstaller, {"/S"}), 2);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_EQ(picture(), before);

  std::string output;
  ASSERT_EQ(run_file(uninstaller, {"/S"}, &output), 0) << output;
  EXPECT_EQ(output, "");
  // Nothing of the installation but the removal receipt.
  EXPECT_EQ(entries_of(install_dir()), (std::set<std::string>{".kvr", ".kvr/install.json"}));
  EXPECT_FALSE(marker_says_installed("tarnwick", install_dir()));
  EXPECT_FALSE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_FALSE(fs::exists(home() / ".config/kvr-registry"));
  // No staging folder is left beside it either.
  for (const auto& e : fs::directory_iterator(install_dir().parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("kvr-stage-")) << e.path();
  // Installing again works on what the removal left.
  ASSERT_EQ(run_program({"--silent"}), 0);
  EXPECT_TRUE(marker_says_installed("tarnwick", install_dir()));
}

// A record that cannot be read (damaged, far too large to be one, or
// something that is not a file in its place: a FIFO, a folder) is set
// aside, kept as it is: neither an update nor the removal is blocked. The
// marker set aside leaves nothing that says what is installed: an update
// writes a new one, a removal is notInstalled.
TEST_F(SetupProgram, UnreadableRecordsAreSetAside) {
  // kFifo, kFolder: a FIFO (never waited on), a folder holding a file.
  // kLink, kFolderLink, kOwnEntryLink: a link (never followed) to a copy of
  // what is in the place (or to a file of the user's when nothing is), to a
  // folder holding a file, to a copy of the program's own desktop entry.
  const std::string kFifo = "(a FIFO)", kFolder = "(a folder)";
  const std::string kLink = "(a link)", kFolderLink = "(a link to a folder)",
                    kOwnEntryLink = "(a link to the program's own entry)";
  const auto is_link = [&](const std::string& record) {
    return record == kLink || record == kFolderLink || record == kOwnEntryLink;
  };
  struct Row {
    const char* what;
    fs::path place;
    std::string record;
    fs::path aside;     // where it goes: this name, or this name and a random tail
    const char* inner;  // the record's own place inside what went aside
    int removal;        // the removal's exit code afterwards
  };
  const std::string exe = shipped_product().exe;
  const fs::path transaction = install_dir() / ".kvr-transaction";
  const fs::path registration_aside = home() / ".config/kvr-registry/Uninstall/Tarnwick:values.corrupt";
  const Row rows[] = {
      {"a damaged registration", registration(), "[{\"name\":\"DisplayName\",\"kind\":1,", registration_aside, "", 0},
      {"a registration too large", registration(), "[" + std::string(2u << 20, ' ') + "]", registration_aside, "", 0},
      {"a FIFO as the registration", registration(), kFifo, registration_aside, "", 0},
      {"a folder as the menu entry", menu_entry(), kFolder, menu_entry().string() + ".corrupt", "", 0},
      {"a FIFO as the desktop entry", desktop_entry(), kFifo, desktop_entry().string() + ".corrupt", "", 0},
      {"a folder as the journal", transaction / "journal.json", kFolder, transaction.string() + ".corrupt",
       "journal.json", 0},
      {"a FIFO as the marker", install_dir() / ".kvr/install.json", kFifo,
       install_dir() / ".kvr/install.json.corrupt", "", 2},
      {"a link as the marker", install_dir() / ".kvr/install.json", kLink,
       install_dir() / ".kvr/install.json.corrupt", "", 2},
      {"a link as the transaction folder", transaction, kFolderLink, transaction.string() + ".corrupt", "", 0},
      {"a link as the journal", transaction / "journal.json", kLink, transaction.string() + ".corrupt",
       "journal.json", 0},
      {"a link as the owner", transaction / "owner", kLink, transaction.string() + ".corrupt", "owner", 0},
      {"a link as the menu entry", menu_entry(), kLink, menu_entry().string() + ".corrupt", "", 0},
      {"a link as the desktop entry", desktop_entry(), kLink, desktop_entry().string() + ".corrupt", "", 0},
      {"a link to a copy of the program's own entry", desktop_entry(), kOwnEntryLink,
       desktop_entry().string() + ".corrupt", "", 0},
  };
  // Where a link leads: outside the home, and what it held.
  const auto target_of = [&](const Row& row) { return test_root() / "work/linked" / row.place.filename(); };
  std::string held;
  auto put = [&](const Row& row) {
    if (is_link(row.record)) {
      const fs::path target = target_of(row);
      fs::remove_all(target);
      fs::create_directories(target.parent_path());
      if (row.record == kFolderLink) {
        fs::create_directories(target);
        std::ofstream(target / "owner") << "tarnwick";
      } else if (row.record == kOwnEntryLink) {
        auto platform = probe_installation(shipped_product());
        ASSERT_TRUE(platform);
        ASSERT_TRUE((*platform)->create_shortcut(target));
      } else if (fs::is_regular_file(fs::symlink_status(row.place))) {
        fs::copy_file(row.place, target);
      } else {
        std::ofstream(target) << "mine";
      }
      held = row.record == kFolderLink ? read_file(target / "owner") : read_file(target);
    }
    fs::remove(row.place);
    fs::create_directories(row.place.parent_path());
    if (row.place.parent_path() == transaction && row.place.filename() != "owner")
      std::ofstream(transaction / "owner") << "tarnwick";
    if (is_link(row.record)) {
      fs::create_symlink(target_of(row), row.place);
    } else if (row.record == kFifo) {
      ASSERT_EQ(::mkfifo(row.place.c_str(), 0600), 0);
    } else if (row.record == kFolder) {
      fs::create_directories(row.place);
      std::ofstream(row.place / "kept") << "mine";
    } else {
      std::ofstream(row.place) << row.record;
    }
  };
  // How many places aside hold the record.
  auto set_aside = [&](const Row& row) {
    int found = 0;
    for (const auto& e : fs::directory_iterator(row.aside.parent_path())) {
      if (!e.path().filename().string().starts_with(row.aside.filename().string())) continue;
      const fs::path kept = *row.inner ? e.path() / row.inner : e.path();
      struct stat st {};
      if (is_link(row.record)) found += fs::is_symlink(kept) && fs::read_symlink(kept) == target_of(row);
      else if (row.record == kFifo) found += ::lstat(kept.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
      else if (row.record == kFolder) found += read_file(kept / "kept") == "mine";
      else found += read_file(kept) == row.record;
    }
    return found;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::fresh_home();
    ASSERT_EQ(run_program({"--silent"}), 0);
    // A desktop entry that was a link to a file stood for a shortcut: the
    // run puts the program's own in its place.
    const bool entry_kept = is_link(row.record) && row.record != kFolderLink &&
                            (row.place == desktop_entry() || row.place == menu_entry());
    put(row);
    ASSERT_EQ(run_program({"--silent"}), 0);
    EXPECT_EQ(set_aside(row), 1);
    EXPECT_NE(read_file(registration()).find("InstallLocation"), std::string::npos);
    EXPECT_TRUE(marker_says_installed("tarnwick", install_dir()));
    EXPECT_FALSE(fs::exists(transaction));
    if (entry_kept) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(row.place)));
      EXPECT_NE(read_file(row.place).find(install_dir().string()), std::string::npos);
    }
    if (is_link(row.record)) {
      EXPECT_EQ(row.record == kFolderLink ? read_file(target_of(row) / "owner") : read_file(target_of(row)), held);
    }
    put(row);
    ASSERT_EQ(run_file(install_dir() / "uninstall.exe", {"/S"}), row.removal);
    EXPECT_GE(set_aside(row), 1);
    if (is_link(row.record)) {
      EXPECT_EQ(row.record == kFolderLink ? read_file(target_of(row) / "owner") : read_file(target_of(row)), held);
      if (row.removal == 0) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(row.place)));
      }
    }
    if (row.removal == 0) {
      EXPECT_FALSE(fs::exists(registration()));
      EXPECT_FALSE(marker_says_installed("tarnwick", install_dir()));
      EXPECT_FALSE(fs::exists(install_dir() / exe));
    }
  }
}

// The desktop folder or the menu folder that is a link to a real folder of
// the user's (a synced desktop, a dotfile manager's folders) is followed:
// a first install, an update that rewrites the entry there and a removal
// that takes it away all go through, and the link and the user's other
// files stay as they are.
TEST_F(SetupProgram, LinkedUserFoldersAreFollowed) {
  for (const fs::path& place : {home() / "Desktop", home() / ".local/share/applications"}) {
    SCOPED_TRACE(place.filename().string());
    testing::fresh_home();
    const fs::path real = test_root() / "work/synced" / place.filename();
    fs::create_directories(real);
    std::ofstream(real / "mine.txt") << "mine";
    fs::create_directory_symlink(real, place);
    const fs::path entry = place / "Tarnwick.desktop";

    ASSERT_EQ(run_program({"--silent"}), 0);
    EXPECT_TRUE(marker_says_installed("tarnwick", install_dir()));

    // The program's entry there from before, a line of it out of date: the
    // update writes it anew, through the link.
    auto platform = probe_installation(shipped_product());
    ASSERT_TRUE(platform);
    ASSERT_TRUE((*platform)->create_shortcut(entry));
    const std::string fresh = read_file(entry);
    std::ofstream(entry, std::ios::app) << "# out of date\n";
    ASSERT_EQ(run_program({"--silent"}), 0);
    EXPECT_EQ(read_file(real / "Tarnwick.desktop"), fresh);

    ASSERT_EQ(run_file(install_dir() / "uninstall.exe", {"/S"}), 0);
    EXPECT_FALSE(marker_says_installed("tarnwick", install_dir()));
    EXPECT_FALSE(fs::exists(real / "Tarnwick.desktop"));
    EXPECT_TRUE(fs::is_symlink(place));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(real)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"mine.txt"});
    EXPECT_EQ(read_file(real / "mine.txt"), "mine");
  }
}

// The desktop folder or the menu folder that is another account's link
// (root may give one away) is never gone through, and it stops only a run
// that writes a shortcut there. A first install that makes none goes
// through without reading or judging what lies behind the link (here
// another program's entry of the product's name); an update leaves an
// entry of the program's name there as it is; a removal takes everything
// else away, the other folder's entry included, and ends as a success. It
// names the entry it leaves on standard error only when the install marker
// records one the program wrote there: one written before the folder became
// such a link, kept on record by an update that could not reach it. A
// marker that does not say (written before it kept the shortcut slots)
// counts as recording one in a folder that cannot be reached.
TEST_F(SetupProgram, AnotherAccountsLinkedFolderStopsOnlyAShortcutWrittenThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
  const Product product = shipped_product();
  const struct {
    fs::path place, other_entry;
  } rows[] = {
      {home() / "Desktop", menu_entry()},
      {home() / ".local/share/applications", desktop_entry()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.place.filename().string());
    testing::fresh_home();
    const fs::path real = test_root() / "work/stranger" / row.place.filename();
    const fs::path behind = real / "Tarnwick.desktop";
    fs::create_directories(real);
    std::ofstream(real / "mine.txt") << "mine";
    std::ofstream(behind) << "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/usr/bin/other\n";
    fs::create_directories(row.place.parent_path());
    fs::create_directory_symlink(real, row.place);
    ASSERT_EQ(::lchown(row.place.c_str(), 65534, 65534), 0);
    const auto held = [&] {
      std::map<std::string, std::string> out;
      for (const auto& e : fs::directory_iterator(real)) out[e.path().filename().string()] = read_file(e.path());
      return out;
    };
    const auto other_program = held();

    std::string output;
    ASSERT_EQ(run_program({"--silent"}, &output), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_TRUE(marker_says_installed("tarnwick", install_dir()));
    EXPECT_TRUE(fs::exists(registration()));
    EXPECT_FALSE(fs::exists(row.other_entry));
    EXPECT_EQ(held(), other_program);

    // The program's own entries from before, behind the link and in the
    // other folder: the update writes the other one anew and leaves the
    // one behind the link as it is.
    LinuxPlatform maker(product, install_dir(), desktop_entry(), menu_entry(), {},
                        *RegistryStore::for_current_user());
    ASSERT_TRUE(maker.create_shortcut(behind));
    std::ofstream(behind, std::ios::app) << "# out of date\n";
    fs::create_directories(row.other_entry.parent_path());
    ASSERT_TRUE(maker.create_shortcut(row.other_entry));
    std::ofstream(row.other_entry, std::ios::app) << "# out of date\n";
    const auto before_update = held();
    ASSERT_EQ(run_program({"--silent"}, &output), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_EQ(held(), before_update);
    EXPECT_EQ(read_file(row.other_entry).find("# out of date"), std::string::npos);

    const auto removed = [&](const std::string& said, const std::map<std::string, std::string>& behind_link) {
      ASSERT_EQ(run_file(install_dir() / "uninstall.exe", {"/S"}, &output), 0) << output;
      EXPECT_EQ(output, said);
      EXPECT_EQ(entries_of(install_dir()), (std::set<std::string>{".kvr", ".kvr/install.json"}));
      EXPECT_FALSE(marker_says_installed("tarnwick", install_dir()));
      EXPECT_FALSE(fs::exists(registration()));
      EXPECT_FALSE(fs::exists(row.other_entry));
      EXPECT_EQ(held(), behind_link);
      struct stat st {};
      ASSERT_EQ(::lstat(row.place.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(st.st_uid, 65534u);
    };
    // No install wrote an entry there: nothing is said about it.
    removed("", before_update);

    // The program's own entry, written while the folder was the user's;
    // the folder then becomes another account's link to where it went. A
    // marker of a version that did not keep the shortcut slots yet (here
    // the key taken out) does not say whether the program wrote one there:
    // the removal counts it as recorded, and an update keeps it on record.
    // The other slot's entry, in a folder of the user's, goes silently.
    const std::string left_there = "установка: ярлык «" + (row.place / "Tarnwick.desktop").string() +
                                   "» не удалён: путь «" + row.place.string() +
                                   "» не пройден: ссылка принадлежит другой учётной записи\n";
    const struct {
      const char* what;
      bool older_marker, update;
    } cases[] = {
        {"recorded, an update in between", false, true},
        {"an older marker, removed at once", true, false},
        {"an older marker, an update in between", true, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove(row.place);
      fs::create_directory(row.place);
      ASSERT_TRUE(maker.create_shortcut(row.place / "Tarnwick.desktop"));
      ASSERT_TRUE(maker.create_shortcut(row.other_entry));
      ASSERT_EQ(run_program({"--silent"}, &output), 0) << output;
      if (c.older_marker) {
        const fs::path marker = install_dir() / ".kvr/install.json";
        std::string text = read_file(marker);
        const auto key = text.find(R"(,"shortcuts":[)");
        ASSERT_NE(key, std::string::npos) << text;
        text.erase(key, text.find(']', key) + 1 - key);
        std::ofstream(marker, std::ios::trunc) << text;
      }
      fs::remove_all(real);
      fs::rename(row.place, real);
      fs::create_directory_symlink(real, row.place);
      ASSERT_EQ(::lchown(row.place.c_str(), 65534, 65534), 0);
      const auto behind_link = held();
      if (c.update) {
        ASSERT_EQ(run_program({"--silent"}, &output), 0) << output;
        EXPECT_EQ(output, "");
        EXPECT_EQ(held(), behind_link);
      }
      removed(left_there, behind_link);
    }
  }
}

TEST_F(SetupProgram, AnotherHolderOfTheLockChangesNothing) {
  ASSERT_EQ(run_program({"--silent"}), 0);
  const auto before = picture();
  // A forked holder of the installer lock, as another setup program holds it.
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const fs::path lock = home() / ".local/share/KestrelVaultRoot/installer-locks/tarnwick.lock";
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(run_program({"--silent"}), 2);
  EXPECT_EQ(run_program({"--remove", "--silent"}), 2);
  EXPECT_EQ(picture(), before);
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  // Released: the next run goes through.
  EXPECT_EQ(run_program({"--remove", "--silent"}), 0);
}

TEST_F(SetupProgram, UnknownProductEndsWithTwoAndChangesNothing) {
  const auto before = picture();
  EXPECT_EQ(run_program({"--silent", "--product", "Tarnwick"}), 2);
  EXPECT_EQ(run_program({"--product", "--silent"}), 2);
  EXPECT_EQ(picture(), before);
}

// The self-update downloads the setup program alone: it installs from what
// its own file carries, and leaves no scratch copy behind, nor one that a
// killed run left.
TEST_F(SetupProgram, InstallsWhenItTravelsAlone) {
  const fs::path lone = test_root() / "work/updates/Tarnwick-0.4.3-setup.exe";
  const fs::path scratch = test_root() / "work/tmp";
  fs::create_directories(lone.parent_path());
  fs::create_directories(scratch);
  fs::copy_file(kProgram, lone);
  // What a killed run left: its scratch folder, with and without its lock
  // file; nothing holds them.
  fs::create_directories(scratch / "kvr-setup-Ab12Cd");
  std::ofstream(scratch / "kvr-setup-Ab12Cd/.lock") << "";
  std::ofstream(scratch / "kvr-setup-Ab12Cd/payload.bin") << "a killed run's copy";
  fs::create_directories(scratch / "kvr-setup-Zz9Yx8");
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string kept = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", scratch.c_str(), 1);
  // Run the lone copy.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string program = lone.string(), silent = "--silent";
  char* argv[] = {program.data(), silent.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, lone.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (old_tmp) ::setenv("TMPDIR", kept.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const Product product = shipped_product();
  for (const PayloadFile& f : product.files) EXPECT_EQ(*sha256_file(install_dir() / f.path), f.sha256) << f.path;
  EXPECT_EQ(*sha256_file(install_dir() / "uninstall.exe"), product.uninstallerSha256);
  EXPECT_TRUE(fs::is_empty(scratch));
  // A program whose trailer lies about its sizes installs nothing.
  testing::fresh_home();
  fs::create_directories(lone.parent_path());
  fs::copy_file(kProgram, lone);
  {
    std::fstream f(lone, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-21, std::ios::end);  // the uninstaller's size
    f << "99999999999999999999";
  }
  ASSERT_EQ(posix_spawn(&pid, lone.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_FALSE(fs::exists(install_dir() / product.exe));
}

TEST_F(SetupProgram, AReplacedProgramIsNotStarted) {
  ASSERT_EQ(run_program({"--silent"}), 0);
  const Product product = shipped_product();
  const fs::path exe = install_dir() / product.exe;
  // Someone put another program in its place.
  fs::remove(exe);
  std::ofstream(exe) << "#!/bin/sh\ntouch \"$HOME/started\"\n";
  fs::permissions(exe, static_cast<fs::perms>(0755));
  EXPECT_EQ(launch_app(product).error(), SetupError::payloadInvalid);
  fs::remove(exe);
  EXPECT_EQ(launch_app(product).error(), SetupError::filesUnavailable);
  EXPECT_FALSE(fs::exists(home() / "started"));
  Product upper = product;
  for (auto& f : upper.files)
    for (char& c : f.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(run_program({"--silent"}), 0);
  EXPECT_EQ(launch_app(upper).error(), SetupError::payloadInvalid);
}

}  // namespace
}  // namespace twk::setup
