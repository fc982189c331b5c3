#pragma once
// A value with the async mutex that guards it.
#include "base/async.h"

namespace twk {

template <class T>
struct Locked {
  AsyncMutex lock;
  T value;
};

}  // namespace twk
