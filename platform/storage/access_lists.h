// The application's future-access and most-recently-used lists: remembered
// files, each with a token and a metadata text, kept as JSON files in the
// local folder ("FutureAccessList.json", "MostRecentlyUsedList.json").
//
//   future-access list:   up to 1000 entries; Add when full is refused (E_BOUNDS)
//   most-recently-used:   up to 25 entries; Add of a listed file moves it to the
//                         front (same token, new metadata); when full the least
//                         recently used entry is dropped
// Entries() lists the most recently added or used entry first. Every change is
// written to a temporary file and renamed over the list's file; a list file
// that cannot be read is never overwritten except by Clear.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/hresult.h"

namespace vp {

struct AccessListEntry {
  std::string Token;
  std::wstring Metadata;
  std::wstring Path;
};

class StorageItemAccessList {
 public:
  enum class Kind { FutureAccess, MostRecentlyUsed };
  static constexpr std::uint32_t kFutureAccessCapacity = 1000;
  static constexpr std::uint32_t kMostRecentlyUsedCapacity = 25;

  StorageItemAccessList(Kind kind, std::filesystem::path file);

  Kind ListKind() const { return kind_; }
  std::uint32_t MaximumItemsAllowed() const;
  const std::filesystem::path& File() const { return file_; }

  // Adds a file with its metadata; token (when given) receives the entry's token.
  HRESULT Add(const std::wstring& path, const std::wstring& metadata, std::string* token = nullptr);
  // Sets the entry of token (a new entry at the front when there is none).
  HRESULT AddOrReplace(const std::string& token, const std::wstring& path, const std::wstring& metadata);
  // Replaces the whole list in one write by these (path, metadata) pairs, the
  // first pair becoming the oldest entry. More pairs than the capacity: E_BOUNDS,
  // nothing changed.
  HRESULT ReplaceAll(const std::vector<std::pair<std::wstring, std::wstring>>& items,
                     std::vector<std::string>* tokens = nullptr);
  HRESULT Remove(const std::string& token);
  HRESULT Clear();

  // Most recent first; empty when the file is missing or cannot be read.
  std::vector<AccessListEntry> Entries() const;
  std::optional<AccessListEntry> Find(const std::string& token) const;
  bool ContainsItem(const std::string& token) const { return Find(token).has_value(); }
  // The stored path of token, when it names a regular file that exists now.
  std::optional<std::wstring> GetFilePath(const std::string& token) const;

 private:
  HRESULT Read(std::vector<AccessListEntry>& out) const;
  HRESULT Write(const std::vector<AccessListEntry>& entries) const;

  Kind kind_;
  std::filesystem::path file_;
};

// The application's lists in the local folder (computed from the app folders at each call).
StorageItemAccessList FutureAccessList();
StorageItemAccessList MostRecentlyUsedList();

}  // namespace vp
