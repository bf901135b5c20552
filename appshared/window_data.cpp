/*
 * Routes named messages with two integers between threads and windows. A slot takes a call on
 * whatever thread makes it; the sink from MakeHostMessageSink queues it on the main dispatcher,
 * where SendPageCommand finds that thread's window data and calls its PageMessage. Window data
 * sits in a map keyed by dispatcher, so CreateForCurrentWindow has to run on the window's own
 * thread before messages can be handled there. Message details wait in a separate table, by name,
 * until they are taken once.
 */
#include "appshared/window_data.h"

#include <map>

#include "appshared/message_detail.h"

namespace Quenda::Common {

MessageSinkSlot HostMessage;
MessageSinkSlot PostStageCommand;

void MessageSinkSlot::Bind(MessageSink sink) {
  std::shared_ptr<MessageSink> s;
  // An empty function leaves the pointer null, which is how the bool operator and the call
  // recognise an unbound slot.
  if (sink) s = std::make_shared<MessageSink>(std::move(sink));
  std::lock_guard<std::mutex> g(m_);
  sink_ = std::move(s);
}

MessageSinkSlot::operator bool() const {
  std::lock_guard<std::mutex> g(m_);
  return sink_ != nullptr;
}

int MessageSinkSlot::operator()(const wchar_t* name, std::int64_t a, std::int64_t b) const {
  // These copies share ownership, so a sink replaced by another thread stays alive until the call
  // returns. It can therefore still be running just after Unbind.
  std::shared_ptr<MessageSink> s;
  std::shared_ptr<std::function<void(const wchar_t*, std::int64_t, std::int64_t)>> o;
  {
    std::lock_guard<std::mutex> g(m_);
    s = sink_;
    o = observer_;
  }
  // Called outside the lock, so a sink may bind or unbind slots itself.
  if (o) (*o)(name, a, b);
  return s ? (*s)(name, a, b) : 0;
}

void MessageSinkSlot::SetObserver(std::function<void(const wchar_t*, std::int64_t, std::int64_t)> observer) {
  std::lock_guard<std::mutex> g(m_);
  observer_ = observer ? std::make_shared<std::function<void(const wchar_t*, std::int64_t, std::int64_t)>>(
                             std::move(observer))
                       : nullptr;
}

namespace {
std::mutex g_windowsMutex;
std::map<vp::Dispatcher*, std::shared_ptr<WindowGlobalData>>& Windows() {
  // Allocated and not deleted, so the map stays usable while other static objects are destroyed at
  // exit.
  static auto* m = new std::map<vp::Dispatcher*, std::shared_ptr<WindowGlobalData>>();
  return *m;
}
}  // namespace

void WindowGlobalData::CreateForCurrentWindow() {
  vp::Dispatcher* d = vp::Dispatcher::ForCurrentThread();
  if (!d) return;
  auto data = std::make_shared<WindowGlobalData>();
  std::lock_guard<std::mutex> g(g_windowsMutex);
  Windows()[d] = std::move(data);
}

std::shared_ptr<WindowGlobalData> WindowGlobalData::GetForCurrentWindow() {
  vp::Dispatcher* d = vp::Dispatcher::ForCurrentThread();
  if (d) {
    std::lock_guard<std::mutex> g(g_windowsMutex);
    auto it = Windows().find(d);
    if (it != Windows().end()) return it->second;
  }
  // Callers need no null check, but whatever they write into this object is lost once they release
  // it.
  return std::make_shared<WindowGlobalData>();
}

void WindowGlobalData::RemoveForWindow(vp::Dispatcher* window) {
  std::shared_ptr<WindowGlobalData> gone;
  {
    std::lock_guard<std::mutex> g(g_windowsMutex);
    auto it = Windows().find(window);
    if (it == Windows().end()) return;
    gone = std::move(it->second);
    Windows().erase(it);
  }
  // gone (and the page its PageMessage holds) is released outside the lock.
}

int SendPageCommand(const wchar_t* name, std::int64_t a, std::int64_t b) {
  auto data = WindowGlobalData::GetForCurrentWindow();
  // The shared pointer in data keeps the callback alive even if it removes its own window.
  if (!data->PageMessage) return 0;
  return data->PageMessage(name, a, b);
}

MessageSink MakeHostMessageSink(vp::Dispatcher* mainDispatcher) {
  return [mainDispatcher](const wchar_t* name, std::int64_t a, std::int64_t b) -> int {
    if (!name || !mainDispatcher) return 0;
    // The text is copied: callers may pass a buffer that is gone before the handler runs.
    std::wstring copy(name);
    mainDispatcher->RunAsync(vp::DispatchPriority::Normal,
                             [copy = std::move(copy), a, b] { SendPageCommand(copy.c_str(), a, b); });
    return 0;
  };
}

namespace {
std::mutex g_detailsLock;
std::map<std::wstring, std::wstring>& Details() {
  static std::map<std::wstring, std::wstring> details;
  return details;
}
}  // namespace

void SetMessageDetail(const std::wstring& name, std::wstring text) {
  std::lock_guard<std::mutex> g(g_detailsLock);
  // A second text under the same name replaces one not yet taken.
  Details()[name] = std::move(text);
}

std::wstring TakeMessageDetail(const std::wstring& name) {
  std::lock_guard<std::mutex> g(g_detailsLock);
  auto it = Details().find(name);
  if (it == Details().end()) return {};
  std::wstring text = std::move(it->second);
  Details().erase(it);
  return text;
}

}  // namespace Quenda::Common
