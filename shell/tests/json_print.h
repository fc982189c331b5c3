#pragma once
// Lets GoogleTest print JSON values as their text.
#include <ostream>

#include "base/json.h"

namespace twk::json {
inline void PrintTo(const Value& v, std::ostream* os) { *os << write_compact(v); }
}  // namespace twk::json
