// platform/core: the runtime basics every folder uses.
//   hresult.h    result codes, PlatformError, ThrowIfFailed
//   com.h        IUnknown-like base, GUID ids, ComPtr, ComObject
//   runtime.h    Ref<T> handles of runtime classes, Event<...>
//   text.h       UTF-8 / wide / UTF-16LE, case-insensitive compare, code pages
//   clock.h      IClock (system or virtual), tick count
//   dispatcher.h Dispatcher (per view), DispatcherTimer
//   threadpool.h ThreadPool with priorities, ThreadPoolTimer
//   task.h       Task<T>, Then, WhenAll, cancellation
//   sync.h       NamedMutex, CriticalSection, WaitEvent
//   trace.h      debug trace lines
//   random.h     the 0..32767 generator
//   appfolders.h local, roaming, temp and user folders
#pragma once
#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/core/com.h"
#include "platform/core/dispatcher.h"
#include "platform/core/hresult.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/core/sync.h"
#include "platform/core/task.h"
#include "platform/core/text.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
