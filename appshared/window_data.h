// Per-window data and the process-wide message sinks. Every window (view) has
// one WindowGlobalData, found through the dispatcher of the calling thread;
// HostMessage reaches the main page's thread from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/dispatcher.h"

namespace Quenda::Common {

// name (a single word), a, b -> the message's own result (0 when none).
using MessageSink = std::function<int(const wchar_t* name, std::int64_t a, std::int64_t b)>;

// A process-wide sink that may be bound, unbound and called from any thread.
// Calling an unbound slot does nothing and returns 0.
class MessageSinkSlot {
 public:
  void Bind(MessageSink sink);
  void Unbind() { Bind(nullptr); }
  explicit operator bool() const;
  int operator()(const wchar_t* name, std::int64_t a, std::int64_t b) const;
  // Sees every call, bound or not, before the sink runs (tools; null: none).
  void SetObserver(std::function<void(const wchar_t* name, std::int64_t a, std::int64_t b)> observer);

 private:
  mutable std::mutex m_;
  std::shared_ptr<MessageSink> sink_;
  std::shared_ptr<std::function<void(const wchar_t*, std::int64_t, std::int64_t)>> observer_;
};

class WindowGlobalData {
 public:
  MessageSink PageMessage;
  bool IsMainView = false;
  bool ScreenOverlayDirty = false;
  bool CursorLight = false;

  // Creates the object of the calling thread's window (its dispatcher),
  // replacing an earlier one. Without a dispatcher on this thread nothing is stored.
  static void CreateForCurrentWindow();
  // The object of the calling thread's window, or a fresh unstored one whose
  // PageMessage is empty.
  static std::shared_ptr<WindowGlobalData> GetForCurrentWindow();
  // The window ends: its data goes with it.
  static void RemoveForWindow(vp::Dispatcher* window);
};

// Calls the PageMessage of the calling thread's window; 0 when there is none.
int SendPageCommand(const wchar_t* name, std::int64_t a, std::int64_t b);

// Bound by the main page: posts (a copy of) the message to the main page's
// thread, where SendPageCommand runs it. Always returns 0; never waits.
extern MessageSinkSlot HostMessage;
// Bound by the engine's player stage: queues a command for its next frame.
extern MessageSinkSlot PostStageCommand;

// The binding of HostMessage that the main page makes for its dispatcher.
MessageSink MakeHostMessageSink(vp::Dispatcher* mainDispatcher);

}  // namespace Quenda::Common
