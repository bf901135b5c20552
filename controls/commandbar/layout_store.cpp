/*
 * Keeps the command-bar layout in memory and moves it to and from a JSON settings file.
 * InitCustomButtonLayouts sizes the command table first, because the records put into the rows
 * bring their sizes along, then loads the file and takes the defaults if loading fails. Loading
 * and saving share one store made on first use; saving replaces only its own keys in the store's
 * root. The rows hold their own records, so a button's width can differ from the table's.
 */
#include "controls/commandbar/layout_store.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/text.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/page_commands.h"

namespace Quenda {

CustomButtonLayoutRows CustomButtonLayout;
CbGestureRecord CbGestureSettings;

const std::vector<std::uint32_t> kDefaultMainRow{1, 8, 11, 12, 15, 5, 6, 7};
const std::vector<std::uint32_t> kDefaultSubRow{16, 21, 25, 22, 24, 20, 19, 18, 17, 29, 53, 23, 30};
const std::vector<std::uint32_t> kDefaultTopRow{32, 35, 36};

namespace {

const std::vector<std::uint32_t> kCentredLeft{1, 5}, kCentredCentre{11, 8, 12}, kCentredRight{7, 6};
const char* const kRowKeys[3] = {"PnlMain", "PnlSub", "PnlTop"};

std::unique_ptr<ZeJsonSetting> g_store;

ZeJsonSetting& Store() {
  if (!g_store) g_store = std::make_unique<ZeJsonSetting>(L"mutex_lcglobal_jss");
  return *g_store;
}

// A whole number in the range of a command id, or nothing (not a number,
// fractional values lose their fraction, negative or too large values).
std::optional<std::int64_t> ReadWhole(const Json::Value& v) {
  if (v.isInt64()) return v.asInt64();
  // isInt64 has already taken the whole numbers up to 2^63-1, so only larger ones get here.
  if (v.isUInt64()) return std::nullopt;  // beyond any id
  if (v.isDouble()) {
    const double d = std::trunc(v.asDouble());
    // The range is tested before the cast because converting a double that does not fit is
    // undefined. 50.9 becomes 50 and -0.5 becomes 0; negative results may pass, so callers narrow
    // further.
    if (std::isfinite(d) && d >= -2147483648.0 && d <= 4294967295.0) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The id as stored; ids outside 0..2^32-1 have no record.
std::uint32_t ReadId(const Json::Value& v) {
  const auto n = ReadWhole(v);
  if (!n || *n < 0 || *n > 0xFFFFFFFFll) return 0;
  return static_cast<std::uint32_t>(*n);
}

CustomButtonCommand ReadButton(const Json::Value& el) {
  // An entry that is no object still yields a record, the one for id 0, so a row keeps as many
  // entries as the file has. The test also has to precede the key lookups, which jsoncpp allows
  // only on objects and null.
  if (!el.isObject()) return FindCustomButtonCommand(0u);
  CustomButtonCommand rec = FindCustomButtonCommand(ReadId(el["id"]));
  if (el.size() > 1) {
    const auto w = ReadWhole(el["w"]);
    // A stored width counts from 1 to 65535; with 0, 70000 or a text the table's width stays.
    if (w && *w > 0 && *w <= 0xFFFF) rec.width = static_cast<std::uint32_t>(*w);
  }
  return rec;
}

void FillRow(CommandRow& row, const std::vector<std::uint32_t>& ids, bool deviceRules) {
  row.clear();
  for (std::uint32_t id : ids)
    if (!deviceRules || OfferedInDefaultRows(id)) row.push_back(FindCustomButtonCommand(id));
}

template <std::size_t N>
void ReadIdArray(const Json::Value& v, std::array<std::uint32_t, N>& slots) {
  // A short array is ignored as a whole: for 8 slots, 7 entries change nothing, while 10 entries
  // supply the first 8. An entry that is no number leaves its slot as it was.
  if (!v.isArray() || v.size() < N) return;
  for (Json::ArrayIndex i = 0; i < N; ++i)
    if (const auto n = ReadWhole(v[i])) slots[i] = static_cast<std::uint32_t>(*n);
}

template <std::size_t N>
Json::Value IdArray(const std::array<std::uint32_t, N>& slots) {
  Json::Value a(Json::arrayValue);
  for (std::uint32_t id : slots) a.append(Json::Value(static_cast<Json::UInt>(id)));
  return a;
}

}  // namespace

const std::vector<std::uint32_t>& DefaultRow(int row) {
  return row == 1 ? kDefaultSubRow : row == 2 ? kDefaultTopRow : kDefaultMainRow;
}

// The rules apply only when default rows are filled; a row read from the file keeps such a command
// on every device.
bool OfferedInDefaultRows(std::uint32_t id) {
  if (id == static_cast<std::uint32_t>(CBCommandEnum::LockTouch)) return IsTouchDevice();
  if (id == static_cast<std::uint32_t>(CBCommandEnum::CompactOverlay))
    return ApiContractPresent(4) && !IsMobileDevice() && !IsXboxDevice();
  return true;
}

ZeJsonSetting* CbSettingsStore() { return g_store.get(); }

std::wstring CbSettingsPath() { return GetFileAgent()->LocalPath(kCbSettingsFile); }

void InitCustomButtonLayouts() {
  // This has to come before the rows are filled, or their records would carry the sizes from
  // before.
  for (auto& c : CustomButtonCommandTable) {
    c.width = (c.id == 1 || c.id == 16) ? 100 : 50;
    c.height = 50;
  }
  // The centred rows are neither stored nor filtered by device, and a reset does not touch them,
  // so this is where they get their content.
  FillRow(CustomButtonLayout.CentredLeft, kCentredLeft, false);
  FillRow(CustomButtonLayout.CentredCentre, kCentredCentre, false);
  FillRow(CustomButtonLayout.CentredRight, kCentredRight, false);
  CbGestureSettings = CbGestureRecord{};
  // A load can fail after replacing some rows; the reset overwrites all three and the gestures, so
  // no half-read layout remains. The file itself is kept.
  if (!LoadCustomButtonSettings()) ResetCustomButtonSettings(false);
}

void ResetCustomButtonSettings(bool deleteFile) {
  if (deleteFile) {
    std::error_code ec;
    // The error_code form reports a failure without throwing, so the defaults below are restored
    // even if the file cannot be deleted.
    std::filesystem::remove(GetFileAgent()->LocalPathUtf8(kCbSettingsFile), ec);
  }
  CbGestureSettings = CbGestureRecord{};
  for (int r = 0; r < 3; ++r) FillRow(CustomButtonLayout.Editable(r), DefaultRow(r), true);
}

bool LoadCustomButtonSettings() {
  ZeJsonSetting& store = Store();
  if (!store.Load(CbSettingsPath())) return false;
  const Json::Value& root = store.root;
  if (!root.isObject()) return false;
  for (int r = 0; r < 3; ++r) {
    const Json::Value& v = root[kRowKeys[r]];
    CommandRow& row = CustomButtonLayout.Editable(r);
    if (v.isArray()) {
      // An empty array rejects the file, while null empties the sub or top row.
      // SaveCustomButtonSettings writes null for an empty row, so an emptied sub row survives a
      // restart.
      if (v.empty()) return false;
      row.clear();
      for (const Json::Value& el : v) row.push_back(ReadButton(el));
    } else if (r == 0) {
      return false;
    } else if (v.isNull()) {
      row.clear();  // null or missing: an empty row
    }
    // Any other value leaves the row as it is.
  }
  const auto& main = CustomButtonLayout.Main;
  // A main row without command 6 is refused. By now the rows are already replaced but the gestures
  // are not.
  if (main.empty() || std::none_of(main.begin(), main.end(), [](const auto& c) { return c.id == 6; })) return false;
  ReadIdArray(root["SideGestures"], CbGestureSettings.SideGestures);
  // The clamp keeps the value a valid index into the five entries of kSideAreaFractions: a stored
  // 9 becomes 4, a quarter of the page width.
  CbGestureSettings.SAWidth = std::clamp(store.GetInt("SAWidth", 2), 0, 4);
  CbGestureSettings.SAWidthR = std::clamp(store.GetInt("SAWidthR", 2), 0, 4);
  CbGestureSettings.SgMaxDis = store.GetDouble("SgMaxDis", 150.0);
  CbGestureSettings.SgDisBotHalf = store.GetInt("SgDisBotHalf", 0);
  ReadIdArray(root["PopMenuBtns"], CbGestureSettings.PopMenuBtns);
  return true;
}

bool SaveCustomButtonSettings() {
  if (!g_store) Store().Load(CbSettingsPath());  // binds the path (a missing file is fine)
  ZeJsonSetting& store = Store();
  // A missing file may leave a root that is no object, and the keys below need one.
  if (!store.root.isObject()) store.root = Json::Value(Json::objectValue);
  for (int r = 0; r < 3; ++r) {
    const CommandRow& row = CustomButtonLayout.Editable(r);
    Json::Value v;  // null for an empty row
    for (const auto& c : row) {
      Json::Value b(Json::objectValue);
      b["id"] = static_cast<Json::UInt>(c.id);
      const CustomButtonCommand table = FindCustomButtonCommand(c.id);
      // Sizes are stored as a pair once either differs: a button widened from 50 to 80 stores w 80
      // and h 50. An entry with only an id follows the table's sizes on the next load.
      if (c.width != table.width || c.height != table.height) {
        b["w"] = static_cast<Json::UInt>(c.width);
        b["h"] = static_cast<Json::UInt>(c.height);
      }
      // The first append turns the null value into an array.
      v.append(b);
    }
    store.root[kRowKeys[r]] = v;
  }
  store.root["SideGestures"] = IdArray(CbGestureSettings.SideGestures);
  store.SetInt("SAWidth", CbGestureSettings.SAWidth);
  store.SetInt("SAWidthR", CbGestureSettings.SAWidthR);
  store.SetInt("SgDisBotHalf", CbGestureSettings.SgDisBotHalf);
  store.SetDouble("SgMaxDis", CbGestureSettings.SgMaxDis);
  store.root["PopMenuBtns"] = IdArray(CbGestureSettings.PopMenuBtns);
  return store.Save();
}

void ResetCommandBarStateForTests() {
  CustomButtonLayout = CustomButtonLayoutRows{};
  CbGestureSettings = CbGestureRecord{};
  // Pointers handed out by CbSettingsStore are dangling after this.
  g_store.reset();
  for (auto& c : CustomButtonCommandTable) c.width = c.height = 0;
}

}  // namespace Quenda
