/*
 * Passes the first damage report of each store to a single listener, or queues it until one is
 * set; one mutex guards this shared state, and listeners are called outside it.
 */
#include "platform/core/store_faults.h"

#include <mutex>
#include <set>
#include <vector>

#include "platform/core/trace.h"

namespace vp {
namespace {

struct Registry {
  std::mutex m;
  std::set<std::string> reported;
  std::vector<std::string> waiting;
  std::function<void(const std::string&)> listener;
};
Registry& Faults() {
  static auto* r = new Registry;  // reports may come while statics go
  return *r;
}

}  // namespace

void ReportStoreReset(const std::filesystem::path& file, const std::string& what) {
  Registry& r = Faults();
  std::function<void(const std::string&)> listener;
  const std::string line = file.filename().string() + ": " + what;
  {
    std::lock_guard<std::mutex> g(r.m);
    // The normalised path is the key, so "a/./b" and "a/b" count as one file.
    if (!r.reported.insert(file.lexically_normal().string()).second) return;
    TraceF("store reset: %s", file.c_str());
    if (!r.listener) {
      r.waiting.push_back(line);
      return;
    }
    // Copied so that the call below runs unlocked; a listener that itself reports would otherwise
    // deadlock on r.m.
    listener = r.listener;
  }
  listener(line);
}

void SetStoreResetListener(std::function<void(const std::string&)> listener) {
  Registry& r = Faults();
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::mutex> g(r.m);
    r.listener = listener;
    // A null listener leaves the queue in place for a later one.
    if (listener) waiting.swap(r.waiting);
  }
  for (const auto& line : waiting) listener(line);
}

}  // namespace vp
