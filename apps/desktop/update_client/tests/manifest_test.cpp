// Reading manifests, and fetching them and their files from the fake server.
#include <gtest/gtest.h>

#include "apps/desktop/update_client/manifest.h"
#include "base/sha256.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;

// A minimal binary entry in object form, used below as the first of two entries under the same
// platform key.
constexpr const char* kRef = R"({"url": "https://h/a", "sha256": "ab"})";

// Expects the text to be rejected and returns the error text for the caller to search; on an
// unexpected success the EXPECT_FALSE records the failure and the placeholder "(accepted)" holds
// no expected fragment, so the caller's checks fail as well.
std::string parse_error(std::string_view text) {
  auto r = parse_update_manifest(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string("(accepted)") : r.error().text();
}

// The document may have white space around it, members in any order and unknown members whose
// values nest and even repeat keys; the version string keeps its surrounding spaces, an absent
// notesUrl reads as nullopt, and the entry's extra size member does not stop it comparing equal to
// a two-field BinaryRef.
TEST(ManifestReader, AcceptsObjectsInAnyOrderAndSkipsUnknownMembers) {
  auto m = parse_update_manifest(
      " \r\n\t{\"binaries\": {\"x86_64\": {\"sha256\": \"ab\", \"size\": 5, \"url\": \"https://h/a\"}},"
      " \"extra\": {\"k\": 1, \"k\": [true, null]}, \"version\": \" 1.4.0 \", \"more\": \"x\"}\n ");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->version, " 1.4.0 ");
  EXPECT_EQ(m->notesUrl, std::nullopt);
  ASSERT_EQ(m->binaries.size(), 1u);
  EXPECT_EQ(m->binaries.at("x86_64"), (BinaryRef{"https://h/a", "ab"}));
}

// Repeated keys inside the binaries map are not a fault and the later entry wins, unlike duplicate
// fields of the manifest itself or of one entry; an explicit null notesUrl reads the same as an
// absent one.
TEST(ManifestReader, NotesAndRepeatedPlatformKeys) {
  auto m = parse_update_manifest(std::string(R"({"version": "1", "notesUrl": null, "binaries": {"x86_64": )") + kRef +
                                 R"(, "x86_64": {"url": "https://h/b", "sha256": "cd"}}})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->notesUrl, std::nullopt);
  EXPECT_EQ(m->binaries.at("x86_64"), (BinaryRef{"https://h/b", "cd"}));  // the later entry
  m = parse_update_manifest(R"({"version": "1", "notesUrl": "https://h/notes", "binaries": {}})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->notesUrl, "https://h/notes");
}

// The array form takes three elements in the object form's field order, and each entry is the pair
// [url, sha256].
TEST(ManifestReader, AcceptsThePositionalForm) {
  auto m = parse_update_manifest(R"(["2.0.0", null, {"aarch64": ["https://h/c", "ef"]}])");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->version, "2.0.0");
  EXPECT_EQ(m->binaries.at("aarch64"), (BinaryRef{"https://h/c", "ef"}));
}

// Columns count from 1 and point at where reading stopped: a duplicate field at the opening quote
// of its second value (column 29), a missing field at the object's closing brace (column 18 in
// {"notesUrl": null}), a wrong type at the offending value (column 13), trailing text at its first
// character (the x at column 34), and a leading byte-order mark at column 1. With two fields
// missing, only version is named.
TEST(ManifestReader, FaultsNameTheKeyAndThePosition) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"version": "1", "version": "2", "binaries": {}})", "duplicate field `version` at line 1 column 29"},
      {R"({"version": "1", "binaries": {"x": {"url": "u", "url": "v", "sha256": "s"}}})",
       "duplicate field `url` at line 1 column 56"},
      {R"({"notesUrl": null})", "missing field `version` at line 1 column 18"},  // the first missing one
      {R"({"version": "1"})", "missing field `binaries` at line 1 column 16"},
      {R"({"version": "1", "binaries": {"x": {"url": "u"}}})", "missing field `sha256`"},
      {R"({"version": "1", "binaries": {"x": {"sha256": "s"}}})", "missing field `url`"},
      {R"({"version": 1, "binaries": {}})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"version": "1", "binaries": []})", "expected a map"},
      {R"({"version": "1", "notesUrl": 5, "binaries": {}})", "expected a string or null"},
      {"\xEF\xBB\xBF{\"version\": \"1\", \"binaries\": {}}", "at line 1 column 1"},
      {R"({"version": "1", "binaries": {}} x)", "at line 1 column 34"},
      {"[\"1\", null]", "invalid length 2"},
  };
  for (const auto& c : cases) {
    const std::string text = parse_error(c.text);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.text << "\n  gave: " << text;
    // Even the cases whose expected fragment carries no position, such as the missing sha256, must
    // still report one.
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
}

// Each test gets its own server, a client that trusts it, and the agent binary served at
// /files/agent.
class ManifestFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.trust = server_.trust();
    // Failing fetches are retried, so a short delay keeps the tests that expect failures quick.
    client_.https.retry_delay = 10ms;
    server_.put("/files/agent", binary_);
  }
  // Has the server sign and serve a manifest for version 1.5.0 with one entry under key, pointing
  // at /files/agent with the given digest text.
  void publish(const std::string& sha256, const std::string& key = "x86_64") {
    server_.put_signed("/updates/agent.json", R"({"version": "1.5.0", "binaries": {")" + key + R"(": {"url": ")" +
                                                  server_.url("/files/agent") + R"(", "sha256": ")" + sha256 +
                                                  R"("}}})");
  }

  rig::UpdateServer server_;
  UpdateClient client_;
  // 25 bytes with an embedded NUL and a 0xff byte; the explicit length keeps the bytes after the
  // NUL, and the download must hand back all of them unchanged.
  const std::string binary_ = std::string("\x7f" "ELF fake agent binary\0\xff", 25);
};

// The whole path: the manifest address comes from the trust settings, the signed manifest is
// fetched and checked, then the x86_64 entry is downloaded and returned with its bytes and digest.
TEST_F(ManifestFetch, FetchesVerifiesAndDownloads) {
  publish(sha256_hex(binary_));
  EXPECT_EQ(server_.trust().agent_manifest_url(), server_.url("/updates/agent.json"));
  EXPECT_EQ(server_.trust().server_host(), "127.0.0.1");
  auto m = fetch_update_manifest(server_.trust().agent_manifest_url(), client_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->version, "1.5.0");
  auto file = download_update_binary(*m, "x86_64", client_);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->bytes, binary_);
  EXPECT_EQ(file->sha256, sha256_hex(binary_));
}

// The listed digest matches regardless of letter case once white space at both ends is trimmed;
// inner white space, a prefix, a missing character or an empty value all fail with the checksum
// message, which has no detail text.
TEST_F(ManifestFetch, DigestComparison) {
  const std::string digest = sha256_hex(binary_);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string listed;
    bool matches;
  };
  const Case cases[] = {
      {upper, true},
      {" " + digest + "\n", true},
      {"\t" + upper + " ", true},
      {digest.substr(0, 10) + " " + digest.substr(10), false},
      {"sha256:" + digest, false},
      {digest.substr(1), false},
      {"", false},
  };
  for (const auto& c : cases) {
    UpdateManifest m{"1", std::nullopt, {{"x86_64", {server_.url("/files/agent"), c.listed}}}};
    auto file = download_update_binary(m, "x86_64", client_);
    EXPECT_EQ(file.has_value(), c.matches) << "[" << c.listed << "]";
    if (!c.matches && !file) {
      EXPECT_EQ(file.error().message(), "файл обновления не совпал с контрольной суммой");
    }
  }
}

// Platform keys are compared exactly, case included; a missing key fails before any request is
// made, so the server's count for /files/agent stays at zero.
TEST_F(ManifestFetch, PlatformKeysMatchExactly) {
  UpdateManifest m{"1", std::nullopt, {{"x86_64", {server_.url("/files/agent"), sha256_hex(binary_)}}}};
  for (const char* key : {"X86_64", "aarch64", ""}) {
    auto file = download_update_binary(m, key, client_);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), UpdateError::no_arch(key));
  }
  EXPECT_EQ(UpdateError::no_arch("aarch64").message(), "для архитектуры aarch64 обновления нет");
  EXPECT_EQ(server_.count("/files/agent"), 0u);
}

TEST_F(ManifestFetch, FailuresPassThroughUnchanged) {
  // No signature file: the 404 after four attempts.
  server_.put("/updates/app.json", R"({"version": "1", "binaries": {}})");
  auto m = fetch_update_manifest(server_.trust().app_manifest_url(), client_);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "сайт обновлений недоступен: http status: 404");
  // Four requests for the signature file show that even a 404 is retried rather than ending the
  // fetch at once.
  EXPECT_EQ(server_.count("/updates/app.json.sig"), 4u);

  // Signed by another key.
  rig::UpdateServer other;
  other.put_signed("/updates/agent.json", R"({"version": "1", "binaries": {}})");
  // Trusting the other server's CA lets the TLS connection succeed, so the failure comes from the
  // manifest signature, which was made by a key the client does not hold.
  client_.trust.ca_roots_pem = other.ca_certificate();
  m = fetch_update_manifest(other.url("/updates/agent.json"), client_);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "подпись обновления не подходит: манифест не подписан этим ключом");

  // The listed file's address must be https too.
  UpdateManifest plain{"1", std::nullopt, {{"x86_64", {"http://127.0.0.1:9/agent", "00"}}}};
  auto file = download_update_binary(plain, "x86_64", client_);
  ASSERT_FALSE(file.has_value());
  // An http address for the file is refused as Unreachable, with the address named in the text.
  EXPECT_EQ(file.error(), UpdateError::unreachable("адрес обновления должен быть https: http://127.0.0.1:9/agent"));
}

// Covers the three kinds whose text is a prefix plus detail; NoArch and Checksum are checked in
// the tests above.
TEST(UpdateErrorText, EveryVariant) {
  EXPECT_EQ(UpdateError::unreachable("t").message(), "сайт обновлений недоступен: t");
  EXPECT_EQ(UpdateError::corrupted("t").message(), "манифест обновлений повреждён: t");
  EXPECT_EQ(UpdateError::signature("t").message(), "подпись обновления не подходит: t");
}

}  // namespace
}  // namespace twk::desktop
