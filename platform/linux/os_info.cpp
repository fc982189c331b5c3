/*
 * Reports the system's family, kernel release, architecture, host name and a locale tag read from
 * the environment; a failed uname leaves those three fields empty.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace twk::platform {
namespace {

// "ru_RU.UTF-8" -> "ru-RU"; "C" and "POSIX" are no locale.
std::string locale_tag() {
  // The first variable that is set and non-empty decides, LC_ALL before LC_MESSAGES before LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string tag(value);
    // Cuts at the codeset or modifier: "sr_RS@latin" gives "sr_RS", then "sr-RS".
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX") return {};
    for (char& c : tag)
      if (c == '_') c = '-';
    return tag;
  }
  return {};
}

}  // namespace

OsInfo os_info() {
  OsInfo info{"linux", "unix", {}, {}, {}, locale_tag()};
  utsname u{};
  if (uname(&u) == 0) {
    info.version = u.release;
    info.arch = u.machine;
    info.hostname = u.nodename;
  }
  return info;
}

}  // namespace twk::platform
