/*
 * Tests for the known hosts store in a temporary data folder. They check the exact file layout and
 * byte order, lookup through the normalised host id, the accepted input forms, the set-aside path
 * for unparsable files, and the Read error for a file the system refuses. They also check the
 * permissions of saved files and the Write error when saving is blocked.
 */
#include "apps/desktop/stores/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/desktop/stores/tests/store_test_support.h"

namespace twk::desktop {
namespace {

class KnownHostsTest : public store_tests::DataFolderTest {
 protected:
  std::filesystem::path path() const { return dir_ / "known_hosts.json"; }
};

TEST_F(KnownHostsTest, WritesTheExactLayoutInByteOrder) {
  KnownHostsRecord record{path(), {}};
  ASSERT_TRUE(save_known_hosts(record).has_value());
  // The empty map's exact text; loading it back gives an empty map and no error.
  EXPECT_EQ(read(path()), "{\n  \"hosts\": {}\n}");
  auto empty = load_known_hosts(path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->hosts.empty());

  // Trusted in this order, written in byte order of the host ids.
  record.hosts.insert_or_assign("10.0.0.10:22", HostKey{"ssh-ed25519", "SHA256:abc/+1"});
  // Inserted second but written second too: the map's order, not the insertion order, decides.
  record.hosts.insert_or_assign("10.0.0.9:22", HostKey{"ecdsa-sha2-nistp256", "SHA256:xyz"});
  ASSERT_TRUE(save_known_hosts(record).has_value());
  EXPECT_EQ(read(path()),
            "{\n"
            "  \"hosts\": {\n"
            "    \"10.0.0.10:22\": {\n"
            "      \"algorithm\": \"ssh-ed25519\",\n"
            "      \"fingerprint\": \"SHA256:abc/+1\"\n"
            "    },\n"
            "    \"10.0.0.9:22\": {\n"
            "      \"algorithm\": \"ecdsa-sha2-nistp256\",\n"
            "      \"fingerprint\": \"SHA256:xyz\"\n"
            "    }\n"
            "  }\n"
            "}");
  auto loaded = load_known_hosts(path());
  ASSERT_TRUE(loaded.has_value());
  // The written text loads back into the same map.
  EXPECT_EQ(loaded->hosts, record.hosts);
}

TEST_F(KnownHostsTest, LookupUsesTheNormalisedHostId) {
  const HostKeyMap hosts = {
      {"srv-a:22", {"ssh-ed25519", "SHA256:a"}},
      {"Srv-B:22", {"ssh-ed25519", "SHA256:b"}},
  };
  // The trailing U+3000 is trimmed and the capitals lowered, so this matches "srv-a:22".
  EXPECT_EQ(find_known_host(hosts, {"  SRV-A\u3000", 22, "root"}), "SHA256:a");
  // The port is part of the id, so port 2222 is another host.
  EXPECT_EQ(find_known_host(hosts, {"srv-a", 2222, "root"}), std::nullopt);
  // A host id stored with capitals is never found.
  EXPECT_EQ(find_known_host(hosts, {"Srv-B", 22, "root"}), std::nullopt);
}

TEST_F(KnownHostsTest, AcceptedFormsLoad) {
  struct Case {
    std::string name, text;
    HostKeyMap hosts;
  };
  const Case cases[] = {
      {"extra keys anywhere",
       R"({"x":{"a":1,"a":2},"hosts":{"h:22":{"algorithm":"a","note":[],"fingerprint":"f"}},"x":0})",
       {{"h:22", {"a", "f"}}}},
      {"array of the map", R"([{"h:22":["a","f"]}])", {{"h:22", {"a", "f"}}}},
      {"host id twice: the later wins",
       R"({"hosts":{"h:22":["a","old"],"g:22":["b","g"],"h:22":["a","new"]}})",
       {{"h:22", {"a", "new"}}, {"g:22", {"b", "g"}}}},
      {"host ids as they stand", R"({"hosts":{" H:22 ":["a","f"]}})", {{" H:22 ", {"a", "f"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(path(), c.text);
    ::testing::internal::CaptureStderr();
    auto loaded = load_known_hosts(path());
    // Nothing is set aside, so nothing is reported.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->hosts, c.hosts);
  }
}

TEST_F(KnownHostsTest, UnparsableFilesAreSetAsideWithOneLine) {
  struct Case {
    std::string name, text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"byte order mark", "\xEF\xBB\xBF{\"hosts\":{}}"},
      {"top level is a text", R"("hosts")"},
      {"no hosts", R"({"other":{}})"},
      {"hosts twice", R"({"hosts":{},"hosts":{}})"},
      {"hosts is an array", R"({"hosts":[]})"},
      {"array of two", R"([{},{}])"},
      {"algorithm twice", R"({"hosts":{"h:22":{"algorithm":"a","algorithm":"b","fingerprint":"f"}}})"},
      {"fingerprint missing", R"({"hosts":{"h:22":{"algorithm":"a"}}})"},
      {"fingerprint not a text", R"({"hosts":{"h:22":{"algorithm":"a","fingerprint":1}}})"},
      {"key as three values", R"({"hosts":{"h:22":["a","f","x"]}})"},
      {"trailing characters", R"({"hosts":{}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so entries() lists only what this load left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write(path(), c.text);
    ::testing::internal::CaptureStderr();
    auto loaded = load_known_hosts(path());
    const std::string line = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->hosts.empty());
    EXPECT_EQ(loaded->path, path());

    const auto names = entries();
    // The original name is gone; the single entry is the moved file.
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(names[0].starts_with("known_hosts.json.broken.")) << names[0];
    const std::string head = "отпечатки серверов " + path().string() + " не читаются (";
    const std::string tail =
        "); отложены как Some(\"" + (dir_ / names[0]).string() + "\"), подтвердить их придётся заново\n";
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail)) << line;
    // The parse error text between head and tail is not empty.
    EXPECT_GT(line.size(), head.size() + tail.size());
  }
}

TEST_F(KnownHostsTest, UnreadableFileIsTheSshReadError) {
  // A link to itself: the system refuses to open it.
  std::filesystem::create_symlink("known_hosts.json", path());
  // A link that loops is a refused read, so it is a Read error and is not set aside.
  auto loaded = load_known_hosts(path());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, KnownHostsError::Kind::Read);
  EXPECT_EQ(loaded.error().message(), "known_hosts: " + loaded.error().text);
  EXPECT_FALSE(loaded.error().text.empty());
}

TEST_F(KnownHostsTest, FilesAndTheFoldersMadeForThemAreThisUsersAlone) {
  // Host names and users are private: new folders 0700, files 0600,
  // whatever the process's umask lets through.
  const mode_t old_mask = ::umask(0);
  const std::filesystem::path nested = dir_ / "made" / "for-it" / "known_hosts.json";
  KnownHostsRecord record{nested, {}};
  record.hosts.insert_or_assign("10.0.0.9:22", HostKey{"ssh-ed25519", "SHA256:xyz"});
  auto saved = save_known_hosts(record);
  ::umask(old_mask);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    // 01000 stands for a failed stat and matches no expected mode.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  EXPECT_EQ(mode(dir_ / "made"), 0700u);
  EXPECT_EQ(mode(dir_ / "made" / "for-it"), 0700u);
  EXPECT_EQ(mode(nested), 0600u);
  // A file where a folder must be is an error, not a crash.
  write(dir_ / "plain-file", "x");
  KnownHostsRecord blocked{dir_ / "plain-file" / "known_hosts.json", {}};
  // The parent is a regular file, so the folder cannot be made and the save fails as Write.
  auto refused = save_known_hosts(blocked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, KnownHostsError::Kind::Write);
}

}  // namespace
}  // namespace twk::desktop
