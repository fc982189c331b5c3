/*
 * Zeroes a range with explicit_bzero, skipping null pointers and zero lengths.
 */
#include "base/secret_buffer.h"

#include <string.h>

namespace twk {

void secure_zero(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace twk
