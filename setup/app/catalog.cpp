#include "setup/app/catalog.h"

#include <optional>

#include "base/json.h"

namespace twk::setup {

Result<Product> find_product(std::string_view catalog, std::string_view id) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;  // the record readers refuse repeats themselves
  auto doc = json::parse(catalog, options);
  if (!doc || !doc->is_array()) return fail(SetupError::payloadInvalid);
  // Every record must read, whichever is asked for.
  std::optional<Product> found;
  for (const json::Value& element : doc->items()) {
    auto product = read_product(element);
    if (!product) return fail(SetupError::payloadInvalid);
    if (!found && product->id == id) found = std::move(*product);
  }
  if (!found) return fail(SetupError::unknownProduct);
  return std::move(*found);
}

}  // namespace twk::setup
