/*
 * Turns the state and input of the tool windows into values for the canvas, and saves, loads,
 * lists and deletes its painting files. The colour, slider, placeholder and layout functions work
 * from their arguments alone; the kaleidoscope switch changes the canvas it is given. Typed names
 * pass through PaintingNameFromTyped before PaintingPath joins them to the folder, and load and
 * delete refuse a name that this check would alter.
 */
#include "canvas/tool_rules.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <MYGUI/MyGUI_UString.h>

#include "canvas/pintle.h"
#include "canvas/texture_util.h"
#include "engine/driver/video_ext.h"
#include "gui/text/tag_text.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"

std::uint32_t ButtonColourToBrush(float r, float g, float b, float a) {
  auto ch = [](float v) { return std::uint32_t(std::int32_t(v * 255.0f)) & 0xFFu; };
  return ch(a) << 24 | ch(r) << 16 | ch(g) << 8 | ch(b);
}

std::array<float, 4> BrushColourToButton(std::uint32_t argb) {
  return {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
          float(argb >> 24) / 255.0f};
}

void ApplySpeedSliders(StrokeFileRecord& head, float speedR, float speedM) {
  // speedR must not be negative, since a negative base with the exponent 1.7 gives NaN; 0.5 gives
  // a factor of 1. speedM 0.5 gives (6 x 0.5)^2 = 9, while 0.1 gives 0.36, which truncates to 0.
  head.brushRotMul = std::pow(2.0f * speedR, 1.7f);
  const auto m = std::int32_t(std::pow(6.0f * speedM, 2.0f));
  head.morphSpeedMul = std::uint16_t(m);
  head.hueSpeedMul = std::uint16_t(m);
  head.strokeFlags |= StrokeFileRecord::kFlagSyncSpeed;
}

const wchar_t* FieldPlaceholder(ToolTextField field) {
  return field == ToolTextField::TextBrush ? L"Input text here and draw on canvas." : L"TEXT";
}

bool FocusEmptiesField(ToolTextField field, const std::wstring& plainText) {
  // Must stay the start of FieldPlaceholder's text, or the placeholder would not go on focus.
  // Typed text with the same start goes too, such as "TEXTURE" in the outline field.
  const std::wstring start = field == ToolTextField::TextBrush ? L"Input text here" : L"TEXT";
  return plainText.compare(0, start.size(), start) == 0;
}

std::wstring FieldAfterFocusLost(ToolTextField field, const std::wstring& text) {
  const std::size_t a = text.find_first_not_of(L" \t\r");
  return a == std::wstring::npos ? std::wstring(FieldPlaceholder(field)) : text;
}

const KaleidoButton kKaleidoButtons[4] = {
    {"BtnKld1", 1, 0}, {"BtnKld4", 4, 0}, {"BtnKld8", 12, 1}, {"BtnKld12", 12, 0}};

bool ToggleKaleidoscope(Pintle& c, bool textWindowVisible, std::int32_t sliderCount) {
  // A request refused because of the text window takes the off path below: state 0, the ring
  // hidden and its target cleared. Only the empty notice is skipped then.
  bool on = c.kaleidoState == 0;
  if (on && textWindowVisible) {
    if (c.record.timedMessage) c.record.timedMessage(L"Text Brush does not support kaleido!", 3.0f);
    on = false;
  }
  c.outsideTap = true;
  if (c.ringGroup()) {
    c.kaleidoState = on ? 1 : 0;
    if (!on) {
      c.ringGroup()->setVisible(false);
      canvas_util::ClearTexture(c.ringTarget(0));
    }
  }
  c.SetKaleidoSegments(sliderCount, 0);
  if (on) {
    if (c.record.notice) c.record.notice(L"Tap on the canvas to set Kaleido Center ...");
    c.brush.head.ringSpin = 0.0f;
  } else if (!textWindowVisible && c.record.notice) {
    c.record.notice(L"");
  }
  return on;
}

ToolFlagsLayout LayoutForToolFlags(std::uint8_t first, std::uint8_t second) {
  ToolFlagsLayout l;
  if (first && second) return l;
  l.resized = true;
  l.clockShown = first != 0;
  l.speedShown = second != 0;
  l.speedMoved = first == 0;
  return l;
}

std::wstring PaintingNameFromTyped(const std::wstring& typed) {
  const MyGUI::UString plain = MyGUI::TagTextIterator::getOnlyText(MyGUI::UString(vp::WideToUtf8(typed)));
  std::wstring name = vp::Utf8ToWide(plain.asUTF8());
  // Checked after the tags are gone, so two dots parted by a colour tag are still found as "..".
  if (name.find_first_of(L"/\\") != std::wstring::npos || name.find(L"..") != std::wstring::npos) return {};
  return name;
}

std::vector<std::wstring> ListPaintingNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(vp::PathFromWide(folder), ec)) {
    const std::wstring n = vp::PathToWide(e.path().filename());
    if (n.size() > 2) names.push_back(n);
  }
  // Sorted with the extensions still on: "a b.sdsave" comes before "a.sdsave" because a space
  // sorts before a dot. Files that differ only in extension give equal lines.
  std::sort(names.begin(), names.end());
  for (std::wstring& n : names) n = FileNameWithoutExtension(n);
  return names;
}

namespace {

std::wstring PaintingPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring f = folder;
  if (!f.empty() && f.back() != L'/') f += L'/';
  return f + name + L".sdsave";
}

}  // namespace

bool SavePaintingAs(Pintle& canvas, const std::wstring& folder, const std::wstring& typedName) {
  const std::wstring name = PaintingNameFromTyped(typedName);
  if (name.empty()) return false;
  return Pintle::WritePainting(canvas.history, PaintingPath(folder, name));
}

bool LoadPaintingNamed(Pintle& canvas, const std::wstring& folder, const std::wstring& name) {
  // The name must come through the typed-name check unchanged, so one with a tag, a separator or
  // ".." is refused rather than altered to mean another file.
  if (name.empty() || PaintingNameFromTyped(name) != name) return false;
  return Pintle::ReadPainting(canvas.history, PaintingPath(folder, name), nullptr, false);
}

bool DeletePaintingNamed(const std::wstring& folder, const std::wstring& name) {
  if (name.empty() || PaintingNameFromTyped(name) != name) return false;
  std::error_code ec;
  return std::filesystem::remove(vp::PathFromWide(PaintingPath(folder, name)), ec);
}

bool ImportPickedPainting(Pintle& canvas, const std::wstring& tempPath, const std::wstring& pickedName,
                          std::uint64_t size) {
  if (pickedName.empty() || size == 0) return false;
  std::uint8_t header[kPaintingHeaderSize] = {};
  // pickedName only has to be non-empty: the data comes from tempPath. The animated flag is taken
  // over only after a successful read.
  if (!Pintle::ReadPainting(canvas.history, tempPath, header, false)) return false;
  canvas.animated = PaintingHeader::FromBytes(header).animated != 0;
  canvas.ClearCanvas(-1);
  return true;
}
