// kvr-windows-installer: installs, updates and removes the products of its
// compiled-in catalog for the current user.
#include <string>
#include <string_view>
#include <vector>

#include "kvr_setup_pages.h"
#include "setup/app/setup_main.h"

namespace twk::setup {
extern const std::string_view kCatalogJson;  // generated at build time
}

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return twk::setup::setup_main(args, twk::setup::kCatalogJson, twk::setup::page_assets());
}
