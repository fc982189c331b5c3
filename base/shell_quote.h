#pragma once
#include <string>
#include <string_view>

namespace twk {

// Quotes `s` as one word for a POSIX shell: wrapped in single quotes, with
// every single quote inside replaced by '\'' (close, escaped quote, reopen).
std::string shell_quote(std::string_view s);

}  // namespace twk
