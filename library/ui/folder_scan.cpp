/*
 * Turns a query record into a paged listing for the grid. FolderData::Scan builds the query
 * options, closes the previous source and starts a new FileDataVrSource. That source first asks
 * for the count, fills its vector with null placeholders and loads the first page; later pages
 * follow from RangesChanged or LoadRemaining through LoadRange and FinishRange. requestedMax_ is
 * the highest index asked for so far and has to be set before LoadRange, which reads it as the
 * target of a chain. Results that arrive after a close or a cancel are dropped.
 */
#include "library/ui/folder_scan.h"

#include <algorithm>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/remote_storage.h"

namespace Quenda {

// This is a strong reference, so the newest source object outlives the FolderData that made it,
// though closing it has released its items.
vp::Ref<LVData::FileDataVrSource> CurrentFileDataSource;

namespace {
constexpr int kPage = 50;
}

StorageItemRef StorageItemFromPath(const std::filesystem::path& p) {
  return vp::MakeRef<LibraryFile>(vp::Utf8ToWide(p.string()));
}

bool IsFolderItem(const StorageItemRef& item) {
  if (!item) return false;
  if (vp::RemoteStorage::IsRemotePath(std::wstring_view(item->Path()))) {
    // A remote path that Find does not know counts as no folder.
    auto e = vp::RemoteStorage::Find(std::wstring_view(item->Path()));
    return e && e->isFolder;
  }
  return item->IsFolder();
}

FolderRef FolderOfItem(const StorageItemRef& item) {
  if (!item) return nullptr;
  if (vp::RemoteStorage::IsRemotePath(std::wstring_view(item->Path())))
    return vp::QueryFolder::FromRemotePath(ToFsPath(item->Path()));
  return vp::QueryFolder::FromPath(ToFsPath(item->Path()));
}

std::vector<std::wstring> BuildTypeFilter(std::uint32_t kindMask, bool deep) {
  std::vector<std::wstring> f;
  // The any-file bit matters only for a shallow listing. Combined with kKindAudio it gives an
  // empty filter there, while a deep scan still gets the eight audio extensions.
  if ((kindMask & kKindAnyFile) && !deep) return f;
  if (kindMask & kKindVideo)
    for (const wchar_t* e : {L".mkv", L".mp4", L".m4v", L".avi", L".ogv", L".wmv", L".webm", L".flv", L".ts"})
      f.push_back(e);
  if (kindMask & kKindAudio)
    for (const wchar_t* e : {L".ogg", L".flac", L".wav", L".ape", L".aac", L".wma", L".mp3", L".m4a"}) f.push_back(e);
  if (kindMask & kKindImage)
    for (const wchar_t* e : {L".jpg", L".png", L".bmp"}) f.push_back(e);
  return f;
}

std::vector<vp::SortEntry> BuildSortOrder(const FolderQueryParams& p, bool deep) {
  std::vector<vp::SortEntry> s;
  // Goes in first so that it outranks the chosen order: folders and files stay grouped whichever
  // property sorts them.
  if (!deep) s.push_back({vp::kPropIsFolder, false});
  // Odd values and 0 ascend, so 3 sorts by date upwards and 4 downwards.
  bool ascending = (p.sortOrder % 2) == 1 || p.sortOrder == 0;
  switch (p.sortOrder) {
    case 1:
    case 2:
      s.push_back({vp::kPropItemNameDisplay, ascending});
      break;
    case 3:
    case 4:
      s.push_back({vp::kPropItemDate, ascending});
      break;
    case 5:
    case 6:
      s.push_back({vp::kPropSize, ascending});
      break;
    default:
      // A deep scan without a chosen order sorts by date descending; musicOrder counts only for a
      // shallow one.
      if (deep) {
        s.push_back({vp::kPropItemDate, false});
      } else if (p.musicOrder) {
        s.push_back({vp::kPropMusicAlbumId, true});
        s.push_back({vp::kPropMusicTrackNumber, true});
      } else {
        s.push_back({vp::kPropItemNameDisplay, ascending});
      }
  }
  return s;
}

namespace LVData {

// ---------------- FileDataVrSource ----------------

FileDataVrSource::FileDataVrSource(const FolderQueryParams& params) : params_(params) {
  // Continuations are sent to this dispatcher, so the object must be built on the UI thread.
  ui_ = vp::Dispatcher::ForCurrentThread();
  if (params_.folder && params_.queryOptions) {
    query_ = params_.fileQuery ? params_.folder->CreateFileQueryWithOptions(*params_.queryOptions)
                               : params_.folder->CreateItemQueryWithOptions(*params_.queryOptions);
  }
}

FileDataVrSource::~FileDataVrSource() = default;

void FileDataVrSource::Start() {
  if (!query_ || closed_) return;
  // shared_from_this needs an existing shared owner, which is why this cannot run in the
  // constructor. The weak pointer keeps a pending count from holding a discarded source alive.
  std::weak_ptr<FileDataVrSource> weak = shared_from_this();
  vp::CancellationToken token = params_.cancelToken;
  query_->GetItemCountAsync(token).Then(ui_, [weak, token](vp::Task<std::uint32_t> t) {
    auto self = weak.lock();
    if (!self || self->closed_ || token.IsCanceled()) return;
    try {
      self->OnCountKnown(int(t.Get()));
    } catch (const std::exception& e) {
      vp::TraceF("folder scan: count failed: %s", e.what());
    }
  });
}

void FileDataVrSource::Report(int loaded, int total) {
  if (auto o = params_.owner.lock()) o->OnLoadProgress(loaded, total);
}

void FileDataVrSource::Raise(CollectionAction a, int index) {
  CollectionChanged(a, index);
  VectorChanged(a == CollectionAction::Reset ? vp::ui::CollectionChange::Reset : vp::ui::CollectionChange::ItemChanged,
                std::size_t(index));
}

void FileDataVrSource::OnCountKnown(int n) {
  // A repeated count is ignored, since assigning items_ again would wipe the pages already loaded.
  if (closed_ || counted_) return;
  counted_ = true;
  count_ = std::max(0, n);
  // All placeholders at once: one change for the grid, which sizes itself from the count.
  items_.assign(std::size_t(count_), nullptr);
  VectorChanged(vp::ui::CollectionChange::Reset, 0);
  Report(count_, count_);
  // With 120 entries this requests 0 to 49 and sets requestedMax_ to 49; with none it becomes -1
  // and LoadRange returns at once.
  int first = std::min(count_, kPage);
  requestedMax_ = first - 1;
  LoadRange(0, first, false);
}

void FileDataVrSource::LoadRange(int start, int k, bool chain) {
  if (closed_ || !query_ || k <= 0 || start < 0) return;
  // Taken at request time, so the chain decision in FinishRange uses the goal that held when this
  // page was asked for.
  int target = requestedMax_;
  LoadRequested(start, k, chain);
  std::weak_ptr<FileDataVrSource> weak = shared_from_this();
  vp::CancellationToken token = params_.cancelToken;
  query_->GetItemsAsync(std::uint32_t(start), std::uint32_t(k), token)
      .Then(ui_, [weak, token, start, chain, target](vp::Task<std::vector<vp::Ref<vp::QueryEntry>>> t) {
        auto self = weak.lock();
        // A page of a closed or replaced listing is dropped.
        if (!self || self->closed_ || token.IsCanceled()) return;
        std::vector<vp::Ref<vp::QueryEntry>> page;
        try {
          page = t.Get();
        } catch (const std::exception& e) {
          vp::TraceF("folder scan: page %d failed: %s", start, e.what());
          return;
        }
        if (page.empty()) return;
        int r = int(page.size());
        for (int i = 0; i < r; ++i) {
          std::size_t slot = std::size_t(start + i);
          if (slot >= self->items_.size()) break;  // entries without a slot are ignored
          // An entry gone since the count keeps its placeholder.
          if (page[std::size_t(i)]) self->items_[slot] = StorageItemFromPath(page[std::size_t(i)]->Path);
        }
        self->FinishRange(start, start + r, chain, target);
      });
}

void FileDataVrSource::FinishRange(int start, int end, bool chain, int target) {
  if (closed_) return;
  end = std::min(end, count_);
  // The first page to arrive raises a single Reset instead of up to 50 separate Replace events.
  if (start == 0 || firstLoad_) {
    firstLoad_ = false;
    Raise(CollectionAction::Reset, 0);
  } else {
    for (int i = start; i < end; ++i) Raise(CollectionAction::Replace, i);
  }
  lastLoaded_ = end - 1;
  Report(end, count_);
  if (!chain) return;
  // Entries still missing up to the target. With end 50, target 69 and count 200, 20 are wanted
  // but 150 remain, so the chunk is rounded up to a full page of 50; with count 70 only the 20 are
  // requested.
  int wanted = target - end + 1;
  if (wanted < 1) return;
  int chunk;
  if (wanted >= kPage)
    chunk = kPage;
  else if (count_ - end > wanted)
    chunk = std::min(count_ - end, kPage);
  else
    chunk = wanted;
  if (count_ > end && chunk >= 1) LoadRange(end, chunk, true);
}

void FileDataVrSource::RangesChanged(const ItemIndexRange& visible, const std::vector<ItemIndexRange>& tracked) {
  if (closed_ || !counted_) return;
  int old = requestedMax_;
  bool need = false;
  int visibleLast = -1;
  int max = old;
  // An empty range is skipped because its LastIndex() is one below its FirstIndex.
  if (visible.Length > 0 && visible.LastIndex() > old) {
    visibleLast = visible.LastIndex();
    need = true;
  }
  for (const auto& t : tracked)
    if (t.Length > 0 && t.LastIndex() > max) {
      max = t.LastIndex();
      need = true;
    }
  // Never beyond the listing (the grid may report a window past a shrunk count).
  max = std::min(max, count_ - 1);
  if (visibleLast > count_ - 1) visibleLast = count_ - 1;
  if (!need || max <= old) return;
  int wanted = max - old;
  int remaining = count_ - old - 1;
  int chunk;
  if (wanted >= kPage)
    chunk = kPage;
  else if (remaining > wanted)
    chunk = std::min(remaining, kPage);
  else
    chunk = wanted;
  int newMax = std::min(std::max(old + chunk, max), count_ - 1);
  // Recorded before loading, so the same window reported again stops at the max <= old test
  // instead of requesting its pages twice.
  requestedMax_ = newMax;
  // A long jump is split so that the visible entries are requested first. With count 200, old 49,
  // visible up to 60 and tracked up to 180, newMax is 180: 50 to 60 load as one request and 61 to
  // 180 as a second, chained one.
  if (old < visibleLast && visibleLast < newMax && newMax > old + kPage) {
    LoadRange(old + 1, visibleLast - old, false);
    LoadRange(visibleLast + 1, newMax - visibleLast, true);
  } else {
    LoadRange(old + 1, newMax - old, true);
  }
}

void FileDataVrSource::LoadRemaining() {
  if (closed_ || !counted_) return;
  int old = requestedMax_;
  requestedMax_ = count_ - 1;
  // With 500 entries and 0 to 49 requested, this asks for 450 from index 50 in one query; the
  // chain goes on only if fewer come back. When everything was requested already, the length is 0
  // and nothing happens.
  LoadRange(old + 1, count_ - old - 1, true);
}

void FileDataVrSource::Close() {
  if (closed_) return;
  // Set before the events below, so a handler that calls back in finds the source closed. The
  // items are cleared before the Reset, so the grid reads a size of 0.
  closed_ = true;
  query_.reset();
  bool had = !items_.empty();
  items_.clear();
  if (had) VectorChanged(vp::ui::CollectionChange::Reset, 0);
  CollectionChanged.Clear();
  LoadRequested.Clear();
}

// ---------------- FolderData ----------------

FolderData::FolderData(FolderRef f, const FolderQueryParams& p) : params(p) {
  params.folder = f;
  folder = f;
  deep_ = params.depth >= 1;
  if (folder) Scan(folder, deep_);
}

// Leaves folder null, so a later Requery ends in Scan without replacing this fixed list.
FolderData::FolderData(std::vector<StorageItemRef> items, const FolderQueryParams& p) : params(p) {
  source = vp::MakeRef<StorageItemList>(std::move(items));
}

FolderData::~FolderData() { Close(); }

void FolderData::Scan(FolderRef f, bool deep) {
  if (closed_ || !f) return;
  // Cancelling first makes results still on their way to the previous source get dropped; the new
  // token then travels to the new source inside params.
  tokenSource_.Cancel();
  tokenSource_ = vp::CancellationTokenSource();
  params.cancelToken = tokenSource_.Token();
  std::vector<std::wstring> filter = BuildTypeFilter(params.kindMask, deep);
  auto make = [&] {
    vp::QueryOptions o(vp::CommonFileQuery::OrderByName, filter);
    o.FolderDepth = deep ? vp::FolderDepth::Deep : vp::FolderDepth::Shallow;
    o.SortOrder.clear();
    return o;
  };
  vp::QueryOptions o = make();
  o.SortOrder = BuildSortOrder(params, deep);
  // A folder that rejects the sort order is queried without one. The search text and indexer
  // option are added afterwards, so this fallback does not lose them.
  if (!f->AreQueryOptionsSupported(o)) o = make();
  if (params.searchFilter) o.UserSearchFilter = *params.searchFilter;
  if (params.noIndexer) o.IndexerOption = vp::IndexerOption::DoNotUseIndexer;
  if (!f->AreQueryOptionsSupported(o)) return;
  // Both fields must be set before the source is made, because its constructor copies params and
  // creates the query from them.
  params.queryOptions = o;
  params.fileQuery = deep ? 1 : 0;
  if (auto old = FileSource()) old->Close();
  auto s = vp::MakeRef<FileDataVrSource>(params);
  CurrentFileDataSource = s;
  source = s;
  // Runs last, once the new source is shared and already published in source.
  s->Start();
}

// Takes only the sort order and search text from p; folder, depth and kind mask stay as they were.
void FolderData::Requery(const FolderQueryParams& p) {
  params.sortOrder = p.sortOrder;
  params.searchFilter = p.searchFilter;
  searchFilter = p.searchFilter;
  Scan(folder, deep_);
}

// Final: a later Scan or Requery does nothing. The destructor comes through here too, so a second
// call must be harmless.
void FolderData::Close() {
  if (closed_) return;
  closed_ = true;
  tokenSource_.Cancel();
  if (auto s = FileSource()) s->Close();
  source.reset();
}

}  // namespace LVData
}  // namespace Quenda
