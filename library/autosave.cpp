/*
 * Saves a playlist into a platform access list and rebuilds it later. Saving first gathers path
 * and metadata pairs, then replaces the stored list in one call. Restoring runs in two steps:
 * ReadAutoSavedEntries opens the files and can be cancelled without touching the playlist, and
 * ApplyRestoredEntries then refills the playlist from its result.
 */
#include "library/autosave.h"

#include "library/list_metadata.h"

namespace Quenda {

std::vector<std::pair<std::wstring, std::wstring>> BuildAutoSaveEntries(const PlaylistContent& content,
                                                                        std::uint32_t capacity,
                                                                        std::size_t* dropped) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  std::vector<std::wstring> mediaPaths;
  std::size_t lost = 0;
  for (const auto& item : content.Items()->View()) {
    if (!item->file || item->file->Path().empty()) continue;
    // Keeps counting after the list is full. With capacity 2, three media items and a subtitle for
    // the first one, two entries are saved and two are dropped.
    if (out.size() >= capacity) {
      ++lost;
      continue;
    }
    out.emplace_back(item->file->Path(), FormatListEntryMetadata(*item));
    mediaPaths.push_back(item->file->Path());
  }
  // Media go first so that they take the room before subtitles; a subtitle whose media item was
  // dropped is skipped and not counted.
  for (const auto& s : content.subtitleFiles) {
    bool pairs = false;
    for (const auto& m : mediaPaths)
      if (IsCompanionPath(s->Path(), m)) {
        pairs = true;
        break;
      }
    if (!pairs) continue;
    if (out.size() >= capacity) {
      ++lost;
      continue;
    }
    out.emplace_back(s->Path(), std::wstring());
  }
  if (dropped) *dropped = lost;
  return out;
}

AutoSaveResult AutoSaveList(vp::StorageItemAccessList& futureAccess, const PlaylistContent& content) {
  AutoSaveResult r;
  try {
    auto entries = BuildAutoSaveEntries(content, futureAccess.MaximumItemsAllowed(), &r.dropped);
    r.hr = futureAccess.ReplaceAll(entries);
    // saved stays 0 when the write fails, while dropped is already filled in.
    if (SUCCEEDED(r.hr)) r.saved = entries.size();
  } catch (...) {
    r.hr = vp::HrFromCurrentException();
  }
  return r;
}

HRESULT ClearSavedLists(vp::StorageItemAccessList& futureAccess, vp::StorageItemAccessList& recent) {
  HRESULT a = futureAccess.Clear();
  HRESULT b = recent.Clear();
  // The second list is cleared even when the first fails; the first failure is returned.
  return FAILED(a) ? a : b;
}

HRESULT AddToRecentList(vp::StorageItemAccessList& recent, const LVData::PLItem& item) {
  if (!item.file || item.file->Path().empty()) return E_INVALIDARG;
  return recent.Add(item.file->Path(), FormatListEntryMetadata(item));
}

std::vector<RestoredEntry> ReadAutoSavedEntries(const vp::StorageItemAccessList& futureAccess,
                                                const std::function<void(double)>& progress,
                                                const std::atomic<bool>* cancel) {
  auto view = futureAccess.Entries();
  std::size_t n = view.size();
  std::vector<RestoredEntry> out;
  out.reserve(n);
  if (n > 0 && progress) progress(0.0);
  std::size_t restored = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (cancel && cancel->load()) return {};
    const auto& e = view[n - 1 - i];
    RestoredEntry r;
    r.file = OpenFileFromPath(e.Path);
    r.metadata = e.Metadata;
    if (r.file) {
      ++restored;
      // Files that fail to open do not advance this, so 3 of 4 end at 0.75 and not at 1.
      if (progress) progress(static_cast<double>(restored) / static_cast<double>(n));
    }
    out.push_back(std::move(r));
  }
  // Catches a cancel that arrived while the last file was being opened.
  if (cancel && cancel->load()) return {};
  return out;
}

RestoreOutcome ApplyRestoredEntries(PlaylistContent& content, const std::vector<RestoredEntry>& entries,
                                    int lastPLidx, bool firstRestore) {
  RestoreOutcome o;
  content.Clear();
  for (const auto& e : entries) {
    if (!e.file) continue;
    content.AddFile(e.file);
    if (content.lastAddedItem) ApplyListEntryMetadata(*content.lastAddedItem, e.metadata);
  }
  content.lastAddedItem = nullptr;
  auto items = content.Items();
  // The sign is tested before the cast, as -1 would turn into a huge index.
  if (lastPLidx >= 0 && static_cast<std::size_t>(lastPLidx) < items->Size()) {
    o.currentIndex = lastPLidx;
    const auto& item = items->GetAt(static_cast<std::size_t>(lastPLidx));
    item->isCurrent = true;
    if (firstRestore) {
      o.startPosition = item->savedPosition;
      if (o.startPosition > 0) o.startPositionPath = item->file->Path();
    }
  }
  return o;
}

}  // namespace Quenda
