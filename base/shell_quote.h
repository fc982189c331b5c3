#pragma once
#include <string>
#include <string_view>

namespace twk {

// Quotes `s` as one word for a POSIX shell: wrapped in single quotes, with
// every single quote inside replaced by '\'' (close, escaped quote, reopen).
std::string shell_quote(std::string_view s);

// The command line that runs `script` under sh whatever the account's login
// shell is (a server runs an exec request's command line with it, and fish
// or csh would not read sh's syntax): "sh -c " and the quoted script.
std::string sh_command(std::string_view script);

}  // namespace twk
