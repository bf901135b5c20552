// The GUI's edit box, in place of the library's "EditBox": cursor, selection,
// insertion, cutting, copy and paste and colouring go by the colour-tag
// iterator, so "#T" tags with alpha count as tags and positions count visible
// characters only. Keys it does not edit (cursor moves, selection by keys and
// mouse, accept) stay with the library's edit box, which works on positions.
#pragma once
#include <MYGUI/MyGUI_EditBox.h>

#include <vector>

#include "gui/text/tag_text.h"

namespace MyGUI {

class TagEditBox : public EditBox {
  MYGUI_RTTI_DERIVED(TagEditBox)

 public:
  void setCaption(const UString& value) override;

  // As the library's calls of the same names, by the colour-tag rules.
  void insertText(const UString& text, size_t index = ITEM_NONE);
  void addText(const UString& text);
  void eraseText(size_t start, size_t count = 1);
  UString getTextInterval(size_t start, size_t count) const;
  UString getTextSelection() const;
  void deleteTextSelection();
  void setTextIntervalColour(size_t start, size_t count, const Colour& colour);
  void setTextSelectionColour(const Colour& colour);
  UString getOnlyText() const;
  void setOnlyText(const UString& text);

 protected:
  void onKeyButtonPressed(KeyCode key, Char character) override;

 private:
  TagString text() const { return ToTagString(getCaption()); }
  // Puts a changed text in place with the cursor at `cursor` (no selection),
  // recorded for undo when `history`; raises the text-change event when `user`.
  void applyText(const TagString& text, size_t cursor, bool history, bool user);
  // Replaces the selection (if any) by `insert` at the cursor, as typing does.
  void typeText(const TagString& insert);
  // `base` with `insert` put at visible position `index`.
  TagString withInserted(const TagString& base, const TagString& insert, size_t index) const;
  void copySelection();
  struct Snapshot {
    TagString text;
    size_t cursor = 0;
  };
  // Undo (from the undo list to the redo list) or redo (the other way).
  bool stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
  std::vector<Snapshot> mUndo, mRedo;
};

// Puts the edit box in the widget factory under the library's name "EditBox".
void RegisterTagEditBox();

}  // namespace MyGUI
