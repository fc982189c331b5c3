#include "apps/desktop/keys/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/desktop/keys/ppk.h"
#include "apps/desktop/keys/tests/test_util.h"

namespace twk::desktop {
namespace {

using testing::run;
using testing::TempDir;
using testing::write_text;

// The "type base64" part of a public key line.
std::string key_part(const std::string& line) {
  const auto first = line.find(' ');
  const auto second = line.find_first_of(" \n", first + 1);
  return line.substr(0, second);
}

// The public half of a key our readers decoded, as OpenSSH's own tool reads
// it from our encoding.
std::string public_of(const OpenSshKey& key, const TempDir& dir) {
  write_text(dir / "out", encode_openssh_private_key(key).view());
  ::chmod((dir / "out").c_str(), 0600);
  auto r = run("ssh-keygen -y -P '' -f " + (dir / "out").string());
  return r.status == 0 ? key_part(r.out) : "ssh-keygen failed";
}

class KeyFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string make_openssh(const std::string& name, const std::string& args, const std::string& pass) {
    EXPECT_EQ(run("ssh-keygen -q " + args + " -N '" + pass + "' -C test -f " + path(name)).status, 0);
    return key_part(testing::read_text(dir / (name + ".pub")));
  }
  std::string make_ppk(const std::string& name, const std::string& args, const std::string& pass) {
    write_text(dir / "pass", pass + "\n");
    const std::string pw = pass.empty() ? "--new-passphrase /dev/null" : "--new-passphrase " + path("pass");
    EXPECT_EQ(run("puttygen " + args + " -C 'ppk key' " + pw + " -o " + path(name)).status, 0);
    const std::string old = pass.empty() ? "" : " --old-passphrase " + path("pass");
    auto pub = run("puttygen " + path(name) + old + " -O public-openssh -o " + path(name + ".pub"));
    EXPECT_EQ(pub.status, 0);
    return key_part(testing::read_text(dir / (name + ".pub")));
  }
};

TEST_F(KeyFiles, ReadsEveryFormatWithTheRightPassphrase) {
  // Who decodes: the SSH library's own import, or one of our readers (whose
  // result OpenSSH's tool then reads back).
  enum class Reader { Library, OpenSsh, Pem, Putty };
  struct Case {
    std::string name;
    Reader reader;
    std::string args;
    std::string pass;
  } cases[] = {
      {"openssh-ed25519", Reader::OpenSsh, "-t ed25519", ""},
      {"openssh-ed25519-enc", Reader::Library, "-t ed25519", "secret pass"},
      {"openssh-rsa-enc", Reader::Library, "-t rsa -b 2048", "pass5"},
      {"openssh-ecdsa-cbc", Reader::Library, "-t ecdsa -b 256 -Z aes128-cbc", "pass5"},
      {"openssh-ed25519-gcm", Reader::OpenSsh, "-t ed25519 -Z aes256-gcm@openssh.com", "gcm pass"},
      {"openssh-rsa-gcm", Reader::OpenSsh, "-t rsa -b 2048 -Z aes128-gcm@openssh.com", "pw"},
      {"openssh-ed25519-chacha", Reader::OpenSsh, "-t ed25519 -Z chacha20-poly1305@openssh.com", "chacha pass"},
      {"openssh-ecdsa-chacha", Reader::OpenSsh, "-t ecdsa -b 384 -Z chacha20-poly1305@openssh.com", "pw"},
      {"pem-rsa-enc", Reader::Pem, "-t rsa -b 2048 -m PEM", "pass5"},
      {"pem-ecdsa", Reader::Pem, "-t ecdsa -b 256 -m PEM", ""},
      {"pkcs8-ecdsa-enc", Reader::Pem, "-t ecdsa -b 384 -m PKCS8", "pass5"},
      {"ppk3-ed25519", Reader::Putty, "-t ed25519", ""},
      {"ppk3-ed25519-enc", Reader::Putty, "-t ed25519", "putty pass"},
      {"ppk3-ecdsa-enc", Reader::Putty, "-t ecdsa -b 256", "pw"},
      {"ppk2-rsa-enc", Reader::Putty, "-t rsa -b 2048 --ppk-param version=2", "pw"},
      {"ppk2-ecdsa", Reader::Putty, "-t ecdsa -b 521 --ppk-param version=2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool putty = c.reader == Reader::Putty;
    const std::string expected = putty ? make_ppk(c.name, c.args, c.pass) : make_openssh(c.name, c.args, c.pass);
    const SecretBuffer pass(c.pass);
    const SecretBuffer* given = c.pass.empty() ? nullptr : &pass;
    auto key = read_private_key_file(path(c.name), given);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->public_line(), expected);
    const SecretBuffer text(testing::read_text(dir / c.name));
    twk::expected<OpenSshKey, KeyError> decoded = twk::unexpected(KeyError{KeyError::Kind::NotAKey, "the library's own"});
    if (c.reader == Reader::OpenSsh) decoded = parse_openssh_private_key(text.view(), given);
    if (c.reader == Reader::Pem) decoded = parse_pem_private_key(text, given);
    if (c.reader == Reader::Putty) decoded = parse_ppk(text.view(), given);
    if (c.reader != Reader::Library) {
      ASSERT_TRUE(decoded) << decoded.error().message();
      EXPECT_EQ(public_of(*decoded, dir), expected);
      EXPECT_EQ(openssh_public_line(*decoded).substr(0, expected.size()), expected);
    }
    if (!c.pass.empty()) {
      auto without = read_private_key_file(path(c.name), nullptr);
      ASSERT_FALSE(without) << "no passphrase must fail, never prompt";
      EXPECT_EQ(without.error(), (KeyError{KeyError::Kind::PassphraseNeeded, "ключ зашифрован, нужна парольная фраза"}));
      const SecretBuffer wrong("wrong");
      auto mistaken = read_private_key_file(path(c.name), &wrong);
      ASSERT_FALSE(mistaken);
      EXPECT_EQ(mistaken.error().kind, KeyError::Kind::WrongPassphrase) << mistaken.error().message();
      EXPECT_TRUE(mistaken.error().message().starts_with("неверная парольная фраза")) << mistaken.error().message();
    }
  }
}

// The SSH library's import crashes on a key protected with a cipher it
// lacks; such a key must never reach it.
TEST_F(KeyFiles, KeyProtectedWithACipherNobodyReadsIsRefused) {
  make_openssh("3des", "-t ed25519 -Z 3des-cbc", "pw");
  const SecretBuffer pass("pw");
  for (const SecretBuffer* given : {&pass, static_cast<const SecretBuffer*>(nullptr)}) {
    auto r = read_private_key_file(path("3des"), given);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (KeyError{KeyError::Kind::Unsupported, "неподдерживаемое шифрование ключа: 3des-cbc"}));
  }
}

TEST_F(KeyFiles, PuttyKeyKeepsItsComment) {
  make_ppk("k.ppk", "-t ed25519", "");
  auto key = parse_ppk(testing::read_text(dir / "k.ppk"), nullptr);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->comment, "ppk key");
}

TEST_F(KeyFiles, TamperedPuttyFileFailsItsMac) {
  make_ppk("k.ppk", "-t ed25519", "");
  std::string text = testing::read_text(dir / "k.ppk");
  const auto at = text.find("Comment: ppk key");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 16, "Comment: ppk kez");
  write_text(dir / "bad.ppk", text);
  auto r = read_private_key_file(path("bad.ppk"), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, KeyError::Kind::Corrupted);
  EXPECT_NE(r.error().message().find("Private-MAC"), std::string::npos) << r.error().message();
}

TEST_F(KeyFiles, RefusesWhatIsNotASmallRegularKeyFile) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  write_text(dir / "huge", std::string(2 * 1024 * 1024, 'A'));
  write_text(dir / "binary", std::string("\xff\xfe\x00\x01", 4));
  write_text(dir / "text", "hello\n");
  using Kind = KeyError::Kind;
  const std::pair<const char*, Kind> rows[] = {{"fifo", Kind::File},   {"folder", Kind::File},
                                               {"huge", Kind::File},   {"binary", Kind::File},
                                               {"text", Kind::NotAKey}, {"missing", Kind::File}};
  for (const auto& [name, kind] : rows) {
    auto r = read_private_key_file(path(name), nullptr);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, kind) << name << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace twk::desktop
