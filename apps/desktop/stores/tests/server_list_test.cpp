/*
 * Tests for host ids, new profiles, profile JSON, the command codes of store errors, and the
 * server list store. The store tests cover exact layout, upsert, failed saves, and missing,
 * unreadable, strange, oversized and unparsable files. They also cover a failed set-aside, the
 * accepted input forms, and the dropping of extra members. Store tests run in the fixture's
 * temporary data folder, and the strange-file test also runs the known hosts store through the
 * same cases.
 */
#include "apps/desktop/stores/server_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "apps/desktop/stores/known_hosts.h"
#include "apps/desktop/stores/secrets.h"
#include "apps/desktop/stores/tests/store_test_support.h"
#include "tests/rig/files.h"

namespace twk::desktop {
namespace {

using store_tests::DataFolderTest;

TEST(HostId, TrimsUnicodeWhiteSpaceAndLowersAsciiOnly) {
  // Every White_Space code point, on both sides.
  const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
                          "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                          "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // Each White_Space code point is tried on both sides of the host.
  for (const char* space : spaces) {
    SCOPED_TRACE(::testing::PrintToString(space));
    EXPECT_EQ(host_id({std::string(space) + "Srv-A" + space, 2222, "root"}), "srv-a:2222");
  }
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string id;
  };
  const Case cases[] = {
      {"  Srv-A ", 2222, "srv-a:2222"},
      {"My Host", 22, "my host:22"},                          // inner space kept
      {"\u00A0Сервер-ABC.Пример", 0, "Сервер-abc.Пример:0"},  // only ASCII letters lowered
      {"\u200Bhost", 65535, "\u200Bhost:65535"},              // zero-width space is not white space
      {"10.0.0.5", 22, "10.0.0.5:22"},
  };
  // Each case is checked with a throwaway user, since the user is not part of the id.
  for (const auto& c : cases) EXPECT_EQ(host_id({c.host, c.port, "u"}), c.id) << c.host;
}

TEST(NewServerProfile, TakesTheHostIdAndTheClock) {
  const auto at =
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(900));
  auto profile = new_server_profile({" Box ", 22, "admin"}, "1.2.3", at);
  EXPECT_EQ(profile, (ServerProfile{"box:22", {" Box ", 22, "admin"}, 1700000000, "1.2.3"}));

  const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::seconds(-86400));
  // One day before 1970 clamps to 0.
  EXPECT_EQ(new_server_profile({"a", 22, "u"}, "1", before_1970).installed_at, 0u);
}

TEST(ServerProfileJson, CompactWithKeysInOrder) {
  const ServerProfile profile{"srv:22", {"Srv \"q\" \\ \x01 é", 22, "root"}, 1700000000, "0.9.1"};
  EXPECT_EQ(server_profile_json(profile),
            R"({"id":"srv:22","target":{"host":"Srv \"q\" \\ \u0001 é","port":22,"user":"root"},)"
            R"("installedAt":1700000000,"agentVersion":"0.9.1"})");
}

TEST(StoreErrors, CommandErrorsCarryCodeAndDisplayText) {
  // Io and Format get their codes and the texts from ServerStoreError::message.
  EXPECT_EQ(to_command_error({ServerStoreError::Kind::Io, "No space left on device"}),
            (CommandError{"SERVERS_IO", "не удалось прочитать или записать список серверов: No space left on device"}));
  EXPECT_EQ(to_command_error({ServerStoreError::Kind::Format, "bad"}),
            (CommandError{"SERVERS_CORRUPTED", "список серверов повреждён: bad"}));
  // The secret store texts come from SecretStoreError::message; only the code is chosen here.
  EXPECT_EQ(to_command_error({platform::SecretStoreError::Kind::Unavailable, "no bus"}),
            (CommandError{"SECRET_STORE_UNAVAILABLE", "хранилище секретов недоступно: no bus"}));
  EXPECT_EQ(to_command_error({platform::SecretStoreError::Kind::Access, "locked"}),
            (CommandError{"SECRET_STORE_ACCESS", "не удалось прочитать или записать секрет: locked"}));
}

class ServerListTest : public DataFolderTest {
 protected:
  std::filesystem::path path() const { return dir_ / "servers.json"; }
};

TEST_F(ServerListTest, WritesTheExactLayout) {
  ServerListRecord list{path(), {}};
  ASSERT_TRUE(save_server_list(list).has_value());
  // An empty list is exactly "[]".
  EXPECT_EQ(read(path()), "[]");

  list.profiles.push_back({"srv-a:2222", {" Srv-A ", 2222, "root"}, 1700000000, "1.4.0"});
  ASSERT_TRUE(save_server_list(list).has_value());
  EXPECT_EQ(read(path()),
            "[\n"
            "  {\n"
            "    \"id\": \"srv-a:2222\",\n"
            "    \"target\": {\n"
            "      \"host\": \" Srv-A \",\n"
            "      \"port\": 2222,\n"
            "      \"user\": \"root\"\n"
            "    },\n"
            "    \"installedAt\": 1700000000,\n"
            "    \"agentVersion\": \"1.4.0\"\n"
            "  }\n"
            "]");

  // The largest u64 and a tab in the user name both round-trip; the tab is written as \t.
  list.profiles.push_back({"сервер:22", {"сервер", 22, "a\tb"}, 18446744073709551615u, ""});
  ASSERT_TRUE(save_server_list(list).has_value());
  EXPECT_TRUE(
      read(path()).ends_with("  },\n"
                             "  {\n"
                             "    \"id\": \"сервер:22\",\n"
                             "    \"target\": {\n"
                             "      \"host\": \"сервер\",\n"
                             "      \"port\": 22,\n"
                             "      \"user\": \"a\\tb\"\n"
                             "    },\n"
                             "    \"installedAt\": 18446744073709551615,\n"
                             "    \"agentVersion\": \"\"\n"
                             "  }\n"
                             "]"));
  auto loaded = load_server_list(path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->profiles, list.profiles);
}

TEST_F(ServerListTest, UpsertReplacesInPlaceOrAppends) {
  ServerListRecord list{path(), {}};
  // The first profile, at 100 s.
  ASSERT_TRUE(
      upsert_server_profile(list, new_server_profile({"srv-a", 22, "root"}, "1.0",
                                                     std::chrono::system_clock::time_point(std::chrono::seconds(100))))
          .has_value());
  ASSERT_TRUE(upsert_server_profile(list, new_server_profile({"srv-b", 22, "root"}, "1.0")).has_value());
  // The same host typed differently, with a newer agent: replaced at its place.
  const auto later = std::chrono::system_clock::time_point(std::chrono::seconds(200));
  // "  SRV-A\t" normalises to srv-a:22, so the first profile is replaced at index 0 with the new
  // host text, user, time 200 and version 2.0.
  ASSERT_TRUE(upsert_server_profile(list, new_server_profile({"  SRV-A\t", 22, "admin"}, "2.0", later)).has_value());
  // Another port is another server.
  ASSERT_TRUE(upsert_server_profile(list, new_server_profile({"srv-a", 2222, "root"}, "1.0")).has_value());

  // Four upserts leave three profiles: one replaced and two appended.
  ASSERT_EQ(list.profiles.size(), 3u);
  EXPECT_EQ(list.profiles[0], (ServerProfile{"srv-a:22", {"  SRV-A\t", 22, "admin"}, 200, "2.0"}));
  EXPECT_EQ(list.profiles[1].id, "srv-b:22");
  EXPECT_EQ(list.profiles[2].id, "srv-a:2222");
  // Each upsert saved, so the file matches memory.
  auto loaded = load_server_list(path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->profiles, list.profiles);
}

TEST_F(ServerListTest, FailedSaveKeepsMemoryAndTheFolderClean) {
  // A directory where the file must go: the final rename cannot happen.
  std::filesystem::create_directories(path() / "in-the-way");
  ServerListRecord list{path(), {}};
  auto saved = upsert_server_profile(list, new_server_profile({"srv", 22, "root"}, "1.0"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ServerStoreError::Kind::Io);
  const CommandError error = to_command_error(saved.error());
  EXPECT_EQ(error.code, "SERVERS_IO");
  EXPECT_TRUE(error.message.starts_with("не удалось прочитать или записать список серверов: ")) << error.message;
  EXPECT_GT(error.message.size(), std::string_view("не удалось прочитать или записать список серверов: ").size());
  // The list keeps the profile although the save failed.
  ASSERT_EQ(list.profiles.size(), 1u);
  EXPECT_EQ(list.profiles[0].id, "srv:22");
  // Only the blocking folder remains; no temporary file is left.
  EXPECT_EQ(entries(), std::vector<std::string>{"servers.json"});  // no temporary file left
}

TEST_F(ServerListTest, MissingFileIsAnEmptyListWithoutAWord) {
  ::testing::internal::CaptureStderr();
  auto loaded = load_server_list(path());
  // A missing file is not moved and produces no line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->profiles.empty());
  EXPECT_EQ(loaded->path, path());
}

TEST_F(ServerListTest, UnreadableFileIsAnIoErrorAndStaysPut) {
  // A link to itself: the system refuses to open it.
  std::filesystem::create_symlink("servers.json", path());
  ::testing::internal::CaptureStderr();
  auto loaded = load_server_list(path());
  // A refused read prints nothing, returns Io and leaves the link in place.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, ServerStoreError::Kind::Io);
  EXPECT_TRUE(loaded.error().message().starts_with("не удалось прочитать или записать список серверов: "));
  EXPECT_EQ(entries(), std::vector<std::string>{"servers.json"});
}

// What stands at a store's path in place of its file: never waited on, never
// read past the store's limit; set aside with one line like an unparsable
// file, and the start goes on with an empty store.
TEST_F(DataFolderTest, StrangeOrOversizedStoreFilesAreSetAsideAndTheStartGoesOn) {
  struct Store {
    const char* file;
    std::size_t limit;
    std::function<bool(const std::filesystem::path&)> loads_empty;
    std::string head, tail;
  };
  // Both stores run through each strange thing with their own limit and report wording.
  const Store stores[] = {
      {"servers.json", SERVER_LIST_LIMIT,
       [](const std::filesystem::path& p) {
         auto loaded = load_server_list(p);
         return loaded && loaded->profiles.empty();
       },
       "список серверов ", " не читается ("},
      {"known_hosts.json", KNOWN_HOSTS_LIMIT,
       [](const std::filesystem::path& p) {
         auto loaded = load_known_hosts(p);
         return loaded && loaded->hosts.empty();
       },
       "отпечатки серверов ", " не читаются ("},
  };
  struct Thing {
    std::string name, reason;
    std::function<bool(const std::filesystem::path&, std::size_t limit)> make;
  };
  std::vector<Thing> things;
  // Each kind of non-regular file gives the reason "это не обычный файл".
  for (rig::StrangeFile kind : rig::kStrangeFiles)
    things.push_back({rig::strange_file_name(kind), "это не обычный файл",
                      [kind](const std::filesystem::path& p, std::size_t) { return rig::make_strange_file(p, kind); }});
  // "[" followed by zero padding up to limit + 1 bytes; the size check fires before any parse, so
  // the reason is the size text.
  things.push_back({"a file one byte over the limit", "", [](const std::filesystem::path& p, std::size_t limit) {
                      std::ofstream(p) << "[";
                      std::filesystem::resize_file(p, limit + 1);
                      return true;
                    }});
  for (const Store& store : stores) {
    for (const Thing& thing : things) {
      SCOPED_TRACE(std::string(store.file) + ": " + thing.name);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      const auto path = dir_ / store.file;
      ASSERT_TRUE(thing.make(path, store.limit));
      bool empty = false;
      std::string line;
      ::testing::internal::CaptureStderr();
      // A read that blocks, e.g. on a FIFO, fails the test after 10 seconds instead of hanging it.
      const bool in_time = rig::finishes_within(
          std::chrono::seconds(10), [&] { empty = store.loads_empty(path); }, path);
      line = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(in_time) << "the start-up read waited";
      EXPECT_TRUE(empty);
      // An empty reason means the size case, whose text depends on the store's limit.
      const std::string reason = thing.reason.empty() ? "больше " + std::to_string(store.limit) + " байт" : thing.reason;
      EXPECT_TRUE(line.starts_with(store.head + path.string() + store.tail + reason + ")")) << line;
      const auto names = entries();
      ASSERT_EQ(names.size(), 1u);
      // The strange thing itself was moved aside.
      EXPECT_TRUE(names[0].starts_with(std::string(store.file) + ".broken.")) << names[0];
    }
  }
}

const char* const kProfile =
    R"({"id":"a:22","target":{"host":"a","port":22,"user":"u"},"installedAt":5,"agentVersion":"1"})";

TEST_F(ServerListTest, UnparsableFilesAreSetAsideWithOneLine) {
  struct Case {
    std::string name, text;
    std::string error;  // the reader's text, when this case pins it
  };
  // The text ends right after "installedAt":, so each case supplies the value and the closing
  // brace.
  const std::string p = R"({"id":"a:22","target":{"host":"a","port":22,"user":"u"},"agentVersion":"1","installedAt":)";
  const Case cases[] = {
      {"empty file", "", ""},
      {"only white space", " \n\t ", ""},
      {"byte order mark", "\xEF\xBB\xBF[]", ""},
      {"not UTF-8", "[\"\xFF\"]", ""},
      {"object at the top", "{}", ""},
      {"trailing characters", "[] x", ""},
      {"negative installedAt", "[" + p + "-1}]", "invalid value: integer `-1`, expected u64 at line 1 column 91"},
      {"fractional installedAt", "[" + p + "1.5}]",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 91"},
      {"installedAt with exponent", "[" + p + "1e3}]", ""},
      {"installedAt as text", "[" + p + "\"5\"}]", "invalid type: string \"5\", expected u64 at line 1 column 91"},
      {"port 65536", R"([{"id":"a","target":{"host":"a","port":65536,"user":"u"},"installedAt":1,"agentVersion":"1"}])",
       "invalid value: integer `65536`, expected u16 at line 1 column 40"},
      {"missing field", R"([{"id":"a","target":{"host":"a","port":1,"user":"u"},"installedAt":1}])",
       "missing field `agentVersion` at line 1 column 69"},
      {"field twice", R"([{"id":"a","id":"b","target":["a",1,"u"],"installedAt":1,"agentVersion":"1"}])",
       "duplicate field `id` at line 1 column 17"},
      {"target with two values", R"([["a",["a",1],1,"1"]])", ""},
      {"profile with five values", R"([["a",["a",1,"u"],1,"1","x"]])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write(path(), c.text);
    ::testing::internal::CaptureStderr();
    auto loaded = load_server_list(path());
    const std::string line = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->profiles.empty());

    const auto names = entries();
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(names[0].starts_with("servers.json.broken.")) << names[0];
    // The moved file holds the original bytes unchanged.
    EXPECT_EQ(read(dir_ / names[0]), c.text);
    const std::string head = "список серверов " + path().string() + " не читается (";
    const std::string tail = "); отложен как Some(\"" + (dir_ / names[0]).string() + "\"), начинаем с пустого\n";
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail)) << line;
    // The reader's error text, cut out between head and tail.
    const std::string error = line.substr(head.size(), line.size() - head.size() - tail.size());
    EXPECT_FALSE(error.empty());
    // Only cases that pin a text compare it; the rest just need some text.
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST_F(ServerListTest, ASetAsideThatFailsIsReportedAsNone) {
  write(path(), "not json");
  // Folders holding the set-aside names of the next seconds block the move.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Non-empty folders at the set-aside names for this second and the next four block the move.
  for (auto s = now; s < now + 5; ++s) {
    std::filesystem::create_directories(dir_ / ("servers.json.broken." + std::to_string(s)) / "x");
  }
  ::testing::internal::CaptureStderr();
  auto loaded = load_server_list(path());
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value());
  // The failed move is reported as None, and the file stays at its path.
  EXPECT_TRUE(line.ends_with("; отложен как None, начинаем с пустого\n")) << line;
  EXPECT_EQ(read(path()), "not json");
}

TEST_F(ServerListTest, AcceptedFormsLoadAsWritten) {
  // Leading and trailing white space, unknown keys with repeats, the array form of a profile, and
  // two profiles sharing the id b:22.
  write(path(),
        " [\n"
        R"({"extra":{"k":1,"k":2},"id":"A:0","target":{"host":"a","port":0,"user":"u","extra":null},)"
        R"("installedAt":0,"agentVersion":"1","extra":[]},)"
        "\n"
        R"(["b:22",["b",22,"root"],18446744073709551615,"2"],)"
        "\n"
        R"({"id":"b:22","target":{"host":"B","port":22,"user":"x"},"installedAt":7,"agentVersion":"3"})"
        "\n] \n");
  ::testing::internal::CaptureStderr();
  auto loaded = load_server_list(path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(loaded.has_value());
  // Kept as read: ids not recomputed, duplicates kept.
  const std::vector<ServerProfile> expected = {
      {"A:0", {"a", 0, "u"}, 0, "1"},
      {"b:22", {"b", 22, "root"}, 18446744073709551615u, "2"},
      {"b:22", {"B", 22, "x"}, 7, "3"},
  };
  // "A:0" is kept although host_id would give "a:0", and both b:22 profiles stay in file order.
  EXPECT_EQ(loaded->profiles, expected);

  // Extra keys are gone after the next save.
  ASSERT_TRUE(save_server_list(*loaded).has_value());
  // The save writes only the four known keys.
  EXPECT_EQ(read(path()).find("extra"), std::string::npos);
}

// Files written while profiles still recorded the agent account's uid
// ("agentUid") load whatever that member holds, and the next save writes
// the four keys only.
TEST_F(ServerListTest, AnAgentUidOfAnEarlierFileLoadsAndGoes) {
  const std::string head = R"({"id":"a:22","target":{"host":"a","port":22,"user":"u"},"installedAt":5,"agentVersion":"1")";
  // Any agentUid value, even a repeated one, is skipped like any unknown key.
  for (const char* member : {R"(,"agentUid":998)", R"(,"agentUid":0)", R"(,"agentUid":null)",
                             R"(,"agentUid":4294967296)", R"(,"agentUid":-1)", R"(,"agentUid":"998")",
                             R"(,"agentUid":1,"agentUid":1)"}) {
    SCOPED_TRACE(member);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write(path(), "[" + head + member + "}]");
    ::testing::internal::CaptureStderr();
    auto loaded = load_server_list(path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->profiles, (std::vector<ServerProfile>{{"a:22", {"a", 22, "u"}, 5, "1"}}));
    ASSERT_TRUE(save_server_list(*loaded).has_value());
    // After the save, only the four keys remain.
    EXPECT_EQ(read(path()),
              "[\n  {\n    \"id\": \"a:22\",\n    \"target\": {\n      \"host\": \"a\",\n      \"port\": 22,\n"
              "      \"user\": \"u\"\n    },\n    \"installedAt\": 5,\n    \"agentVersion\": \"1\"\n  }\n]");
  }
}

}  // namespace
}  // namespace twk::desktop
