// The local settings container: a per-application key-value store that
// survives restarts. Values keep their type (bool, 32-bit int, 64-bit int,
// double, text). The container is one JSON file whose members are
// {"type": "...", "value": ...}; every change rereads the file under a named
// mutex (so several processes merge their keys) and rewrites it atomically.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vp {

class LocalSettings {
 public:
  using Value = std::variant<bool, std::int32_t, std::int64_t, double, std::wstring>;

  explicit LocalSettings(std::filesystem::path file);

  bool HasKey(const std::wstring& key);
  std::optional<Value> Lookup(const std::wstring& key);
  // Inserts or replaces the value (and its type). Throws PlatformError when the
  // file cannot be written; the container is then unchanged.
  void Insert(const std::wstring& key, Value value);
  bool Remove(const std::wstring& key);
  std::vector<std::wstring> Keys();

  const std::filesystem::path& File() const { return file_; }

 private:
  void RefreshLocked();
  void WriteLocked(const std::map<std::wstring, Value>& values);

  std::filesystem::path file_;
  std::mutex m_;
  std::map<std::wstring, Value> values_;
  // What the file looked like when last read, to reread only on change.
  struct Stamp {
    bool exists = false;
    std::int64_t mtimeNs = 0, size = 0, inode = 0;
    bool operator==(const Stamp&) const = default;
  } stamp_;
  bool loaded_ = false;
};

}  // namespace vp
