/*
 * Keeps typed settings in a map that mirrors one JSON file. Lookups and changes take the object's
 * mutex and first let RefreshLocked bring the map up to date, which costs only a stat while the
 * file is unchanged. A change also holds the named mutex from that refresh to the end of the
 * write, edits a copy of the map, and adopts the copy once the file is written. An absent or
 * unreadable file counts as an empty container.
 */
#include "platform/storage/local_settings.h"

#include <json/json.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "platform/core/hresult.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/file_io.h"
#include "platform/storage/json_text.h"
#include "platform/core/store_faults.h"

namespace vp {

namespace {

// The cases follow the order of the alternatives in LocalSettings::Value. These names are stored
// in the file and compared in FromJson, so a change to the order or to a name must be made in all
// three places.
const char* TypeName(const LocalSettings::Value& v) {
  switch (v.index()) {
    case 0:
      return "Boolean";
    case 1:
      return "Int32";
    case 2:
      return "Int64";
    case 3:
      return "Double";
    default:
      return "String";
  }
}

Json::Value ToJson(const LocalSettings::Value& v) {
  Json::Value member(Json::objectValue);
  member["type"] = TypeName(v);
  switch (v.index()) {
    case 0:
      member["value"] = std::get<bool>(v);
      break;
    case 1:
      member["value"] = std::get<std::int32_t>(v);
      break;
    case 2:
      // The cast names the library's own 64-bit type, so the choice of constructor does not depend
      // on which built-in type std::int64_t is.
      member["value"] = Json::Int64(std::get<std::int64_t>(v));
      break;
    case 3:
      member["value"] = std::get<double>(v);
      break;
    default:
      member["value"] = WideToUtf8(std::get<std::wstring>(v));
      break;
  }
  return member;
}

// The stored type name and the kind of the JSON value must agree, else there is no value. An Int32
// of 3000000000 is refused because isInt checks the range.
std::optional<LocalSettings::Value> FromJson(const Json::Value& member) {
  if (!member.isObject()) return std::nullopt;
  // On a const value, operator[] gives a null value for an absent member and inserts nothing, so a
  // missing type fails the isString test.
  const Json::Value& t = member["type"];
  const Json::Value& v = member["value"];
  if (!t.isString()) return std::nullopt;
  std::string type = t.asString();
  if (type == "Boolean" && v.isBool()) return LocalSettings::Value(v.asBool());
  if (type == "Int32" && v.isInt()) return LocalSettings::Value(std::int32_t(v.asInt()));
  if (type == "Int64" && v.isInt64()) return LocalSettings::Value(std::int64_t(v.asInt64()));
  // Any number will do here, so a 5 typed by hand is read as 5.0.
  if (type == "Double" && v.isNumeric()) return LocalSettings::Value(v.asDouble());
  if (type == "String" && v.isString()) return LocalSettings::Value(Utf8ToWide(v.asString()));
  return std::nullopt;
}

// Each change takes its own handle: one handle shared by threads would not
// exclude them (the lock belongs to the open file).
constexpr const char* kContainerMutex = "vorelplayer_localsettings";

// The largest container read (it holds a few keys; read and written on the
// UI thread, at this bound in some tens of milliseconds); a larger one is put
// aside.
constexpr std::uint64_t kMaxContainerBytes = 1ull << 20;

}  // namespace

LocalSettings::LocalSettings(std::filesystem::path file) : file_(std::move(file)) {}

// The caller holds m_. On every way out after the map is cleared, it holds just what the current
// file gave, which may be nothing.
void LocalSettings::RefreshLocked() {
  Stamp now;
  struct stat st;
  if (::stat(file_.c_str(), &st) == 0) {
    now.exists = true;
    now.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    now.size = st.st_size;
    // Tells apart a file that was replaced by another of the same size and time.
    now.inode = std::int64_t(st.st_ino);
  }
  // loaded_ is false before the first read and after each write, and then forces a read even if
  // the stamps match.
  if (loaded_ && now == stamp_) return;
  // Recorded before the file is read: a change that lands in between gives a different stamp at
  // the next call and is read then. It also means that a damaged file is reported once, not at
  // every lookup.
  stamp_ = now;
  loaded_ = true;
  values_.clear();
  if (!now.exists) return;
  std::string text;
  if (static_cast<std::uint64_t>(now.size) > kMaxContainerBytes) {
    // Too large to be the container: put aside whole, not read.
    std::error_code ec;
    // The error_code form does not throw; ec then chooses between the two messages below.
    std::filesystem::rename(file_, file_.string() + ".bad", ec);
    TraceF("local settings: %s is %lld bytes; %s", file_.c_str(), static_cast<long long>(now.size),
           ec ? "it cannot be put aside" : "kept as .bad");
    ReportStoreReset(file_, ec ? "it is too large to be read and is not used"
                               : "it is too large to be read; it was kept as " + file_.filename().string() +
                                     ".bad and its settings are reset");
    return;
  }
  if (FAILED(ReadFileBytes(file_, text, kMaxContainerBytes))) return;
  // A byte-order mark an editor put in front is not part of the document.
  std::string_view body(text);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  Json::Value root;
  bool parsed = ParsePlainJson(body, root);
  // The quick parser may leave a half-built tree when it refuses, so root is emptied before the
  // library's reader tries the same text.
  if (!parsed) {
    root = Json::Value();
    Json::Reader reader;
    parsed = reader.parse(body.data(), body.data() + body.size(), root, false);
  }
  if (!parsed || !root.isObject()) {
    // Keep what could not be read beside the container before it is rewritten.
    TraceF("local settings: %s does not parse; kept as .bad", file_.c_str());
    // A copy is written and the container itself stays where it is until the next change replaces
    // it. text still has its byte-order mark, so the copy is exact.
    const HRESULT kept = WriteFileAtomic(file_.string() + ".bad", text);
    ReportStoreReset(file_, SUCCEEDED(kept) ? "it is damaged; it was kept as " + file_.filename().string() +
                                                  ".bad and its settings are reset"
                                            : "it is damaged and its settings are reset");
    return;
  }
  for (const auto& name : root.getMemberNames()) {
    // An entry FromJson refuses is skipped and the others are kept. As writes are made from the
    // map, it leaves the file with the next change.
    if (auto v = FromJson(root[name])) values_[Utf8ToWide(name)] = *v;
  }
}

// The caller holds both locks. The map comes as a parameter so that a throw from here leaves
// values_ as it was.
void LocalSettings::WriteLocked(const std::map<std::wstring, Value>& values) {
  Json::Value root(Json::objectValue);
  for (const auto& [k, v] : values) root[WideToUtf8(k)] = ToJson(v);
  // The library's stream writer without indentation writes these same bytes.
  std::string text = WriteCompactJson(root);
  std::error_code ec;
  // The error is not looked at: if the folder cannot be made, the write below fails and reports
  // it.
  std::filesystem::create_directories(file_.parent_path(), ec);
  HRESULT hr = WriteFileAtomic(file_, text);
  if (FAILED(hr)) throw PlatformError(hr, "local settings: " + file_.string());
  loaded_ = false;  // the stamp is taken at the next read
}

bool LocalSettings::HasKey(const std::wstring& key) {
  std::lock_guard<std::mutex> g(m_);
  RefreshLocked();
  return values_.count(key) != 0;
}

std::optional<LocalSettings::Value> LocalSettings::Lookup(const std::wstring& key) {
  std::lock_guard<std::mutex> g(m_);
  RefreshLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // A copy, so the caller can use it after the lock is released.
  return it->second;
}

// m_ is taken before the named mutex, here and in Remove; opposite orders could deadlock. The
// refresh comes after both, so keys another process has just written are in the copy and survive
// the rewrite.
void LocalSettings::Insert(const std::wstring& key, Value value) {
  std::lock_guard<std::mutex> g(m_);
  NamedMutex named(kContainerMutex);
  std::lock_guard<NamedMutex> ng(named);
  RefreshLocked();
  auto values = values_;
  values[key] = std::move(value);
  WriteLocked(values);
  // Reached only when the write succeeded.
  values_ = std::move(values);
}

bool LocalSettings::Remove(const std::wstring& key) {
  std::lock_guard<std::mutex> g(m_);
  NamedMutex named(kContainerMutex);
  std::lock_guard<NamedMutex> ng(named);
  RefreshLocked();
  // An unknown key leaves the file untouched.
  if (!values_.count(key)) return false;
  auto values = values_;
  values.erase(key);
  WriteLocked(values);
  values_ = std::move(values);
  return true;
}

std::vector<std::wstring> LocalSettings::Keys() {
  std::lock_guard<std::mutex> g(m_);
  RefreshLocked();
  std::vector<std::wstring> keys;
  for (const auto& [k, v] : values_) keys.push_back(k);
  return keys;
}

}  // namespace vp
