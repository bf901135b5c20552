// The command vocabulary of the command bar, the side gestures and the quick
// panel: 54 commands, each with its id, caption key, glyph and default size.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quenda {

enum class CBCommandEnum : std::uint32_t {
  Null = 0, Open = 1, MediaLibrary = 2, PickFiles = 3, PickFolder = 4, Playlist = 5, Settings = 6,
  SubPanel = 7, Play = 8, Pause = 9, Stop = 10, Prev = 11, Next = 12, Volume = 15, StreamURL = 16,
  AudioTrack = 17, SubtitleTrack = 18, AudioEffect = 19, VideoEffect = 20, CastTo = 21, HW_SW = 22,
  LockTouch = 23, Fullscreen = 24, Snapshot = 25, MediaInfo = 29, Toolbox = 30, Speed = 32,
  VideoAdjust = 35, RotationLock = 36, CustomUI = 38, BGPlay = 43, ToggleAudioEffect = 44,
  ToggleVideoEffect = 45, TouchPreview = 46, WavAmp = 47, RepeatSeg = 48, Timer = 49, Playlast = 50,
  ArtFontSelector = 51, History = 52, CompactOverlay = 53, ExitCompactOverlay = 54, UILyrLighting = 58,
  Cmd3DVR = 59, Cmd360DegPlay = 60, StepForwardOneFrame = 61, StepBackOneFrame = 62,
  JumpForward1FrameTime = 63, JumpBack1FrameTime = 64, JumpForward1s = 65, JumpBack1s = 66, TempList = 67,
  AddToTempList = 68, None = 99999,
};

inline constexpr std::uint32_t kCommandLocked = 1;  // flags bit 0

struct CustomButtonCommand {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  const wchar_t* key = L"cb_Null";  // resource key of the caption
  wchar_t glyph[8] = {L' '};        // designed code points or a short text
  std::uint32_t glyphKind = 0;      // 0 icon font, 1 symbol font, 2 narrow text font
  std::uint32_t fontSize = 28;
  std::uint32_t width = 0, height = 0;  // filled by InitCustomButtonLayouts

  bool Locked() const { return (flags & kCommandLocked) != 0; }
};

inline constexpr std::size_t kCommandCount = 54;
// The records in their fixed order; record 0 is Null, record 53 None. Only
// InitCustomButtonLayouts writes it (the sizes).
extern std::array<CustomButtonCommand, kCommandCount> CustomButtonCommandTable;

// A copy of the first record with the id; the Null record when none has it.
CustomButtonCommand FindCustomButtonCommand(std::uint32_t id);
inline CustomButtonCommand FindCustomButtonCommand(CBCommandEnum id) {
  return FindCustomButtonCommand(static_cast<std::uint32_t>(id));
}

// The font family of a glyph kind: 0 (and 3 or more) the icon font, 1 the
// symbol font, 2 the narrow text font. Thread-safe.
std::string GetGlyphFontFamily(std::uint32_t glyphKind);

// The text drawn for a record's glyph: icon glyphs mapped to the icon font.
std::wstring GlyphDisplayText(const CustomButtonCommand& record);

}  // namespace Quenda
