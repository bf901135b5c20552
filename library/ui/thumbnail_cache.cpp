/*
 * Keeps thumbnail pictures as files in one folder and answers later requests from them. Get tries
 * Find first; on a miss it reads the media file, hands the picture to Store and returns it. Find
 * and Store meet through EntryPath, which gives both the same file name and key. An entry's own
 * modification time serves as its last-use stamp, renewed on each hit and store, and Trim deletes
 * by it. The mutex covers only the byte count and trimming, as entries appear whole by rename.
 */
#include "library/ui/thumbnail_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace Quenda {
namespace fs = std::filesystem;
namespace {

constexpr char kMagic[4] = {'V', 'P', 'T', 'H'};
// Raise this when the layout written by Store changes: Find then treats older entries as misses,
// and the next Store overwrites them, since the version is not part of the file name.
constexpr std::uint32_t kVersion = 1;
constexpr int kMaxSide = 4096;
constexpr const char* kEntryExt = ".vpth";

// Only names the entry file; Find compares the full key, so a collision costs a miss, not a wrong
// picture.
std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Last-use stamps strictly increase within the process, so entries used one
// after another are told apart even where the file system's clock is coarse.
std::atomic<std::int64_t> g_lastStamp{0};
void StampNow(const fs::path& p) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t prev = g_lastStamp.load();
  std::int64_t stamp;
  // When the clock is not past the last stamp, the next nanosecond is taken: now 1000 after prev
  // 1000 gives 1001. A failed exchange reloads prev, so two threads cannot end with the same
  // stamp.
  do {
    stamp = std::max(now, prev + 1);
  } while (!g_lastStamp.compare_exchange_weak(prev, stamp));
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = stamp / 1'000'000'000;
  ts[0].tv_nsec = ts[1].tv_nsec = stamp % 1'000'000'000;
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Reverses PutU32, low byte first. The caller makes sure that four bytes exist at the offset.
std::uint32_t GetU32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

struct Entry {
  fs::path path;
  std::int64_t used;
  std::uint64_t bytes;
};

// A missing folder gives an empty list. Temporary files of Store end in another extension, so they
// are neither counted nor trimmed.
std::vector<Entry> ListEntries(const fs::path& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != kEntryExt) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({it->path(), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size)});
  }
  return out;
}

}  // namespace

fs::path DefaultThumbnailFolder() {
  if (const char* home = std::getenv("VORELPLAYER_HOME"); home && *home) return fs::path(home) / "cache" / "thumbnails";
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    return fs::path(xdg) / "vorelplayer" / "thumbnails";
  const char* h = std::getenv("HOME");
  return fs::path(h && *h ? h : "/tmp") / ".cache" / "vorelplayer" / "thumbnails";
}

ThumbnailCache::ThumbnailCache(fs::path folder, std::uint64_t capBytes) : folder_(std::move(folder)), cap_(capBytes) {}

ThumbnailCache& ThumbnailCache::Shared() {
  static std::mutex m;
  static std::unique_ptr<ThumbnailCache> cache;
  static std::vector<std::unique_ptr<ThumbnailCache>> retired;  // callers may still hold a reference
  std::lock_guard<std::mutex> g(m);
  const fs::path folder = DefaultThumbnailFolder();
  if (!cache || cache->Folder() != folder) {
    if (cache) retired.push_back(std::move(cache));
    cache = std::make_unique<ThumbnailCache>(folder);
  }
  return *cache;
}

// The key is path, size, mode and modification time, one per line, so a changed media file gets a
// new name and its old entry ages out through Trim. Returns an empty path when the file is missing
// or not a regular one, which callers take as no entry.
fs::path ThumbnailCache::EntryPath(const fs::path& file, vp::ThumbnailMode mode, std::uint32_t size,
                                   std::string* key) const {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string k = file.string();
  k += '\n' + std::to_string(size) + '\n' + std::to_string(static_cast<int>(mode)) + '\n' +
       std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + '.' + std::to_string(st.st_mtim.tv_nsec);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(Fnv1a(k)));
  if (key) *key = std::move(k);
  return folder_ / (std::string(name) + kEntryExt);
}

vp::Ref<vp::StorageItemThumbnail> ThumbnailCache::Find(const fs::path& file, vp::ThumbnailMode mode,
                                                       std::uint32_t size) {
  std::string key;
  const fs::path entry = EntryPath(file, mode, size, &key);
  if (entry.empty()) return nullptr;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return nullptr;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Magic, version, width, height, original width, original height and key length: 28 bytes, then
  // the key, then the pixels.
  const std::size_t head = 4 + 4 * 6;
  if (data.size() < head || std::memcmp(data.data(), kMagic, 4) != 0 || GetU32(data, 4) != kVersion) return nullptr;
  const auto w = static_cast<int>(GetU32(data, 8)), h = static_cast<int>(GetU32(data, 12));
  const auto ow = static_cast<int>(GetU32(data, 16)), oh = static_cast<int>(GetU32(data, 20));
  const std::uint32_t keyLen = GetU32(data, 24);
  // These bounds hold the product below to 4096 x 4096 x 4 bytes (64 MiB); a stored value past the
  // int range turns negative and is refused too.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || keyLen > 65536) return nullptr;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  if (data.size() != head + keyLen + pixels) return nullptr;
  // Another file whose key hashes alike is no hit.
  if (data.compare(head, keyLen, key) != 0) return nullptr;
  auto t = vp::MakeRef<vp::StorageItemThumbnail>();
  t->Width = w;
  t->Height = h;
  t->Stride = w * 4;
  t->OriginalWidth = ow;
  t->OriginalHeight = oh;
  t->Pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(head + keyLen), data.end());
  StampNow(entry);
  ++hits_;
  return t;
}

bool ThumbnailCache::Store(const fs::path& file, vp::ThumbnailMode mode, std::uint32_t size,
                           const vp::StorageItemThumbnail& picture) {
  if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > kMaxSide || picture.Height > kMaxSide) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * 4;
  // The last row may lack its padding: width 3, height 2 and stride 16 need 16 + 12 = 28 bytes,
  // not 32.
  if (picture.Stride < static_cast<int>(rowBytes) ||
      picture.Pixels.size() < static_cast<std::size_t>(picture.Stride) * static_cast<std::size_t>(picture.Height - 1) + rowBytes)
    return false;
  std::string key;
  const fs::path entry = EntryPath(file, mode, size, &key);
  if (entry.empty()) return false;
  std::string data(kMagic, 4);
  PutU32(data, kVersion);
  PutU32(data, static_cast<std::uint32_t>(picture.Width));
  PutU32(data, static_cast<std::uint32_t>(picture.Height));
  PutU32(data, static_cast<std::uint32_t>(picture.OriginalWidth));
  PutU32(data, static_cast<std::uint32_t>(picture.OriginalHeight));
  PutU32(data, static_cast<std::uint32_t>(key.size()));
  data += key;
  for (int y = 0; y < picture.Height; ++y) {
    const auto* row = picture.Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.Stride);
    data.append(reinterpret_cast<const char*>(row), rowBytes);
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  static std::atomic<std::uint64_t> counter{0};
  // Written beside the entry so that the rename stays in one folder and replaces it in one step;
  // process id and counter keep concurrent writers apart.
  const fs::path tmp = entry.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Buffered bytes may be written only at close, so a full disk can show up here first.
    if (!out) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  StampNow(entry);
  {
    std::lock_guard<std::mutex> g(m_);
    if (!bytesKnown_) {
      // This first count lists the folder after the rename, so it already includes the new entry.
      // Later stores just add; replacing an entry adds its size again, so the count may run high
      // until Trim lists the folder afresh.
      knownBytes_ = BytesOnDisk();
      bytesKnown_ = true;
    } else {
      knownBytes_ += data.size();
    }
    if (knownBytes_ > cap_) Trim();
  }
  return true;
}

// Called with m_ held. Entries go from the oldest stamp on until the total fits; one that cannot
// be deleted stays in the total, so further ones go instead.
void ThumbnailCache::Trim() {
  std::vector<Entry> entries = ListEntries(folder_);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.bytes;
  std::error_code ec;
  for (const auto& e : entries) {
    if (total <= cap_) break;
    if (fs::remove(e.path, ec)) total -= e.bytes;
  }
  knownBytes_ = total;
}

std::uint64_t ThumbnailCache::BytesOnDisk() const {
  std::uint64_t total = 0;
  for (const auto& e : ListEntries(folder_)) total += e.bytes;
  return total;
}

vp::Ref<vp::StorageItemThumbnail> ThumbnailCache::Get(const fs::path& file, vp::ThumbnailMode mode,
                                                      std::uint32_t size, const vp::MediaReadLimits& limits) {
  if (auto hit = Find(file, mode, size)) return hit;
  if (limits.Cancel.IsCanceled()) return nullptr;
  ++reads_;
  auto picture = vp::ReadThumbnail(file, mode, size, limits);
  if (picture && !limits.Cancel.IsCanceled()) Store(file, mode, size, *picture);
  return picture;
}

vp::Task<vp::Ref<vp::StorageItemThumbnail>> ThumbnailCache::GetAsync(fs::path file, vp::ThumbnailMode mode,
                                                                     std::uint32_t size, vp::MediaReadLimits limits) {
  // The task holds a bare this, so the cache must outlive it; Shared keeps the caches it replaces.
  return vp::RunTask([this, file = std::move(file), mode, size, limits] { return Get(file, mode, size, limits); });
}

}  // namespace Quenda
