// twk_tray_snapshot_check FILE...
// Runs each file through the backend's snapshot rules the way tray_set_menu
// does (a JSON document is first written in its canonical form: compact,
// keys sorted) and prints one line per file:
//   ok <canonical text>      or      error <message>
// Exit status 0 when every file passed, 1 otherwise (2: usage).
#include <cstdio>
#include <iostream>
#include <string>

#include "apps/desktop/tray/snapshot.h"
#include "base/files.h"
#include "base/json.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: twk_tray_snapshot_check FILE...\n";
    return 2;
  }
  bool all_ok = true;
  for (int i = 1; i < argc; ++i) {
    // One byte past the largest accepted snapshot is enough to fail it.
    auto bytes = twk::read_file_bytes(argv[i], 4 * twk::desktop::tray::kMaxSnapshotBytes);
    if (!bytes) {
      std::cout << "error " << argv[i] << ": " << bytes.error().message() << '\n';
      all_ok = false;
      continue;
    }
    std::string text = std::move(*bytes);
    if (auto document = twk::json::parse(text)) text = twk::json::write_sorted(*document);
    if (auto snapshot = twk::desktop::tray::parse_tray_snapshot(text)) {
      std::cout << "ok " << text << '\n';
    } else {
      std::cout << "error " << snapshot.error() << '\n';
      all_ok = false;
    }
  }
  return all_ok ? 0 : 1;
}
