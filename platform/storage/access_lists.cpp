/*
 * Keeps a list of remembered paths in a JSON file and changes it by reading the whole file,
 * editing the entries in memory and writing everything back. The object holds just a kind and a
 * path, so several objects for one file see each other's changes. The changing methods hold one
 * process-wide lock from start to write; Read takes it again when it puts a file aside or repairs
 * it, so the lock has to be recursive. New entries go in at the front, which leaves the oldest at
 * the end.
 */
#include "platform/storage/access_lists.h"

#include <fcntl.h>
#include <unistd.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>

#include "platform/core/appfolders.h"
#include "platform/core/store_faults.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/json_text.h"

namespace vp {
namespace {

// One lock for all lists of the process: each operation reads the file,
// changes it and writes it back.
std::recursive_mutex& ListLock() {
  static std::recursive_mutex m;
  return m;
}

// Formats 128 random bits as 32 hex digits in braces: a gives the groups of 8, 4 and 4, b those of
// 4 and 12 (its top 16 and low 48 bits). The generator is shared, so m guards the draws.
std::string NewToken() {
  static std::mutex m;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> g(m);
  std::uint64_t a = gen(), b = gen();
  return FormatString("{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                      static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                      static_cast<unsigned>(b >> 48),
                      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
}

// Writes the bytes beside the target, flushes them and renames the result over it, so a reader
// finds either the old file or the new one. The temporary must lie in the same folder, as rename
// doesn't work across file systems.
HRESULT WriteAtomically(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep concurrent writers apart: the first write of List.json by process
  // 1234 goes to ".List.json.1234.0.tmp". RemoveLeftTemporaries looks for this pattern, so change
  // both together.
  std::filesystem::path tmp = path.parent_path() / ("." + path.filename().string() + "." +
                                                    std::to_string(::getpid()) + "." +
                                                    std::to_string(counter.fetch_add(1)) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno == ENOSPC ? HR_DISK_FULL : (errno == EACCES ? E_ACCESSDENIED : E_FAIL);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  bool ok = true;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  // Closed even after a failed write; an error that shows up only here also keeps the old file in
  // place.
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

StorageItemAccessList::StorageItemAccessList(Kind kind, std::filesystem::path file)
    : kind_(kind), file_(std::move(file)) {}

std::uint32_t StorageItemAccessList::MaximumItemsAllowed() const {
  return kind_ == Kind::FutureAccess ? kFutureAccessCapacity : kMostRecentlyUsedCapacity;
}

// The largest list read: 1000 entries of a path (at most 4 KB) and a token,
// with room for their metadata. A larger file is not read (it is read on the
// UI thread): it is put aside and the list starts empty.
constexpr std::uintmax_t kMaxListBytes = 8u << 20;

// S_OK means the file was read, S_FALSE that the list is empty because the file is missing or was
// put aside, and a failure that the file must not be overwritten. Callers test with FAILED, so
// S_FALSE goes on as an empty list. Although const, this can rename or rewrite the file.
HRESULT StorageItemAccessList::Read(std::vector<AccessListEntry>& out) const {
  out.clear();
  std::error_code sizeEc;
  const std::uintmax_t size = std::filesystem::file_size(file_, sizeEc);
  if (!sizeEc && size > kMaxListBytes) {
    std::lock_guard<std::recursive_mutex> g(ListLock());
    std::filesystem::path bad = file_;
    bad += ".bad";
    std::error_code ec;
    std::filesystem::rename(file_, bad, ec);
    TraceF("access list: %s is %ju bytes; %s", file_.c_str(), size, ec ? "it cannot be put aside" : "kept as .bad");
    ReportStoreReset(file_, ec ? "it is too large to be read and is not used"
                               : "it is too large to be a list (" + std::to_string(size >> 20) + " MB); it was kept as " +
                                     bad.filename().string() + " and the list starts empty");
    return ec ? E_FAIL : S_FALSE;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A file that exists but can't be opened is an error, not an empty list; otherwise the next
    // Add would replace it.
    return std::filesystem::exists(file_, ec) ? E_FAIL : S_FALSE;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return E_FAIL;
  std::string text = ss.str();
  // A byte-order mark an editor put in front is not part of the document.
  std::string_view body(text);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  Json::Value root;
  bool parsed = ParsePlainJson(body, root);
  if (!parsed) {
    // Starts again from an empty value, so nothing of the first attempt stays in the result.
    root = Json::Value();
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream is{std::string(body)};
    parsed = Json::parseFromStream(b, is, &root, &errs);
  }
  // The order matters: jsoncpp treats indexing an array or a number by name as an error. A missing
  // "entries" yields null, which is not an array and so counts as damage.
  bool damaged = !parsed || !root.isObject() || !root["entries"].isArray();
  if (!damaged) {
    for (const auto& e : root["entries"]) {
      if (!e.isObject() || !e["token"].isString() || !e["path"].isString()) {
        damaged = true;  // the entries that are whole stay
        continue;
      }
      AccessListEntry a;
      a.Token = e["token"].asString();
      a.Path = Utf8ToWide(e["path"].asString());
      // Missing metadata, or metadata that is not text, is no damage; it becomes empty.
      a.Metadata = e["metadata"].isString() ? Utf8ToWide(e["metadata"].asString()) : std::wstring();
      out.push_back(std::move(a));
    }
  }
  if (!damaged) return S_OK;
  // A damaged list is kept beside itself as it was and written again with the
  // entries that could be read, so the next changes work again.
  std::lock_guard<std::recursive_mutex> g(ListLock());
  std::filesystem::path bad = file_;
  bad += ".bad";
  // text still holds the file as read, byte-order mark included; the copy is made before Write
  // replaces the original.
  const HRESULT kept = WriteAtomically(bad, text);
  const HRESULT rewritten = Write(out);
  TraceF("access list: %s is damaged; %zu entries kept%s%s", file_.c_str(), out.size(),
         SUCCEEDED(kept) ? ", the file kept as .bad" : ", the .bad copy failed",
         SUCCEEDED(rewritten) ? ", rewritten" : ", it cannot be rewritten");
  ReportStoreReset(file_, std::string("it is damaged; ") +
                              (SUCCEEDED(kept) ? "it was kept as " + bad.filename().string() + " and " : "") +
                              "the list was started again with the " + std::to_string(out.size()) +
                              " entries that could be read");
  if (FAILED(rewritten)) return HR_INVALID_DATA;
  return S_OK;
}

HRESULT StorageItemAccessList::Write(const std::vector<AccessListEntry>& entries) const {
  Json::Value root(Json::objectValue);
  root["version"] = 1;
  Json::Value list(Json::arrayValue);
  for (const auto& e : entries) {
    Json::Value v(Json::objectValue);
    v["token"] = e.Token;
    v["path"] = WideToUtf8(e.Path);
    v["metadata"] = WideToUtf8(e.Metadata);
    list.append(v);
  }
  root["entries"] = list;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::error_code ec;
  // An error is left to the open in WriteAtomically, which fails when the folder is missing.
  std::filesystem::create_directories(file_.parent_path(), ec);
  return WriteAtomically(file_, Json::writeString(w, root));
}

HRESULT StorageItemAccessList::Add(const std::wstring& path, const std::wstring& metadata,
                                   std::string* token) {
  if (path.empty()) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(ListLock());
  std::vector<AccessListEntry> entries;
  HRESULT hr = Read(entries);
  if (FAILED(hr)) return hr;
  AccessListEntry e;
  e.Path = path;
  e.Metadata = metadata;
  // Adding a listed path to the recent list removes its old entry and carries the token over; the
  // future list takes the path again under a new token.
  if (kind_ == Kind::MostRecentlyUsed) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const AccessListEntry& x) { return x.Path == path; });
    if (it != entries.end()) {
      e.Token = it->Token;
      entries.erase(it);
    }
  }
  if (e.Token.empty()) e.Token = NewToken();
  if (entries.size() >= MaximumItemsAllowed()) {
    if (kind_ == Kind::FutureAccess) return E_BOUNDS;
    // Makes room for the insert: a full list of 25 is cut to 24, losing its last entry, and has 25
    // again afterwards.
    entries.resize(MaximumItemsAllowed() - 1);
  }
  entries.insert(entries.begin(), e);
  hr = Write(entries);
  if (SUCCEEDED(hr) && token) *token = e.Token;
  return hr;
}

HRESULT StorageItemAccessList::AddOrReplace(const std::string& token, const std::wstring& path,
                                            const std::wstring& metadata) {
  if (token.empty() || path.empty()) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(ListLock());
  std::vector<AccessListEntry> entries;
  HRESULT hr = Read(entries);
  if (FAILED(hr)) return hr;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const AccessListEntry& x) { return x.Token == token; });
  if (it != entries.end()) {
    it->Path = path;
    it->Metadata = metadata;
    // Moves the entry to the front and keeps the others in order: A, B, C with C renewed becomes
    // C, A, B. The future list changes the entry where it stands.
    if (kind_ == Kind::MostRecentlyUsed) std::rotate(entries.begin(), it, it + 1);
  } else {
    if (entries.size() >= MaximumItemsAllowed()) {
      if (kind_ == Kind::FutureAccess) return E_BOUNDS;
      entries.resize(MaximumItemsAllowed() - 1);
    }
    entries.insert(entries.begin(), AccessListEntry{token, metadata, path});
  }
  return Write(entries);
}

HRESULT StorageItemAccessList::ReplaceAll(const std::vector<std::pair<std::wstring, std::wstring>>& items,
                                          std::vector<std::string>* tokens) {
  if (items.size() > MaximumItemsAllowed()) return E_BOUNDS;
  for (const auto& it : items)
    if (it.first.empty()) return E_INVALIDARG;
  std::vector<AccessListEntry> entries;
  std::vector<std::string> made;
  for (const auto& it : items) {
    made.push_back(NewToken());
    // Each pair goes in at the front, so items a, b, c are stored as c, b, a, while made keeps the
    // order of items.
    entries.insert(entries.begin(), AccessListEntry{made.back(), it.second, it.first});
  }
  std::lock_guard<std::recursive_mutex> g(ListLock());
  // The old entries are not used; the read refuses the change when the file can't be read, and
  // keeps a copy of a damaged one before it is replaced.
  std::vector<AccessListEntry> old;
  HRESULT hr = Read(old);
  if (FAILED(hr)) return hr;
  hr = Write(entries);
  if (SUCCEEDED(hr) && tokens) *tokens = std::move(made);
  return hr;
}

HRESULT StorageItemAccessList::Remove(const std::string& token) {
  std::lock_guard<std::recursive_mutex> g(ListLock());
  std::vector<AccessListEntry> entries;
  HRESULT hr = Read(entries);
  if (FAILED(hr)) return hr;
  auto n = std::erase_if(entries, [&](const AccessListEntry& x) { return x.Token == token; });
  if (n == 0) return S_FALSE;
  return Write(entries);
}

HRESULT StorageItemAccessList::Clear() {
  std::lock_guard<std::recursive_mutex> g(ListLock());
  // There is no Read first, so this also works on a list that can't be read.
  return Write({});
}

std::vector<AccessListEntry> StorageItemAccessList::Entries() const {
  std::lock_guard<std::recursive_mutex> g(ListLock());
  std::vector<AccessListEntry> entries;
  // When a damaged list can't be rewritten, Read fails with the whole entries already in the
  // vector; they are not handed out.
  if (FAILED(Read(entries))) entries.clear();
  return entries;
}

std::optional<AccessListEntry> StorageItemAccessList::Find(const std::string& token) const {
  for (auto& e : Entries())
    if (e.Token == token) return e;
  return std::nullopt;
}

// Can return nothing for a token that Find knows, for example when the file was deleted or the
// path is now a folder.
std::optional<std::wstring> StorageItemAccessList::GetFilePath(const std::string& token) const {
  auto e = Find(token);
  if (!e) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(WideToUtf8(e->Path)), ec)) return std::nullopt;
  return e->Path;
}

StorageItemAccessList FutureAccessList() {
  return StorageItemAccessList(StorageItemAccessList::Kind::FutureAccess,
                               GetAppFolders().local / "FutureAccessList.json");
}

StorageItemAccessList MostRecentlyUsedList() {
  return StorageItemAccessList(StorageItemAccessList::Kind::MostRecentlyUsed,
                               GetAppFolders().local / "MostRecentlyUsedList.json");
}

}  // namespace vp
