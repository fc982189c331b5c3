// twk-release-sign: the release signer's tool.
//   twk-release-sign keygen KEY.pem      new key pair; prints the public key
//   twk-release-sign pubkey KEY.pem      prints the public key of KEY.pem
//   twk-release-sign sign KEY.pem FILE…  writes FILE.sig beside each FILE
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "apps/desktop/update_client/tools/release_signing.h"
#include "base/files.h"

namespace {

// Prints the message on stderr after the tool's name and gives exit status 1.
int fail(const std::string& text) {
  std::cerr << "twk-release-sign: " << text << "\n";
  return 1;
}

// The last partial chunk is taken through gcount; the stack chunk is zeroed so key bytes do not
// stay behind; only badbit counts as failure, because reaching the end sets failbit.
template <class Buffer>
bool read_whole(const std::string& path, Buffer& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) out.append(std::string_view(chunk, static_cast<std::size_t>(in.gcount())));
  twk::secure_zero(chunk, sizeof chunk);
  return !in.bad();
}

int usage() { return fail("вызов: keygen KEY.pem | pubkey KEY.pem | sign KEY.pem FILE..."); }

}  // namespace

int main(int argc, char** argv) {
  using namespace twk::desktop;
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string key_path = argv[2];
  if (command == "keygen") {
    if (argc != 3) return usage();
    // keygen refuses to replace an existing file.
    if (std::filesystem::exists(key_path)) return fail("файл уже существует, не перезаписываю: " + key_path);
    auto pair = generate_release_key();
    if (!pair) return fail("не удалось создать ключ: " + pair.error());
    // A 077 mask keeps group and others from getting any access to the new key file; the old mask
    // is restored right after the write.
    const mode_t old_mask = ::umask(077);
    auto written = twk::write_file_atomically(key_path, pair->private_key_pem.view());
    ::umask(old_mask);
    if (!written) return fail(key_path + ": " + written.error().message());
    std::cout << pair->public_key_base64 << "\n";
    return 0;
  }
  // The key file is read before the command is validated, so an unknown command with an unreadable
  // key path reports the read failure rather than the usage text.
  twk::SecretBuffer key_pem;
  if (!read_whole(key_path, key_pem)) return fail("не удалось прочитать " + key_path);
  if (command == "pubkey" && argc == 3) {
    auto pub = release_public_key(key_pem.view());
    if (!pub) return fail("не удалось прочитать ключ: " + pub.error());
    std::cout << *pub << "\n";
    return 0;
  }
  if (command != "sign" || argc < 4) return usage();
  // Files are signed in order, and the first failure ends the run; .sig files already written stay
  // in place.
  for (int i = 3; i < argc; ++i) {
    const std::string path = argv[i];
    std::string bytes;
    if (!read_whole(path, bytes)) return fail("не удалось прочитать " + path);
    auto signature = sign_release_file(key_pem.view(), bytes);
    if (!signature) return fail("не удалось подписать " + path + ": " + signature.error());
    auto written = twk::write_file_atomically(path + ".sig", *signature);
    if (!written) return fail(path + ".sig: " + written.error().message());
  }
  return 0;
}
