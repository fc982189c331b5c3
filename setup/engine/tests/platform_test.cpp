// The Linux layer: the installation probe, the registration store, desktop
// entries, the appearance reader and the Trash.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "setup/engine/appearance.h"
#include "setup/engine/data_folders.h"
#include "setup/engine/linux/desktop_entry.h"
#include "setup/engine/tests/rig.h"

namespace twk::setup {
namespace {

using namespace testing;

// The registration key that snapshot_registration and write_registration work on; the tests set it
// up and inspect it through the store directly.
const std::string kKey = "Uninstall/Tarnwick";

// The expected install and entry paths are built from these, under the test root the rig gives.
std::filesystem::path data_home() { return test_root() / "home/.local/share"; }
std::filesystem::path config_home() { return test_root() / "home/.config"; }

// A fresh store handle for the current user on every call; every helper and check below goes
// through one.
RegistryStore store() { return *RegistryStore::for_current_user(); }

// Creates the key and writes each pair as a kind-1 value encoded by reg_sz_bytes. An ASSERT here
// only leaves this helper: the case goes on after it, though the test is marked failed.
void put_text_values(std::initializer_list<std::pair<std::string, std::string>> values) {
  ASSERT_TRUE(store().create_key(kKey));
  for (const auto& [name, text] : values) ASSERT_TRUE(store().set_value(kKey, {name, 1, reg_sz_bytes(text)}));
}

// The entry text a matching shortcut would hold: named Tarnwick, starting `program` in "/", with
// the remaining fields empty.
std::string shortcut_to(const std::string& program) {
  return *desktop_entry_text({"Tarnwick", program, "/", "", "", "", ""});
}

// Each case starts from a fresh home, builds its machine and probes. An expected value of 0 only
// means success, after which an optional check inspects the platform; a failure is compared by its
// error code alone.
TEST(Probe, MachineFixtures) {
  const auto install = [] { return data_home() / "Tarnwick"; };
  struct Case {
    const char* what;
    std::function<void()> machine;
    Result<int> expected;  // success, or the error
    std::function<void(const LinuxPlatform&)> check = nullptr;
  };
  const Case cases[] = {
      {"a fresh machine", [] {}, 0,
       [&](const LinuxPlatform& p) {
         // On a fresh machine the install folder is under the data home. Both entries are named
         // Tarnwick.desktop, one in the home's Desktop folder and one in applications.
         EXPECT_EQ(p.install_dir(), install());
         EXPECT_EQ(p.desktop_link(), test_root() / "home/Desktop/Tarnwick.desktop");
         EXPECT_EQ(p.menu_link(), data_home() / "applications/Tarnwick.desktop");
         // No shortcut is there, so none is made unless asked for.
         EXPECT_FALSE(p.default_options().desktop);
         EXPECT_FALSE(p.default_options().startMenu);
         EXPECT_FALSE(p.default_options().removeData);
       }},
      {"the registered location in quotes", [&] { put_text_values({{"InstallLocation", "\"" + install().string() + "\""}}); }, 0},
      {"the registered location with a trailing slash", [&] { put_text_values({{"InstallLocation", install().string() + "/"}}); }, 0},
      {"another letter case", [&] { put_text_values({{"InstallLocation", (data_home() / "tarnwick").string()}}); },
       fail(SetupError::customLocation)},
      {"a key without location", [] { put_text_values({{"DisplayName", "Tarnwick"}}); }, fail(SetupError::unsafePath)},
      {"a location of another kind",
       [&] {
         // Kind 3, not the kind 1 that put_text_values writes, so the probe does not take the
         // location and refuses the machine.
         ASSERT_TRUE(store().create_key(kKey));
         ASSERT_TRUE(store().set_value(kKey, {"InstallLocation", 3, install().string()}));
       },
       fail(SetupError::unsafePath)},
      {"a folder of unrelated files", [&] { write_file(install() / "notes.txt", "mine"); }, fail(SetupError::unsafePath)},
      {"an empty folder", [&] { std::filesystem::create_directories(install()); }, 0},
      {"an unfinished change of this product", [&] { write_file(install() / ".kvr-transaction/owner", "tarnwick"); }, 0},
      {"an unfinished change of another product", [&] { write_file(install() / ".kvr-transaction/owner", "other"); },
       fail(SetupError::unsafePath)},
      {"a registered installation without marker",
       [&] {
         put_text_values({{"InstallLocation", install().string()}, {"DisplayName", "Tarnwick"}});
         // A regular file at the program's path lets a registered install without a marker
         // through; the next case, with a folder there instead, is refused.
         write_file(install() / "tarnwick-desktop", "old", 0755);
       },
       0},
      {"the same with the program a folder",
       [&] {
         put_text_values({{"InstallLocation", install().string()}, {"DisplayName", "Tarnwick"}});
         std::filesystem::create_directories(install() / "tarnwick-desktop");
       },
       fail(SetupError::unsafePath)},
      {"an older menu folder",
       [&] { put_text_values({{"InstallLocation", install().string()}, {"Start Menu Folder", "Vendor\\Product"}}); }, 0,
       [&](const LinuxPlatform& p) {
         // The backslash-separated older menu folder becomes nested folders under applications;
         // "..\\x" in the next case would leave the menu folder and is refused.
         EXPECT_EQ(p.menu_link(), data_home() / "applications/Vendor/Product/Tarnwick.desktop");
       }},
      {"an older menu folder leaving the menu",
       [&] { put_text_values({{"InstallLocation", install().string()}, {"Start Menu Folder", "..\\x"}}); },
       fail(SetupError::unsafePath)},
      {"our desktop shortcut",
       [&] { write_file(test_root() / "home/Desktop/Tarnwick.desktop", shortcut_to((install() / "tarnwick-desktop").string())); },
       0, [](const LinuxPlatform& p) { EXPECT_TRUE(p.default_options().desktop); }},
      {"an installation whose menu entry was left out",
       [&] { put_text_values({{"InstallLocation", install().string()}}); }, 0,
       [](const LinuxPlatform& p) { EXPECT_FALSE(p.default_options().startMenu); }},
      {"a desktop shortcut of another program",
       [&] { write_file(test_root() / "home/Desktop/Tarnwick.desktop", shortcut_to("/usr/bin/other")); },
       fail(SetupError::shortcutConflict)},
      {"a menu entry with the program in another letter case",
       [&] { write_file(data_home() / "applications/Tarnwick.desktop", shortcut_to((data_home() / "tarnwick/tarnwick-desktop").string())); },
       fail(SetupError::shortcutConflict)},
      {"a menu entry without Exec",
       [&] { write_file(data_home() / "applications/Tarnwick.desktop", "[Desktop Entry]\nName=Tarnwick\n"); },
       fail(SetupError::shortcutConflict)},
      // Something in a shortcut's place that is not a file is no shortcut
      // (never read, never waited on): the run sets it aside.
      {"a FIFO in the menu entry's place",
       [&] {
         // Opening a FIFO for reading normally waits for a writer, so a probe that opened it that
         // way would hang this test instead of failing it.
         std::filesystem::create_directories(data_home() / "applications");
         ASSERT_EQ(::mkfifo((data_home() / "applications/Tarnwick.desktop").c_str(), 0600), 0);
       },
       0, [](const LinuxPlatform& p) { EXPECT_FALSE(p.default_options().startMenu); }},
      {"a folder in the menu entry's place",
       [&] { std::filesystem::create_directories(data_home() / "applications/Tarnwick.desktop/stray"); }, 0,
       [](const LinuxPlatform& p) { EXPECT_FALSE(p.default_options().startMenu); }},
      {"a folder in the desktop shortcut's place",
       [&] { std::filesystem::create_directories(test_root() / "home/Desktop/Tarnwick.desktop"); }, 0,
       [](const LinuxPlatform& p) { EXPECT_FALSE(p.default_options().desktop); }},
      // The same in the install marker's place: the folder is the program's,
      // and the run sets the thing aside.
      {"a FIFO in the install marker's place",
       [&] {
         std::filesystem::create_directories(install() / ".kvr");
         ASSERT_EQ(::mkfifo((install() / ".kvr/install.json").c_str(), 0600), 0);
       },
       0},
      {"a folder in the install marker's place",
       [&] {
         write_file(install() / "tarnwick-desktop", "program", 0755);
         // A folder at the marker path is accepted when the program's file is present. Compare the
         // case with unrelated files and a .kvr folder of their own, which is refused.
         std::filesystem::create_directories(install() / ".kvr/install.json");
       },
       0},
      {"a marker an earlier run set aside",
       [&] {
         write_file(install() / "tarnwick-desktop", "program", 0755);
         // Something already set aside beside the marker path does not count against the folder.
         write_file(install() / ".kvr/install.json.corrupt/kept", "mine");
       },
       0},
      {"a folder of unrelated files with a marker folder of its own",
       [&] {
         write_file(install() / "notes.txt", "mine");
         write_file(install() / ".kvr/notes.txt", "mine");
       },
       fail(SetupError::unsafePath)},
      // A link in an entry's place is never read through (so never judged
      // by what it points at): the run sets it aside. One that leads to a
      // file stood for a shortcut, and keeps the choice on.
      {"a desktop shortcut that is a link to a copy of the program's own",
       [&] {
         write_file(test_root() / "work/mine.desktop", shortcut_to((install() / "tarnwick-desktop").string()));
         std::filesystem::create_directories(test_root() / "home/Desktop");
         // Here the target is a real entry of the program's; the next case shows that another
         // program's entry behind a link is no conflict either.
         std::filesystem::create_symlink(test_root() / "work/mine.desktop", test_root() / "home/Desktop/Tarnwick.desktop");
       },
       0, [](const LinuxPlatform& p) { EXPECT_TRUE(p.default_options().desktop); }},
      {"a menu entry that is a link to another program's entry",
       [&] {
         write_file(test_root() / "work/other.desktop", shortcut_to("/usr/bin/other"));
         std::filesystem::create_directories(data_home() / "applications");
         // Another program's entry reached through a link raises no shortcutConflict, unlike the
         // same entry stored in place.
         std::filesystem::create_symlink(test_root() / "work/other.desktop", data_home() / "applications/Tarnwick.desktop");
       },
       0, [](const LinuxPlatform& p) { EXPECT_TRUE(p.default_options().startMenu); }},
      {"a menu entry that is a link to nothing",
       [&] {
         std::filesystem::create_directories(data_home() / "applications");
         // A link to nothing leads to no file, so it stands for no shortcut and the menu choice
         // starts off.
         std::filesystem::create_symlink(test_root() / "work/gone.desktop", data_home() / "applications/Tarnwick.desktop");
       },
       0, [](const LinuxPlatform& p) { EXPECT_FALSE(p.default_options().startMenu); }},
      {"a link in the install marker's place",
       [&] {
         write_file(install() / "tarnwick-desktop", "program", 0755);
         write_file(test_root() / "work/notes.txt", "mine");
         std::filesystem::create_directories(install() / ".kvr");
         // The probe succeeds although the link at the marker path leads to an unrelated file.
         std::filesystem::create_symlink(test_root() / "work/notes.txt", install() / ".kvr/install.json");
       },
       0},
      // Linked folders of the user's: followed, the paths kept as the user's
      // environment names them.
      {"a linked desktop folder",
       [&] {
         write_file(test_root() / "work/synced/Desktop/mine.txt", "mine");
         // Desktop itself is a link to a synced folder, and the entry is written through the real
         // folder, yet desktop_link keeps the home/Desktop spelling.
         std::filesystem::create_directory_symlink(test_root() / "work/synced/Desktop", test_root() / "home/Desktop");
         write_file(test_root() / "work/synced/Desktop/Tarnwick.desktop",
                    shortcut_to((install() / "tarnwick-desktop").string()));
       },
       0,
       [](const LinuxPlatform& p) {
         EXPECT_EQ(p.desktop_link(), test_root() / "home/Desktop/Tarnwick.desktop");
         EXPECT_TRUE(p.default_options().desktop);
       }},
      {"a linked menu folder",
       [&] {
         write_file(test_root() / "work/dotfiles/applications/other.desktop", shortcut_to("/usr/bin/other"));
         // The linked applications folder holds only another program's entry under a different
         // name, which is no conflict.
         std::filesystem::create_directory_symlink(test_root() / "work/dotfiles/applications", data_home() / "applications");
       },
       0, [](const LinuxPlatform& p) { EXPECT_EQ(p.menu_link(), data_home() / "applications/Tarnwick.desktop"); }},
      {"a linked data folder",
       [&] {
         std::filesystem::remove_all(data_home());
         std::filesystem::create_directories(test_root() / "work/share");
         // The whole data home is replaced by a link, and the install folder is still spelled
         // through it.
         std::filesystem::create_directory_symlink(test_root() / "work/share", data_home());
       },
       0, [](const LinuxPlatform& p) { EXPECT_EQ(p.install_dir(), data_home() / "Tarnwick"); }},
      {"a symlinked install folder",
       [&] {
         std::filesystem::create_directories(test_root() / "work/elsewhere");
         // Unlike a linked parent folder, an install folder that is itself a link is refused.
         std::filesystem::create_directory_symlink(test_root() / "work/elsewhere", install());
       },
       fail(SetupError::unsafePath)},
  };
  // The product is made once from a fresh home; every case then calls fresh_home again, so no case
  // sees files or keys that another left behind.
  const Product product = [] {
    fresh_home();
    return make_product(kVersion1);
  }();
  for (const auto& c : cases) {
    fresh_home();
    c.machine();
    auto p = probe_installation(product);
    // has_value is compared first, so a mismatched outcome stops the loop before error() is read;
    // error_text is reached only when the probe failed.
    ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.what << ": " << (p ? "" : error_text(p.error()));
    if (!p) {
      EXPECT_EQ(p.error(), c.expected.error()) << c.what;
    } else if (c.check) {
      c.check(**p);
    }
  }
}

// A linked folder on the way that another account owns could send the
// change anywhere. Above the install folder the install folder fails its
// check, said as what it is. Above a desktop entry the probe does not look:
// what lies behind the link (here another program's entry of the product's
// name, a conflict where the user's own link leads to it) counts as no
// shortcut, is not judged, and nothing is said; only a run that writes a
// shortcut there is refused.
TEST(Probe, LinkedFoldersOfAnotherAccount) {
  // lchown to another account's id below fails without root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
  const struct {
    const char* what;
    std::filesystem::path place, real;
    bool entry;  // the desktop or the menu folder
  } rows[] = {
      {"the desktop folder", test_root() / "home/Desktop", test_root() / "work/Desktop", true},
      {"the menu folder", data_home() / "applications", test_root() / "work/applications", true},
      {"the data folder", data_home(), test_root() / "work/share", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_home();
    const Product product = make_product(kVersion1);
    std::filesystem::remove_all(row.place);
    std::filesystem::create_directories(row.real);
    // Only the entry rows put another program's entry behind the link, so following that link
    // gives a conflict.
    if (row.entry) write_file(row.real / "Tarnwick.desktop", shortcut_to("/usr/bin/other"));
    std::filesystem::create_directory_symlink(row.real, row.place);
    // The user's own link is followed, and what lies behind it judged.
    auto own = probe_installation(product);
    if (row.entry) {
      ASSERT_FALSE(own);
      EXPECT_EQ(own.error(), SetupError::shortcutConflict);
    } else {
      ASSERT_TRUE(own);
    }
    // lchown changes the owner of the link itself, not of the folder it leads to, so only the link
    // belongs to another account.
    ASSERT_EQ(::lchown(row.place.c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStderr();
    auto p = probe_installation(product);
    // stderr is captured so the checks below can find the diagnostic, or, for entry rows, confirm
    // there is none.
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (row.entry) {
      ASSERT_TRUE(p) << error_text(p.error());
      EXPECT_FALSE((*p)->default_options().desktop);
      EXPECT_FALSE((*p)->default_options().startMenu);
      EXPECT_EQ(said, "");
      continue;
    }
    // For the data row the probe fails as unsafePath, because the install folder lies under the
    // other account's link.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), SetupError::unsafePath);
    // The code is all the page shows; the diagnostic names the folder.
    EXPECT_NE(said.find("«" + row.place.string() + "»"), std::string::npos) << said;
  }
}

TEST(Probe, LocalAppDataWinsWhenAbsolute) {
  fresh_home();
  const Product product = make_product(kVersion1);
  std::filesystem::create_directories(test_root() / "work/Local");
  ::setenv("LOCALAPPDATA", (test_root() / "work/Local").c_str(), 1);
  // The variable is cleared right after the probe and before any assertion, so a failing check
  // cannot leave it set for later tests.
  auto p = probe_installation(product);
  ::unsetenv("LOCALAPPDATA");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->install_dir(), test_root() / "work/Local/Tarnwick");
  EXPECT_EQ((*p)->menu_link(), data_home() / "applications/Tarnwick.desktop");  // menus stay where desktops look
}

TEST(Registration, SnapshotWriteRestoreByteExact) {
  fresh_home();
  const Product product = make_product(kVersion1);
  auto p = probe_installation(product);
  ASSERT_TRUE(p);
  LinuxPlatform& platform = **p;

  // No key: null; writing and restoring null leaves no key.
  auto none = platform.snapshot_registration();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  ASSERT_TRUE(platform.write_registration(true));
  // A fresh registration holds ten values; restoring the null snapshot then deletes the key
  // itself.
  EXPECT_EQ(store().values(kKey)->size(), 10u);
  ASSERT_TRUE(platform.restore_registration(*none));
  EXPECT_EQ(store().values(kKey).error(), RegError::notFound);

  // A key of an older version with values of every shape.
  const std::vector<RegistryValue> older{
      {"", 1, reg_sz_bytes("default")},
      {"DisplayName", 1, reg_sz_bytes("Тарнвик")},
      {"Blob", 3, std::string("\0\xFF\x01", 3)},
      {"Empty", 0, ""},
      {"Multi", 7, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {"Big", 11, std::string(8, '\x7F')},
  };
  ASSERT_TRUE(store().create_key(kKey));
  // Six values of different kinds, among them an unnamed default, an empty one and non-text bytes,
  // stored in this order.
  for (const auto& v : older) ASSERT_TRUE(store().set_value(kKey, v));
  auto snapshot = platform.snapshot_registration();
  ASSERT_TRUE(snapshot);
  // A snapshot is a list in value order. Each value is an object whose keys come out sorted, with
  // its bytes as numbers, as the third value shows.
  EXPECT_EQ(json::write_compact(snapshot->items().at(2)), R"({"bytes":[0,255,1],"kind":3,"name":"Blob"})");
  ASSERT_TRUE(platform.write_registration(true));
  auto updated = store().values(kKey);
  ASSERT_TRUE(updated);
  // The 6 older values plus the 10 written make 15, because DisplayName is in both and is
  // overwritten in place at index 1.
  EXPECT_EQ(updated->size(), 15u);  // the extra values stay beside the ten
  EXPECT_EQ(reg_text(updated->at(1)), "Tarnwick");
  ASSERT_TRUE(platform.restore_registration(*snapshot));
  auto restored = store().values(kKey);
  ASSERT_TRUE(restored);
  // Restoring removes the values the write added and gives back the six in their order, with
  // names, kinds and bytes unchanged.
  ASSERT_EQ(restored->size(), older.size());
  for (std::size_t i = 0; i < older.size(); ++i) {
    EXPECT_EQ(restored->at(i).name, older[i].name);
    EXPECT_EQ(restored->at(i).kind, older[i].kind);
    EXPECT_EQ(restored->at(i).bytes, older[i].bytes) << older[i].name;
  }
  EXPECT_EQ(reg_text(restored->at(4)), "a\nb");

  // An empty key comes back empty.
  ASSERT_TRUE(store().delete_key(kKey));
  ASSERT_TRUE(store().create_key(kKey));
  auto empty = platform.snapshot_registration();
  ASSERT_TRUE(empty);
  // An existing empty key snapshots as [], not null, so restoring it keeps the empty key rather
  // than deleting it.
  EXPECT_EQ(json::write_compact(*empty), "[]");
  ASSERT_TRUE(platform.write_registration(true));
  ASSERT_TRUE(platform.restore_registration(*empty));
  EXPECT_TRUE(store().values(kKey)->empty());

  // A key with a subkey is not ours.
  ASSERT_TRUE(store().create_key(kKey + "/Sub"));
  EXPECT_EQ(platform.snapshot_registration().error(), SetupError::unsafePath);
  // The store refuses to delete a key that still has a subkey, so the subkey is removed before the
  // test goes on.
  EXPECT_EQ(store().delete_key(kKey).error(), RegError::accessDenied);
  ASSERT_TRUE(store().delete_key(kKey + "/Sub"));

  // A snapshot with a kind past the last one: the values before it are set.
  auto bad = json::parse(R"([{"name":"A","kind":4,"bytes":[1,0,0,0]},["B",12,[]],{"name":"C","kind":1,"bytes":[]}])");
  ASSERT_TRUE(bad);
  // The stop is reported as recoveryRequired, and the key is left holding the one value that was
  // set.
  EXPECT_EQ(platform.restore_registration(*bad).error(), SetupError::recoveryRequired);
  ASSERT_EQ(store().values(kKey)->size(), 1u);
  EXPECT_EQ(store().values(kKey)->at(0).name, "A");

  // Removing the registration when it is already gone counts as removed.
  ASSERT_TRUE(platform.write_registration(false));
  // The second removal finds nothing and still succeeds.
  ASSERT_TRUE(platform.write_registration(false));
}

TEST(Shortcuts, RoundTripThroughTheDesktopEntryFormat) {
  fresh_home();
  // GLib's reader looks for the program before it expands "%%", so a path
  // with "%" is checked by our reader alone.
  const std::vector<std::pair<std::string, bool>> programs{
      {(test_root() / "work/Мои программы/with space/$HOME \"q\" 'a' `b` \\x;&|<>/tarnwick-desktop").string(), true},
      {(test_root() / "work/percent %f %%/tarnwick-desktop").string(), false},
      {(test_root() / "work/plain/tarnwick-desktop").string(), true},
  };
  // Each program path holds characters that a shell or the Exec field treats specially; the bool
  // says whether GLib's own reading is compared too.
  for (const auto& [program, glib_check] : programs) {
    write_file(program, "#!/bin/sh\n", 0755);
    // The name carries quotes, non-ASCII letters and a percent sign; the working folder is the
    // program's parent.
    auto text = desktop_entry_text({"Tarnwick \"Рабочий\" 100%", program, std::filesystem::path(program).parent_path(), "", "", "", ""});
    ASSERT_TRUE(text);
    // Our reader must give back the exact path that was written.
    EXPECT_EQ(desktop_entry_program(*text), program);
    if (!glib_check) continue;
    // GLib reads it the same way.
    const auto file = test_root() / "work/entry.desktop";
    write_file(file, *text);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << *text;
    EXPECT_EQ(std::string(g_app_info_get_name(G_APP_INFO(info))), "Tarnwick \"Рабочий\" 100%");
    g_object_unref(info);
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    // g_shell_parse_argv splits Exec the way a shell would; argv[0] equal to the whole path shows
    // the quoting kept it as one argument.
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
    EXPECT_EQ(std::string(argv[0]), program);
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(keys);
  }
  // Each of these puts a line break, a control byte or an unacceptable byte sequence into one
  // field, and no entry is built.
  EXPECT_FALSE(desktop_entry_text({"Tar\nwick", "/p", "/", "", "", "", ""}));
  EXPECT_FALSE(desktop_entry_text({"Tarnwick", "/p\x01", "/", "", "", "", ""}));
  EXPECT_FALSE(desktop_entry_text({"Tarnwick", "/p\xC2\x85", "/", "", "", "", ""}));
  EXPECT_FALSE(desktop_entry_text({"Tarnwick", "/p\xFF", "/", "", "", "", ""}));
  EXPECT_FALSE(desktop_entry_text({"Tarnwick", "/p", "/", "/i\ncon.png", "", "", ""}));

  // A product that ships its icon: the entry names the installed file, and
  // GLib finds it there.
  {
    Product with_icon = make_product(kVersion1);
    // Listing kProductIconPath among the payload files is what puts an Icon key in the entry; the
    // unchanged product probed below writes none.
    with_icon.files.push_back({std::string(kProductIconPath), 0, 0, ""});
    auto probed = probe_installation(with_icon);
    ASSERT_TRUE(probed);
    const auto entry = test_root() / "work/icon.desktop";
    // The entry goes to a scratch path, since create_shortcut takes any output path.
    ASSERT_TRUE((*probed)->create_shortcut(entry));
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* icon = g_key_file_get_string(keys, "Desktop Entry", "Icon", nullptr);
    ASSERT_NE(icon, nullptr);
    // The icon is named by its full installed path.
    EXPECT_EQ(std::string(icon), ((*probed)->install_dir() / kProductIconPath).string());
    g_free(icon);
    g_key_file_free(keys);
    const auto plain = test_root() / "work/plain.desktop";
    auto no_icon = probe_installation(make_product(kVersion1));
    ASSERT_TRUE(no_icon);
    ASSERT_TRUE((*no_icon)->create_shortcut(plain));
    EXPECT_EQ(read_file(plain).find("Icon="), std::string::npos);
  }

  // A product installed under such a folder: the probe knows its shortcut.
  Product product = make_product(kVersion1);
  // A folder name with a space, "$", "%u" and a quote. After a shortcut is written to its desktop
  // path, a new probe recognises it as the product's own.
  product.folder = "Tarn wick $1 %u 'q'";
  auto p = probe_installation(product);
  ASSERT_TRUE(p);
  std::filesystem::create_directories((*p)->desktop_link().parent_path());
  ASSERT_TRUE((*p)->create_shortcut((*p)->desktop_link()));
  auto again = probe_installation(product);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->default_options().desktop);
}

// What desktop-file-validate says of a file, and its exit code.
std::pair<int, std::string> validate_entry(const std::filesystem::path& file) {
  // 2>&1 sends the validator's complaints into the same captured text.
  const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "desktop-file-validate could not be started"};
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // The exit code when the validator ended normally, otherwise -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The entry the menu shows: valid, filed under its categories, naming the
// program's window class, with the action that runs the registered
// uninstaller, in both languages.
TEST(Shortcuts, TheMenuEntryValidatesAndOffersTheUninstaller) {
  // The same entry must hold for a plain folder and for one with shell-special characters.
  for (const char* folder : {"Tarnwick", "Tarn wick $1 'q'"}) {
    SCOPED_TRACE(folder);
    fresh_home();
    Product product = make_product(kVersion1);
    product.folder = folder;
    product.files.push_back({std::string(kProductIconPath), 0, 0, ""});
    auto probed = probe_installation(product);
    ASSERT_TRUE(probed);
    const auto entry = test_root() / "work/Tarnwick.desktop";
    ASSERT_TRUE((*probed)->create_shortcut(entry));
    write_file((*probed)->install_dir() / "tarnwick-desktop", "#!/bin/sh\n", 0755);  // GLib looks for it
    const auto [code, said] = validate_entry(entry);
    EXPECT_EQ(code, 0) << said;
    // A zero exit is not enough: the validator must print no warning either.
    EXPECT_EQ(said, "");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_file(entry);
    EXPECT_EQ(std::string(g_desktop_app_info_get_categories(info)), "Network;RemoteAccess;");
    // The program's windows are tied to it by their class, the program's file name.
    ASSERT_NE(g_desktop_app_info_get_startup_wm_class(info), nullptr);
    EXPECT_EQ(std::string(g_desktop_app_info_get_startup_wm_class(info)), "tarnwick-desktop");
    const gchar* const* actions = g_desktop_app_info_list_actions(info);
    ASSERT_NE(actions, nullptr);
    ASSERT_NE(actions[0], nullptr);
    // Exactly one action, "uninstall", is offered.
    EXPECT_EQ(std::string(actions[0]), "uninstall");
    EXPECT_EQ(actions[1], nullptr);
    g_object_unref(info);

    GKeyFile* keys = g_key_file_new();
    // KEEP_TRANSLATIONS keeps Name[ru] loaded whatever the test's locale, so the Russian name can
    // be looked up below.
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
    // No tooltip of its own beside the name.
    EXPECT_FALSE(g_key_file_has_key(keys, "Desktop Entry", "Comment", nullptr));
    const char* group = "Desktop Action uninstall";
    gchar* name = g_key_file_get_locale_string(keys, group, "Name", "C", nullptr);
    gchar* name_ru = g_key_file_get_locale_string(keys, group, "Name", "ru", nullptr);
    gchar* exec = g_key_file_get_string(keys, group, "Exec", nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name_ru, nullptr);
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(std::string(name), "Uninstall Tarnwick");
    EXPECT_EQ(std::string(name_ru), "Удалить Tarnwick");
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
    EXPECT_EQ(std::string(argv[0]), ((*probed)->install_dir() / "uninstall.exe").string());
    // The uninstaller runs with no arguments.
    EXPECT_EQ(argv[1], nullptr);
    g_strfreev(argv);
    g_free(exec);
    g_free(name_ru);
    g_free(name);
    g_key_file_free(keys);
  }
}

// Each case writes the appearance file (none for nullopt) and reads palette and theme back.
// "toffee" and "system" are the product's values, given when the file says nothing usable.
TEST(Appearance, ReaderCases) {
  fresh_home();
  Product product = make_product(kVersion1);
  const auto file = config_home() / "com.brellan.tarnwick/appearance.json";
  struct Case {
    std::optional<std::string> content;
    std::string palette, theme;
  };
  const Case cases[] = {
      {std::nullopt, "toffee", "system"},
      {R"({"palette":"forest","theme":"dark"})", "forest", "dark"},
      {R"({"palette":"Forest"})", "toffee", "system"},
      {R"({"theme":"blue","mode":"dark"})", "toffee", "system"},
      {R"({"mode":"light"})", "toffee", "light"},
      {R"({"palette":5})", "toffee", "system"},
      // The desktop program's own document keeps its palette as "brand":
      // only its theme is taken over, whichever it is.
      {R"({"version":1,"brand":"cocoa","theme":"dark","resolvedTheme":"dark"})", "toffee", "dark"},
      {R"({"version":1,"brand":"forest","theme":"light","resolvedTheme":"light"})", "toffee", "light"},
      {R"({"version":1,"brand":"cocoa","theme":"system","resolvedTheme":"dark"})", "toffee", "system"},
      {R"({"palette":"forest","brand":"cocoa"})", "forest", "system"},
      {R"({"palette":"cocoa","theme":"light"} trailing)", "toffee", "system"},
      {R"(["palette","cocoa"])", "toffee", "system"},
      {"\xEF\xBB\xBF{\"theme\":\"dark\"}", "toffee", "system"},
      {R"({"palette":"cocoa",)" + std::string(70000, ' ') + "}", "toffee", "system"},  // past 64 KiB
  };
  // Palette names match case-sensitively, and "mode" is used only when no "theme" member exists.
  // The desktop program's "brand" never sets the palette. Trailing text, a top-level array, bytes
  // before the opening brace or more than 64 KiB make the whole file count as absent.
  for (const auto& c : cases) {
    // Removing the whole folder first keeps one case's file from reaching the next.
    std::filesystem::remove_all(file.parent_path());
    if (c.content) write_file(file, *c.content);
    const AppAppearance a = read_app_appearance(product);
    EXPECT_EQ(a.palette, c.palette) << c.content.value_or("(none)");
    EXPECT_EQ(a.theme, c.theme) << c.content.value_or("(none)");
  }
  // A FIFO or a folder in its place: the catalog's values, without waiting.
  std::filesystem::remove_all(file.parent_path());
  std::filesystem::create_directories(file.parent_path());
  // A reader that opened the FIFO plainly would wait here for a writer, and the test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_app_appearance(product).palette, "toffee");
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  EXPECT_EQ(read_app_appearance(product).theme, "system");
}

TEST(DataFolders, MovedToTheTrashNeverDeleted) {
  fresh_home();
  Product product = make_product(kVersion1);
  // With no data folders on disk the list is empty, and removing an empty list succeeds.
  EXPECT_TRUE(list_data_folders(product)->empty());
  EXPECT_TRUE(remove_data_folders({}));

  const auto roaming = config_home() / "com.brellan.tarnwick";
  const auto local = data_home() / "com.brellan.tarnwick";
  write_file(roaming / "appearance.json", "{}");
  write_file(roaming / "wisp-notifications/history.json", "[1,2,3]");
  write_file(local / "updates/Tarnwick-1.0.0-setup.exe", "setup");
  product.extraDataFolders = {"com.brellan.tarnwick"};  // the same folder again: listed once
  auto folders = list_data_folders(product);
  ASSERT_TRUE(folders);
  // Roaming (under the config home) comes before local (under the data home), each listed once.
  EXPECT_EQ(*folders, (std::vector<std::filesystem::path>{roaming, local}));

  // A link anywhere below stops it before anything moves.
  std::filesystem::create_directory_symlink(test_root() / "work", roaming / "wisp-notifications/link");
  // The link sits two levels below the roaming folder. Both the check and the removal refuse, and
  // the files checked next show that nothing was moved.
  EXPECT_EQ(check_data_folders(*folders).error(), SetupError::unsafePath);
  EXPECT_EQ(remove_data_folders(*folders).error(), SetupError::unsafePath);
  EXPECT_TRUE(std::filesystem::exists(roaming / "appearance.json"));
  EXPECT_TRUE(std::filesystem::exists(local));
  // The link is removed so the real removal can go ahead.
  std::filesystem::remove(roaming / "wisp-notifications/link");

  ASSERT_TRUE(remove_data_folders(*folders));
  EXPECT_FALSE(std::filesystem::exists(roaming));
  EXPECT_FALSE(std::filesystem::exists(local));
  // Both are in the Trash with their content and a valid record.
  const auto trash = data_home() / "Trash";
  std::vector<std::string> originals;
  for (const auto& info : std::filesystem::directory_iterator(trash / "info")) {
    const std::string record = read_file(info.path());
    EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=")) << record;
    EXPECT_NE(record.find("\nDeletionDate="), std::string::npos) << record;
    // The info file's stem names the moved folder under files.
    const std::string name = info.path().stem().string();
    const auto moved = trash / "files" / name;
    ASSERT_TRUE(std::filesystem::is_directory(moved)) << name;
    // The two moved folders are told apart by their content.
    if (std::filesystem::exists(moved / "appearance.json")) {
      EXPECT_EQ(read_file(moved / "wisp-notifications/history.json"), "[1,2,3]");
    } else {
      EXPECT_EQ(read_file(moved / "updates/Tarnwick-1.0.0-setup.exe"), "setup");
    }
    // 18 is the length of "[Trash Info]\nPath=" (12 + 1 + 5), so this takes the rest of the Path
    // line; the originals are only counted below.
    originals.push_back(record.substr(18, record.find('\n', 18) - 18));
  }
  EXPECT_EQ(originals.size(), 2u);

  // Names that are not one plain folder name are refused.
  for (const char* bad : {"a/b", "..", "x:y"}) {
    product.extraDataFolders = {bad};
    EXPECT_EQ(list_data_folders(product).error(), SetupError::unsafePath) << bad;
  }
}

}  // namespace
}  // namespace twk::setup
