#include "platform/storage/folder_query.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <system_error>

#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/storage/media_info.h"
#include "platform/storage/remote_storage.h"

namespace vp {
namespace fs = std::filesystem;

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 116444736000000000LL;

std::int64_t TicksOf(const struct timespec& t) {
  return kEpochDelta + std::int64_t(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

std::wstring NameOf(const fs::path& p) { return Utf8ToWide(p.filename().string()); }

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

bool KnownProperty(const std::wstring& p) {
  return p == kPropIsFolder || p == kPropItemNameDisplay || p == kPropItemDate || p == kPropSize ||
         p == kPropMusicAlbumId || p == kPropMusicTrackNumber;
}

// Album and track by path, kept for the run while the file's time and size stay.
struct MusicKey {
  std::wstring album;
  int track = 0;
};
struct MusicCacheEntry {
  std::int64_t date;
  std::uint64_t size;
  MusicKey key;
};
std::mutex g_musicMutex;
std::map<fs::path, MusicCacheEntry> g_musicCache;

MusicKey MusicKeyOf(const QueryEntry& e) {
  {
    std::lock_guard<std::mutex> g(g_musicMutex);
    auto it = g_musicCache.find(e.Path);
    if (it != g_musicCache.end() && it->second.date == e.Date && it->second.size == e.Size) return it->second.key;
  }
  MediaReadLimits limits;
  limits.TimeLimit = std::chrono::milliseconds(500);
  MusicProperties p = ReadMusicProperties(e.Path, limits);
  MusicKey k{Lower(p.Album), p.TrackNumber};
  std::lock_guard<std::mutex> g(g_musicMutex);
  if (g_musicCache.size() > 100000) g_musicCache.clear();
  g_musicCache[e.Path] = {e.Date, e.Size, k};
  return k;
}

// lstat: links are neither files nor folders here.
bool StatEntry(const fs::path& p, QueryEntry& out) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    out.IsFolder = true;
    out.Size = 0;
  } else if (S_ISREG(st.st_mode)) {
    out.IsFolder = false;
    out.Size = static_cast<std::uint64_t>(st.st_size);
  } else {
    return false;
  }
  out.Path = p;
  out.Date = TicksOf(st.st_mtim);
  return true;
}

class Lister {
 public:
  Lister(const QueryOptions& o, bool filesOnly, const CancellationToken& cancel)
      : filesOnly_(filesOnly), cancel_(cancel) {
    for (const auto& f : o.FileTypeFilter) {
      if (f == L"*") {
        allTypes_ = true;
        break;
      }
      types_.push_back(Lower(f));
    }
    if (types_.empty()) allTypes_ = true;
    search_ = o.UserSearchFilter;
  }

  void Folder(const fs::path& dir, bool deep, std::vector<QueryEntry>& out, int level = 0) {
    if (level > 256) return;  // a bound even for a tree without links
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;  // unreadable: skipped
    std::vector<fs::path> sub;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if ((++visited_ & 255) == 0) cancel_.ThrowIfCanceled();
      QueryEntry e;
      if (!StatEntry(it->path(), e)) continue;
      if (e.IsFolder) {
        if (deep)
          sub.push_back(e.Path);
        else if (!filesOnly_ && MatchesSearch(NameOf(e.Path), search_))
          out.push_back(std::move(e));
        continue;
      }
      if (Accepts(e.Path)) out.push_back(std::move(e));
    }
    for (const auto& s : sub) Folder(s, true, out, level + 1);
  }

  // A member folder of a folder of folders, listed as a folder.
  void Member(const fs::path& dir, std::vector<QueryEntry>& out) {
    QueryEntry e;
    if (StatEntry(dir, e) && e.IsFolder && MatchesSearch(NameOf(dir), search_)) out.push_back(std::move(e));
  }

 private:
  bool Accepts(const fs::path& p) const {
    std::wstring name = NameOf(p);
    if (!MatchesSearch(name, search_)) return false;
    if (allTypes_) return true;
    std::wstring ext = Lower(Utf8ToWide(p.extension().string()));
    return std::find(types_.begin(), types_.end(), ext) != types_.end();
  }

  bool filesOnly_;
  const CancellationToken& cancel_;
  bool allTypes_ = false;
  std::vector<std::wstring> types_;
  std::wstring search_;
  std::size_t visited_ = 0;
};

int CompareBy(const SortEntry& s, const QueryEntry& a, const QueryEntry& b, std::map<const QueryEntry*, MusicKey>& music) {
  int r = 0;
  if (s.PropertyName == kPropIsFolder) {
    r = int(a.IsFolder) - int(b.IsFolder);
  } else if (s.PropertyName == kPropItemNameDisplay) {
    r = CompareNatural(NameOf(a.Path), NameOf(b.Path));
  } else if (s.PropertyName == kPropItemDate) {
    r = a.Date < b.Date ? -1 : a.Date > b.Date ? 1 : 0;
  } else if (s.PropertyName == kPropSize) {
    r = a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0;
  } else if (s.PropertyName == kPropMusicAlbumId) {
    r = music[&a].album.compare(music[&b].album);
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
  } else if (s.PropertyName == kPropMusicTrackNumber) {
    r = music[&a].track - music[&b].track;
  }
  return s.AscendingOrder ? r : -r;
}

}  // namespace

int CompareNatural(std::wstring_view a, std::wstring_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    wchar_t ca = a[i], cb = b[j];
    bool da = ca >= L'0' && ca <= L'9', db = cb >= L'0' && cb <= L'9';
    if (da && db) {
      std::size_t si = i, sj = j;
      while (si < a.size() && a[si] == L'0') ++si;
      while (sj < b.size() && b[sj] == L'0') ++sj;
      std::size_t ei = si, ej = sj;
      while (ei < a.size() && a[ei] >= L'0' && a[ei] <= L'9') ++ei;
      while (ej < b.size() && b[ej] >= L'0' && b[ej] <= L'9') ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (std::size_t k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    wint_t la = std::towlower(static_cast<wint_t>(ca)), lb = std::towlower(static_cast<wint_t>(cb));
    if (la != lb) return la < lb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  int r = a.compare(b);  // ties: ordinal
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool MatchesSearch(std::wstring_view name, std::wstring_view filter) {
  std::wstring n = Lower(name), f = Lower(filter);
  std::size_t pos = 0;
  while (pos < f.size()) {
    while (pos < f.size() && std::iswspace(static_cast<wint_t>(f[pos]))) ++pos;
    std::size_t end = pos;
    while (end < f.size() && !std::iswspace(static_cast<wint_t>(f[end]))) ++end;
    if (end > pos && n.find(f.substr(pos, end - pos)) == std::wstring::npos) return false;
    pos = end;
  }
  return true;
}

QueryOptions::QueryOptions(CommonFileQuery query, std::vector<std::wstring> fileTypeFilter)
    : Query(query), FileTypeFilter(std::move(fileTypeFilter)) {
  if (query == CommonFileQuery::OrderByName) SortOrder.push_back({kPropItemNameDisplay, true});
}

Ref<QueryFolder> QueryFolder::FromPath(fs::path path) {
  auto f = MakeRef<QueryFolder>();
  f->path_ = std::move(path);
  f->name_ = NameOf(f->path_);
  return f;
}

Ref<QueryFolder> QueryFolder::Virtual(std::wstring name, std::vector<fs::path> members) {
  auto f = MakeRef<QueryFolder>();
  f->virtual_ = true;
  f->name_ = std::move(name);
  f->members_ = std::move(members);
  return f;
}

Ref<QueryFolder> QueryFolder::Remote(fs::path path, std::shared_ptr<IRemoteFolder> folder) {
  auto f = MakeRef<QueryFolder>();
  f->path_ = std::move(path);
  f->name_ = folder ? folder->Name() : NameOf(f->path_);
  f->remote_ = std::move(folder);
  return f;
}

Ref<QueryFolder> QueryFolder::FromRemotePath(const fs::path& path) {
  auto e = RemoteStorage::Find(std::string_view(path.native()));
  if (!e || !e->isFolder || !e->folder) return nullptr;
  return Remote(path, e->folder);
}

std::wstring QueryFolder::Name() const { return name_; }

bool QueryFolder::AreQueryOptionsSupported(const QueryOptions& options) const {
  for (const auto& s : options.SortOrder)
    if (!KnownProperty(s.PropertyName)) return false;
  return true;
}

Ref<StorageQueryResult> QueryFolder::CreateItemQueryWithOptions(const QueryOptions& options) const {
  return MakeRef<StorageQueryResult>(shared_from_this(), options,
                                     options.FolderDepth == FolderDepth::Deep);
}

Ref<StorageQueryResult> QueryFolder::CreateFileQueryWithOptions(const QueryOptions& options) const {
  return MakeRef<StorageQueryResult>(shared_from_this(), options, true);
}

StorageQueryResult::StorageQueryResult(Ref<const QueryFolder> folder, QueryOptions options, bool filesOnly)
    : folder_(std::move(folder)), options_(std::move(options)), filesOnly_(filesOnly) {}

namespace {
QueryEntry EntryOf(const RemoteEntry& r) {
  QueryEntry e;
  e.Path = r.path;
  e.IsFolder = r.isFolder;
  e.Size = r.isFolder ? 0 : r.size;
  e.Date = r.date;
  return e;
}
}  // namespace

void StorageQueryResult::TakeListing(const CancellationToken& cancel) {
  if (listing_) return;
  if (folder_->RemoteFolder()) {
    // A remote folder lists through its own listing, read range by range.
    if (!remote_) remote_ = folder_->RemoteFolder()->CreateListing(options_, filesOnly_);
    return;
  }
  std::vector<QueryEntry> out;
  bool deep = options_.FolderDepth == FolderDepth::Deep;
  Lister lister(options_, filesOnly_, cancel);
  if (folder_->IsVirtual()) {
    for (const auto& m : folder_->Members()) {
      if (deep)
        lister.Folder(m, true, out);
      else if (!filesOnly_)
        lister.Member(m, out);
    }
  } else {
    lister.Folder(folder_->Path(), deep, out);
  }
  cancel.ThrowIfCanceled();
  std::map<const QueryEntry*, MusicKey> music;
  bool needsMusic = false;
  for (const auto& s : options_.SortOrder)
    needsMusic |= s.PropertyName == kPropMusicAlbumId || s.PropertyName == kPropMusicTrackNumber;
  if (needsMusic)
    for (const auto& e : out) {
      if (!e.IsFolder) music[&e] = MusicKeyOf(e);
      cancel.ThrowIfCanceled();
    }
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Names are compared wide once each.
  std::vector<std::wstring> names(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) names[i] = NameOf(out[i].Path);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const QueryEntry &a = out[x], &b = out[y];
    for (const auto& s : options_.SortOrder) {
      int r = s.PropertyName == kPropItemNameDisplay ? CompareNatural(names[x], names[y]) : CompareBy(s, a, b, music);
      if (s.PropertyName == kPropItemNameDisplay && !s.AscendingOrder) r = -r;
      if (r) return r < 0;
    }
    int r = CompareNatural(names[x], names[y]);
    if (r) return r < 0;
    return a.Path.native() < b.Path.native();
  });
  std::vector<QueryEntry> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  listing_ = std::move(sorted);
}

std::uint32_t StorageQueryResult::Count(const CancellationToken& cancel) {
  std::lock_guard<std::mutex> g(m_);
  TakeListing(cancel);
  if (remote_) return std::min<std::uint32_t>(remote_->Count(cancel), 0x7fffffff);
  return static_cast<std::uint32_t>(std::min<std::size_t>(listing_->size(), 0x7fffffff));
}

std::vector<Ref<QueryEntry>> StorageQueryResult::GetItems(std::uint32_t start, std::uint32_t count,
                                                          const CancellationToken& cancel) {
  std::vector<QueryEntry> page;
  {
    std::lock_guard<std::mutex> g(m_);
    TakeListing(cancel);
    if (remote_) {
      std::vector<Ref<QueryEntry>> out;
      for (auto& r : remote_->GetItems(start, count, cancel)) {
        if (r.path.empty()) {
          out.push_back(nullptr);
          continue;
        }
        RemoteStorage::Register(r);
        out.push_back(MakeRef<QueryEntry>(EntryOf(r)));
      }
      return out;
    }
    std::size_t n = listing_->size();
    std::size_t b = std::min<std::size_t>(start, n), e = std::min<std::size_t>(n, std::size_t(start) + count);
    page.assign(listing_->begin() + long(b), listing_->begin() + long(e));
  }
  std::vector<Ref<QueryEntry>> out;
  out.reserve(page.size());
  for (auto& e : page) {
    cancel.ThrowIfCanceled();
    QueryEntry now;
    // Gone, or no longer of its kind: a hole in its place.
    if (!StatEntry(e.Path, now) || now.IsFolder != e.IsFolder)
      out.push_back(nullptr);
    else
      out.push_back(MakeRef<QueryEntry>(std::move(now)));
  }
  return out;
}

Task<std::uint32_t> StorageQueryResult::GetItemCountAsync(CancellationToken cancel) {
  auto self = shared_from_this();
  return RunTask([self, cancel] { return self->Count(cancel); });
}

Task<std::vector<Ref<QueryEntry>>> StorageQueryResult::GetItemsAsync(std::uint32_t start, std::uint32_t count,
                                                                     CancellationToken cancel) {
  auto self = shared_from_this();
  return RunTask([self, start, count, cancel] { return self->GetItems(start, count, cancel); });
}

std::vector<fs::path> RemovableVolumeFolders() {
  std::vector<fs::path> out;
  if (std::getenv("VORELPLAYER_HOME")) return out;
  const char* user = std::getenv("USER");
  if (!user || !*user) return out;
  std::string u = user;
  if (u.find('/') != std::string::npos || u == "." || u == "..") return out;
  for (const fs::path& root : std::vector<fs::path>{fs::path("/media") / u, fs::path("/run/media") / u}) {
    std::error_code ec;
    for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      QueryEntry e;
      if (StatEntry(it->path(), e) && e.IsFolder) out.push_back(e.Path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vp
