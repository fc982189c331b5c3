// Fuzz target of the history reader: any bytes are either refused or give a
// document that validates, writes and reads back to itself. Built as a
// libFuzzer target with clang; with any compiler as a replay program that
// runs the inputs named on its command line (files or folders).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "kvr/notifications/notice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvr::notifications;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = parse_document(bytes);
  if (!document || !validate_document(*document)) return 0;
  const std::string written = serialize_document(*document);
  auto again = parse_document(written);
  if (!again || !(*again == *document) || serialize_document(*again) != written) std::abort();
  return 0;
}

#ifdef KVR_FUZZ_REPLAY
int main(int argc, char** argv) {
  int runs = 0;
  auto run_file = [&](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Every prefix too: cut-off files are the reader's everyday hazard.
    for (std::size_t n = 0; n < bytes.size(); n += 7)
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), n);
    ++runs;
  };
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p = argv[i];
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) run_file(e.path());
    } else {
      run_file(p);
    }
  }
  std::printf("%d inputs\n", runs);
  return runs > 0 ? 0 : 1;
}
#endif
