// Runtime classes (reference-counted objects shared by handle) and events.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vp {

// Handle of a runtime class: shared ownership, null when empty.
template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using WeakRef = std::weak_ptr<T>;

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

struct EventToken {
  long long value = 0;
  explicit operator bool() const { return value != 0; }
};

// A multicast event. Handlers run in the order they were added; a handler may
// remove itself or others while the event is raised (the raise works on a copy).
template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken Add(Handler h) {
    std::lock_guard<std::mutex> g(m_);
    EventToken t{++next_};
    handlers_.push_back({t.value, std::make_shared<Handler>(std::move(h))});
    return t;
  }
  void Remove(EventToken t) {
    std::lock_guard<std::mutex> g(m_);
    std::erase_if(handlers_, [&](const Entry& e) { return e.id == t.value; });
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_);
    handlers_.clear();
  }
  bool Empty() const {
    std::lock_guard<std::mutex> g(m_);
    return handlers_.empty();
  }
  void operator()(Args... args) const {
    std::vector<Entry> copy;
    {
      std::lock_guard<std::mutex> g(m_);
      copy = handlers_;
    }
    for (auto& e : copy) {
      if (StillThere(e.id)) (*e.fn)(args...);
    }
  }

 private:
  struct Entry {
    long long id;
    std::shared_ptr<Handler> fn;
  };
  bool StillThere(long long id) const {
    std::lock_guard<std::mutex> g(m_);
    for (auto& e : handlers_)
      if (e.id == id) return true;
    return false;
  }
  mutable std::mutex m_;
  std::vector<Entry> handlers_;
  long long next_ = 0;
};

}  // namespace vp
