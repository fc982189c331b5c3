// The version comes from the build (the project's version). A test build
// that must be a newer release of the program compiles this file again with
// its own TWK_APP_VERSION into its executable; the library's copy is then
// never linked in.
#include "apps/desktop/app/app_version.h"

#ifndef TWK_APP_VERSION
#error "TWK_APP_VERSION must name the program's version"
#endif

namespace twk::desktop {

std::string_view app_version() { return TWK_APP_VERSION; }

}  // namespace twk::desktop
