/*
 * Edits a caption that holds colour tags, while cursor and selection count visible characters. An
 * edit turns its positions into code unit places, builds a whole new string and passes it to
 * applyText, which sets the caption, recounts the length and places the cursor. Undo and redo are
 * two stacks of full text and cursor snapshots, filled before the text changes. Replacing the
 * caption from outside empties both. Key presses are sorted into edits done here and keys left to
 * the base class.
 */
#include "gui/text/tag_edit_box.h"

#include <MYGUI/MyGUI_ClipboardManager.h>
#include <MYGUI/MyGUI_FactoryManager.h>
#include <MYGUI/MyGUI_InputManager.h>
#include <MYGUI/MyGUI_WidgetManager.h>

#include <algorithm>

namespace MyGUI {
namespace {

constexpr size_t kUndoDepth = 128;

// The place behind the tags standing at `place`.
size_t SkipTags(const TagString& text, size_t place) {
  while (size_t len = tags::TagLengthAt(text, place)) place += len;
  return place;
}

// The last colour tag in [from, to), empty when there is none ("##" is a character).
TagString LastTag(const TagString& text, size_t from, size_t to) {
  TagString last;
  for (size_t i = from; i < to && i < text.size();) {
    if (text[i] != u'#') {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == u'#') {
      // Both units are passed at once, or the second '#' in "##FF0000" would be read as the start
      // of a tag.
      i += 2;
    } else if (const size_t len = tags::TagLengthAt(text, i)) {
      last = text.substr(i, len);
      i += len;
    } else {
      ++i;
    }
  }
  return last;
}

// [from, to) without its colour tags ("##" stays).
TagString WithoutTags(const TagString& text, size_t from, size_t to) {
  TagString out;
  for (size_t i = from; i < to;) {
    if (text[i] == u'#' && i + 1 < text.size() && text[i + 1] == u'#') {
      out += u"##";
      i += 2;
    } else if (const size_t len = text[i] == u'#' ? tags::TagLengthAt(text, i) : 0) {
      i += len;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Code units of the visible characters [start, start + count): from the first
// character itself (tags standing in front of it stay) to behind the last.
std::pair<size_t, size_t> VisibleRange(const TagString& text, size_t start, size_t count) {
  TagTextIterator it(text);
  it.setPosition(start);
  // In "a#FF0000b" the second character has position 1, which is place 1, in front of the tag.
  // Skipping the tag gives 8, so a count of 1 yields the range 8 to 9 and the tag stays outside
  // it.
  const size_t from = SkipTags(text, it.getCodeUnitPlace());
  for (size_t i = 0; i < count && it.moveNext(); ++i) {
  }
  // With a count of 0, or at the end of the text, the iterator has not passed the tags that were
  // skipped for `from`. The minimum keeps the range from running backwards, so callers can cut
  // with both ends.
  return {std::min(from, it.getCodeUnitPlace()), it.getCodeUnitPlace()};
}

size_t VisibleSize(const TagString& text) { return TagTextIterator(text).getSize(); }

// One typed character as text: '#' is written "##".
TagString CharText(Char c) {
  if (c == u'#') return u"##";
  if (c < 0x10000) return TagString(1, char16_t(c));
  // Characters above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and
  // 0xDE00.
  c -= 0x10000;
  return {char16_t(0xD800 + (c >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
}

}  // namespace

void TagEditBox::setCaption(const UString& value) {
  EditBox::setCaption(value);
  // The length has to follow the tag rules, because insertText and the Delete key compare
  // positions with it.
  mTextLength = VisibleSize(text());
  // The snapshots describe edits of the text just replaced, so stepping back to them would bring
  // back an unrelated caption.
  mUndo.clear();
  mRedo.clear();
  setTextCursor(std::min(mCursorPosition, mTextLength));
}

void TagEditBox::applyText(const TagString& t, size_t cursor, bool history, bool user) {
  if (history) {
    // Must run before the caption changes, since it stores the state to return to. A fresh edit
    // also drops the redo list, whose texts no longer follow from the current one.
    mUndo.push_back({text(), mCursorPosition});
    if (mUndo.size() > kUndoDepth) mUndo.erase(mUndo.begin());
    mRedo.clear();
  }
  // Calls the base version on purpose: this class's own setCaption would clear the undo history at
  // each edit.
  EditBox::setCaption(FromTagString(t));
  mTextLength = VisibleSize(text());
  setTextCursor(std::min(cursor, mTextLength));
  if (user) eventEditTextChange(this);
}

TagString TagEditBox::withInserted(const TagString& base, const TagString& insert, size_t index) const {
  TagTextIterator it(base);
  it.setPosition(index);
  TagString add = insert;
  // A text that starts with a colour gets the colour in force at the place
  // behind it, so the text after it keeps its own.
  if (insert.size() > 6 && insert[0] == u'#' && insert[1] != u'#') {
    // With base "#00FF00ab", inserting "#FF0000x" at 1 finds "#00FF00" in front of the place and
    // gives "#00FF00a#FF0000x#00FF00b", so 'b' stays green. Without an earlier tag, the widget's
    // text colour is written as one.
    TagString prior = LastTag(base, 0, it.getCodeUnitPlace());
    add += prior.empty() ? ToTagString(TagTextIterator::convertTagColour(getTextColour())) : prior;
  }
  // The place lies directly behind the preceding character, so tags standing there move behind the
  // insertion and go on colouring the text after it.
  it.insertText(add);
  return it.getText();
}

void TagEditBox::insertText(const UString& t, size_t index) {
  // This is also how addText appends: ITEM_NONE is larger than any length and is cut down to the
  // end.
  if (index > mTextLength) index = mTextLength;
  const TagString insert = ToTagString(t);
  applyText(withInserted(text(), insert, index), index + VisibleSize(insert), true, false);
}

void TagEditBox::addText(const UString& t) { insertText(t, ITEM_NONE); }

void TagEditBox::setOnlyText(const UString& t) {
  // Doubling each '#' makes the text show literally. Going through setCaption means that the undo
  // history is lost too.
  setCaption(FromTagString(TagTextIterator::toTagsString(ToTagString(t))));
}

void TagEditBox::eraseText(size_t start, size_t count) {
  const TagString base = text();
  // Erasing two characters at 1 in "ab#FF0000cd" cuts "b#FF0000c" but puts its tag back, which
  // leaves "a#FF0000d".
  const auto [from, to] = VisibleRange(base, start, count);
  // The last colour met in the erased part stays for the text behind it.
  const TagString t = base.substr(0, from) + LastTag(base, from, to) + base.substr(to);
  applyText(t, start, true, false);
}

UString TagEditBox::getTextInterval(size_t start, size_t count) const {
  const TagString base = text();
  TagTextIterator it(base);
  it.setPosition(start);
  // The colour in force before the interval is put in front, so a copied piece looks the same when
  // pasted elsewhere.
  return FromTagString(LastTag(base, 0, it.getCodeUnitPlace()) + it.getSubText(count));
}

UString TagEditBox::getTextSelection() const {
  return isTextSelection() ? getTextInterval(getTextSelectionStart(), getTextSelectionLength()) : UString();
}

void TagEditBox::deleteTextSelection() {
  if (isTextSelection()) eraseText(getTextSelectionStart(), getTextSelectionLength());
}

void TagEditBox::setTextIntervalColour(size_t start, size_t count, const Colour& colour) {
  const TagString base = text();
  const auto [from, to] = VisibleRange(base, start, count);
  // Taken from the old text up to the interval's end, this is the colour that the following text
  // must return to once the new one stops. Colouring 'b' in an untagged "abc" gives 'a', the new
  // tag, 'b', a tag of the text colour, 'c'.
  TagString after = LastTag(base, 0, to);
  if (after.empty()) after = ToTagString(TagTextIterator::convertTagColour(getTextColour()));
  const TagString t = base.substr(0, from) + ToTagString(TagTextIterator::convertTagColour(colour)) +
                      WithoutTags(base, from, to) + after + base.substr(to);
  // applyText leaves no selection, so it is saved here. The same positions hold afterwards because
  // tags do not count.
  const size_t selStart = getTextSelectionStart(), selEnd = getTextSelectionEnd();
  const bool selected = isTextSelection();
  applyText(t, mCursorPosition, true, false);
  if (selected) setTextSelection(selStart, selEnd);
}

void TagEditBox::setTextSelectionColour(const Colour& colour) {
  if (isTextSelection()) setTextIntervalColour(getTextSelectionStart(), getTextSelectionLength(), colour);
}

UString TagEditBox::getOnlyText() const { return TagTextIterator::getOnlyText(getCaption()); }

// Removing the selection and inserting happen on one string, so replacing text is a single undo
// step and raises a single event.
void TagEditBox::typeText(const TagString& typed) {
  size_t start = mCursorPosition;
  TagString base = text();
  if (isTextSelection()) {
    start = getTextSelectionStart();
    const auto [from, to] = VisibleRange(base, start, getTextSelectionLength());
    base = base.substr(0, from) + LastTag(base, from, to) + base.substr(to);
  }
  TagTextIterator room(typed);
  const size_t have = VisibleSize(base);
  // The limit counts visible characters after the selection is gone. With a limit of 10 and 8
  // left, "abc" is cut to "ab"; a text already over the limit gets no room instead of a wrapped
  // difference.
  room.cutMaxLength(mMaxTextLength > have ? mMaxTextLength - have : 0);
  const TagString insert = room.getText();
  // Without a change there is no undo entry and no event. An empty insertion that removed a
  // selection still goes on, as the base differs.
  if (insert.empty() && base == text()) return;
  applyText(withInserted(base, insert, start), start + VisibleSize(insert), true, true);
}

void TagEditBox::copySelection() {
  if (isTextSelection()) ClipboardManager::getInstance().setClipboardData("Text", getTextSelection());
}

bool TagEditBox::stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
  if (from.empty()) return false;
  Snapshot s = std::move(from.back());
  from.pop_back();
  // The present state goes to the other list, so the step can be reversed. It is applied without
  // history, which would otherwise clear the redo list.
  to.push_back({text(), mCursorPosition});
  applyText(s.text, s.cursor, false, true);
  return true;
}

void TagEditBox::onKeyButtonPressed(KeyCode key, Char character) {
  // Password and static boxes skip the tag editing below and its history.
  if (mModePassword || mModeStatic) {
    EditBox::onKeyButtonPressed(key, character);
    return;
  }
  const InputManager& input = InputManager::getInstance();
  const bool ctrl = input.isControlPressed(), shift = input.isShiftPressed();
  const bool editable = !mModeReadOnly;
  bool handled = true;
  if (ctrl && (key == KeyCode::C || key == KeyCode::Insert)) {
    copySelection();
  } else if ((ctrl && key == KeyCode::X) || (shift && key == KeyCode::Delete)) {
    copySelection();
    if (editable && isTextSelection()) typeText({});
  } else if ((ctrl && key == KeyCode::V) || (shift && key == KeyCode::Insert)) {
    if (editable) typeText(ToTagString(UString(ClipboardManager::getInstance().getClipboardData("Text"))));
  } else if (ctrl && key == KeyCode::Z) {
    if (editable) stepHistory(mUndo, mRedo);
  } else if (ctrl && key == KeyCode::Y) {
    if (editable) stepHistory(mRedo, mUndo);
  } else if (!editable) {
    handled = false;
  } else if (key == KeyCode::Backspace || key == KeyCode::Delete) {
    const bool back = key == KeyCode::Backspace;
    if (isTextSelection()) {
      typeText({});
    } else if (back ? mCursorPosition > 0 : mCursorPosition < mTextLength) {
      // Backspace at position 5 removes character 4 and leaves the cursor at 4, while Delete there
      // removes character 5 and the cursor stays.
      const size_t at = back ? mCursorPosition - 1 : mCursorPosition;
      eraseText(at, 1);
      // eraseText raises no event, as it also serves calls from code; a key press has to report
      // the change itself.
      eventEditTextChange(this);
    }
  } else if ((key == KeyCode::Return || key == KeyCode::NumpadEnter) && mModeMultiline && !ctrl) {
    typeText(u"\n");
  } else if (key == KeyCode::Tab && mTabPrinting) {
    typeText(u"\t");
  } else if (character >= 32 && !ctrl && key != KeyCode::Return && key != KeyCode::NumpadEnter) {
    typeText(CharText(character));
  } else {
    handled = false;
  }
  if (!handled) {
    EditBox::onKeyButtonPressed(key, character);
    return;
  }
  // Goes past EditBox straight to Widget, so the base edit box does not carry out the same key a
  // second time.
  Widget::onKeyButtonPressed(key, character);
}

void RegisterTagEditBox() {
  FactoryManager& f = FactoryManager::getInstance();
  const std::string& widgets = WidgetManager::getInstance().getCategoryName();
  // The name has to be free before it is registered again. Edit boxes created earlier keep their
  // class, so this belongs before the first one is made.
  if (f.isFactoryExist(widgets, "EditBox")) f.unregisterFactory(widgets, "EditBox");
  f.registerFactory<TagEditBox>(widgets, "EditBox");
}

}  // namespace MyGUI
