// Text sub-skins of our own in place of the library's "EditText" and
// "SimpleText": they lay lines out by the colour-tag rules (both tag forms,
// alpha included) and answer text size and cursor places from that layout.
#pragma once
#include <MYGUI/MyGUI_EditText.h>

#include "gui/text/tag_text.h"

namespace MyGUI {

class TagEditText : public EditText {
  MYGUI_RTTI_DERIVED(TagEditText)

 public:
  void doRender() override;
  IntSize getTextSize() const override;
  size_t getCursorPosition(const IntPoint& point) const override;
  IntCoord getCursorCoord(size_t position) const override;
  void setViewOffset(const IntPoint& point) override;
  IntPoint getViewOffset() const override { return mViewOffset; }
  // Asks the layer node to draw the text anew.
  void redraw();

  // The layout of the current caption at the current width.
  TagLayout layout() const;

 protected:
  // Where the layout's first line starts inside the sub-skin (alignment).
  IntPoint alignOffset(const TagLayout& l) const;
  bool mSimple = false;
};

class TagSimpleText final : public TagEditText {
  MYGUI_RTTI_DERIVED(TagSimpleText)

 public:
  TagSimpleText() { mSimple = true; }
  void setViewOffset(const IntPoint&) override {}
};

// Puts our text sub-skins in the sub-skin factory under the library's names.
void RegisterTagText();

}  // namespace MyGUI
