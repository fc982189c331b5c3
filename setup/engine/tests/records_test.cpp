// Record readers, the marker and journal bytes, path rules and the file
// primitives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/sha256.h"
#include "setup/engine/error.h"
#include "setup/engine/operations.h"
#include "setup/engine/paths.h"
#include "setup/engine/product.h"
#include "setup/engine/records.h"
#include "setup/engine/tests/test_env.h"

namespace twk::setup {
namespace {

using testing::fresh_home;
using testing::test_root;

const std::string kHash = std::string(64, 'a');

std::string product_json(std::string_view extra = "") {
  return R"({"id":"tarnwick","name":"Tarnwick","version":"0.4.3","exe":"tarnwick-desktop","folder":"Tarnwick",)"
         R"("appId":"com.brellan.tarnwick","palette":"toffee","theme":"system","payloadSha256":")" +
         kHash + R"(","uninstallerSha256":")" + kHash +
         R"(","files":[{"path":"tarnwick-desktop","size":3,"offset":0,"sha256":")" + kHash + R"("}])" +
         std::string(extra) + "}";
}

// Each row parses its text and checks only success or failure; a failure must also carry
// error_part in its message. The checks after the loop show that an absent optional field takes a
// default (style becomes "wispbrand", icon and extraDataFolders become empty), while an explicit
// null in that field is a type error.
TEST(Readers, ProductTable) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  };
  // A payload file in array form, with its fields given by position: path, size, offset, sha256.
  const std::string positional_files = R"([["a",1,0,")" + kHash + R"("]])";
  // The first 13 product fields by position. The check on q below shows that the seventh element,
  // [1,2], lands in icon.
  const std::string head = R"(["tarnwick","Tarnwick","0.4.3","x","T","app",[1,2],[],"wispbrand","toffee","system",")" +
                           kHash + R"(",")" + kHash + R"(")";
  // Adding the files list makes 14 elements, the count the array reader needs; head alone has 13
  // and is refused with that count in the message.
  const std::string positional = head + "," + positional_files + "]";
  // Unknown keys are skipped whatever they hold. A repeated known key is refused. Icon elements
  // must fit 0..255, so 256 and -1 both fail with a message naming u8.
  const Case cases[] = {
      {product_json(), true, ""},
      {product_json(R"(,"unknown":{"any":[1,null]})"), true, ""},
      {product_json(R"(,"id":"again")"), false, "duplicate field `id`"},
      {product_json(R"(,"style":null)"), false, "invalid type: null"},
      {product_json(R"(,"icon":null)"), false, "invalid type: null"},
      {product_json(R"(,"extraDataFolders":null)"), false, "invalid type: null"},
      {product_json(R"(,"icon":[0,255])"), true, ""},
      {product_json(R"(,"icon":[256])"), false, "u8"},
      {product_json(R"(,"icon":[-1])"), false, "u8"},
      {R"({"name":"x"})", false, "missing field `id`"},
      {positional, true, ""},
      {head + "]", false, "struct Product with 14 elements"},
      {"null", false, "struct Product"},
      {"\"text\"", false, "struct Product"},
  };
  for (const auto& c : cases) {
    auto p = parse_product(c.text);
    EXPECT_EQ(p.has_value(), c.ok) << c.text;
    // The !p guard keeps error() from being read when a row that should fail has wrongly parsed;
    // the EXPECT_EQ above already reports that case.
    if (!c.ok && !p) {
      EXPECT_NE(p.error().text().find(c.error_part), std::string::npos) << p.error().text();
    }
  }
  // product_json never sets style, icon or extraDataFolders, so these values are the defaults of
  // an absent field.
  auto p = parse_product(product_json());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->style, "wispbrand");
  EXPECT_TRUE(p->icon.empty());
  EXPECT_TRUE(p->extraDataFolders.empty());
  auto q = parse_product(positional);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->icon, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(q->files.at(0).path, "a");
}

// size must be a JSON integer that fits in 64 unsigned bits. 18446744073709551615 (2^64−1) passes
// and one more overflows. 1.0 and 1e3 are refused even though their values are whole, and a quoted
// number or null is refused too.
TEST(Readers, PayloadFileIntegerLimits) {
  // sha256 is "x" here, so read_payload_file does not check the digest's length or characters.
  const std::string tail = R"(,"offset":0,"sha256":"x"})";
  struct Case {
    std::string size;
    bool ok;
  };
  for (const Case& c : {Case{"0", true}, Case{"18446744073709551615", true}, Case{"18446744073709551616", false},
                        Case{"1.0", false}, Case{"1e3", false}, Case{"-1", false}, Case{"\"1\"", false},
                        Case{"null", false}}) {
    // The parser must accept every variant. A refusal therefore comes from read_payload_file, not
    // from the JSON syntax.
    auto doc = json::parse(R"({"path":"a","size":)" + c.size + tail);
    ASSERT_TRUE(doc) << c.size;
    EXPECT_EQ(read_payload_file(*doc).has_value(), c.ok) << c.size;
  }
}

// The object form needs desktop and startMenu; removeData may be left out and then reads as false.
// The array form takes two or three booleans in the order desktop, startMenu, removeData, so one
// or four elements are refused.
TEST(Readers, OptionsTable) {
  struct Case {
    std::string text;
    bool ok;
    Options expected;
  };
  const Case cases[] = {
      {R"({"desktop":true,"startMenu":false})", true, {true, false, false}},
      {R"({"desktop":true,"startMenu":false,"removeData":true})", true, {true, false, true}},
      {"[true,false]", true, {true, false, false}},
      {"[false,true,true]", true, {false, true, true}},
      {"[true,false,true,false]", false, {}},
      {"[true]", false, {}},
      {R"({"desktop":true})", false, {}},
      {R"({"desktop":1,"startMenu":false})", false, {}},
      {R"({"desktop":true,"startMenu":false,"removeData":null})", false, {}},
      {R"({"desktop":true,"desktop":true,"startMenu":false})", false, {}},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.text);
    // ASSERT stops the table at the first wrong outcome rather than comparing fields of a result
    // that should not exist.
    ASSERT_EQ(o.has_value(), c.ok) << c.text;
    if (o) {
      EXPECT_EQ(o->desktop, c.expected.desktop) << c.text;
      EXPECT_EQ(o->startMenu, c.expected.startMenu) << c.text;
      EXPECT_EQ(o->removeData, c.expected.removeData) << c.text;
    }
  }
}

// Golden output: keys come in the fixed order product, version, revision, installed, files,
// shortcuts. Quote, backslash and newline are escaped, while Cyrillic passes through as raw UTF-8.
// m leaves shortcuts at its member default, which this output shows is written as an empty list.
TEST(Records, MarkerAndJournalGoldenBytes) {
  const Marker m{"tarnwick", "0.4.3", 1, true, {"tarnwick-desktop", "папка/\"q\"\\x\n", ".kvr/install.json"}};
  EXPECT_EQ(write_marker_json(m),
            R"({"product":"tarnwick","version":"0.4.3","revision":1,"installed":true,"files":["tarnwick-desktop","папка/\"q\"\\x\n",".kvr/install.json"],"shortcuts":[]})");
  // The round trip must restore the escaped names exactly.
  auto back = read_marker(write_marker_json(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files, m.files);
  // The shortcut slots: none is written as an empty list, which tells it
  // apart from a marker that does not say (one written before the key).
  const struct {
    std::optional<std::vector<std::string>> shortcuts;
    std::string key;
  } slot_rows[] = {
      {std::vector<std::string>{}, R"(,"shortcuts":[])"},
      {std::vector<std::string>{"desktop", "menu"}, R"(,"shortcuts":["desktop","menu"])"},
      {std::nullopt, ""},
  };
  // With nullopt the shortcuts key is left out entirely. Reading that text back gives nullopt
  // again, not an empty list, so the reader keeps the two cases apart.
  for (const auto& row : slot_rows) {
    SCOPED_TRACE(row.key);
    const Marker receipt{"tarnwick", "0.4.3", 1, false, {".kvr/install.json"}, row.shortcuts};
    EXPECT_EQ(write_marker_json(receipt),
              R"({"product":"tarnwick","version":"0.4.3","revision":1,"installed":false,"files":[".kvr/install.json"])" +
                  row.key + "}");
    back = read_marker(write_marker_json(receipt));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shortcuts, row.shortcuts);
  }

  // Registration is arbitrary JSON carried through unchanged in content. Its keys come out as
  // bytes, kind, name, not in the order they were parsed, while the journal's own keys keep their
  // fixed order.
  auto registration = json::parse(R"([{"name":"NoModify","kind":4,"bytes":[1,0,0,0]}])");
  ASSERT_TRUE(registration);
  // A backup slot with no hash is written as "hash":null rather than leaving the key out.
  const Journal j{"tarnwick", false, {{"app:a", kHash}, {"desktop", std::nullopt}}, *registration};
  EXPECT_EQ(write_journal_json(j),
            R"({"product":"tarnwick","committed":false,"backups":[{"slot":"app:a","hash":")" + kHash +
                R"("},{"slot":"desktop","hash":null}],"registration":[{"bytes":[1,0,0,0],"kind":4,"name":"NoModify"}]})");
  // A null registration is written as null and read back as null, so the key is always present in
  // the output.
  const Journal null_registration{"p", true, {}, nullptr};
  EXPECT_EQ(write_journal_json(null_registration), R"({"product":"p","committed":true,"backups":[],"registration":null})");
  auto read = read_journal(write_journal_json(null_registration));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->registration.is_null());
  EXPECT_TRUE(read->committed);
}

// Markers take the object or the array form, with whitespace around the value allowed but no other
// text. revision must be an integer in 0..4294967295. installed may not be missing or null. The
// array form allows a sixth element for shortcuts but not a seventh. In a journal, registration
// must be present but may hold null or any value. A backup may be an object or a [slot, hash]
// pair, and its hash may be missing or null but not a number. Duplicate keys are refused in nested
// objects too.
TEST(Records, ReaderRules) {
  struct Case {
    std::string text;
    bool marker;  // else journal
    bool ok;
  };
  const std::string files = R"("files":[".kvr/install.json"])";
  const Case cases[] = {
      {R"({"product":"p","version":"v","revision":1,"installed":false,)" + files + "}", true, true},
      {R"(  ["p","v",1,true,["a"]] )" "\n", true, true},
      {R"({"product":"p","version":"v","revision":4294967295,"installed":false,)" + files + "}", true, true},
      {R"({"product":"p","version":"v","revision":4294967296,"installed":false,)" + files + "}", true, false},
      {R"({"product":"p","version":"v","revision":1.0,"installed":false,)" + files + "}", true, false},
      {R"({"product":"p","version":"v","revision":-1,"installed":false,)" + files + "}", true, false},
      {R"({"product":"p","product":"p","version":"v","revision":1,"installed":false,)" + files + "}", true, false},
      {R"({"product":"p","version":"v","revision":1,"installed":false,"extra":[{}],)" + files + "}", true, true},
      {R"({"product":"p","version":"v","revision":1,"installed":null,)" + files + "}", true, false},
      {R"({"product":"p","version":"v","revision":1,)" + files + "}", true, false},
      {"\xEF\xBB\xBF" R"(["p","v",1,true,[]])", true, false},
      {R"(["p","v",1,true,[]] x)", true, false},
      {R"(["p","v",1,true,[],["menu"]])", true, true},
      {R"(["p","v",1,true,[],[],0])", true, false},
      {R"({"product":"p","version":"v","revision":1,"installed":true,"shortcuts":"desktop",)" + files + "}", true, false},
      {R"({"product":"p","version":"v","revision":1,"installed":true,"shortcuts":[],)" + files + "}", true, true},
      {R"({"product":"p","committed":false,"backups":[{"slot":"s"}],"registration":null})", false, true},
      {R"({"product":"p","committed":false,"backups":[["s",null]],"registration":[1]})", false, true},
      {R"({"product":"p","committed":false,"backups":[]})", false, false},
      {R"({"product":"p","committed":false,"backups":[{"slot":"s","hash":5}],"registration":null})", false, false},
      {R"({"product":"p","committed":false,"backups":[{"slot":"s","slot":"t"}],"registration":null})", false, false},
  };
  for (const auto& c : cases) {
    const bool ok = c.marker ? read_marker(c.text).has_value() : read_journal(c.text).has_value();
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  // A backup that leaves out hash reads the same as one with "hash":null.
  auto j = read_journal(R"({"product":"p","committed":false,"backups":[{"slot":"s"}],"registration":null})");
  ASSERT_TRUE(j);
  EXPECT_FALSE(j->backups.at(0).hash.has_value());
}

// A relative path must be non-empty and must not start or end with a slash. It may not contain an
// empty, "." or ".." segment, a backslash, any of : ? * ", a control character such as tab, or a
// segment ending in a dot or a space ("name /x"). Device names are refused in any case, with or
// without an extension, in any segment (aux, x/con/y, Com1.log). COM10, LPT0 and console.txt pass.
// Cyrillic UTF-8 passes, while the lone \xFF byte is refused.
TEST(PathRules, RelativeTable) {
  const std::pair<std::string, bool> cases[] = {
      {"a/b.txt", true},      {"", false},           {"/a", false},          {"a/", false},
      {"a//b", false},        {"a/./b", false},      {"a/../b", false},      {"a\\b", false},
      {"a:b", false},         {"a?b", false},        {"a*b", false},         {"a\"b", false},
      {"name.", false},       {"name /x", false},    {"LPT9.txt", false},    {"aux", false},
      {"x/con/y", false},     {"Com1.log", false},   {"nul", false},         {"COM10", true},
      {"LPT0", true},         {"console.txt", true}, {"a\tb", false},        {"a\x7F" "b", false},
      {"a\xC2\x85" "b", false}, {"папка/файл.txt", true}, {"\xFF", false},  {".kvr/install.json", true},
  };
  for (const auto& [text, ok] : cases) {
    auto r = check_relative_path(text);
    EXPECT_EQ(r.has_value(), ok) << text;
    if (r) {
      // An accepted path keeps its text unchanged; no normalising takes place.
      EXPECT_EQ(r->string(), text);
    } else {
      // Every refusal uses the same error, unsafePath.
      EXPECT_EQ(r.error(), SetupError::unsafePath);
    }
  }
}

// Links among the folders above a place are the user's set-up: followed
// when the user or the system owns them, and where they lead judged the
// same way. The place itself, and everything from the product's own folder
// down, is never reached through a link.
TEST(PathRules, SafePathWalk) {
  fresh_home();
  const auto w = test_root() / "work";
  std::filesystem::create_directories(w / "real/sub");
  // The links cover an absolute folder link, a relative one resolved from its own folder, a link
  // to a link, a file link, a dangling link and a pair pointing at each other.
  std::filesystem::create_directory_symlink(w / "real", w / "link");
  std::filesystem::create_directory_symlink("real/sub", w / "relative");
  std::filesystem::create_directory_symlink(w / "link", w / "chain");
  std::ofstream(w / "real/file") << "x";
  std::filesystem::create_symlink(w / "real/file", w / "real/file-link");
  std::filesystem::create_directory_symlink(w / "nowhere", w / "dangling");
  std::filesystem::create_directory_symlink(w / "loop-b", w / "loop-a");
  std::filesystem::create_directory_symlink(w / "loop-a", w / "loop-b");
  // Links another account owns (root may give them away): refused where
  // they stand and where a trusted link leads through them.
  const bool strangers = ::geteuid() == 0;
  if (strangers) {
    std::filesystem::create_directory_symlink(w / "real", w / "stranger");
    ASSERT_EQ(::lchown((w / "stranger").c_str(), 65534, 65534), 0);
    // via-stranger is a link whose target runs through stranger, so it is refused only if the walk
    // follows where links lead.
    std::filesystem::create_directory_symlink(w / "stranger/sub", w / "via-stranger");
  }
  struct Case {
    std::filesystem::path p, own;
    bool ok, user_folder;  // check_path_safe, check_user_folder
  };
  // own is the product's folder. A link above it is followed, but the folder itself or anything
  // below it being a link is refused: w/link/sub/x passes with own w/link/sub and fails with own
  // w/link. check_user_folder does accept a place that is itself a link, as the w/link and
  // file-link rows show. Both checks refuse the loop, a relative path and an empty path.
  const Case cases[] = {
      {w / "real/sub/missing/deeper", {}, true, true},  // the missing tail is skipped
      {w / "real/file", {}, true, true},
      {w / "link/sub", {}, true, true},  // a linked folder above the place
      {w / "link/missing/x", {}, true, true},
      {w / "relative/x", {}, true, true},  // a relative link, from its own folder
      {w / "chain/sub/x", {}, true, true},
      {w / "dangling/x", {}, true, true},  // leads nowhere yet: nothing below it exists
      {w / "link", {}, false, true},       // the place itself is a link
      {w / "real/file-link", {}, false, true},
      {w / "link/sub/x", w / "link/sub", true, true},
      {w / "link/sub/x", w / "link", false, true},  // a link at the product's own folder
      {w / "real/file-link/x", w / "real", false, true},
      {w / "loop-a/x", {}, false, false},  // endless
      {"relative/path", {}, false, false},
      {"", {}, false, false},
  };
  for (const auto& c : cases) {
    // An empty own means no product folder, so only the place itself must not be a link.
    EXPECT_EQ(check_path_safe(c.p, c.own).has_value(), c.ok) << c.p << " from " << c.own;
    EXPECT_EQ(check_user_folder(c.p).has_value(), c.user_folder) << c.p;
  }
  if (strangers) {
    for (const auto& p : {w / "stranger/sub", w / "stranger/sub/x", w / "via-stranger/x", w / "stranger"}) {
      EXPECT_FALSE(check_path_safe(p)) << p;
      EXPECT_FALSE(check_user_folder(p)) << p;
    }
    // Handed to the caller instead of said: the link that stopped the walk,
    // also when a trusted link led to it.
    PathRefusal why;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(check_user_folder(w / "via-stranger/x", &why));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(why.text(), "путь «" + (w / "stranger").string() + "» не пройден: ссылка принадлежит другой учётной записи");
  }
}

TEST(PathRules, PathsEqualAndJoin) {
  // The comparison is textual after repeated slashes, a trailing slash and "." segments are
  // dropped. It is case-sensitive, treats relative and absolute paths as different and does not
  // resolve "..".
  EXPECT_TRUE(paths_equal("/a/b", "/a//b/"));
  EXPECT_TRUE(paths_equal("/a/./b", "/a/b"));
  EXPECT_FALSE(paths_equal("/a/B", "/a/b"));
  EXPECT_FALSE(paths_equal("a/b", "/a/b"));
  EXPECT_FALSE(paths_equal("/a/../b", "/b"));
  EXPECT_EQ(join_path("/base", "a/b").string(), "/base/a/b");
  // A trailing slash on the base does not produce a doubled separator.
  EXPECT_EQ(join_path("/base/", "a").string(), "/base/a");
}

// NoPlatform stubs every platform call, so resolve_slot runs without touching registration or
// shortcuts. "desktop" and "menu" map to the context's shortcut paths, and "app:" plus a relative
// path is joined under the install folder. Slot names are case-sensitive, and an empty remainder,
// a ".." segment or an unknown prefix is refused.
TEST(PathRules, ResolveSlot) {
  struct NoPlatform : Platform {
    Result<json::Value> snapshot_registration() override { return json::Value(nullptr); }
    Result<void> restore_registration(const json::Value&) override { return {}; }
    Result<void> write_registration(bool) override { return {}; }
    Result<void> create_shortcut(const path&) override { return {}; }
  } platform;
  const Product product;
  // The expectations below show the field order: install folder, desktop shortcut, menu shortcut.
  const InstallContext ctx{"/inst", "/desk/T.desktop", "/menu/T.desktop", product, platform};
  EXPECT_EQ(resolve_slot(ctx, "desktop")->string(), "/desk/T.desktop");
  EXPECT_EQ(resolve_slot(ctx, "menu")->string(), "/menu/T.desktop");
  EXPECT_EQ(resolve_slot(ctx, "app:uninstall.exe")->string(), "/inst/uninstall.exe");
  for (const char* bad : {"Desktop", "app:", "app:../x", "file:x", ""})
    EXPECT_EQ(resolve_slot(ctx, bad).error(), SetupError::unsafePath) << bad;
}

TEST(FilePrimitives, DigestWriteAndReplace) {
  fresh_home();
  const auto w = test_root() / "work";
  // An empty write still creates the file, and its digest equals the digest of the empty string.
  ASSERT_TRUE(write_new_file(w / "empty", ""));
  EXPECT_EQ(*sha256_file(w / "empty"), sha256_hex(""));
  EXPECT_EQ(sha256_file(w / "missing").error(), SetupError::filesUnavailable);

  // A big file is streamed in blocks.
  const std::string big(200000, 'z');
  // The third argument is the file mode. The replace below checks that 0755 carries over to the
  // target.
  ASSERT_TRUE(write_new_file(w / "big", big, 0755));
  EXPECT_EQ(*sha256_file(w / "big"), sha256_hex(big));

  // Onto a missing target in missing folders: the folders are made, the mode
  // comes along.
  ASSERT_TRUE(replace_file_atomically(w / "big", w / "new/deeper/target"));
  struct stat st {};
  ASSERT_EQ(::stat((w / "new/deeper/target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(*sha256_file(w / "new/deeper/target"), sha256_hex(big));

  // Onto an existing target: replaced in one rename (the inode changes), no
  // temporary file stays behind.
  ::stat((w / "new/deeper/target").c_str(), &st);
  // A different inode afterwards shows that a new file was renamed into place rather than the old
  // one rewritten.
  const ino_t before = st.st_ino;
  ASSERT_TRUE(replace_file_atomically(w / "empty", w / "new/deeper/target"));
  ::stat((w / "new/deeper/target").c_str(), &st);
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(st.st_size, 0);
  // The folder must hold one entry, the target itself, so no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w / "new/deeper"), {}), 1);

  // A symlinked target is refused and the file behind it never written.
  std::ofstream(w / "victim") << "keep";
  std::filesystem::create_symlink(w / "victim", w / "new/link");
  // The refusal comes before any write: the victim behind the link keeps "keep".
  EXPECT_EQ(replace_file_atomically(w / "big", w / "new/link").error(), SetupError::unsafePath);
  EXPECT_EQ(*sha256_file(w / "victim"), sha256_hex("keep"));

  // A source that cannot be read: filesUnavailable, the target unchanged,
  // no temporary file left.
  EXPECT_EQ(replace_file_atomically(w / "absent", w / "victim").error(), SetupError::filesUnavailable);
  EXPECT_EQ(*sha256_file(w / "victim"), sha256_hex("keep"));
}

// Without a marker, load_install_marker still succeeds, with no files and an empty shortcuts list
// rather than none, and is_installed_here is false.
TEST(Marker, LoadAndOwnership) {
  fresh_home();
  const auto dir = test_root() / "work/inst";
  std::filesystem::create_directories(dir / ".kvr");
  // kFifo puts a FIFO in the marker's place, which no read may wait on.
  const std::string kFifo = "(a FIFO)";
  // The old marker is removed first so that mkfifo, or the new file, starts from an empty place.
  auto put = [&](const std::string& text) {
    std::filesystem::remove(dir / ".kvr/install.json");
    if (text == kFifo) ASSERT_EQ(::mkfifo((dir / ".kvr/install.json").c_str(), 0600), 0);
    else std::ofstream(dir / ".kvr/install.json") << text;
  };
  // No marker: nothing installed, no shortcut of the program's anywhere.
  EXPECT_TRUE(load_install_marker(dir, "tarnwick")->files.empty());
  EXPECT_EQ(load_install_marker(dir, "tarnwick")->shortcuts, std::vector<std::string>{});
  EXPECT_FALSE(is_installed_here("tarnwick", dir));

  struct Case {
    std::string text;
    Result<std::size_t> files;  // how many, or the error
    bool installed_here;
  };
  // A marker with revision 2 or another product is refused and does not count as installed here.
  // Bad file entries are refused but still count as installed, so is_installed_here does not
  // depend on the files list. Neither does it depend on the installed flag: the first row has
  // false yet counts. Names in the transaction area are refused in any case, including suffixed
  // forms.
  const Case cases[] = {
      {R"(["tarnwick","1",1,false,[".kvr/install.json"]])", 1u, true},
      {R"(["tarnwick","1",2,true,[]])", fail(SetupError::unsafePath), false},
      {R"(["other","1",1,true,[]])", fail(SetupError::unsafePath), false},
      {R"(["tarnwick","1",1,true,["a\\b"]])", fail(SetupError::unsafePath), true},
      {R"(["tarnwick","1",1,true,["a/../b"]])", fail(SetupError::unsafePath), true},
      {R"(["tarnwick","1",1,true,[".kvr-transaction/journal.json"]])", fail(SetupError::unsafePath), true},
      {R"(["tarnwick","1",1,true,[".KVR-Transaction/0"]])", fail(SetupError::unsafePath), true},
      {R"(["tarnwick","1",1,true,[".kvr-transaction-AbC123/owner"]])", fail(SetupError::unsafePath), true},
      {"not json", fail(SetupError::unsafePath), false},
      {kFifo, fail(SetupError::filesUnavailable), false},
      // A marker past its limit is refused, whatever it holds.
      {R"(["tarnwick","1",1,false,[".kvr/install.json"]])" + std::string(kMarkerLimit, ' '),
       fail(SetupError::unsafePath), false},
  };
  for (const auto& c : cases) {
    // Failure messages show only the first 60 characters of each case.
    const std::string what = c.text.substr(0, 60);
    put(c.text);
    auto marker = load_install_marker(dir, "tarnwick");
    ASSERT_EQ(marker.has_value(), c.files.has_value()) << what;
    if (marker) {
      EXPECT_EQ(marker->files.size(), *c.files);
    } else {
      EXPECT_EQ(marker.error(), c.files.error()) << what;
    }
    EXPECT_EQ(is_installed_here("tarnwick", dir), c.installed_here) << what;
  }
  // A marker reached through a link is refused.
  std::filesystem::remove(dir / ".kvr/install.json");
  // The linked file holds a valid marker, so the refusal comes from the link alone.
  std::ofstream(test_root() / "work/elsewhere.json") << R"(["tarnwick","1",1,true,[]])";
  std::filesystem::create_symlink(test_root() / "work/elsewhere.json", dir / ".kvr/install.json");
  EXPECT_EQ(load_install_marker(dir, "tarnwick").error(), SetupError::unsafePath);
}

}  // namespace
}  // namespace twk::setup
