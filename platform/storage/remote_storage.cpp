/*
 * Keeps a process-wide map from remote path to entry, guarded by one mutex, which Register fills
 * and Find copies from, so a result stays valid after a later Clear.
 */
#include "platform/storage/remote_storage.h"

#include <map>
#include <mutex>

#include "platform/core/text.h"

namespace vp::RemoteStorage {
namespace {
std::mutex g_m;
std::map<std::string, RemoteEntry, std::less<>> g_entries;
constexpr std::size_t kMaxEntries = 200000;
}  // namespace

bool IsRemotePath(std::string_view path) { return path.substr(0, kPrefix.size()) == kPrefix; }
bool IsRemotePath(std::wstring_view path) {
  return path.size() >= kPrefix.size() && std::equal(kPrefix.begin(), kPrefix.end(), path.begin());
}

void Register(const RemoteEntry& entry) {
  if (!IsRemotePath(entry.path)) return;
  std::lock_guard<std::mutex> g(g_m);
  // At 200000 entries a new path empties the whole map first, so earlier paths stop resolving;
  // replacing a known path does not.
  if (g_entries.size() >= kMaxEntries && !g_entries.count(entry.path)) g_entries.clear();
  g_entries[entry.path] = entry;
}

std::optional<RemoteEntry> Find(std::string_view path) {
  if (!IsRemotePath(path)) return std::nullopt;
  std::lock_guard<std::mutex> g(g_m);
  auto it = g_entries.find(path);
  if (it == g_entries.end()) return std::nullopt;
  return it->second;
}

std::optional<RemoteEntry> Find(std::wstring_view path) {
  if (!IsRemotePath(path)) return std::nullopt;
  // Keys are UTF-8, so a wide path is converted before the lookup.
  return Find(std::string_view(WideToUtf8(std::wstring(path))));
}

void Clear() {
  std::lock_guard<std::mutex> g(g_m);
  g_entries.clear();
}

}  // namespace vp::RemoteStorage
