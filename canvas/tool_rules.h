// The rules of the canvas tool layout that do not need its widgets: colour
// conversion between brush and colour button, the speed sliders, the text
// fields' placeholders, the kaleidoscope buttons, the tool-flag layout, and the
// painting files of "sdfile" (names, listing, save, load, delete, import).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas/common/canvas_records.h"

class Pintle;

// Button to brush: each channel truncated from x 255 (0.5 gives 127).
std::uint32_t ButtonColourToBrush(float r, float g, float b, float a);
// Brush to button: each byte / 255, alpha from the top byte.
std::array<float, 4> BrushColourToButton(std::uint32_t argb);

// "TvsSpeedR" and "TvsSpeedM": brushRotMul = (2 r)^1.7, both speed multipliers
// = int((6 m)^2), and the synchronised-speed flag.
void ApplySpeedSliders(StrokeFileRecord& head, float speedR, float speedM);

// The two text fields of the text window.
enum class ToolTextField { TextBrush, OutlineText };
const wchar_t* FieldPlaceholder(ToolTextField field);  // what a left-empty field shows
// Gaining the focus: a text that starts with "Input text here" (the text
// brush) or "TEXT" (the outline text) is emptied.
bool FocusEmptiesField(ToolTextField field, const std::wstring& plainText);
// Losing the focus: a text of only spaces, tabs and carriage returns gets the
// placeholder back; any other text stays as typed.
std::wstring FieldAfterFocusLost(ToolTextField field, const std::wstring& text);

// The kaleidoscope buttons "BtnKld1", "BtnKld4", "BtnKld8", "BtnKld12".
struct KaleidoButton {
  const char* name;
  std::int32_t segments, pattern;
};
extern const KaleidoButton kKaleidoButtons[4];

// The kaleidoscope switch: off -> waiting for the centre tap (unless the text
// window is shown, which only brings a timed message), waiting or on -> off.
// The segment count comes from the count slider; the canvas's notice and timed
// message tell the user. Returns whether the kaleidoscope is now asked for
// (the kaleidoscope window's visibility).
bool ToggleKaleidoscope(Pintle& canvas, bool textWindowVisible, std::int32_t sliderCount);

// The tool window by the creation record's two tool flags.
struct ToolFlagsLayout {
  bool resized = false;       // "WinTools" 585 high (width kept)
  bool clockShown = true;     // "PnlClockTools"
  bool speedShown = true;     // "PnlToolSpeed"
  bool speedMoved = false;    // "PnlToolSpeed" at the place of "PnlClockTools"
};
ToolFlagsLayout LayoutForToolFlags(std::uint8_t first, std::uint8_t second);

// A typed painting name: its colour tags dropped; empty when nothing is left
// or when it could leave the folder ('/', '\' or "..").
std::wstring PaintingNameFromTyped(const std::wstring& typed);
// The lines of the file list: every entry of the folder longer than 2
// characters, without its extension, in name order.
std::vector<std::wstring> ListPaintingNames(const std::wstring& folder);
// The painting commands on the canvas's history; false when nothing was done.
bool SavePaintingAs(Pintle& canvas, const std::wstring& folder, const std::wstring& typedName);
bool LoadPaintingNamed(Pintle& canvas, const std::wstring& folder, const std::wstring& name);
bool DeletePaintingNamed(const std::wstring& folder, const std::wstring& name);
// The import completion: a named, non-empty pick read from the temporary copy
// replaces the painting (the header's animated flag follows) and redraws it; a
// broken file keeps the painting as it was. True when the painting was replaced.
bool ImportPickedPainting(Pintle& canvas, const std::wstring& tempPath, const std::wstring& pickedName,
                          std::uint64_t size);
