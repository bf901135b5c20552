/*
 * Stores tiles, the live tile and the jump list as files in the local folder, and the view's
 * choices in atomics. Each function that touches a file holds one mutex from start to end, so two
 * tile requests in this process cannot lose each other's record. The JSON helpers do not lock and
 * rely on their caller for it. The atomics are read and set without the mutex.
 */
#include "platform/system/shell_records.h"

#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/core/appfolders.h"
#include "platform/core/trace.h"
#include "platform/storage/file_io.h"

namespace vp::sys {
namespace {

namespace fs = std::filesystem;

// Built on first use, so it is ready even for a call made during static initialization. It is not
// recursive: a function holding it must not call another one here that locks it.
std::mutex& RecordsMutex() {
  static std::mutex m;
  return m;
}

fs::path LocalFile(const char* name) { return GetAppFolders().local / name; }

// A root that is not an object is refused as well, because callers look members up by name and
// JsonCpp throws when that is done on an array or a string.
std::optional<Json::Value> ReadJson(const fs::path& file) {
  std::string bytes;
  if (FAILED(ReadFileBytes(file, bytes, 1u << 20))) return std::nullopt;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors) || !root.isObject()) {
    TraceF("shell records: %s does not parse", file.string().c_str());
    return std::nullopt;
  }
  return root;
}

HRESULT WriteJson(const fs::path& file, const Json::Value& root) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "  ";
  const HRESULT hr = WriteFileAtomic(file, Json::writeString(w, root) + "\n");
  if (FAILED(hr)) TraceF("shell records: %s could not be written (0x%08X)", file.string().c_str(), unsigned(hr));
  return hr;
}

// The const lookup gives a null value for a missing key and adds nothing, so a missing member and
// one of another type both end as an empty string.
std::string Str(const Json::Value& v, const char* key) {
  const Json::Value& m = v[key];
  return m.isString() ? m.asString() : std::string();
}
bool Bool(const Json::Value& v, const char* key, bool fallback) {
  const Json::Value& m = v[key];
  return m.isBool() ? m.asBool() : fallback;
}

// Recent and a value outside the enum both give "recent", which mirrors the loader, where an
// unknown name is read as Recent.
const char* GroupName(JumpListSystemGroupKind k) {
  switch (k) {
    case JumpListSystemGroupKind::None:
      return "none";
    case JumpListSystemGroupKind::Frequent:
      return "frequent";
    case JumpListSystemGroupKind::Recent:
      break;
  }
  return "recent";
}

std::atomic<int> g_pinRequests{0};
std::atomic<bool> g_extendIntoTitleBar{false};
std::atomic<int> g_overlayMode{0};

}  // namespace

bool RequestCreateSecondaryTile(const SecondaryTile& tile) {
  // Counted before anything can fail, so a request that returns false counts too.
  ++g_pinRequests;
  std::lock_guard<std::mutex> g(RecordsMutex());
  const fs::path file = LocalFile("SecondaryTiles.json");
  std::error_code ec;
  // An empty object, so the first tile can be added when there is no file yet.
  Json::Value root(Json::objectValue);
  if (fs::exists(file, ec)) {
    auto old = ReadJson(file);
    if (!old) return false;  // never replace records that could not be read
    root = *old;
  }
  Json::Value t(Json::objectValue);
  t["displayName"] = tile.displayName;
  t["arguments"] = tile.arguments;
  t["square150x150Logo"] = tile.square150x150Logo;
  t["desiredSize"] = tile.desiredSize;
  t["foregroundText"] = tile.foregroundText;
  t["showNameOnSquare150x150Logo"] = tile.showNameOnSquare150x150Logo;
  t["showNameOnWide310x150Logo"] = tile.showNameOnWide310x150Logo;
  t["showNameOnSquare310x310Logo"] = tile.showNameOnSquare310x310Logo;
  t["roamingEnabled"] = tile.roamingEnabled;
  // Replaces the whole record of this id and leaves the other tiles as they were read. The id is
  // stored only as the key, so FindSecondaryTile fills it in from its argument.
  root[tile.tileId] = t;
  return SUCCEEDED(WriteJson(file, root));
}

std::optional<SecondaryTile> FindSecondaryTile(const std::string& tileId) {
  std::lock_guard<std::mutex> g(RecordsMutex());
  auto root = ReadJson(LocalFile("SecondaryTiles.json"));
  // This lookup is on a non-const value and adds a null member for an unknown id, but only to the
  // copy in memory; the file is not changed.
  if (!root || !(*root)[tileId].isObject()) return std::nullopt;
  const Json::Value& t = (*root)[tileId];
  SecondaryTile r;
  r.tileId = tileId;
  r.displayName = Str(t, "displayName");
  r.arguments = Str(t, "arguments");
  r.square150x150Logo = Str(t, "square150x150Logo");
  r.desiredSize = Str(t, "desiredSize");
  r.foregroundText = Str(t, "foregroundText");
  r.showNameOnSquare150x150Logo = Bool(t, "showNameOnSquare150x150Logo", false);
  r.showNameOnWide310x150Logo = Bool(t, "showNameOnWide310x150Logo", false);
  r.showNameOnSquare310x310Logo = Bool(t, "showNameOnSquare310x310Logo", false);
  r.roamingEnabled = Bool(t, "roamingEnabled", false);
  return r;
}

int SecondaryTilePinRequests() { return g_pinRequests.load(); }

HRESULT UpdateLiveTile(std::string_view tileXml) {
  std::lock_guard<std::mutex> g(RecordsMutex());
  return WriteFileAtomic(LocalFile("LiveTile.xml"), tileXml);
}

HRESULT ClearLiveTile() {
  std::lock_guard<std::mutex> g(RecordsMutex());
  std::error_code ec;
  // Removing a file that does not exist sets no error, so a second clear also gives S_OK.
  fs::remove(LocalFile("LiveTile.xml"), ec);
  return ec ? E_FAIL : S_OK;
}

std::optional<std::string> LiveTileRecord() {
  std::lock_guard<std::mutex> g(RecordsMutex());
  std::string bytes;
  // The bytes come back as stored, without a check that they are XML.
  if (FAILED(ReadFileBytes(LocalFile("LiveTile.xml"), bytes, 1u << 20))) return std::nullopt;
  return bytes;
}

bool JumpListIsSupported() { return true; }

JumpList LoadCurrentJumpList() {
  std::lock_guard<std::mutex> g(RecordsMutex());
  JumpList list;
  auto root = ReadJson(LocalFile("JumpList.json"));
  // Returns the struct's defaults, the Recent group and no items.
  if (!root) return list;
  const std::string kind = Str(*root, "systemGroupKind");
  list.systemGroupKind = kind == "none"       ? JumpListSystemGroupKind::None
                         : kind == "frequent" ? JumpListSystemGroupKind::Frequent
                                              : JumpListSystemGroupKind::Recent;
  const Json::Value& items = (*root)["items"];
  if (items.isArray())
    for (const auto& it : items) {
      // Str needs an object, so other elements are skipped and the rest of the list still loads.
      if (!it.isObject()) continue;
      list.items.push_back({Str(it, "arguments"), Str(it, "displayName"), Str(it, "description"), Str(it, "groupName")});
    }
  return list;
}

HRESULT SaveJumpList(const JumpList& list) {
  std::lock_guard<std::mutex> g(RecordsMutex());
  Json::Value root(Json::objectValue);
  root["systemGroupKind"] = GroupName(list.systemGroupKind);
  // Typed as an array from the start, so a list without items is written as [] and not as null.
  Json::Value items(Json::arrayValue);
  for (const auto& it : list.items) {
    Json::Value v(Json::objectValue);
    v["arguments"] = it.arguments;
    v["displayName"] = it.displayName;
    v["description"] = it.description;
    v["groupName"] = it.groupName;
    items.append(v);
  }
  root["items"] = items;
  return WriteJson(LocalFile("JumpList.json"), root);
}

void SetExtendViewIntoTitleBar(bool extend) { g_extendIntoTitleBar = extend; }
bool ExtendViewIntoTitleBar() { return g_extendIntoTitleBar.load(); }

void SetFullScreenSystemOverlayMode(FullScreenSystemOverlayMode mode) { g_overlayMode = static_cast<int>(mode); }
FullScreenSystemOverlayMode GetFullScreenSystemOverlayMode() {
  // The cast back is valid because the stored number comes from the setter's enum value or from 0,
  // which is Standard.
  return static_cast<FullScreenSystemOverlayMode>(g_overlayMode.load());
}

// Resets the atomics only; the record files in the local folder stay, so a test that needs them
// gone must remove them itself.
void ResetShellRecordsForTest() {
  g_pinRequests = 0;
  g_extendIntoTitleBar = false;
  g_overlayMode = 0;
}

}  // namespace vp::sys
