/*
 * Exercises the appearance commands on a temporary data folder, writing appearance.json and
 * appearance-previous.json by hand and checking both the answers of get_appearance and the exact
 * bytes left on disk. The fixture's get compares compact JSON text, so key order is part of every
 * expectation. migrate captures the error stream, so an empty string shows that nothing was
 * reported. The tests follow the file's life: migration of the older format, answers chosen from
 * the versioned document with fallback to the older file, and saves that delete the older file
 * only on success.
 */
#include "apps/desktop/appearance/appearance_commands.h"

#include <gtest/gtest.h>

#include "apps/desktop/stores/tests/store_test_support.h"

namespace twk::desktop {
namespace {

// The full answer in its fixed key order; it is also what an older file answers through
// appearance-previous.json.
const char* const kFiveFields =
    R"({"style":"terminal","brand":"toffee","theme":"dark","motion":"reduced","language":"en"})";

// A document that passes every save rule, used where a save must succeed.
const char* const kValid =
    R"({"version":1,"brand":"cocoa","theme":"light","resolvedTheme":"light","motion":"system","language":"ru",)"
    R"("windowBackground":"#F6F1EC"})";

class AppearanceCommandsTest : public store_tests::DataFolderTest {
 protected:
  std::string get() const { return json::write_compact(get_appearance(AppearanceFile{dir_})); }
  std::filesystem::path current() const { return dir_ / "appearance.json"; }
  std::filesystem::path previous() const { return dir_ / "appearance-previous.json"; }
  // Runs the migration and returns what it wrote to the error stream.
  std::string migrate(std::optional<bool> window_dark) const {
    ::testing::internal::CaptureStderr();
    migrate_appearance_file(dir_, window_dark);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(AppearanceCommandsTest, NoFilesAnswersNull) {
  EXPECT_EQ(get(), "null");
  // With no appearance.json, migration reports nothing and creates no files.
  EXPECT_EQ(migrate(true), "");
  EXPECT_TRUE(entries().empty());
}

TEST_F(AppearanceCommandsTest, MigratesTheOlderFile) {
  const std::string older =
      R"({"brand":"sunset", "theme":"dark","motion":"reduced","language":"en","style":"terminal"})";
  write(current(), older);
  // theme dark resolves to dark whatever the window is, so nullopt suffices here.
  EXPECT_EQ(migrate(std::nullopt), "");
  EXPECT_EQ(read(previous()), older);
  // Keys come out sorted, "sunset" becomes "toffee", and the older style is dropped from the new
  // document.
  EXPECT_EQ(read(current()),
            R"({"brand":"toffee","language":"en","motion":"reduced","resolvedTheme":"dark","theme":"dark",)"
            R"("version":1,"windowBackground":"#17100B"})");
  // The migrated document has no "chosen" array, so appearance.json answers nothing and all five
  // fields, style included, come from appearance-previous.json.
  EXPECT_EQ(get(), kFiveFields);

  // Current now: a second start changes nothing.
  const std::string migrated = read(current());
  // The versioned file is skipped even though window_dark differs from the first run.
  EXPECT_EQ(migrate(false), "");
  EXPECT_EQ(read(current()), migrated);
  EXPECT_EQ(read(previous()), older);
}

TEST_F(AppearanceCommandsTest, MigrationResolvesTheSystemThemeFromTheWindow) {
  struct Case {
    std::optional<bool> window_dark;
    std::string expected;
  };
  const Case cases[] = {
      {true,
       R"({"brand":"cocoa","language":"ru","motion":"system","resolvedTheme":"dark","theme":"system","version":1,"windowBackground":"#161210"})"},
      {false,
       R"({"brand":"cocoa","language":"ru","motion":"system","resolvedTheme":"light","theme":"system","version":1,"windowBackground":"#F6F1EC"})"},
      {std::nullopt,
       R"({"brand":"cocoa","language":"ru","motion":"system","resolvedTheme":"light","theme":"system","version":1,"windowBackground":"#F6F1EC"})"},
  };
  for (const auto& c : cases) {
    // This is rewritten on each pass because the previous pass made appearance.json versioned. A
    // missing theme reads as system, so window_dark decides: true gives dark, while false and
    // unknown give light.
    write(current(), R"({"brand":"cocoa","style":"glass"})");
    EXPECT_EQ(migrate(c.window_dark), "");
    EXPECT_EQ(read(current()), c.expected);
  }
}

TEST_F(AppearanceCommandsTest, MigrationLeavesOtherFilesAlone) {
  const std::string texts[] = {
      "not json",
      R"({"version":1,"brand":"cocoa"})",       // current already
      R"(["glass","cocoa"])",                   // not an object
      R"({"brand":"cocoa","brand":"forest"})",  // the record reader refuses the repeat
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write(current(), text);
    EXPECT_EQ(migrate(true), "");
    // Each text is skipped without a report, and no copy is made.
    EXPECT_EQ(read(current()), text);
    EXPECT_FALSE(std::filesystem::exists(previous()));
  }
  // The repeated key still answers, the later value winning.
  EXPECT_EQ(get(), R"({"style":"glass","brand":"forest","theme":"system","motion":"system","language":"ru"})");
}

TEST_F(AppearanceCommandsTest, MigrationFailureIsOneLineAndKeepsTheOlderFile) {
  const std::string older = R"({"brand":"forest"})";
  write(current(), older);
  // A non-empty folder at the copy's path makes the copy fail, so migration stops before touching
  // appearance.json.
  std::filesystem::create_directories(previous() / "x");  // cannot be replaced
  const std::string line = migrate(false);
  EXPECT_TRUE(line.starts_with("выбор прежней версии не перенесён: ")) << line;
  EXPECT_TRUE(line.ends_with("\n"));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(read(current()), older);
}

TEST_F(AppearanceCommandsTest, ChosenFieldsAnswerWithTheRecordsValues) {
  struct Case {
    std::string chosen, answer;
  };
  const std::string base =
      R"({"version":1,"brand":"forest","theme":"dark","resolvedTheme":"dark","motion":"full","language":"en-GB",)"
      R"("windowBackground":"#10130E","chosen":)";
  const Case cases[] = {
      // The record reader knows only "ru" and "en": en-GB is answered as the default.
      {R"(["language","brand"])", R"({"brand":"forest","language":"ru"})"},
      {R"(["motion","style","theme","motion",7,"Brand"])", R"({"theme":"dark","motion":"full"})"},
      {R"(["style"])", "null"},
      {"[]", "null"},
      {R"("brand")", "null"},
  };
  for (const auto& c : cases) {
    write(current(), base + c.chosen + "}");
    EXPECT_EQ(get(), c.answer) << c.chosen;
  }
  // With nothing chosen, the older file answers.
  write(previous(), R"({"style":"terminal","theme":"dark","motion":"reduced","language":"en"})");
  EXPECT_EQ(get(), kFiveFields);
  write(current(), "not json");
  EXPECT_EQ(get(), kFiveFields);
}

TEST_F(AppearanceCommandsTest, SaveRemovesTheOlderFile) {
  write(previous(), R"({"style":"terminal","theme":"dark"})");
  const std::string page =
      R"({"version":1,"brand":"cocoa","theme":"light","resolvedTheme":"light","motion":"system","language":"system",)"
      R"("windowBackground":"#F6F1EC","chosen":["theme"]})";
  ::testing::internal::CaptureStderr();
  // language "system" passes the save rules, and the chosen key is kept in the stored text.
  auto saved = save_appearance(AppearanceFile{dir_}, page);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(read(current()), page);
  EXPECT_FALSE(std::filesystem::exists(previous()));
  // Only theme is chosen and the older file is gone, so only theme is answered.
  EXPECT_EQ(get(), R"({"theme":"light"})");
}

TEST_F(AppearanceCommandsTest, SaveErrorsCarryTheirCodes) {
  write(previous(), R"({"style":"terminal"})");
  // Over 4096 bytes, so it is rejected before parsing; nothing is written and the older file
  // remains.
  const std::string oversized = R"({"version":1,"pad":")" + std::string(4100, 'x') + "\"}";
  auto corrupted = save_appearance(AppearanceFile{dir_}, oversized);
  ASSERT_FALSE(corrupted.has_value());
  EXPECT_EQ(corrupted.error(), (CommandError{"APPEARANCE_CORRUPTED", "не снимок внешнего вида Wisp Brand"}));
  EXPECT_EQ(entries(), std::vector<std::string>{"appearance-previous.json"});

  write(dir_ / "file", "");
  // The data folder would sit under a regular file, so the write fails as IO. The older file is
  // kept because removal happens only after a successful save.
  auto io = save_appearance(AppearanceFile{dir_ / "file" / "data"}, kValid);
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().code, "APPEARANCE_IO");
  EXPECT_FALSE(io.error().message.empty());
  EXPECT_TRUE(std::filesystem::exists(previous()));
}

TEST_F(AppearanceCommandsTest, AnOlderFileThatCannotBeRemovedIsOnlyReported) {
  // A non-empty folder at the older file's path cannot be unlinked, so the save still succeeds
  // with one reported line.
  std::filesystem::create_directories(previous() / "x");
  ::testing::internal::CaptureStderr();
  auto saved = save_appearance(AppearanceFile{dir_}, kValid);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(saved.has_value());
  EXPECT_TRUE(line.starts_with("прежняя запись внешнего вида не убрана: ")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_TRUE(line.ends_with("\n"));
  EXPECT_EQ(read(current()), kValid);
}

}  // namespace
}  // namespace twk::desktop
