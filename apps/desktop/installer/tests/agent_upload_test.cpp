// The agent binary's architecture, cache and fetch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/update_client/https_get.h"
#include "base/sha256.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each row feeds raw uname output to parse_agent_arch, which is expected to trim surrounding
// spaces, "\n" and "\r\n" and then match case-sensitively. So " amd64 " gives X86_64, while
// "AMD64" is refused and reported as "AMD64".
TEST(AgentArch, ReadsUnameExactlyAfterTrimming) {
  // One row holds the raw output, the architecture expected or nullopt for a refusal, and the
  // trimmed text the refusal must report.
  struct Case {
    const char* output;
    std::optional<AgentArch> arch;
    const char* reported;
  };
  // Refused rows report the trimmed word (" i686 " reports "i686"), and empty output is refused
  // with empty text instead of being taken as a default.
  const Case cases[] = {
      {"x86_64\n", AgentArch::X86_64, ""},   {" amd64 ", AgentArch::X86_64, ""},
      {"aarch64", AgentArch::Aarch64, ""},   {"arm64\r\n", AgentArch::Aarch64, ""},
      {"AMD64", std::nullopt, "AMD64"},      {"armv7l\n", std::nullopt, "armv7l"},
      {" i686 ", std::nullopt, "i686"},      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto arch = parse_agent_arch(c.output);
    // ASSERT before dereferencing, so that a missing value ends this test instead of reading an
    // empty expected.
    if (c.arch) {
      ASSERT_TRUE(arch.has_value()) << c.output;
      EXPECT_EQ(*arch, *c.arch);
    } else {
      ASSERT_FALSE(arch.has_value()) << c.output;
      // Each refusal has the same kind, UnsupportedArch; only the reported text differs from row
      // to row.
      EXPECT_EQ(arch.error().kind, InstallError::Kind::UnsupportedArch);
      EXPECT_EQ(arch.error().text, c.reported);
    }
  }
}

// agent_cache_path yields data/agent/tarnwick-agent-<arch>-<version> only for plain versions.
// Versions holding '-', '+', '/', an inner space, or nothing after trimming get no path, so no
// version can add path parts to the file name.
TEST(AgentCache, OnlyPlainVersionsGetAFile) {
  const fs::path data = "/data";
  EXPECT_EQ(agent_cache_path(data, AgentArch::X86_64, "0.5.0"), data / "agent" / "tarnwick-agent-x86_64-0.5.0");
  // The version is trimmed before use and letters inside it are kept, so " 1.2b.3\n" becomes the
  // file name ending "-1.2b.3".
  EXPECT_EQ(agent_cache_path(data, AgentArch::Aarch64, " 1.2b.3\n"), data / "agent" / "tarnwick-agent-aarch64-1.2b.3");
  for (const char* version : {"0.5.0-rc1", "1.0+b", "../x", "a/b", "", "  ", "1 2"})
    EXPECT_EQ(agent_cache_path(data, AgentArch::X86_64, version), std::nullopt) << version;
  // Without a data folder there is nowhere to cache, so the result is nullopt even for a plain
  // version.
  EXPECT_EQ(agent_cache_path(std::nullopt, AgentArch::X86_64, "0.5.0"), std::nullopt);
}

// The fixture has a rig update server, a client that trusts it, and a data folder that is new for
// each test.
class AgentFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client takes the rig server's trust settings, so the manifests that publish() signs are
    // verified.
    client_.trust = server_.trust();
    // A 5 ms retry delay keeps the tests fast where every download attempt is scripted to fail.
    client_.https.retry_delay = 5ms;
    // The pid and the test name keep the cache folders of parallel runs and of different tests
    // apart. The folder is removed first so each test starts with an empty cache.
    data_ = fs::path(::testing::TempDir()) / ("agent-fetch-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
  }
  void TearDown() override { fs::remove_all(data_); }

  void publish(const std::string& version) { server_.publish_agent(version, binary_); }
  // The assertions use this count as the number of times the binary itself was downloaded.
  std::size_t downloads() const { return server_.count("/files/tarnwick-agent"); }

  rig::UpdateServer server_;
  UpdateClient client_;
  fs::path data_;
  // The bytes 1, 2 and 3 check that the binary is served, returned and cached byte for byte.
  const std::string binary_ = "fake agent binary \x01\x02\x03";
};

TEST_F(AgentFetch, DownloadsOnceThenUsesTheCache) {
  publish("0.5.0");
  auto first = fetch_agent_binary(data_, AgentArch::X86_64, client_);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(first->bytes, binary_);
  EXPECT_EQ(first->version, "0.5.0");
  EXPECT_EQ(first->sha256, sha256_hex(binary_));
  // This is the path agent_cache_path gives for x86_64 and version 0.5.0, and the first fetch must
  // have written it.
  const fs::path cached = data_ / "agent" / "tarnwick-agent-x86_64-0.5.0";
  ASSERT_TRUE(fs::exists(cached));

  auto second = fetch_agent_binary(data_, AgentArch::X86_64, client_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->bytes, binary_);
  EXPECT_EQ(downloads(), 1u);  // the cache hit made no download

  // A cache file that no longer matches is replaced by a fresh download.
  std::ofstream(cached, std::ios::binary | std::ios::trunc) << "tampered";
  // The cached bytes now differ from the manifest's digest, so this fetch downloads again (the
  // count rises to 2) and overwrites the cache file with the right bytes.
  auto third = fetch_agent_binary(data_, AgentArch::X86_64, client_);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->bytes, binary_);
  EXPECT_EQ(downloads(), 2u);
  std::ifstream in(cached, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), binary_);
}

// Versions that agent_cache_path refuses still fetch successfully. Only the caching is skipped,
// which the missing agent folder shows.
TEST_F(AgentFetch, VersionsThatAreNotPlainAreNeverCached) {
  for (const char* version : {"0.5.0-rc1", ""}) {
    publish(version);
    auto binary = fetch_agent_binary(data_, AgentArch::X86_64, client_);
    ASSERT_TRUE(binary.has_value()) << binary.error().text;
    EXPECT_EQ(binary->version, version);
  }
  // Neither "0.5.0-rc1" nor "" has a cache path, so the agent folder was never created.
  EXPECT_FALSE(fs::exists(data_ / "agent"));
  // An unknown data folder caches nothing either, and an unwritable one never fails the fetch.
  publish("0.5.0");
  EXPECT_TRUE(fetch_agent_binary(std::nullopt, AgentArch::X86_64, client_).has_value());
  fs::create_directories(data_);
  // A regular file where the agent folder would go makes the cache write fail, yet the fetch must
  // still return the binary.
  std::ofstream(data_ / "agent") << "a file where the folder should be";
  EXPECT_TRUE(fetch_agent_binary(data_, AgentArch::X86_64, client_).has_value());
}

TEST_F(AgentFetch, FailuresAreAgentDownloadWithTheUpdateText) {
  publish("0.5.0");
  ASSERT_TRUE(fetch_agent_binary(data_, AgentArch::X86_64, client_).has_value());

  // This manifest's binaries map is empty, so aarch64 has no entry. The fetch fails as
  // AgentDownload and carries the update client's text as it is.
  server_.put_signed("/updates/agent.json", R"({"version": "0.5.0", "binaries": {}})");
  auto r = fetch_agent_binary(data_, AgentArch::Aarch64, client_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, InstallError::Kind::AgentDownload);
  EXPECT_EQ(r.error().text, "для архитектуры aarch64 обновления нет");
  // Republishing restores the x86_64 entry, so the next failure can only come from the unreachable
  // address.
  publish("0.5.0");

  // Unreachable: the cached file is not used without a verified manifest.
  UpdateClient closed = client_;
  // Port 9 on loopback is expected to refuse connections. The x86_64 file cached by the first
  // fetch is still refused, because no verified manifest confirms its digest.
  closed.trust.server_address = "https://127.0.0.1:9";
  r = fetch_agent_binary(data_, AgentArch::X86_64, closed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, InstallError::Kind::AgentDownload);
  EXPECT_EQ(r.error().text, "сайт обновлений недоступен: connection failed");

  // A file that does not match its digest is a failed download too.
  server_.put("/files/tarnwick-agent", "a different file");
  // With no data folder there is no cache, so the mismatch can only show through the download
  // itself.
  r = fetch_agent_binary(std::nullopt, AgentArch::X86_64, client_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            InstallError::of(InstallError::Kind::AgentDownload, "файл обновления не совпал с контрольной суммой"));
  EXPECT_EQ(r.error().code(), "INSTALL_AGENT_DOWNLOAD_FAILED");
}

TEST_F(AgentFetch, ASiteThatAnswersWithAnErrorIsAFailedDownload) {
  for (const char* path : {"/updates/agent.json", "/files/tarnwick-agent"}) {
    for (int status : {404, 503}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(status));
      publish("0.5.0");
      // Every attempt of the download gets it.
      server_.script(path, std::vector<rig::Reply>(UPDATE_DOWNLOAD_ATTEMPTS, rig::Reply{.status = status}));
      auto r = fetch_agent_binary(std::nullopt, AgentArch::X86_64, client_);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, InstallError::Kind::AgentDownload);
      EXPECT_EQ(r.error().code(), "INSTALL_AGENT_DOWNLOAD_FAILED");
      // The error text must name the HTTP status, so that 404 and 503 can be told apart.
      EXPECT_NE(r.error().text.find(std::to_string(status)), std::string::npos) << r.error().text;
    }
  }
}

// agent_latest_version returns the manifest's version string untouched, spaces included (unlike
// the trimmed cache name), and nullopt on any failure.
TEST_F(AgentFetch, LatestVersionIsTheManifestTextOrNothing) {
  publish(" 0.6.0 ");
  EXPECT_EQ(agent_latest_version(client_), " 0.6.0 ");

  rig::UpdateServer other;  // signed with another key
  other.put_signed("/updates/agent.json", R"({"version": "9.9.9", "binaries": {}})");
  UpdateClient wrong_key = client_;
  // The address and CA roots of the other server let the connection succeed, but the signing key
  // is still server_'s, so the manifest is refused and the result is nullopt.
  wrong_key.trust.server_address = other.address();
  wrong_key.trust.ca_roots_pem = other.ca_certificate();
  EXPECT_EQ(agent_latest_version(wrong_key), std::nullopt);

  // A number where the version string should be is refused, as a bad signature is.
  server_.put_signed("/updates/agent.json", R"({"version": 5, "binaries": {}})");
  EXPECT_EQ(agent_latest_version(client_), std::nullopt);

  UpdateClient closed = client_;
  closed.trust.server_address = "https://127.0.0.1:9";
  EXPECT_EQ(agent_latest_version(closed), std::nullopt);
}

}  // namespace
}  // namespace twk::desktop
