/*
 * Checks save_appearance_file's rules and load_appearance's derivations on a temporary data
 * folder. document builds a valid snapshot with one member replaced or dropped. document_of_size
 * pads it with an unknown key to an exact byte count, so each case differs from the valid document
 * in one place. Accepted saves are read back byte for byte, and rejected ones must leave the
 * folder as it was. Load cases compare the whole NativeAppearance, including the background
 * colour.
 */
#include "apps/desktop/appearance/appearance_file.h"

#include <gtest/gtest.h>

#include "apps/desktop/stores/tests/store_test_support.h"

namespace twk::desktop {
namespace {

using store_tests::DataFolderTest;

// A valid document with one field replaced (or removed with nullopt).
std::string document(std::string_view key = "", std::optional<std::string> json_value = std::nullopt) {
  // Member texts are raw JSON, so a replacement may be any JSON value, including a number or null.
  std::vector<std::pair<std::string, std::string>> members = {
      {"version", "1"},
      {"brand", R"("toffee")"},
      {"theme", R"("system")"},
      {"resolvedTheme", R"("light")"},
      {"motion", R"("system")"},
      {"language", R"("ru")"},
      {"windowBackground", R"("#FBF6F0")"},
      {"chosen", R"(["brand"])"},
  };
  std::string text = "{";
  for (const auto& [k, v] : members) {
    // A key with no value drops that member; the default empty key matches none and gives the
    // unchanged document.
    if (k == key && !json_value) continue;
    // A comma goes before each member except the first, which is written while text still holds
    // only the opening brace.
    if (text.size() > 1) text += ",";
    text += "\"" + k + "\":" + (k == key ? *json_value : v);
  }
  return text + "}";
}

// The document padded with an unknown key to exactly `size` bytes.
std::string document_of_size(std::size_t size) {
  std::string text = document();
  // Drops the closing brace so the pad member can be appended.
  text.pop_back();
  text += R"(,"pad":"")";
  // Inserts the x's just before the pad's closing quote. With text now L bytes long, size - L - 1
  // x's make it size - 1 bytes, and the brace added below makes exactly size.
  text.insert(text.size() - 1, size - text.size() - 1, 'x');
  return text + "}";
}

class SaveAppearanceFileTest : public DataFolderTest {};

TEST_F(SaveAppearanceFileTest, AcceptsValidDocumentsByteForByte) {
  // Accepted: exactly 4096 bytes, surrounding whitespace, any non-empty brand, the language forms
  // shown, lowercase hex, the largest u32 version, and any value or none for chosen.
  const std::string accepted[] = {
      document(),
      document_of_size(4096),
      " " + document() + "\n",
      document("brand", R"("neon")"),  // any palette name
      document("brand", R"("sunset")"),
      document("theme", R"("dark")"),
      document("resolvedTheme", R"("dark")"),
      document("motion", R"("reduced")"),
      document("motion", R"("full")"),
      document("language", R"("en-GB")"),
      document("language", R"("EN")"),
      document("language", R"("ru_RU.UTF-8")"),
      document("language", R"("system")"),
      document("windowBackground", R"("#fbf6f0")"),
      document("version", "4294967295"),
      document("chosen"),
      document("chosen", "7"),  // no rule for chosen
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text.substr(0, 200));
    // The nested folder does not exist beforehand, so a save also creates it.
    auto saved = save_appearance_file(dir_ / "nested" / "data", text);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(read(dir_ / "nested" / "data" / "appearance.json"), text);
  }
  // After every successful save, no temporary file remains.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nested" / "data" / "appearance.json.tmp"));
}

TEST_F(SaveAppearanceFileTest, RejectsWithTheOneTextAndWritesNothing) {
  // Confirms the padding reaches exactly one byte over the limit.
  ASSERT_EQ(document_of_size(4097).size(), 4097u);
  // Each entry breaks one rule: size, a missing or empty required text, a value outside a fixed
  // list, a bad colour, a bad version, a leading byte-order mark, trailing text, a repeated key, a
  // non-object, or empty input.
  const std::string rejected[] = {
      document_of_size(4097),
      R"({"version":1})",
      document("brand"),
      document("brand", R"("")"),
      document("brand", "null"),
      document("theme", R"("Dark")"),
      document("theme"),
      document("resolvedTheme", R"("system")"),
      document("motion", R"("none")"),
      document("language", R"("de")"),
      document("language", R"("eng")"),
      document("language", R"("")"),
      document("language", R"("System")"),
      document("windowBackground", R"("#FBF6F")"),
      document("windowBackground", R"("FBF6F0")"),
      document("windowBackground", R"("#FBF6FG")"),
      document("version"),
      document("version", "-1"),
      document("version", "4294967296"),
      document("version", "1.0"),
      document("theme", "1"),
      "\xEF\xBB\xBF" + document(),
      document() + "x",
      R"({"version":1,"brand":"cocoa","brand":"toffee","theme":"system","resolvedTheme":"light","motion":"system","language":"ru","windowBackground":"#FBF6F0"})",
      "[]",
      "",
  };
  // A prior appearance.json shows that rejected saves neither overwrite it nor leave a temporary
  // file behind.
  write(dir_ / "appearance.json", "earlier");
  for (const auto& text : rejected) {
    SCOPED_TRACE(text.substr(0, 200));
    auto saved = save_appearance_file(dir_, text);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, AppearanceError::Kind::InvalidData);
    EXPECT_EQ(saved.error().message(), "не снимок внешнего вида Wisp Brand");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"appearance.json"});
  EXPECT_EQ(read(dir_ / "appearance.json"), "earlier");
}

TEST_F(SaveAppearanceFileTest, FileSystemFailuresAreIoErrors) {
  // A file where the folder must be.
  write(dir_ / "blocked", "");
  // The folder cannot be created under a regular file.
  auto no_folder = save_appearance_file(dir_ / "blocked" / "data", document());
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().kind, AppearanceError::Kind::Io);
  EXPECT_FALSE(no_folder.error().message().empty());

  // A folder where the file must go: the rename fails, the temporary file stays.
  std::filesystem::create_directories(dir_ / "appearance.json" / "x");
  auto no_rename = save_appearance_file(dir_, document());
  ASSERT_FALSE(no_rename.has_value());
  EXPECT_EQ(no_rename.error().kind, AppearanceError::Kind::Io);
  // The temporary file was written in full before the rename failed.
  EXPECT_EQ(read(dir_ / "appearance.json.tmp"), document());
}

class LoadAppearanceTest : public DataFolderTest {};

TEST_F(LoadAppearanceTest, DerivesNativeValues) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    AppearanceHint hint;
    NativeAppearance expected;
  };
  // The palette colours the cases expect, and stored, the colour the documents carry.
  const Rgb toffee_light{0xFB, 0xF6, 0xF0}, toffee_dark{0x17, 0x10, 0x0B};
  const Rgb cocoa_dark{0x16, 0x12, 0x10}, stored{0x12, 0x34, 0x56};
  // Prefixes the required version, so each case lists only the members it varies.
  const auto doc = [](std::string members) { return R"({"version":1)" + members + "}"; };
  // With no file and an empty hint, language is En rather than the struct's Ru default, because it
  // comes from the hint check. The dark and system cases show that the stored colour survives only
  // when resolvedTheme matches the side chosen now.
  const Case cases[] = {
      {"no file",
       std::nullopt,
       {},
       {ThemeMode::System, false, Brand::Toffee, Motion::System, Language::En, toffee_light}},
      {"no file, Russian dark system",
       std::nullopt,
       {"ru-RU", true},
       {ThemeMode::System, true, Brand::Toffee, Motion::System, Language::Ru, toffee_dark}},
      {"dark without resolvedTheme ignores the stored colour",
       doc(R"(,"theme":"dark","windowBackground":"#123456")"),
       {std::nullopt, false},
       {ThemeMode::Dark, true, Brand::Toffee, Motion::System, Language::En, toffee_dark}},
      {"system now dark, stored for light: palette colour",
       doc(R"(,"brand":"cocoa","theme":"system","resolvedTheme":"light","windowBackground":"#123456")"),
       {std::nullopt, true},
       {ThemeMode::System, true, Brand::Cocoa, Motion::System, Language::En, cocoa_dark}},
      {"system as stored: stored colour",
       doc(R"(,"theme":"system","resolvedTheme":"light","windowBackground":"#123456")"),
       {std::nullopt, false},
       {ThemeMode::System, false, Brand::Toffee, Motion::System, Language::En, stored}},
      {"system unknown now: the stored resolved theme",
       doc(R"(,"theme":"system","resolvedTheme":"dark","windowBackground":"#123456","motion":"reduced")"),
       {},
       {ThemeMode::System, true, Brand::Toffee, Motion::Reduced, Language::En, stored}},
      {"light theme, stored colour for light",
       doc(R"(,"theme":"light","resolvedTheme":"light","windowBackground":"#123456")"),
       {std::nullopt, true},
       {ThemeMode::Light, false, Brand::Toffee, Motion::System, Language::En, stored}},
      {"older brand name and unknown palette: toffee",
       doc(R"(,"brand":"sunset","theme":"dark","resolvedTheme":"dark")"),
       {},
       {ThemeMode::Dark, true, Brand::Toffee, Motion::System, Language::En, toffee_dark}},
      {"stored language tag",
       doc(R"(,"language":"EN-gb","motion":"full")"),
       {"ru-RU", false},
       {ThemeMode::System, false, Brand::Toffee, Motion::Full, Language::En, toffee_light}},
      {"language system: the hint",
       doc(R"(,"language":"system")"),
       {"ru_RU.UTF-8", std::nullopt},
       {ThemeMode::System, false, Brand::Toffee, Motion::System, Language::Ru, toffee_light}},
      {"hint that is not Russian",
       doc(R"(,"language":"de")"),
       {"rus", std::nullopt},
       {ThemeMode::System, false, Brand::Toffee, Motion::System, Language::En, toffee_light}},
      {"invalid document: defaults",
       R"({"theme":"dark"})",
       {"ru", std::nullopt},
       {ThemeMode::System, false, Brand::Toffee, Motion::System, Language::Ru, toffee_light}},
      {"oversized document: defaults",
       doc(R"(,"theme":"dark","pad":")" + std::string(4096, 'x') + "\""),
       {},
       {ThemeMode::System, false, Brand::Toffee, Motion::System, Language::En, toffee_light}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so the no-file cases see no document left by an earlier case.
    std::filesystem::remove(dir_ / "appearance.json");
    if (c.file) write(dir_ / "appearance.json", *c.file);
    EXPECT_EQ(load_appearance(dir_, c.hint), c.expected);
  }
}

TEST_F(LoadAppearanceTest, ReadsAtMost4096Bytes) {
  // 4096 bytes is the largest readable size; 4097 is refused rather than truncated.
  write(dir_ / "a", std::string(4096, 'a'));
  write(dir_ / "b", std::string(4097, 'b'));
  // A lone byte that is not valid UTF-8 is refused too.
  write(dir_ / "c", "\xFF");
  EXPECT_EQ(read_appearance_bytes(dir_, "a"), std::string(4096, 'a'));
  EXPECT_EQ(read_appearance_bytes(dir_, "b"), std::nullopt);
  EXPECT_EQ(read_appearance_bytes(dir_, "c"), std::nullopt);
  // A missing file also gives nullopt.
  EXPECT_EQ(read_appearance_bytes(dir_, "missing"), std::nullopt);
}

}  // namespace
}  // namespace twk::desktop
