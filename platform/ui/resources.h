// Resources of the UI: the localized string table, theme colours and the icon font table.
#pragma once
#include <map>
#include <string>

#include "platform/ui/geometry.h"

namespace vp::ui {

// Localized texts by key ("msg...", "a_...", "cb_..."). English is loaded first;
// a language table added later overrides the keys it has.
class ResourceLoader {
 public:
  static ResourceLoader& GetForCurrentView();
  // Empty when the key is unknown, as the platform returns.
  std::wstring GetString(const std::wstring& key) const;
  void AddStrings(const std::map<std::wstring, std::wstring>& table);
  // Reads "key=value" lines (UTF-8; '#' starts a comment). False when the file cannot be read.
  bool LoadFile(const std::string& path);
  void Clear() { strings_.clear(); }

 private:
  std::map<std::wstring, std::wstring> strings_;
};

enum class ElementTheme { Default, Light, Dark };

struct ThemeColors {
  Color Background, Surface, SurfaceRaised, Text, TextSecondary, Accent, AccentText, Border, ControlFill,
      ControlFillHover, ControlFillPressed, Disabled, Smoke;
  static const ThemeColors& For(ElementTheme t);
};
ElementTheme CurrentTheme();
void SetCurrentTheme(ElementTheme t);

inline constexpr const char* kIconFontFamily = "Material Design Icons";

// The icon-font character drawn for a designed glyph code point (the designed
// code point itself when the table has no entry for it).
char32_t MapIconGlyph(char32_t designed);
// True when the table maps the code point.
bool HasIconMapping(char32_t designed);

}  // namespace vp::ui
