#pragma once
// The whole asynchronous toolkit for C++20 coroutines on standalone asio.
// Include the header of the one primitive you use instead where you can:
//   base/async/runtime.h    Runtime: workers, blocking pool, main thread
//   base/async/job.h        JobDropped, JobResult: a job that never ran
//   base/async/mutex.h      AsyncMutex
//   base/async/watch.h      Watch: a watch channel of one value
//   base/async/once_cell.h  OnceCell
//   base/async/timeout.h    with_timeout
#include "base/async/job.h"
#include "base/async/mutex.h"
#include "base/async/once_cell.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "base/async/watch.h"
