#pragma once
#include <string_view>

namespace twk::shell {

// "*" matches any run of characters (also none); everything else literally.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace twk::shell
