// The build-time page table generator: rewrites its output only when the
// page files change, and fails loudly on a missing folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each instance owns a fresh directory: mkdtemp replaces the trailing XXXXXX of the writable
// template in place, and the destructor removes the whole tree, so the two tests never see each
// other's files.
struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/twk-page-gen-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the generator reads it.
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

timespec mtime(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mtim;
}

int generate(const fs::path& pages, const fs::path& out) {
  std::string cmd = std::string(TWK_PAGE_TABLE_GEN) + " --dir " + pages.string() + " --out-cpp " +
                    (out / "t.cpp").string() + " --out-h " + (out / "t.h").string() +
                    " --symbol demo::pages --script-digest '/assets/*.js' 2>/dev/null";
  return std::system(cmd.c_str());
}

TEST(PageTableGen, RewritesOnlyWhenAFileChanged) {
  Dir pages, out;
  write(pages.path / "index.html", "<!doctype html><script src=/assets/a.js></script>");
  write(pages.path / "assets/a.js", "console.log(1)");
  ASSERT_EQ(generate(pages.path, out.path), 0);
  const std::string first = read(out.path / "t.cpp");
  EXPECT_NE(first.find("\"/assets/a.js\""), std::string::npos);
  EXPECT_NE(read(out.path / "t.h").find("const twk::shell::PageAssets& pages();"), std::string::npos);
  // Comparing both seconds and nanoseconds of the modification time after an unchanged rerun shows
  // that t.cpp was left alone, not rewritten with the same bytes.
  const timespec before = mtime(out.path / "t.cpp");

  ASSERT_EQ(generate(pages.path, out.path), 0);
  const timespec after = mtime(out.path / "t.cpp");
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);

  // Only the script's content changes, not its name, so a different t.cpp shows the generator
  // noticed the changed file.
  write(pages.path / "assets/a.js", "console.log(2)");
  ASSERT_EQ(generate(pages.path, out.path), 0);
  EXPECT_NE(read(out.path / "t.cpp"), first);
}

TEST(PageTableGen, MissingFolderFails) {
  Dir out;
  // The out folder exists but the page folder does not; a nonzero status alone is not enough, no
  // partial t.cpp may be left behind either.
  EXPECT_NE(generate(out.path / "absent", out.path), 0);
  EXPECT_FALSE(fs::exists(out.path / "t.cpp"));
}

}  // namespace
