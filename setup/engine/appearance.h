#pragma once
// The installed desktop program's palette and theme, so that the setup
// window looks like it.
#include <string>

#include "setup/engine/product.h"

namespace twk::setup {

struct AppAppearance {
  std::string palette;
  std::string theme;
};

// Reads "appearance.json" in the product's roaming data folder; anything it
// cannot use falls back to the catalog's `palette` and `theme`. Never fails.
AppAppearance read_app_appearance(const Product& product);

// The same rules over given bytes (for a file already read).
AppAppearance appearance_from_text(const Product& product, std::string_view text);

}  // namespace twk::setup
