// The notepad document "af.xml": the current item, the editor's font size,
// word wrap and saved flag, and the item text styles, in an "AFTSP" document
// of the GUI library's XML model. Writing fills the template "AfTemp.xml"
// (found through the GUI data manager) and never builds the file from nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <MYGUI/MyGUI_XmlDocument.h>

#include "artfont/common/font_style.h"
#include "engine/stage/art_text_port.h"

// The most item styles a document stores.
constexpr int kNotepadMaxItems = 16;

// Reads the file (full path, UTF-8) into the document: false when it cannot be
// read or parsed or its root is not "AFTSP" (the document is then unchanged).
// A root without "type" counts as read and changes nothing.
bool LoadArtFontDocument(ZuEngine::NotepadDocument& document, const std::string& pathUtf8);
// Fills the template with the document and writes it to the path through a
// temporary file renamed over it: 1 when written (or when the template's root
// has no "type", which writes nothing), 0 when the template is missing or
// broken or the file could not be written (the old file then stays).
std::uint32_t SaveArtFontDocument(const ZuEngine::NotepadDocument& document, const std::wstring& path);

void ReadCpTile(ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource);
void WriteCpTile(const ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource);
void ReadNotepadItems(ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource);
void WriteNotepadItems(const ZuEngine::NotepadDocument& document, MyGUI::xml::ElementPtr resource);

// Calls back for every "Property" child (key, value, the property element) of
// the first child named `child` (of the element itself when the name is empty
// or no such child exists).
void ForEachProperty(MyGUI::xml::ElementPtr element, const std::string& child,
                     const std::function<void(const std::string& key, const std::string& value,
                                              MyGUI::xml::ElementPtr property)>& callback);
// Appends a child element of that name and hands it to the callback.
void AddChildElement(MyGUI::xml::ElementPtr element, const std::string& name,
                     const std::function<void(MyGUI::xml::ElementPtr)>& callback);

// Parses an XML file through the GUI data manager when there is one (falling
// back on the file itself when its data does not parse), else from the file.
// false when there is no data or nothing parses.
bool OpenGuiXml(MyGUI::xml::Document& doc, const std::string& name);
