/*
 * Reads and writes a notepad document as XML whose root holds "Resource" elements, one type for
 * the document's settings and one for the list of text styles. Loading fills a copy of the
 * document and replaces the caller's at the end, so a file that cannot be opened or has another
 * root changes nothing. Saving fills in the template AfTemp.xml and puts the result in place of
 * the target through a temporary file. Both directions share the same item limit and the same
 * element names, so a change to one needs the matching change in the other.
 */
#include "artfont/tools/notepad_document.h"

#include <MYGUI/MyGUI_DataManager.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "artfont/font_style_xml.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace {

// The number of items that can be used as indices into styles: a count of 12 with 5 styles gives
// at most 5, and a negative count gives 0. The loops and the check of curId rely on this bound.
int StoredItems(const ZuEngine::NotepadDocument& document) {
  return std::clamp(document.itemCount, 0, std::min(kNotepadMaxItems, int(document.styles.size())));
}

// The longest int takes 11 characters, so with "item" and the final zero 16 of the 24 are used.
std::string ItemName(int index) {
  char name[24];
  std::snprintf(name, sizeof name, "item%d", index);
  return name;
}

// The root's "Resource" children in order: "CpTile" to the first callback,
// "Items" to the second; other types are skipped.
void ForEachResource(MyGUI::xml::ElementPtr root, const std::function<void(MyGUI::xml::ElementPtr)>& tile,
                     const std::function<void(MyGUI::xml::ElementPtr)>& items) {
  // The callbacks run in the order of the file, and a resource without a type attribute matches
  // neither.
  MyGUI::xml::ElementEnumerator e = root->getElementEnumerator();
  while (e.next("Resource")) {
    const std::string kind = e->findAttribute("type");
    if (kind == "CpTile")
      tile(e.current());
    else if (kind == "Items")
      items(e.current());
  }
}

// Writes the whole text to the path through a temporary file in its folder.
bool WriteFileReplacing(const std::string& path, const std::string& text) {
  // The temporary file lies beside the target so that both are on one file system, where rename
  // swaps the old file for the new one in a single step.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // A write may take less than it was given, so the loop goes on from where the last one ended;
    // an error or a zero result leaves done short of the size.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The data is forced to disk before the rename, so that after a crash the target name does not
  // stand for a file whose contents were never stored.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  // The close comes first in the condition so that it runs even after a failed write. The rename
  // is reached only when everything before it worked; on a failure the temporary file is removed
  // and the target is left alone.
  if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// With a data manager the name is looked up as a GUI resource, and an unknown one fails at once.
// Only when the stream is found but does not parse is the document cleared and the name tried as a
// file path.
bool OpenGuiXml(MyGUI::xml::Document& doc, const std::string& name) {
  MyGUI::DataManager* data = MyGUI::DataManager::getInstancePtr();
  if (!data) return doc.open(name);
  MyGUI::IDataStream* stream = data->getData(name);
  if (!stream) return false;
  bool ok = doc.open(stream);
  data->freeData(stream);
  if (!ok) {
    doc.clear();
    ok = doc.open(name);
  }
  return ok;
}

// Visits the properties of the first child with the given name. If there is no such child, the
// element's own properties are visited instead, so a caller that needs the child must check for it
// first.
void ForEachProperty(MyGUI::xml::ElementPtr element, const std::string& child,
                     const std::function<void(const std::string&, const std::string&, MyGUI::xml::ElementPtr)>& callback) {
  if (!element) return;
  MyGUI::xml::ElementPtr target = element;
  if (!child.empty()) {
    MyGUI::xml::ElementEnumerator e = element->getElementEnumerator();
    while (e.next(child)) {
      target = e.current();
      break;
    }
  }
  MyGUI::xml::ElementEnumerator p = target->getElementEnumerator();
  while (p.next("Property")) {
    MyGUI::xml::ElementPtr property = p.current();
    callback(property->findAttribute("key"), property->findAttribute("value"), property);
  }
}

void AddChildElement(MyGUI::xml::ElementPtr element, const std::string& name,
                     const std::function<void(MyGUI::xml::ElementPtr)>& callback) {
  // The callback may be empty; then the new element is created without content.
  MyGUI::xml::ElementPtr created = element->createChild(name);
  if (callback) callback(created);
}

// A key the file lacks leaves the document's value as it was, and unknown keys are ignored. The
// item count is not among the keys, so it stays the one the document had before loading.
void ReadCpTile(ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource) {
  ForEachProperty(resource, "", [&](const std::string& key, const std::string& value, MyGUI::xml::ElementPtr) {
    if (key == "curId")
      document.curId = ParseStyleInt(value);
    else if (key == "fontsize")
      document.fontsize = ParseStyleInt(value);
    else if (key == "wordwrap")
      document.wordwrap = ParseStyleInt(value);
    else if (key == "saved")
      document.saved = ParseStyleInt(value);
  });
}

void WriteCpTile(const ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource) {
  WriteStyleProperty(resource, "curId", std::to_string(document.curId));
  WriteStyleProperty(resource, "fontsize", std::to_string(document.fontsize));
  WriteStyleProperty(resource, "wordwrap", std::to_string(document.wordwrap));
  WriteStyleProperty(resource, "saved", std::to_string(document.saved));
}

void ReadNotepadItems(ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource) {
  // The document's own count sets how many items are read; further "itemN" elements in the file
  // are passed over.
  const int count = StoredItems(document);
  for (int n = 0; n < count; ++n) {
    FontStyle& item = document.styles[size_t(n)];
    // Reset first, so a missing item or a property absent from the file ends up with the default
    // and not with a value from the previous document.
    item = FontStyle();
    // A missing "itemN" must not read the resource's own properties as the item.
    bool present = false;
    MyGUI::xml::ElementEnumerator e = resource->getElementEnumerator();
    const std::string name = ItemName(n);
    while (e.next(name)) {
      present = true;
      break;
    }
    if (!present) continue;
    ForEachProperty(resource, name, [&](const std::string& key, const std::string&, MyGUI::xml::ElementPtr property) {
      if (key != "fs") return;
      ReadFontStyle(property, item);
      // A style without a shadow is held with distance 0, the same form the font builder writes.
      if (item.bShadow == 0) item.fShadowDis = 0;
    });
  }
}

// Appends the elements "item0", "item1" and so on to the resource. The style is nested inside the
// "fs" property, which is where ReadNotepadItems looks for it.
void WriteNotepadItems(const ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource) {
  const int count = StoredItems(document);
  for (int n = 0; n < count; ++n)
    AddChildElement(resource, ItemName(n), [&](MyGUI::xml::ElementPtr item) {
      WriteFontStyle(WriteStyleProperty(item, "fs", "fs"), document.styles[size_t(n)]);
    });
}

bool LoadArtFontDocument(ZuEngine::NotepadDocument& document, const std::string& pathUtf8) {
  MyGUI::xml::Document doc;
  if (!OpenGuiXml(doc, pathUtf8)) return false;
  MyGUI::xml::ElementPtr root = doc.getRoot();
  if (!root || root->getName() != "AFTSP") return false;
  std::string type;
  // A root without a type attribute counts as loaded but leaves the document unchanged.
  if (!root->findAttribute("type", type)) return true;
  // The copy brings along the item count and the values the file may lack; the callbacks write
  // into it and not into the caller's document.
  ZuEngine::NotepadDocument read = document;
  ForEachResource(
      root, [&](MyGUI::xml::ElementPtr r) { ReadCpTile(read, r); }, [&](MyGUI::xml::ElementPtr r) { ReadNotepadItems(read, r); });
  // An item index from the file is only kept when it names a stored item.
  if (read.curId < -1 || read.curId >= StoredItems(read)) read.curId = -1;
  // Moved in after the index check, so the caller never holds a current item outside its list.
  document = std::move(read);
  return true;
}

std::uint32_t SaveArtFontDocument(const ZuEngine::NotepadDocument& document, const std::wstring& path) {
  const std::string target = vp::WideToUtf8(path);
  MyGUI::DataManager* data = MyGUI::DataManager::getInstancePtr();
  MyGUI::IDataStream* stream = data ? data->getData("AfTemp.xml") : nullptr;
  if (!stream) {
    vp::TraceF("notepad: %s not saved: the template AfTemp.xml was not found; the old file stays", target.c_str());
    return 0;
  }
  MyGUI::xml::Document doc;
  const bool parsed = doc.open(stream);
  // Freed right after parsing, ahead of the early returns below, so that no path keeps the stream.
  data->freeData(stream);
  MyGUI::xml::ElementPtr root = parsed ? doc.getRoot() : nullptr;
  if (!root) {
    vp::TraceF("notepad: %s not saved: the template AfTemp.xml cannot be read; the old file stays", target.c_str());
    return 0;
  }
  std::string type;
  if (!root->findAttribute("type", type)) return 1;
  ForEachResource(
      root, [&](MyGUI::xml::ElementPtr r) { WriteCpTile(document, r); },
      [&](MyGUI::xml::ElementPtr r) { WriteNotepadItems(document, r); });
  std::ostringstream out;
  // The XML is built in memory first; if that fails, the disk is not touched at all.
  if (!doc.save(out) || !WriteFileReplacing(target, out.str())) {
    vp::TraceF("notepad: %s could not be written; the old file stays", target.c_str());
    return 0;
  }
  vp::TraceF("notepad: %s saved (current item %d)", target.c_str(), document.curId);
  return 1;
}
