/*
 * Supplies the command records and the lookups that turn them into something drawable. Rec builds
 * each record while the global table is initialised, and FindCustomButtonCommand then hands out
 * copies by id. A caller draws a copy by passing its glyphKind to GetGlyphFontFamily and the
 * record itself to GlyphDisplayText, so font and text both follow from the same kind. Sizes are
 * not set here: a copy taken before InitCustomButtonLayouts has filled the table keeps a width and
 * height of 0.
 */
#include "controls/commandbar/command_table.h"

#include <cwchar>
#include <mutex>

#include "controls/common/glyph.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"

namespace Quenda {

namespace {
// Builds one table row. The key is kept as a pointer, not copied, so it must outlive the record,
// as the string literals below do. Width and height keep their default of 0.
CustomButtonCommand Rec(std::uint32_t id, std::uint32_t flags, const wchar_t* key, const wchar_t* glyph,
                        std::uint32_t kind, std::uint32_t fontSize) {
  CustomButtonCommand c;
  c.id = id;
  c.flags = flags;
  c.key = key;
  // Copies at most 7 characters and pads a shorter text with zeros. wcsncpy adds no terminator
  // when the source has 7 or more, so the next line sets the last element itself.
  std::wcsncpy(c.glyph, glyph, 7);
  c.glyph[7] = 0;
  c.glyphKind = kind;
  c.fontSize = fontSize;
  return c;
}
}  // namespace

// Position and id are different things: id 38 sits at position 7, which puts id 7 at position 8
// and id 8 at position 9. Look commands up by id, never by indexing with it. Record 0 must stay
// the Null record, because the lookup falls back to it. A new row needs kCommandCount raised too;
// a count larger than the rows would leave default records with id 0 at the end.
std::array<CustomButtonCommand, kCommandCount> CustomButtonCommandTable = {
    Rec(0, 0, L"cb_Null", L" ", 0, 28),  // 0
    Rec(1, kCommandLocked, L"cb_Open", L"\xE1A5", 0, 28),  // 1
    Rec(2, 0, L"cb_MediaLibrary", L"\xEA69", 0, 28),  // 2
    Rec(3, 0, L"cb_PickFiles", L"\xE16F", 0, 28),  // 3
    Rec(4, 0, L"cb_PickFolder", L"\xE197", 0, 28),  // 4
    Rec(5, kCommandLocked, L"cb_Playlist", L"\xE179", 0, 28),  // 5
    Rec(6, kCommandLocked, L"cb_Settings", L"\xE115", 0, 28),  // 6
    Rec(38, 0, L"cb_CustomUI", L"\xE15E", 0, 28),  // 7
    Rec(7, kCommandLocked, L"cb_SubPanel", L"\xE010", 0, 28),  // 8
    Rec(8, kCommandLocked, L"cb_Play", L"\xE102", 0, 28),  // 9
    Rec(9, 0, L"cb_Pause", L"\xE103", 0, 28),  // 10
    Rec(10, 0, L"cb_Stop", L"\xE15B", 0, 22),  // 11
    Rec(11, 0, L"cb_Prev", L"\xE100", 0, 28),  // 12
    Rec(12, 0, L"cb_Next", L"\xE101", 0, 28),  // 13
    Rec(15, 0, L"cb_Volume", L"\xE767", 0, 28),  // 14
    Rec(16, 0, L"cb_StreamURL", L"\xE12B", 0, 28),  // 15
    Rec(17, 0, L"cb_AudioTrack", L"\xE142", 0, 28),  // 16
    Rec(18, 0, L"cb_SubtitleTrack", L"\xE164", 0, 28),  // 17
    Rec(19, 0, L"cb_AudioEffect", L"\xE189", 0, 28),  // 18
    Rec(20, 0, L"cb_VideoEffect", L"\xE2B1", 0, 28),  // 19
    Rec(21, 0, L"cb_CastTo", L"\xE952", 0, 28),  // 20
    Rec(22, 0, L"cb_HW_SW", L"SW", 2, 25),  // 21
    Rec(23, 0, L"cb_LockTouch", L"\xE1F6", 0, 28),  // 22
    Rec(24, 0, L"cb_Fullscreen", L"\xE1D9", 0, 28),  // 23
    Rec(25, 0, L"cb_Snapshot", L"\xE114", 0, 28),  // 24
    Rec(29, 0, L"cb_MediaInfo", L"\xE12A", 0, 28),  // 25
    Rec(30, 0, L"cb_Toolbox", L"\xE178", 0, 28),  // 26
    Rec(32, 0, L"cb_Speed", L"\xE805", 0, 28),  // 27
    Rec(35, 0, L"cb_VideoAdjust", L"\xEB9F", 0, 28),  // 28
    Rec(36, 0, L"cb_RotationLock", L"\xE755", 0, 28),  // 29
    Rec(44, 0, L"cb_ToggleAudioEffect", L"\xE189", 0, 28),  // 30
    Rec(45, 0, L"cb_ToggleVideoEffect", L"\xE2B1", 0, 28),  // 31
    Rec(43, 0, L"cb_BGPlay", L"\xE142", 0, 28),  // 32
    Rec(46, 0, L"cb_TouchPreview", L"\xE927", 0, 28),  // 33
    Rec(47, 0, L"cb_WavAmp", L"\xE789", 0, 28),  // 34
    Rec(48, 0, L"cb_RepeatSeg", L"\xE1CA", 0, 28),  // 35
    Rec(49, 0, L"cb_Timer", L"\xE916", 0, 28),  // 36
    Rec(50, 0, L"cb_Playlast", L"\xE117", 0, 28),  // 37
    Rec(51, 0, L"cb_ArtFontSelector", L"\xE97E", 0, 28),  // 38
    Rec(52, 0, L"cb_History", L"\xE81C", 0, 28),  // 39
    Rec(53, 0, L"cb_CompactOverlay", L"\xE173", 0, 28),  // 40
    Rec(54, 0, L"cb_ExitCompactOverlay", L"\xE112", 0, 28),  // 41
    Rec(58, 0, L"cb_UILyrLighting", L"\xE9A9", 0, 28),  // 42
    Rec(59, 0, L"cb_3DVR", L"\xF119", 0, 28),  // 43
    Rec(60, 0, L"cb_360DegPlay", L"\xF131", 0, 28),  // 44
    Rec(61, 0, L"cb_StepForwardOneFrame", L"+F", 2, 28),  // 45
    Rec(62, 0, L"cb_StepBackOneFrame", L"-F", 2, 28),  // 46
    Rec(63, 0, L"cb_JumpForward1FrameTime", L"+FT", 2, 28),  // 47
    Rec(64, 0, L"cb_JumpBack1FrameTime", L"-FT", 2, 28),  // 48
    Rec(65, 0, L"cb_JumpForward1s", L"+1s", 2, 28),  // 49
    Rec(66, 0, L"cb_JumpBack1s", L"-1s", 2, 28),  // 50
    Rec(67, 0, L"cb_TempList", L"\xEADF", 0, 28),  // 51
    Rec(68, 0, L"cb_AddToTempList", L"\xE184", 0, 28),  // 52
    Rec(99999, 0, L"cb_None", L" ", 0, 28),  // 53
};

// Scans from the front, so with a duplicate id the earlier row would win. The result is a copy:
// changing it leaves the table alone, and later size changes in the table do not reach it.
CustomButtonCommand FindCustomButtonCommand(std::uint32_t id) {
  for (const auto& c : CustomButtonCommandTable)
    if (c.id == id) return c;
  // An unknown id, such as 13, yields the Null record with id 0, so callers always get a usable
  // record and can tell a miss by its id.
  return CustomButtonCommandTable[0];
}

std::string GetGlyphFontFamily(std::uint32_t glyphKind) {
  static std::once_flag once;
  static std::string families[3];
  // The names are filled in once, on the first call, even when several threads arrive together;
  // afterwards they are only read.
  std::call_once(once, [] {
    families[0] = vp::ui::kIconFontFamily;
    families[1] = vp::ui::kTextFontFamily;
    families[2] = "DejaVu Sans Condensed";
  });
  // Any kind other than 1 or 2 becomes index 0, which keeps the access inside the three entries:
  // kind 2 gives the condensed text font, kind 7 the icon font.
  return families[glyphKind == 1 || glyphKind == 2 ? glyphKind : 0];
}

namespace {
// Commands whose designed glyph the icon font draws as another command's
// picture, or as a picture of something else: each gets its own icon-font
// character (Material Design Icons) for what it does.
struct OwnIcon {
  std::uint32_t id;
  char32_t icon;
};
// Matched by command id, not by the glyph in the table. The on/off commands 44 and 45 repeat the
// pictures of 19 and 20. An id without a row here keeps its table glyph, mapped by IconGlyphText.
constexpr OwnIcon kOwnIcons[] = {
    {2, 0xF331},   // media library: library
    {3, 0xF222},   // pick files: file-multiple
    {4, 0xF24B},   // pick folder: folder
    {18, 0xF15E},  // subtitle track: closed-caption
    {19, 0xF66A},  // audio effect: tune-vertical
    {20, 0xF068},  // video effect: auto-fix
    {21, 0xF118},  // cast to: cast
    {29, 0xF2FD},  // media information: information-outline
    {30, 0xF5B7},  // tool box: wrench
    {32, 0xF4C5},  // speed: speedometer
    {36, 0xF476},  // rotation lock: screen-rotation-lock
    {44, 0xF66A},  // audio effect on/off: tune-vertical
    {45, 0xF068},  // video effect on/off: auto-fix
    {46, 0xF525},  // touch preview: tooltip-image
    {47, 0xF030},  // amplification: amplifier
    {48, 0xF444},  // segment repeat: ray-start-end
    {49, 0xF51B},  // sleep timer: timer
    {51, 0xF284},  // art fonts: format-text
    {53, 0xF03D},  // compact overlay: arrange-bring-forward
    {54, 0xF616},  // leave compact overlay: arrow-expand
    {58, 0xF335},  // cursor light: lightbulb
    {67, 0xF5C7},  // temp list: playlist-check
    {68, 0xF412},  // add to temp list: playlist-plus
};
}  // namespace

std::wstring GlyphDisplayText(const CustomButtonCommand& record) {
  const std::wstring text(record.glyph);
  // Text glyphs such as "+1s" are drawn as written and must not go through the icon mapping.
  if (record.glyphKind != 0) return text;
  // The override comes before the general mapping: command 2 returns 0xF331 here, while command 8
  // finds no row and has its 0xE102 mapped below. The icon values all fit in 16 bits, so the cast
  // to wchar_t loses nothing.
  for (const auto& own : kOwnIcons)
    if (own.id == record.id) return std::wstring(1, static_cast<wchar_t>(own.icon));
  return Controls::IconGlyphText(text);
}

}  // namespace Quenda
