#pragma once
#include <string_view>

namespace twk::platform {

// The desktop application's identifier: the name of its data folder and the
// service of its secrets.
inline constexpr std::string_view kAppIdentifier = "com.brellan.tarnwick";

}  // namespace twk::platform
