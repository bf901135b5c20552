// The stored form of a FontStyle: a "load" attribute and one "Property" child
// (attributes "key" and "value") per stored field, on an element of the GUI
// library's XML document. The element's name and other attributes are the caller's.
#pragma once
#include <string>

#include <MYGUI/MyGUI_XmlDocument.h>

#include "artfont/common/font_style.h"

// Fills the style from the element: 0 when read; -1 (style untouched) when the
// element's "load" attribute is "0". Values that do not parse read as 0.
int ReadFontStyle(MyGUI::xml::ElementPtr node, FontStyle& style);
// Adds the "load" attribute and the 40 properties, in their fixed order.
void WriteFontStyle(MyGUI::xml::ElementPtr node, const FontStyle& style);
// Appends <Property key=".." value=".."/> and returns it.
MyGUI::xml::ElementPtr WriteStyleProperty(MyGUI::xml::ElementPtr node, const std::string& key,
                                          const std::string& value);

// The number parsers of the reader, whatever the global locale: a number
// followed by nothing but blanks and tabs, else 0.
float ParseStyleFloat(const std::string& text);
int ParseStyleInt(const std::string& text);
// Hexadecimal with an optional "0x"; more than 32 bits or anything else gives 0.
std::uint32_t ParseStyleColour(const std::string& text);
