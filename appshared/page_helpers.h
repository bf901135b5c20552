// Small helpers every part of the user interface uses: the media file-type
// test, the duration formatter, typed reads of the local settings container,
// option toggles bound to the global store, two message-dialog shortcuts and PNG
// encoding in memory. They run on the calling view's UI thread unless noted.
// (Page commands: SendPageCommand in shell/window_data.h.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/hresult.h"

namespace vp::ui {
class ToggleButton;
}

namespace Quenda {

// Kind bits of IsMediaFileType.
inline constexpr std::uint32_t kMediaVideo = 1;
inline constexpr std::uint32_t kMediaAudio = 2;
inline constexpr std::uint32_t kMediaImage = 4;
inline constexpr std::uint32_t kMediaSubtitle = 8;
inline constexpr std::uint32_t kMediaAny = 0x10000000;

// True when the extension (with its dot, any ASCII case) is in one of the sets
// the mask selects; kMediaAny accepts every extension, even an empty one.
// Thread-safe.
bool IsMediaFileType(std::wstring extension, std::uint32_t kinds);

// Size of the duration buffers the callers keep.
inline constexpr std::size_t kDurationBufferSize = 256;
// A duration of 100-ns ticks as "1m 1s" / "1h 1m 1s" (words), "01:01" /
// "01:01:01" (clock) or "01:01 .000" (clock with milliseconds; words win over
// milliseconds). Hours show when non-zero or forced. The text is cut to the
// buffer and always terminated; an empty buffer is left alone.
void FormatDuration(std::int64_t ticks, std::span<wchar_t> buffer, bool words, bool milliseconds, bool forceHours);
// Clock style, hours only when non-zero.
std::wstring FormatDurationString(std::int64_t ticks, bool milliseconds);

// Typed reads of the local settings container. A missing key gives 0 or the
// default; so does a value stored with another type (it is traced).
bool ReadLocalSettingBool(const std::wstring& key);
std::int32_t ReadLocalSettingInt(const std::wstring& key);
std::int64_t ReadLocalSettingInt64(const std::wstring& key);
double ReadLocalSettingDouble(const std::wstring& key, double defaultValue);
std::wstring ReadLocalSettingString(const std::wstring& key, const std::wstring& defaultValue);

// Option toggles and the global store ("lcglobal.jss", written to disk later):
// Load ticks the toggle when the key's integer (default when missing) is not
// 0; Save stores 1 for a ticked toggle and 0 otherwise (indeterminate counts
// as unticked) and returns it. A null toggle is left alone (Save returns 0);
// without an open store Load uses the default and Save stores nothing.
void LoadToggleFromSetting(vp::ui::ToggleButton* toggle, const char* key, int defaultValue);
int SaveToggleToSetting(vp::ui::ToggleButton* toggle, const char* key);

// Message dialogs: the fixed "not supported" notice, and an error's HRESULT
// and message.
void ShowNotSupportedNotice();
void ShowExceptionMessage(const vp::PlatformError& error);

// A PNG file in memory of rows of width * 4 bytes, blue-green-red-alpha.
// Throws PlatformError when pixels holds fewer than width * height * 4 bytes,
// a side is 0, or the encoder fails.
std::vector<std::uint8_t> EncodePngToBuffer(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height);

}  // namespace Quenda
