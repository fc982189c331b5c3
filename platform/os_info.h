#pragma once
// What the pages may learn about the operating system.
#include <string>

namespace twk::platform {

struct OsInfo {
  std::string platform;  // "linux"
  std::string family;    // "unix"
  std::string version;   // the kernel release
  std::string arch;      // "x86_64", "aarch64", …
  std::string hostname;
  std::string locale;    // a BCP 47 tag such as "ru-RU", or empty when unknown
};

OsInfo os_info();

}  // namespace twk::platform
