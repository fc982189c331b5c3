#pragma once
// What the compiler must be told, in one place.

// g++ 12 inlines asio's coroutine frame allocator into a coroutine's ramp and
// then mistakes the recycled frame's release for a mismatched delete
// (-Wmismatched-new-delete, a false warning). Put the coroutines it warns
// about between these two.
#if defined(__GNUC__) && !defined(__clang__)
#define TWK_FRAME_ALLOCATOR_WARNING_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define TWK_FRAME_ALLOCATOR_WARNING_ON _Pragma("GCC diagnostic pop")
#else
#define TWK_FRAME_ALLOCATOR_WARNING_OFF
#define TWK_FRAME_ALLOCATOR_WARNING_ON
#endif
