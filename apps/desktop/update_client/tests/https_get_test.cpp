// https_get against the fake update server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "apps/desktop/update_client/https_get.h"
#include "tests/rig/update_server/connect_proxy.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::Reply;

// These are every variable proxy_from_environment reads. SetUp unsets them all so that a proxy in
// the developer's shell cannot route test traffic.
const char* const kProxyVariables[] = {"ALL_PROXY", "all_proxy",  "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                       "http_proxy", "NO_PROXY", "no_proxy"};

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // remember() keeps only the value from before the first change, so repeated sets of one name
  // still restore the pre-test state.
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  // A variable that did not exist before the test is removed again rather than left set to an
  // empty string.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The letter at position i is 'a' + (i*7 + i/251) % 26, e.g. i=1 gives 'h' and i=251 gives 'q'.
  // The i/251 term breaks the 26-byte period, so a resume that is off by a multiple of 26 still
  // changes the compared text.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class HttpsGet : public ::testing::Test {
 protected:
  // Unsets the proxies, trusts the fake server's certificate and cuts the retry wait so that four
  // attempts finish quickly.
  void SetUp() override {
    for (const char* name : kProxyVariables) env_.unset(name);
    client_.trust = server_.trust();
    client_.https.retry_delay = 10ms;
  }
  expected<std::string, UpdateError> get(const std::string& path) { return https_get(server_.url(path), client_); }
  // Returns the Range header of each request to `path` in arrival order, with nullopt where none
  // was sent.
  std::vector<std::optional<std::string>> ranges(const std::string& path) {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : server_.requests(path)) out.push_back(r.range);
    return out;
  }

  EnvGuard env_;
  rig::UpdateServer server_;
  UpdateClient client_;
};

TEST_F(HttpsGet, RefusesAnythingButLowerCaseHttpsWithoutARequest) {
  // The upper-case scheme names a live server port. The zero count at the end proves each refusal
  // happens before any connection.
  for (std::string url : {std::string("http://127.0.0.1:1/f"), "HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/f",
                          std::string("ftp://127.0.0.1/f"), std::string("")}) {
    auto r = https_get(url, client_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), UpdateError::unreachable("адрес обновления должен быть https: " + url));
  }
  EXPECT_EQ(server_.count("/f"), 0u);
}

TEST_F(HttpsGet, StatusFailuresAreRetriedFourTimes) {
  server_.put("/f", "payload");
  server_.script("/f", {Reply{.status = 404}, Reply{.status = 404}, Reply{.status = 404}, Reply{.status = 404}});
  const auto start = std::chrono::steady_clock::now();
  client_.https.retry_delay = 100ms;
  auto r = get("/f");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), UpdateError::unreachable("http status: 404"));
  EXPECT_EQ(server_.count("/f"), 4u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // three waits between four attempts

  // Two failures, then success: earlier failures are forgotten.
  server_.script("/f", {Reply{.status = 500}, Reply{.status = 503}});
  r = get("/f");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "payload");
  // The count is cumulative: 4 earlier requests plus 500, 503 and the successful third attempt
  // make 7.
  EXPECT_EQ(server_.count("/f"), 7u);
}

TEST_F(HttpsGet, ResumesADroppedBodyWithRange) {
  const std::string file = pattern(5000);
  server_.put("/f", file);
  // The resumed request is answered 206 (rest appended) or 200 (whole file replaces what was held).
  for (int resume_status : {206, 200}) {
    SCOPED_TRACE(resume_status);
    // A fresh server per status keeps its request list to this round's two requests.
    rig::UpdateServer server;
    server.put("/f", file);
    // Cutting at 1000 leaves the client holding 1000 bytes, so its retry must ask for
    // "bytes=1000-".
    server.script("/f", {Reply{.cut_at = 1000}, Reply{.status = resume_status}});
    client_.trust = server.trust();
    auto r = https_get(server.url("/f"), client_);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, file);
    const auto seen = server.requests("/f");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, std::nullopt);
    EXPECT_EQ(seen[1].range, "bytes=1000-");
  }
  // Trust goes back to the fixture server, since the loop pointed it at the round's own server.
  client_.trust = server_.trust();

  // No body byte yet: no Range on the retry.
  server_.script("/f", {Reply{.status = 500}, Reply{.cut_at = 0}});
  auto r = get("/f");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, file);
  // There are three requests: the 500, the cut at 0, then the stored file once the script is used
  // up. None of them carries Range.
  EXPECT_EQ(ranges("/f"), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));

  // A 206 to a request without Range is appended to the empty buffer.
  server_.script("/f", {Reply{.status = 206}});
  r = get("/f");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, file);
}

TEST_F(HttpsGet, BodiesWithoutLengthAreReadToTheirEnd) {
  const std::string file = pattern(300'000);
  server_.put("/f", file);
  // Close ends the body by closing the connection and Chunked by a final empty chunk; neither
  // sends a length up front.
  for (auto framing : {Reply::Framing::Close, Reply::Framing::Chunked}) {
    server_.script("/f", {Reply{.framing = framing}});
    auto r = get("/f");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, file);
  }
}

TEST_F(HttpsGet, SizeLimitCountsTheAssembledFile) {
  // With a limit of 1000, a 999-byte file passes because the file must stay strictly below the
  // limit.
  client_.https.download_limit = 1000;
  server_.put("/small", pattern(999));
  auto r = get("/small");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->size(), 999u);

  // A file exactly as long as the limit fails in every attempt. The bytes of
  // the first attempt are kept, so later requests ask for the rest.
  server_.put("/exact", pattern(1000));
  // Attempt one reads all 1000 bytes and fails the limit but keeps them. Attempts two and three
  // answer the range with a 206 of "x" and a whole 200. The fourth, off script, gets 416 because
  // the range starts at the file's end.
  server_.script("/exact", {Reply{}, Reply{.status = 206, .body = "x"}, Reply{.status = 200}});
  r = get("/exact");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "http status: 416");  // the fourth: a server that honours ranges
  EXPECT_EQ(ranges("/exact"), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=1000-", "bytes=1000-",
                                                                        "bytes=1000-"}));
  // The other failure texts, each as the last attempt's.
  server_.script("/exact", std::vector<Reply>(4, Reply{.status = 200}));
  r = get("/exact");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the response body is larger than request limit: 1000");
  // When the fourth attempt's 206 adds bytes to the 1000 held, the surfaced text is the client's
  // own size error instead.
  server_.script("/exact", {Reply{}, Reply{}, Reply{}, Reply{.status = 206, .body = "x"}});
  r = get("/exact");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "файл больше допустимого");

  // An endless body stops at the limit.
  server_.script("/small", {Reply{.framing = Reply::Framing::Close, .endless = true}, Reply{.status = 404},
                            Reply{.status = 404}, Reply{.status = 404}});
  r = get("/small");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "http status: 404");
  EXPECT_EQ(ranges("/small")[2], "bytes=1000-");
}

TEST_F(HttpsGet, ProductLimitBoundary) {
  // At the product limit, one byte less succeeds, while a file of exactly the limit fails and its
  // retry asks from the limit.
  server_.put("/below", pattern(UPDATE_DOWNLOAD_LIMIT - 1));
  auto r = get("/below");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->size(), UPDATE_DOWNLOAD_LIMIT - 1);

  server_.put("/at", pattern(UPDATE_DOWNLOAD_LIMIT));
  r = get("/at");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "http status: 416");
  EXPECT_EQ(ranges("/at")[1], "bytes=" + std::to_string(UPDATE_DOWNLOAD_LIMIT) + "-");
}

TEST_F(HttpsGet, PhaseTimeLimits) {
  client_.https.head_timeout = 300ms;
  client_.https.body_timeout = 300ms;
  server_.put("/f", pattern(4000));
  // A 2 s head delay against a 300 ms head_timeout makes every attempt fail in the head phase.
  const Reply slow_head{.head_delay = 2s};
  server_.script("/f", {slow_head, slow_head, slow_head, slow_head});
  auto r = get("/f");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "timeout: receive response");

  // Each attempt sends 100 body bytes and then stalls past the 300 ms body_timeout. Three kept
  // chunks make the fourth request start at 300.
  const Reply slow_body{.cut_at = 100, .stall = 2s};
  server_.script("/f", {slow_body, slow_body, slow_body, slow_body});
  r = get("/f");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "timeout: receive body");
  // Each stalled attempt kept its 100 bytes.
  EXPECT_EQ(ranges("/f").back(), "bytes=300-");
}

TEST_F(HttpsGet, RedirectsFollowHttpsOnlyAndAtMostTen) {
  server_.put("/target", "moved here");
  server_.script("/from", {Reply{.status = 302, .location = server_.url("/target")}});
  auto r = get("/from");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "moved here");

  // Ten redirects are followed; the eleventh is too many.
  server_.put("/loop", "end of loop");
  // Ten scripted 307s and then the stored file make 11 requests. The relative Location "/loop" is
  // resolved against the current URL.
  server_.script("/loop", std::vector<Reply>(10, Reply{.status = 307, .location = "/loop"}));
  r = get("/loop");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(server_.count("/loop"), 11u);
  // 44 replies cover four attempts of up to eleven requests each, so every attempt meets redirects
  // only.
  server_.script("/loop", std::vector<Reply>(44, Reply{.status = 301, .location = "/loop"}));
  r = get("/loop");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "too many redirects");

  // A redirect to http is refused before any connection (the target is a closed port).
  const std::string plain = "http://127.0.0.1:9/update";
  // There is one reply per attempt, and the error is the last attempt's refusal text.
  server_.script("/down", std::vector<Reply>(4, Reply{.status = 302, .location = plain}));
  r = get("/down");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "redirect to a non-https address refused: " + plain);
}

TEST_F(HttpsGet, ConnectionFailures) {
  auto r = https_get("https://127.0.0.1:9/f", client_);  // the discard port, closed on loopback
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), UpdateError::unreachable("connection failed"));

  // Closed before the head: an I/O failure of the request.
  server_.put("/f", pattern(100));
  server_.script("/f", std::vector<Reply>(4, Reply{.drop_before_head = true}));
  r = get("/f");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("io: ")) << r.error().text;

  // Closed in the body: the connection's own description, without a prefix.
  server_.script("/f", std::vector<Reply>(4, Reply{.cut_at = 10}));
  r = get("/f");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text.starts_with("io: ")) << r.error().text;
  EXPECT_FALSE(r.error().text.empty());
  // Three attempts each kept 10 bytes, so the fourth asks from 30.
  EXPECT_EQ(ranges("/f").back(), "bytes=30-");
}

TEST_F(HttpsGet, CertificateMustMatchTheNameAndTheTrustedRoots) {
  // The certificate names only wrong.invalid while the URL host is 127.0.0.1. The error must name
  // the host, and zero requests show the failure came during the handshake.
  rig::UpdateServer wrong_name(rig::UpdateServer::Options{.alt_names = {"DNS:wrong.invalid"}});
  wrong_name.put("/f", "x");
  client_.trust = wrong_name.trust();
  auto r = https_get(wrong_name.url("/f"), client_);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("127.0.0.1"), std::string::npos) << r.error().text;
  EXPECT_EQ(wrong_name.count("/f"), 0u);

  // The product's own roots refuse the test certificate, whatever the
  // environment says about CA files.
  const auto ca_file = std::filesystem::path(::testing::TempDir()) / "update-test-ca.pem";
  std::ofstream(ca_file) << server_.ca_certificate();
  // Every common CA-file and CA-directory variable points at the test CA.
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) env_.set(name, ca_file.string());
  env_.set("SSL_CERT_DIR", ca_file.parent_path().string());
  server_.put("/f", "x");
  // A default UpdateClient uses product_update_trust, so the test CA must be refused despite these
  // variables.
  UpdateClient product;
  product.https.retry_delay = 10ms;
  r = https_get(server_.url("/f"), product);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  EXPECT_EQ(server_.count("/f"), 0u);
}

TEST(ProxySelection, FirstSetVariableWinsInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    ProxySettings expected;
  };
  const Case cases[] = {
      {{}, {"", ""}},
      {{{"http_proxy", "h"}, {"HTTP_PROXY", "H"}}, {"H", ""}},
      {{{"http_proxy", "h"}, {"https_proxy", "s"}}, {"s", ""}},
      {{{"https_proxy", "s"}, {"HTTPS_PROXY", "S"}, {"all_proxy", "a"}}, {"a", ""}},
      {{{"ALL_PROXY", "A"}, {"all_proxy", "a"}, {"HTTPS_PROXY", "S"}}, {"A", ""}},
      {{{"ALL_PROXY", ""}, {"HTTPS_PROXY", "S"}}, {"S", ""}},  // empty counts as not set
      {{{"HTTPS_PROXY", "S"}, {"NO_PROXY", "x,y"}, {"no_proxy", "z"}}, {"S", "x,y"}},
      {{{"HTTPS_PROXY", "S"}, {"no_proxy", "z"}}, {"S", "z"}},
  };
  for (const auto& c : cases) {
    // The lookup returns nullptr for an absent name, as getenv does, without touching the real
    // environment.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_from_environment(lookup), c.expected);
  }
}

TEST_F(HttpsGet, ProxyFromTheEnvironmentIsUsedAndBypassed) {
  rig::ConnectProxy proxy;
  server_.put("/f", "through the proxy");
  // ALL_PROXY comes first; https_proxy names a closed port and must not be used.
  env_.set("https_proxy", "http://127.0.0.1:9");
  env_.set("ALL_PROXY", proxy.address());
  auto r = get("/f");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "through the proxy");
  // The proxy saw exactly one CONNECT, aimed at the server's host and port.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server_.port())});

  env_.set("NO_PROXY", "example.invalid,127.0.0.1");
  r = get("/f");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(proxy.targets().size(), 1u);  // reached directly
}

}  // namespace
}  // namespace twk::desktop
