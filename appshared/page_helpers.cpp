/*
 * Classifies media extensions, formats tick durations, and moves small values between controls,
 * stores and dialogs. The extension test uses tables built on first use; the formatter writes into
 * a caller's buffer, and the string variant wraps it with a buffer on the stack. Reads of the
 * local settings container go through one typed template that turns a missing key or a wrong type
 * into an empty optional, which the public readers replace with a default. The toggle helpers use
 * the global JSON store instead and still work, without storing, when none is open.
 */
#include "appshared/page_helpers.h"

#include <cwchar>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/controls.h"
#include "services/image_helpers.h"
#include "services/json_setting.h"
#include "services/ui_services.h"

namespace Quenda {

// ---- File types

namespace {
struct MediaExtensionSets {
  std::set<std::wstring> video{L".mkv", L".mp4", L".mpg", L".m4v", L".avi", L".asf",  L".mov", L".wmv", L".3gp",
                               L".3g2", L".flv", L".mjpeg", L".webm", L".ogv", L".ts", L".mxf", L".mts"};
  std::set<std::wstring> audio{L".ogg", L".flac", L".wav", L".ape", L".aac", L".wma", L".mp3", L".m4a"};
  std::set<std::wstring> image{L".jpg", L".jpeg", L".png", L".bmp", L".tif", L".gif"};
  std::set<std::wstring> subtitle{L".ass", L".ssa", L".srt", L".smi", L".scc", L".stl", L".xml", L".lrc", L".sub"};
};

const MediaExtensionSets& MediaExtensions() {
  static const MediaExtensionSets sets;  // made once, on first use
  return sets;
}
}  // namespace

bool IsMediaFileType(std::wstring extension, std::uint32_t kinds) {
  if (kinds & kMediaAny) return true;
  // The sets hold lower-case names, so the by-value copy is folded in place. Only A to Z change,
  // which keeps the result independent of the locale.
  for (wchar_t& c : extension)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  const MediaExtensionSets& sets = MediaExtensions();
  // The result is an OR over the selected sets, so the order changes only how soon a match is
  // found. A mask of 0 selects none and gives false.
  const std::pair<std::uint32_t, const std::set<std::wstring>*> order[] = {
      {kMediaVideo, &sets.video}, {kMediaAudio, &sets.audio}, {kMediaSubtitle, &sets.subtitle},
      {kMediaImage, &sets.image}};
  for (const auto& [bit, set] : order)
    if ((kinds & bit) && set->count(extension)) return true;
  return false;
}

// ---- Durations

void FormatDuration(std::int64_t ticks, std::span<wchar_t> buffer, bool words, bool milliseconds, bool forceHours) {
  if (buffer.empty()) return;
  // Division drops the fraction of a second. 36,610,000,000 ticks give 3661 s, hence 1 hour, (3661
  // - 3600) / 60 = 1 minute and 3661 % 60 = 1 second.
  const std::int64_t totalSeconds = ticks / 10'000'000;
  const int hours = static_cast<int>(totalSeconds / 3600);
  // The product is taken in 64 bits because the hours of a very long duration, times 3600, do not
  // fit an int.
  const int minutes = static_cast<int>((totalSeconds - 3600 * static_cast<std::int64_t>(hours)) / 60);
  const int seconds = static_cast<int>(totalSeconds % 60);
  // 10,000 ticks make a millisecond: 15,000,000 ticks are 1500 ms, and the remainder leaves 500
  // beside the 1 second above.
  const int ms = static_cast<int>((ticks / 10'000) % 1000);
  const bool showHours = hours != 0 || forceHours;
  wchar_t* out = buffer.data();
  const std::size_t size = buffer.size();
  int n;
  if (showHours) {
    if (words)
      n = std::swprintf(out, size, L"%dh %dm %ds", hours, minutes, seconds);
    else if (milliseconds)
      n = std::swprintf(out, size, L"%02d:%02d:%02d .%03d", hours, minutes, seconds, ms);
    else
      n = std::swprintf(out, size, L"%02d:%02d:%02d", hours, minutes, seconds);
  } else {
    if (words)
      n = std::swprintf(out, size, L"%dm %ds", minutes, seconds);
    else if (milliseconds)
      n = std::swprintf(out, size, L"%02d:%02d .%03d", minutes, seconds, ms);
    else
      n = std::swprintf(out, size, L"%02d:%02d", minutes, seconds);
  }
  // swprintf fails (and may leave the buffer unterminated) when the text does not fit.
  if (n < 0) out[size - 1] = L'\0';
}

std::wstring FormatDurationString(std::int64_t ticks, bool milliseconds) {
  wchar_t buffer[kDurationBufferSize];
  FormatDuration(ticks, buffer, false, milliseconds, false);
  return buffer;
}

// ---- Local settings

namespace {
// Indexes the names by the variant's active alternative, so the table must keep the order and the
// number of the alternatives of LocalSettings::Value.
const char* TypeName(const vp::LocalSettings::Value& v) {
  static const char* const names[] = {"bool", "int32", "int64", "double", "string"};
  return names[v.index()];
}

// The stored value when the key holds a T; nothing (traced) when it holds another type.
template <typename T>
std::optional<T> ReadTyped(const std::wstring& key, const char* wanted) {
  auto& container = vp::ApplicationData::Current().LocalSettingsContainer();
  if (!container.HasKey(key)) return std::nullopt;
  auto value = container.Lookup(key);
  // An empty lookup result counts as absent too, without a trace; the dereference below relies on
  // this check.
  if (!value) return std::nullopt;
  // get_if matches the exact type and converts nothing: an int32 stored under the key is not
  // handed to an int64 read, which falls back to its default.
  if (const T* typed = std::get_if<T>(&*value)) return *typed;
  vp::TraceF("local settings: \"%s\" holds %s, read as %s; taken as absent", vp::WideToUtf8(key).c_str(),
             TypeName(*value), wanted);
  return std::nullopt;
}
}  // namespace

bool ReadLocalSettingBool(const std::wstring& key) { return ReadTyped<bool>(key, "bool").value_or(false); }

std::int32_t ReadLocalSettingInt(const std::wstring& key) { return ReadTyped<std::int32_t>(key, "int32").value_or(0); }

std::int64_t ReadLocalSettingInt64(const std::wstring& key) {
  return ReadTyped<std::int64_t>(key, "int64").value_or(0);
}

double ReadLocalSettingDouble(const std::wstring& key, double defaultValue) {
  return ReadTyped<double>(key, "double").value_or(defaultValue);
}

std::wstring ReadLocalSettingString(const std::wstring& key, const std::wstring& defaultValue) {
  return ReadTyped<std::wstring>(key, "string").value_or(defaultValue);
}

// ---- Option toggles

void LoadToggleFromSetting(vp::ui::ToggleButton* toggle, const char* key, int defaultValue) {
  if (!toggle) return;
  int value = defaultValue;
  if (GlobalSettings)
    value = GlobalSettings->GetInt(key, defaultValue);
  else
    vp::TraceF("toggle \"%s\": no global store open, default %d", key, defaultValue);
  toggle->SetIsChecked(value != 0);
}

int SaveToggleToSetting(vp::ui::ToggleButton* toggle, const char* key) {
  if (!toggle) return 0;
  const int value = toggle->IsChecked().value_or(false) ? 1 : 0;
  if (GlobalSettings)
    GlobalSettings->SetInt(key, value);
  else
    vp::TraceF("toggle \"%s\": no global store open, %d not stored", key, value);
  // Returned even when no store is open, so the caller learns the ticked state either way.
  return value;
}

// ---- Dialogs

void ShowNotSupportedNotice() {
  ShowMessageDialog(L"Not supported on this platform.\nYou can try this UWP app on a PC for the full experience.");
}

void ShowExceptionMessage(const vp::PlatformError& error) {
  wchar_t head[512];
  // The cast makes %X print a negative HRESULT as its bit pattern, for example 0x80070057 for
  // E_INVALIDARG.
  std::swprintf(head, std::size(head), L"Exception:  [ 0x%X ]  ", static_cast<unsigned>(error.Code()));
  // Only the short head goes through the fixed buffer; the message is appended as a string, so the
  // 512 characters do not limit it.
  ShowMessageDialog(head + vp::Utf8ToWide(error.what()));
}

// ---- PNG in memory

std::vector<std::uint8_t> EncodePngToBuffer(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height) {
  // The test divides because width * height * 4 could overflow. For 100 x 50, 20,000 bytes give
  // 20,000 / 4 / 100 = 50 rows and pass, while 19,999 give 49 and throw. The zero tests must come
  // first, since width is a divisor.
  if (width == 0 || height == 0 || pixels.size() / 4 / width < height)
    throw vp::PlatformError(E_INVALIDARG, "EncodePngToBuffer: the pixels do not cover the image");
  ImageBlob blob;
  vp::ThrowIfFailed(SaveBgraImageFile(pixels.data(), width, height, L".png", blob));
  return blob;
}

}  // namespace Quenda
