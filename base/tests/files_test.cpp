#include "base/files.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "tests/rig/files.h"
#include "tests/rig/temp_dir.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    temp.emplace("twk-files");
    dir = temp->path();
  }
  void TearDown() override {
    if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    temp.reset();
  }
  std::optional<rig::TempDir> temp;
  fs::path dir;
  fs::path mounted;
};

// The counter is process-wide, so this runs in a fresh process (the
// thread-safe death-test style re-executes the binary for the statement):
// there the first calls must use the temporary names ...-0.tmp and ...-1.tmp.
// Files already sitting at those names make each call fail with "exists",
// which also shows that create-new never truncates a stranger's file.
TEST_F(Files, TemporaryNamesCountFromZeroInCallOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path target = dir / "servers.json";
  EXPECT_EXIT(
      {
        const std::string prefix = "servers.json." + std::to_string(getpid()) + "-";
        put(dir / "blocker", "");
        // A parent that cannot be made does not take a counter value.
        auto bad = write_file_atomically(dir / "blocker" / "x.json", "{}");
        for (int i = 0; i < 2; ++i) put(dir / (prefix + std::to_string(i) + ".tmp"), "чужой");
        auto first = write_file_atomically(target, "1");
        auto second = write_file_atomically(target, "2");
        auto third = write_file_atomically(target, "3");
        const bool ok = !bad && !first && first.error().code == std::errc::file_exists && !second &&
                        second.error().code == std::errc::file_exists && third && slurp(target) == "3" &&
                        slurp(dir / (prefix + "0.tmp")) == "чужой" && slurp(dir / (prefix + "1.tmp")) == "чужой";
        fs::remove_all(dir);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Files, WriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::string relative;
    std::optional<std::string> before;  // earlier content of the target
    std::string bytes;
  } cases[] = {
      {"missing parent folders are created", "a/b/c/servers.json", std::nullopt, "[]"},
      {"an earlier file is replaced", "known_hosts.json", "старое содержимое, длиннее нового", "{}"},
      {"zero bytes give an empty file", "empty.json", "x", ""},
      {"bytes are written as they are", "bin", std::nullopt, std::string("\0\xff\n\r", 4)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / std::to_string(n++) / c.relative;
    if (c.before) {
      fs::create_directories(target.parent_path());
      put(target, *c.before);
    }
    auto r = write_file_atomically(target, c.bytes);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(slurp(target), c.bytes);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename().string()});
  }
}

// A mode given is the file's exact mode whatever the umask, on a new file
// and on one that replaces an older file with other bits.
TEST_F(Files, WriteWithModeSetsExactlyThoseBits) {
  const mode_t old_mask = ::umask(077);
  const fs::path target = dir / "setup.bin";
  put(target, "old");
  fs::permissions(target, fs::perms::owner_read);
  for (auto mode : {fs::perms::owner_all, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec}) {
    ASSERT_TRUE(write_file_atomically(target, "\x7f" "ELF", mode));
    EXPECT_EQ(fs::status(target).permissions(), mode);
    EXPECT_EQ(slurp(target), "\x7f" "ELF");
  }
  ::umask(old_mask);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"setup.bin"});
}

// Any bytes (not only text), at most the limit; a missing file is not_found.
TEST_F(Files, ReadFileBytesTakesAnyContentUpToTheLimit) {
  const std::string bytes("\xff\x00\xfe" "abc", 6);
  put(dir / "blob", bytes);
  EXPECT_EQ(read_file_bytes(dir / "blob", 100).value(), bytes);
  EXPECT_EQ(read_file_bytes(dir / "blob", 4).value(), bytes.substr(0, 4));
  auto missing = read_file_bytes(dir / "none", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

TEST_F(Files, AFailedRenameRemovesTheTemporaryFile) {
  // A directory where the file must go: the rename fails.
  fs::create_directories(dir / "servers.json" / "inside");
  auto r = write_file_atomically(dir / "servers.json", "[]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Io);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"servers.json"});

  // A file where a folder must be.
  put(dir / "plain", "x");
  r = write_file_atomically(dir / "plain" / "servers.json", "[]");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(dir / "plain"), "x");
}

TEST_F(Files, WriteThroughANamedTemporaryReplacesTheTarget) {
  put(dir / "a.json.tmp", "left by an earlier run, longer than the new text");
  put(dir / "a.json", "old");
  ASSERT_TRUE(write_file_through(dir / "a.json", dir / "a.json.tmp", "new"));
  EXPECT_EQ(slurp(dir / "a.json"), "new");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.json"});

  // Missing folders are made on the way.
  ASSERT_TRUE(write_file_through(dir / "x" / "y" / "a.json", dir / "x" / "y" / "a.json.tmp", "deep"));
  EXPECT_EQ(slurp(dir / "x" / "y" / "a.json"), "deep");
}

TEST_F(Files, WriteThroughANamedTemporaryKeepsItAfterAFailedRename) {
  fs::create_directories(dir / "a.json" / "inside");
  auto r = write_file_through(dir / "a.json", dir / "a.json.tmp", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Io);
  EXPECT_EQ(slurp(dir / "a.json.tmp"), "new");
}

// A write the disk cannot take fails with the disk's error; the target
// keeps its earlier content and the temporary file stays beside it (a
// failed rename, above, removes it).
TEST_F(Files, FullDiskKeepsTheOldContentAndTheTemporaryFile) {
  const fs::path small = dir / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  mounted = small;
  const fs::path target = small / "servers.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  auto r = write_file_atomically(target, std::string(1 << 20, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::no_space_on_device);
  EXPECT_EQ(slurp(target), "old");
  const auto names = names_in(small);
  ASSERT_EQ(names.size(), 2u) << "the target and the temporary file";
  EXPECT_EQ(names[0], "servers.json");
  const std::string prefix = "servers.json." + std::to_string(getpid()) + "-";
  EXPECT_TRUE(names[1].starts_with(prefix) && names[1].ends_with(".tmp")) << names[1];
  const std::string counter = names[1].substr(prefix.size(), names[1].size() - prefix.size() - 4);
  EXPECT_TRUE(!counter.empty() && counter.find_first_not_of("0123456789") == std::string::npos) << names[1];
}

TEST_F(Files, SetAsideRenamesToTheBrokenNameOfTheCurrentSecond) {
  const fs::path file = dir / "servers.json";
  EXPECT_EQ(set_aside_broken_file(file), std::nullopt) << "a missing file gives nothing";

  // Two set-asides within one second share a name; the second replaces the first.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto before = std::chrono::system_clock::now();
    put(file, "первый");
    auto first = set_aside_broken_file(file);
    put(file, "второй");
    auto second = set_aside_broken_file(file);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(first && second);
    const auto secs = [](auto t) {
      return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
    };
    if (secs(before) != secs(after)) {  // crossed a second boundary: try again
      fs::remove(*first);
      fs::remove(*second);
      continue;
    }
    EXPECT_EQ(*first, dir / ("servers.json.broken." + secs(before)));
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(slurp(*second), "второй");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"servers.json.broken." + secs(before)});
    return;
  }
  FAIL() << "the clock kept crossing second boundaries";
}

TEST_F(Files, ReadBoundedStopsAtTheLimitAndChecksUtf8) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::string content;
    std::size_t limit;
    std::optional<std::string> expected;  // nothing: InvalidData
  } cases[] = {
      {"5000 bytes, limit 4097", std::string(5000, 'a'), 4097, std::string(4097, 'a')},
      {"shorter than the limit", "короткий", 4097, "короткий"},
      {"empty", "", 4097, ""},
      {"exactly the limit", std::string(4096, 'b') + e_acute, 4098, std::string(4096, 'b') + e_acute},
      {"a character cut at the limit", std::string(4096, 'b') + e_acute, 4097, std::nullopt},
      {"invalid bytes", "ab\xFF" "cd", 100, std::nullopt},
      {"larger than one read", std::string(100000, 'c'), 70000, std::string(70000, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(dir / "f", c.content);
    auto r = read_file_bounded(dir / "f", c.limit);
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, FileError::Kind::InvalidData);
      EXPECT_EQ(r.error().message(), "содержимое файла не является текстом в UTF-8");
    }
  }
}

TEST_F(Files, ReadBoundedStartsAtTheCurrentPosition) {
  put(dir / "f", "0123456789");
  const int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  auto r = read_bounded(fd, 3);
  close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "456");
}

TEST_F(Files, ReadErrorsAreIoErrors) {
  auto missing = read_file_bounded(dir / "нет", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().message(), std::generic_category().message(ENOENT));

  // A link to itself cannot be opened.
  fs::create_symlink("loop", dir / "loop");
  auto loop = read_file_bounded(dir / "loop", 10);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, FileError::Kind::Io);
  EXPECT_EQ(loop.error().code, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(loop.error().not_found());
}

// Whatever stands at the path in place of a file is refused before a byte
// is read, and never waited on; a link to a file is followed.
TEST_F(Files, ReadersRefuseWhatIsNotARegularFileWithoutWaiting) {
  for (rig::StrangeFile kind : rig::kStrangeFiles) {
    SCOPED_TRACE(rig::strange_file_name(kind));
    const fs::path path = dir / "strange";
    fs::remove_all(path);
    ASSERT_TRUE(rig::make_strange_file(path, kind));
    expected<std::string, FileError> text = std::string(), bytes = std::string();
    ASSERT_TRUE(rig::finishes_within(std::chrono::seconds(5), [&] {
      text = read_file_bounded(path, 1 << 20);
      bytes = read_file_bytes(path, 1 << 20);
    }, path)) << "the read waited";
    for (const auto* read : {&text, &bytes}) {
      ASSERT_FALSE(*read);
      EXPECT_EQ(read->error().kind, FileError::Kind::NotRegular);
      EXPECT_EQ(read->error().message(), "это не обычный файл");
      EXPECT_FALSE(read->error().not_found());
    }
  }
  put(dir / "file", "text");
  fs::create_symlink("file", dir / "link");
  EXPECT_EQ(read_file_bounded(dir / "link", 10).value_or("?"), "text");
}

}  // namespace
}  // namespace twk
