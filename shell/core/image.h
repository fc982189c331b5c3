#pragma once
// Window icons from PNG files.
#include <string_view>

#include "base/result.h"
#include "shell/core/config.h"
#include "shell/core/error.h"

namespace twk::shell {

// The PNG's pixels as straight RGBA, rows from the top.
expected<RgbaImage, ShellError> decode_png(std::string_view bytes);

}  // namespace twk::shell
