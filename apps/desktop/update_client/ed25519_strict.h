#pragma once
// Ed25519 verification in its strict form (RFC 8032 with the checks a
// lenient verifier leaves out).
#include <string_view>

namespace twk::desktop {

// True when `encoding` is 32 bytes that decode to a point of the curve under
// RFC 8032: y below the field prime, x^2 a square, and no "negative zero" x.
bool ed25519_is_point(std::string_view encoding);

// True when the point encoded by `encoding` has an order dividing 8. The
// encoding must be a point (ed25519_is_point).
bool ed25519_is_small_order(std::string_view encoding);

// Verifies a 64-byte signature (R || S) by a 32-byte public key over
// `message`. Refuses: a key or R that is not a point or has small order, S not
// below the group order L, and any signature for which [S]B - [k]A does not
// encode to exactly R.
bool ed25519_verify_strict(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace twk::desktop
