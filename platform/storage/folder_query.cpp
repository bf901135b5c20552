/*
 * Turns a folder and its query options into a sorted list of entries, then hands that list out in
 * ranges. The first call that needs the list walks the disk, drops what the filters refuse, sorts
 * the rest and keeps it as names plus folder indexes; a remote folder gets a listing object of its
 * own instead. Reading a range joins names to folders and stats each path again, so callers see
 * present sizes and times in the listing's order. One mutex per result guards the list, and
 * another, shared by all results, guards the cache of music keys.
 */
#include "platform/storage/folder_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Counts in 100 ns steps, so the last two digits of the nanoseconds are dropped: 1 s and 250 ns
// after 1970 gives kEpochDelta + 10,000,000 + 2.
std::int64_t TicksOf(const struct timespec& t) {
  return kEpochDelta + std::int64_t(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

std::wstring NameOf(const fs::path& p) { return Utf8ToWide(p.filename().string()); }

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// Must accept the same names as KeyOf. A name accepted here but unknown there would pass
// AreQueryOptionsSupported and then be dropped from the sort without notice.
bool KnownProperty(const std::wstring& p) {
  return p == kPropIsFolder || p == kPropItemNameDisplay || p == kPropItemDate || p == kPropSize ||
         p == kPropMusicAlbumId || p == kPropMusicTrackNumber;
}

// Album and track by path, kept for the run while the file's time and size stay.
struct MusicKey {
  std::wstring album;
  int track = 0;
};
// date and size are those of the file when its tags were read; a difference in either makes the
// entry stale, and MusicKeyOf then replaces it.
struct MusicCacheEntry {
  std::int64_t date;
  std::uint64_t size;
  MusicKey key;
};
std::mutex g_musicMutex;
std::map<fs::path, MusicCacheEntry> g_musicCache;

// The caller must have filled e.Date and e.Size, since they decide whether a kept key still holds.
// The lock is released while tags are read, so one slow file does not hold up other queries; two
// threads may then read the same file, and the later one's key stays.
MusicKey MusicKeyOf(const QueryEntry& e) {
  {
    std::lock_guard<std::mutex> g(g_musicMutex);
    auto it = g_musicCache.find(e.Path);
    if (it != g_musicCache.end() && it->second.date == e.Date && it->second.size == e.Size) return it->second.key;
  }
  MediaReadLimits limits;
  // Given per file, because TakeListing reads the files one after another while it holds the
  // result's mutex.
  limits.TimeLimit = std::chrono::milliseconds(500);
  MusicProperties p = ReadMusicProperties(e.Path, limits);
  MusicKey k{Lower(p.Album), p.TrackNumber};
  std::lock_guard<std::mutex> g(g_musicMutex);
  // Bounds the memory by dropping the whole cache rather than choosing entries. The test comes
  // before the insert, so the map holds at most 100,001 entries.
  if (g_musicCache.size() > 100000) g_musicCache.clear();
  g_musicCache[e.Path] = {e.Date, e.Size, k};
  return k;
}

// lstat: links are neither files nor folders here.
bool StatEntry(const fs::path& p, QueryEntry& out) {
  // out is written only once the type is known to be a folder or a regular file, so a false result
  // leaves it as it was.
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

// One entry of a local listing: its name under one of the listing's folders;
// the path is made when a range is read.
struct Listed {
  // Index into the dirs vector filled along with the entries. Thousands of files in one folder
  // then share a single stored folder path.
  std::uint32_t dir = 0;
  bool isFolder = false;
  std::uint64_t size = 0;  // bytes; 0 for a folder or when not read
  std::int64_t date = 0;   // 0 when not read
  std::string name;        // as the folder gives it (UTF-8)
};

// The ASCII branch is independent of the locale and must fold as the byte loop in FoldedName does;
// other characters go through towlower, which follows the current C locale.
wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
  return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

// A name folded to lower case, as UTF-8; a name in ASCII is folded byte by byte.
std::string FoldedName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // Starts again from name, not from the partly folded out, so the whole name takes one route
      // whatever ASCII letters came before this byte.
      std::wstring wide = Utf8ToWide(name);
      for (auto& w : wide) w = FoldChar(w);
      return WideToUtf8(wide);
    }
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + ('a' - 'A'));
  }
  return out;
}

// Natural order of two names already folded to lower case (digit runs by
// value); 0 when they fold alike. UTF-8 and wide text order alike.
template <typename C>
int CompareFolded(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  std::size_t i = 0, j = 0;
  auto digit = [](C c) { return c >= C('0') && c <= C('9'); };
  while (i < a.size() && j < b.size()) {
    const C ca = a[i], cb = b[j];
    if (digit(ca) && digit(cb)) {
      // Leading zeros are skipped and the remaining digits compared by count, so no number is
      // built and a long run cannot overflow. "007" against "10" leaves "7" and "10": one digit
      // against two, so -1. "007" against "7" is equal, and the comparison goes on after both
      // runs.
      std::size_t si = i, sj = j;
      while (si < a.size() && a[si] == C('0')) ++si;
      while (sj < b.size() && b[sj] == C('0')) ++sj;
      std::size_t ei = si, ej = sj;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (std::size_t k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    using U = std::make_unsigned_t<C>;
    // Compared unsigned because char may be signed: a UTF-8 byte from 0x80 up would otherwise be
    // negative and sort before ASCII.
    if (ca != cb) return U(ca) < U(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  // One name is used up first and so sorts first: "abc" comes before "abcd".
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return 0;
}

// Walks folders for one listing, appending to the caller's dirs and out. The token is kept by
// reference and must outlive the object. Filters are folded once in the constructor, so each entry
// costs only a comparison.
class Lister {
 public:
  // statAll: every entry's size and time are read (the sort needs them);
  // otherwise the entry types the folder gives are taken as they are.
  Lister(const QueryOptions& o, bool filesOnly, bool statAll, const CancellationToken& cancel)
      : filesOnly_(filesOnly), statAll_(statAll), cancel_(cancel) {
    for (const auto& f : o.FileTypeFilter) {
      if (f == L"*") {
        allTypes_ = true;
        break;
      }
      types_.push_back(WideToUtf8(Lower(f)));
    }
    if (types_.empty()) allTypes_ = true;
    search_ = o.UserSearchFilter;
    // A search text of blanks alone leaves searching_ false, which spares converting every name to
    // wide text.
    for (wchar_t c : search_) searching_ |= !std::iswspace(static_cast<wint_t>(c));
  }

  void Folder(const fs::path& dir, bool deep, std::vector<fs::path>& dirs, std::vector<Listed>& out, int level = 0) {
    if (level > 256) return;  // a bound even for a tree without links
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;  // unreadable: skipped
    const int fd = ::dirfd(d);
    // Taken before the push, so it is the index dir is about to get; the entries below refer to
    // it.
    const auto dirIndex = static_cast<std::uint32_t>(dirs.size());
    dirs.push_back(dir);
    // Subfolders are only noted here and entered after closedir, so the recursion holds one open
    // directory at a time however deep the tree is.
    std::vector<std::string> sub;
    while (const struct dirent* de = ::readdir(d)) {
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      // Looks at the token once in 256 entries, counted across all folders of the walk. The stream
      // is closed by hand first, because the throw would skip the closedir below.
      if ((++visited_ & 255) == 0 && cancel_.IsCanceled()) {
        ::closedir(d);
        cancel_.ThrowIfCanceled();
      }
      const bool known = de->d_type == DT_DIR || de->d_type == DT_REG;
      // Some file systems report DT_UNKNOWN for their entries; those go on to fstatat, which
      // settles the type.
      if (!known && de->d_type != DT_UNKNOWN) continue;  // links, devices, pipes, sockets
      Listed e;
      e.isFolder = de->d_type == DT_DIR;
      if (statAll_ || !known) {
        struct stat st {};
        // Looks the name up relative to the open folder, so no path has to be built. An entry
        // deleted since readdir gave it fails here and is skipped.
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          e.isFolder = true;
        } else if (S_ISREG(st.st_mode)) {
          e.isFolder = false;
          e.size = static_cast<std::uint64_t>(st.st_size);
        } else {
          continue;
        }
        e.date = TicksOf(st.st_mtim);
      }
      // Comes before the search test on purpose: in a deep walk a folder whose name does not match
      // is still entered, and its files are judged by their own names.
      if (e.isFolder && deep) {
        sub.emplace_back(n);
        continue;
      }
      // The extension filter applies to files only; a folder passes unless the query wants files
      // alone.
      if (e.isFolder ? filesOnly_ : !AcceptsType(n)) continue;
      if (searching_ && !MatchesSearch(Utf8ToWide(n), search_)) continue;
      e.dir = dirIndex;
      e.name = n;
      out.push_back(std::move(e));
    }
    ::closedir(d);
    for (const auto& s : sub) Folder(dir / s, true, dirs, out, level + 1);
  }

  // A member folder of a folder of folders, listed as a folder.
  void Member(const fs::path& dir, std::vector<fs::path>& dirs, std::vector<Listed>& out) {
    // A member that is missing, is a link or fails the search is left out. The parent goes into
    // dirs so that dirs[dir] / name gives the member's path again, as for any other entry.
    QueryEntry q;
    if (!StatEntry(dir, q) || !q.IsFolder || !MatchesSearch(NameOf(dir), search_)) return;
    Listed e;
    e.dir = static_cast<std::uint32_t>(dirs.size());
    dirs.push_back(dir.parent_path());
    e.isFolder = true;
    e.date = q.Date;
    e.name = dir.filename().string();
    out.push_back(std::move(e));
  }

 private:
  bool AcceptsType(const char* name) const {
    if (allTypes_) return true;
    // The extension runs from the last dot and includes it, so "Show.S01.MKV" is tested as ".mkv"
    // and filter entries must carry their dot. A name without a dot is refused unless all types
    // are taken.
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    const std::string ext = FoldedName(dot);
    return std::find(types_.begin(), types_.end(), ext) != types_.end();
  }

  bool filesOnly_, statAll_;
  const CancellationToken& cancel_;
  bool allTypes_ = false, searching_ = false;
  std::vector<std::string> types_;  // folded, UTF-8
  std::wstring search_;
  std::size_t visited_ = 0;
};

enum class SortKey { Folder, Name, Date, Size, Album, Track, None };

// None marks a name that is not known; TakeListing skips it and sorts by the remaining keys.
SortKey KeyOf(const std::wstring& p) {
  if (p == kPropIsFolder) return SortKey::Folder;
  if (p == kPropItemNameDisplay) return SortKey::Name;
  if (p == kPropItemDate) return SortKey::Date;
  if (p == kPropSize) return SortKey::Size;
  if (p == kPropMusicAlbumId) return SortKey::Album;
  if (p == kPropMusicTrackNumber) return SortKey::Track;
  return SortKey::None;
}

// Gives exactly -1, 0 or 1, so the sort can negate the result for a descending key.
template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

// "File2" comes before "file10", since 2 is less than 10. "A" and "a" fold alike, so the ordinal
// comparison puts "A" first; 0 is left for identical strings.
int CompareNatural(std::wstring_view a, std::wstring_view b) {
  std::wstring fa(a), fb(b);
  for (auto& c : fa) c = FoldChar(c);
  for (auto& c : fb) c = FoldChar(c);
  if (int r = CompareFolded<wchar_t>(fa, fb)) return r;
  return Order(a, b);  // ties: ordinal
}

bool MatchesSearch(std::wstring_view name, std::wstring_view filter) {
  // Words are looked for as plain substrings in any order, so "two one" matches "One Two.mkv". An
  // empty or blank filter matches every name.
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
  // The name is read before folder is moved from on the next line.
  f->name_ = folder ? folder->Name() : NameOf(f->path_);
  f->remote_ = std::move(folder);
  return f;
}

// Gives null for a path that is not found, for a file and for an entry without a folder object.
// GetItems registers the remote entries it hands out, which is how their paths become known.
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

// A deep item query is made files-only, since a deep walk enters subfolders instead of listing
// them.
Ref<StorageQueryResult> QueryFolder::CreateItemQueryWithOptions(const QueryOptions& options) const {
  return MakeRef<StorageQueryResult>(shared_from_this(), options,
                                     options.FolderDepth == FolderDepth::Deep);
}

Ref<StorageQueryResult> QueryFolder::CreateFileQueryWithOptions(const QueryOptions& options) const {
  return MakeRef<StorageQueryResult>(shared_from_this(), options, true);
}

struct StorageQueryResult::Listing {
  std::vector<fs::path> dirs;
  std::vector<Listed> items;  // in the listing's order
};

StorageQueryResult::StorageQueryResult(Ref<const QueryFolder> folder, QueryOptions options, bool filesOnly)
    : folder_(std::move(folder)), options_(std::move(options)), filesOnly_(filesOnly) {}

// Defined here because the unique_ptr member can only destroy Listing where that type is complete.
StorageQueryResult::~StorageQueryResult() = default;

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

// The caller must hold m_. listing_ is set as the last step, so a cancellation thrown midway
// leaves nothing behind and the next call starts afresh.
void StorageQueryResult::TakeListing(const CancellationToken& cancel) {
  if (listing_ || remote_) return;
  if (folder_->RemoteFolder()) {
    // A remote folder lists through its own listing, read range by range.
    remote_ = folder_->RemoteFolder()->CreateListing(options_, filesOnly_);
    return;
  }
  auto listing = std::make_unique<Listing>();
  const bool deep = options_.FolderDepth == FolderDepth::Deep;
  std::vector<std::pair<SortKey, bool>> keys;
  bool needsMusic = false, needsStat = false;
  for (const auto& s : options_.SortOrder) {
    const SortKey k = KeyOf(s.PropertyName);
    if (k == SortKey::None) continue;
    keys.emplace_back(k, s.AscendingOrder);
    needsMusic |= k == SortKey::Album || k == SortKey::Track;
    needsStat |= k == SortKey::Date || k == SortKey::Size;
  }
  needsStat |= needsMusic;  // the music keys are kept by the file's time and size
  std::vector<Listed>& out = listing->items;
  Lister lister(options_, filesOnly_, needsStat, cancel);
  // For a folder of folders, deep walks the tree of each member, while shallow lists the members
  // themselves; a shallow file query therefore has no entries.
  if (folder_->IsVirtual()) {
    for (const auto& m : folder_->Members()) {
      if (deep)
        lister.Folder(m, true, listing->dirs, out);
      else if (!filesOnly_)
        lister.Member(m, listing->dirs, out);
    }
  } else {
    lister.Folder(folder_->Path(), deep, listing->dirs, out);
  }
  cancel.ThrowIfCanceled();
  std::vector<MusicKey> music;
  if (needsMusic) {
    // Runs parallel to out. Folders keep an empty album and track 0, which puts them ahead of
    // files with tags in ascending order.
    music.resize(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].isFolder) continue;
      QueryEntry e;
      e.Path = listing->dirs[out[i].dir] / out[i].name;
      e.Size = out[i].size;
      e.Date = out[i].date;
      music[i] = MusicKeyOf(e);
      cancel.ThrowIfCanceled();
    }
  }
  // Names are folded once each; the sort compares the folded names.
  std::vector<std::string> folded(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) folded[i] = FoldedName(out[i].name);
  auto byName = [&](std::size_t x, std::size_t y) {
    if (int r = CompareFolded<char>(folded[x], folded[y])) return r;
    return Order(out[x].name, out[y].name);
  };
  // Positions are sorted rather than entries, because folded and music are matched to out by
  // position; moving entries during the sort would break that link.
  std::vector<std::uint32_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // A total order (a name is once in its folder): no stable sort is needed.
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const Listed &a = out[x], &b = out[y];
    for (const auto& [key, ascending] : keys) {
      int r = 0;
      switch (key) {
        // Files count as 0 and folders as 1, so ascending puts files first and folders first needs
        // a descending key.
        case SortKey::Folder: r = int(a.isFolder) - int(b.isFolder); break;
        case SortKey::Name: r = byName(x, y); break;
        case SortKey::Date: r = Order(a.date, b.date); break;
        case SortKey::Size: r = Order(a.size, b.size); break;
        case SortKey::Album: r = Order(music[x].album, music[y].album); break;
        case SortKey::Track: r = Order(music[x].track, music[y].track); break;
        case SortKey::None: break;
      }
      // Reverses this key alone. With size descending, two files of equal size still fall through
      // to ascending name order below.
      if (!ascending) r = -r;
      if (r) return r < 0;
    }
    // In a deep listing the same name can occur in several folders, so the folder path settles
    // what the name cannot.
    if (int r = byName(x, y)) return r < 0;
    return listing->dirs[a.dir].native() < listing->dirs[b.dir].native();
  });
  std::vector<Listed> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  out = std::move(sorted);
  listing_ = std::move(listing);
}

std::uint32_t StorageQueryResult::Count(const CancellationToken& cancel) {
  std::lock_guard<std::mutex> g(m_);
  TakeListing(cancel);
  if (remote_) return std::min<std::uint32_t>(remote_->Count(cancel), 0x7fffffff);
  // Capped so that the count also fits a signed 32-bit integer.
  return static_cast<std::uint32_t>(std::min<std::size_t>(listing_->items.size(), 0x7fffffff));
}

std::vector<Ref<QueryEntry>> StorageQueryResult::GetItems(std::uint32_t start, std::uint32_t count,
                                                          const CancellationToken& cancel) {
  // Local paths are copied out under the lock and checked after it is released, so slow disk
  // access does not block other callers. A remote range is fetched with the lock held.
  std::vector<std::pair<fs::path, bool>> page;
  {
    std::lock_guard<std::mutex> g(m_);
    TakeListing(cancel);
    if (remote_) {
      std::vector<Ref<QueryEntry>> out;
      for (auto& r : remote_->GetItems(start, count, cancel)) {
        // An empty path marks a hole; a null keeps the later entries at their positions.
        if (r.path.empty()) {
          out.push_back(nullptr);
          continue;
        }
        RemoteStorage::Register(r);
        out.push_back(MakeRef<QueryEntry>(EntryOf(r)));
      }
      return out;
    }
    const auto& items = listing_->items;
    const std::size_t n = items.size();
    // Widened before adding, since a 32-bit sum could wrap. With 10 items, start 8 and count 5
    // give [8, 10); a start past the end gives an empty range.
    const std::size_t b = std::min<std::size_t>(start, n), e = std::min<std::size_t>(n, std::size_t(start) + count);
    page.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
      page.emplace_back(listing_->dirs[items[i].dir] / items[i].name, items[i].isFolder);
  }
  std::vector<Ref<QueryEntry>> out;
  out.reserve(page.size());
  for (auto& [path, isFolder] : page) {
    cancel.ThrowIfCanceled();
    // Size and date come from this new stat, so they are right even when the listing did not read
    // them. The order is not revised if they have changed.
    QueryEntry now;
    // Gone, or no longer of its kind: a hole in its place.
    if (!StatEntry(path, now) || now.IsFolder != isFolder)
      out.push_back(nullptr);
    else
      out.push_back(MakeRef<QueryEntry>(std::move(now)));
  }
  return out;
}

Task<std::uint32_t> StorageQueryResult::GetItemCountAsync(CancellationToken cancel) {
  // The task holds its own reference, so the result lives until the work is done even if the
  // caller lets go of it.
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
  // Being set is enough, even to an empty value.
  if (std::getenv("VORELPLAYER_HOME")) return out;
  const char* user = std::getenv("USER");
  if (!user || !*user) return out;
  std::string u = user;
  // The name becomes one path component: a slash or ".." would make the scan list some other
  // folder, and "." would list /media itself.
  if (u.find('/') != std::string::npos || u == "." || u == "..") return out;
  for (const fs::path& root : std::vector<fs::path>{fs::path("/media") / u, fs::path("/run/media") / u}) {
    // With an error code, a root that does not exist gives an ended iterator instead of an
    // exception, and a failure partway ends that root but keeps the folders already found.
    std::error_code ec;
    for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      QueryEntry e;
      if (StatEntry(it->path(), e) && e.IsFolder) out.push_back(e.Path);
    }
  }
  // Directory order is unspecified; sorting gives the same order on each call for the same
  // volumes.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vp
