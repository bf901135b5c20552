#include "services/json_setting.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string_view>

#include "platform/core/store_faults.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/file_io.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
#include "platform/storage/json_text.h"

ZeJsonSetting* GlobalSettings = nullptr;
ZeJsonSetting* RoamingGlobalSettings = nullptr;

namespace {

// The largest store read. The program's stores hold some kilobytes (about
// 130 option keys, band gains, a command-bar layout, a visualiser style of
// about 1 KB); a store is read and written on the thread that uses it, the UI
// thread for most, and at this bound that costs it some tens of milliseconds. A larger file is not read: it is put aside as "<path>.bad"
// and the store starts empty.
constexpr std::uint64_t kMaxStoreBytes = 1ull << 20;

// Holds the store's mutex for one scope (re-entrant for the same store).
class FileLock {
 public:
  explicit FileLock(ZeJsonSetting& s) : s_(s) { s_.LockFile(); }
  ~FileLock() { s_.UnlockFile(); }

 private:
  ZeJsonSetting& s_;
};

// When this process started, as the file clock counts (taken when the library
// is loaded, before any save).
const std::filesystem::file_time_type g_processStart = std::filesystem::file_time_type::clock::now();

// The file a chain of symbolic links ends at (the path itself when it is none).
std::filesystem::path FollowLinks(std::filesystem::path p) {
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) break;
    std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

// Temporary files a killed save left beside the store (".<name>.tmp.*"), older
// than this process: no save of this process or a running one can own them,
// since a save holds the store's mutex and this one holds it now.
void RemoveStaleTemporaries(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = "." + file.filename().string() + ".tmp.";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || ec2) continue;
    auto when = it->last_write_time(ec2);
    if (ec2 || when >= g_processStart) continue;
    if (std::filesystem::remove(it->path(), ec2))
      vp::TraceF("settings: removed %s left by an earlier save", it->path().c_str());
  }
}

}  // namespace

ZeJsonSetting::ZeJsonSetting() = default;

ZeJsonSetting::ZeJsonSetting(const std::wstring& mutexName) {
  try {
    mutex_ = std::make_shared<vp::NamedMutex>(vp::WideToUtf8(mutexName));
  } catch (...) {
    mutex_.reset();  // a store without its mutex still works in one process
  }
}

ZeJsonSetting::~ZeJsonSetting() = default;

void ZeJsonSetting::SetMutex(std::shared_ptr<vp::NamedMutex> mutex) { mutex_ = std::move(mutex); }

void ZeJsonSetting::LockFile() {
  lockDepthMutex_.lock();
  if (lockDepth_++ == 0 && mutex_) mutex_->Lock();
}

void ZeJsonSetting::UnlockFile() {
  if (--lockDepth_ == 0 && mutex_) mutex_->Unlock();
  lockDepthMutex_.unlock();
}

bool ZeJsonSetting::Load(const std::string& utf8Path) { return Load(vp::Utf8ToWide(utf8Path)); }

bool ZeJsonSetting::Load(const std::wstring& path) {
  if (path != path_) {
    path_ = path;
    saveBlocked_ = false;
  }
  FileLock lock(*this);
  return LoadLocked();
}

bool ZeJsonSetting::LoadLocked() {
  const std::string file = vp::WideToUtf8(path_);
  std::string text;
  std::uint64_t size = 0;
  if (SUCCEEDED(vp::GetFileSize(file, size)) && size > kMaxStoreBytes) {
    // Too large to be a settings store, and too large to read and parse on
    // the UI thread: it is put aside whole and the store starts afresh.
    const std::string bad = file + ".bad";
    std::error_code ec;
    std::filesystem::rename(file, bad, ec);
    if (ec) {
      saveBlocked_ = true;
      vp::TraceF("settings: %s is %llu bytes and cannot be put aside (%s); saving it is blocked", file.c_str(),
                 static_cast<unsigned long long>(size), ec.message().c_str());
      vp::ReportStoreReset(file, "it is too large to be read (" + std::to_string(size >> 20) +
                                     " MB) and cannot be put aside; it is not used and not saved");
      return false;
    }
    saveBlocked_ = false;
    badCopy_ = bad;
    root = Json::Value(Json::objectValue);
    vp::TraceF("settings: %s is %llu bytes, more than a store may hold; the file is kept as %s", file.c_str(),
               static_cast<unsigned long long>(size), bad.c_str());
    vp::ReportStoreReset(file, "it is too large to be a settings file (" + std::to_string(size >> 20) +
                                   " MB); it was kept as " + std::filesystem::path(bad).filename().string() +
                                   " and the settings start afresh");
    return false;
  }
  HRESULT hr = vp::ReadFileBytes(file, text, kMaxStoreBytes);
  if (FAILED(hr)) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
      // The file is there but could not be read: keep it from being replaced.
      saveBlocked_ = true;
      vp::TraceF("settings: cannot read %s (%s); saving it is blocked", file.c_str(), vp::HrHex(hr).c_str());
    }
    return false;
  }
  saveBlocked_ = false;
  // A byte-order mark some editors put in front is not part of the document.
  std::string_view body(text);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const char* why = nullptr;
  bool freshObject = false;
  if (body.find('\0') != std::string_view::npos) {
    // The reader would stop at the NUL and silently drop whatever follows it.
    why = "has a NUL byte";
  } else {
    // A plain document is read by the fast reader; anything else (comments,
    // a syntax error) by the library's reader, which keeps what it read
    // before an error on top of what the store held.
    Json::Value parsed;
    bool ok = vp::ParsePlainJson(body, parsed);
    if (!ok) {
      parsed = root;
      try {
        Json::Reader reader;
        ok = reader.parse(body.data(), body.data() + body.size(), parsed, true);
      } catch (const std::exception&) {
      }
    }
    if (ok && !parsed.isObject() && !parsed.isNull()) {
      // Every key of an array or a plain value would be refused.
      why = "does not hold an object";
      freshObject = true;
    } else {
      root = std::move(parsed);
      if (ok) return true;
      why = "does not parse";
    }
  }
  const std::string bad = file + ".bad";
  hr = vp::WriteFileAtomic(bad, text);
  if (FAILED(hr)) {
    saveBlocked_ = true;
    vp::TraceF("settings: %s %s and cannot be kept; saving it is blocked", file.c_str(), why);
    return false;
  }
  badCopy_ = bad;
  vp::TraceF("settings: %s %s; the file is kept as %s", file.c_str(), why, bad.c_str());
  vp::ReportStoreReset(file, std::string("it is damaged (it ") + why + "); it was kept as " +
                                 std::filesystem::path(bad).filename().string() +
                                 " and the settings that could not be read are reset");
  if (freshObject) {
    root = Json::Value(Json::objectValue);
    Save();
  }
  return false;
}

bool ZeJsonSetting::LoadFromText(const std::string& text) {
  Json::Value parsed;
  if (vp::ParsePlainJson(text, parsed)) {
    root = std::move(parsed);
    return true;
  }
  try {
    Json::Reader reader;
    return reader.parse(text, root, true);
  } catch (const std::exception&) {
    return false;
  }
}

bool ZeJsonSetting::Save() {
  if (path_.empty()) return false;
  FileLock lock(*this);
  if (saveBlocked_) return false;
  std::string text;
  try {
    text = vp::WriteCompactJson(root);
  } catch (const std::exception&) {
    return false;
  }
  // The closing line feed is stored as CR LF, as the files have always been.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    text += "\r\n";
  }
  // A store that is a symbolic link is saved through it: the link stays, its
  // target is replaced (the temporary file goes beside the target).
  const std::filesystem::path target = FollowLinks(vp::WideToUtf8(path_));
  HRESULT hr = vp::WriteFileAtomic(target, text);
  if (FAILED(hr)) {
    vp::TraceF("settings: cannot save %s (%s)", vp::WideToUtf8(path_).c_str(), vp::HrHex(hr).c_str());
    return false;
  }
  RemoveStaleTemporaries(target);
  vp::TraceF("store: %s", std::filesystem::path(vp::WideToUtf8(path_)).filename().string().c_str());
  return true;
}

int ZeJsonSetting::GetInt(const char* key, int defaultValue) const {
  try {
    if (!root.isObject()) return defaultValue;
    const Json::Value* v = root.find(key, key + std::char_traits<char>::length(key));
    if (!v) return defaultValue;
    if (v->isNull()) return 0;
    if (v->isBool()) return v->asBool() ? 1 : 0;
    if (!v->isNumeric() || !v->isConvertibleTo(Json::intValue)) return defaultValue;
    return v->asInt();
  } catch (...) {
    return defaultValue;
  }
}

double ZeJsonSetting::GetDouble(const char* key, double defaultValue) const {
  try {
    if (!root.isObject()) return defaultValue;
    const Json::Value* v = root.find(key, key + std::char_traits<char>::length(key));
    if (!v) return defaultValue;
    if (v->isNull()) return 0.0;
    if (v->isBool()) return v->asBool() ? 1.0 : 0.0;
    if (!v->isNumeric()) return defaultValue;
    return v->asDouble();
  } catch (...) {
    return defaultValue;
  }
}

namespace {

int ElementToInt(const Json::Value& v) {
  try {
    if (v.isNull()) return 0;
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isNumeric() && v.isConvertibleTo(Json::intValue)) return v.asInt();
  } catch (...) {
  }
  return 0;
}

double ElementToDouble(const Json::Value& v) {
  try {
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    if (v.isNumeric()) return v.asDouble();
  } catch (...) {
  }
  return 0.0;
}

}  // namespace

std::vector<int> ZeJsonSetting::GetIntArray(const char* key) {
  std::vector<int> out;
  try {
    if (!root.isObject() && !root.isNull()) return out;
    Json::Value member = root[key];
    if (!member.isArray()) return out;
    for (Json::ArrayIndex i = 0; i < member.size(); ++i) out.push_back(ElementToInt(member[i]));
  } catch (...) {
  }
  return out;
}

std::vector<double> ZeJsonSetting::GetDoubleArray(const char* key) {
  std::vector<double> out;
  try {
    if (!root.isObject() && !root.isNull()) return out;
    Json::Value member = root[key];
    if (!member.isArray()) return out;
    for (Json::ArrayIndex i = 0; i < member.size(); ++i) out.push_back(ElementToDouble(member[i]));
  } catch (...) {
  }
  return out;
}

bool ZeJsonSetting::HasKey(const char* key) const {
  try {
    return root.isObject() && root.isMember(key);
  } catch (...) {
    return false;
  }
}

namespace {
template <class T>
void SetMember(Json::Value& root, const char* key, T value) {
  try {
    if (!root.isObject() && !root.isNull()) return;  // an array or scalar root stays as it is
    root[key] = Json::Value(value);
  } catch (...) {
  }
}
}  // namespace

void ZeJsonSetting::SetInt(const char* key, int value) { SetMember(root, key, Json::Int(value)); }
void ZeJsonSetting::SetUInt(const char* key, unsigned int value) { SetMember(root, key, Json::UInt(value)); }
void ZeJsonSetting::SetUInt16(const char* key, std::uint16_t value) { SetMember(root, key, Json::Int(value)); }
void ZeJsonSetting::SetBool(const char* key, bool value) { SetMember(root, key, value); }
void ZeJsonSetting::SetReal(const char* key, float value) { SetMember(root, key, static_cast<double>(value)); }
void ZeJsonSetting::SetDouble(const char* key, double value) { SetMember(root, key, value); }

void ForEachJsonMember(Json::Value& value, std::function<void(std::string, Json::Value&)> f) {
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) f(it.name(), *it);
  } else if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) f(std::string(), value[i]);
  }
  f = nullptr;
}

void OpenGlobalSettingsStores() {
  try {
    RoamingGlobalSettings = new ZeJsonSetting(L"mutex_rmglobal_jss");
    RoamingGlobalSettings->Load(GetFileAgent()->RoamingPath(L"rmglobal.jss"));
    int runs = RoamingGlobalSettings->GetInt("rc", 0) + 1;
    g_AppRuntimeInfo.RoamingRunCount = runs;
    RoamingGlobalSettings->SetInt("rc", runs);
    // The count is saved at once, so every start is counted.
    RoamingGlobalSettings->Save();

    GlobalSettings = new ZeJsonSetting(L"mutex_lcglobal_jss");
    GlobalSettings->Load(GetFileAgent()->LocalPath(L"lcglobal.jss"));
  } catch (...) {
  }
}
