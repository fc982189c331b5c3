#pragma once
// The product catalog compiled into the setup program: a JSON array of
// product records, read whole at every start.
#include <string_view>

#include "setup/engine/error.h"
#include "setup/engine/product.h"

namespace twk::setup {


// Reads the whole catalog and returns the first product with that id
// (exactly); payloadInvalid when anything in the catalog fails to read,
// unknownProduct when no record has the id.
Result<Product> find_product(std::string_view catalog, std::string_view id);

}  // namespace twk::setup
