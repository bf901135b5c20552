// Resources of the UI: the localized string table, theme colours and the icon font table.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/ui/geometry.h"

namespace vp::ui {

// Localized texts by key ("msg...", "a_...", "cb_..."), one loader per resource
// map. English is loaded first; a language table added later overrides the keys
// it has. Reads and loads may come from any thread.
class ResourceLoader {
 public:
  // The default map ("Resources").
  static ResourceLoader& GetForCurrentView();
  // The map of that name, empty until texts are added; "" and "Resources" name
  // the default map.
  static ResourceLoader& GetForCurrentView(const std::wstring& name);

  // Empty when the key is unknown, as the platform returns.
  std::wstring GetString(const std::wstring& key) const;
  // The text, or nothing when the map has no such key (an empty text is a text).
  std::optional<std::wstring> Lookup(const std::wstring& key) const;
  std::size_t Size() const;
  void AddStrings(const std::map<std::wstring, std::wstring>& table);
  // Reads "key=value" lines (UTF-8, a leading byte-order mark is skipped; '#'
  // starts a comment; "\n" in a value is a line break). Lines without '=' or
  // with an empty key are skipped. False when the file cannot be read (the map
  // is then unchanged).
  bool LoadFile(const std::string& path);
  void Clear();

 private:
  mutable std::shared_mutex m_;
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
