#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet, no padding (the form of "SHA256:" fingerprints).
std::string base64_encode_unpadded(std::string_view bytes);

// Canonical decoding: standard alphabet only, length a multiple of four,
// padding required and only at the end, non-zero trailing bits refused, no
// white space. The error is the decoder's own description of the fault.
expected<std::string, std::string> base64_decode_strict(std::string_view text);

}  // namespace twk
