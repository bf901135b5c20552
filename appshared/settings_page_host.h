// What the option pages of the settings view need of the main page beyond the
// stored options (shell/page_options.h), the toggles bound to the store
// (shell/page_helpers.h) and the UI texts (shell/localized.h): the main
// window's page for starting the graphics scene, the default-font change
// mark, the settings view's remembered section, the language facts of the
// interface, and the primary language override kept for the next start.
// UI thread unless noted.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace Quenda {

// The main window's page as the option pages use it.
class ISettingsPageHost {
 public:
  virtual ~ISettingsPageHost() = default;
  // Creates the page's graphics scene once; later calls do nothing.
  virtual void StartDXScene() = 0;
  // The Direct3D feature level of the page's device resources (0xa000 is 10.0).
  virtual unsigned FeatureLevel() const = 0;
};
// The main window's page (null: none). The page sets itself when it is made
// and clears itself when it goes.
void SetMainSettingsHost(ISettingsPageHost* host);
ISettingsPageHost* MainSettingsHost();

// Set by the subtitle page when the user chose another default font than the
// one the player uses now; the next ApplySettings adopts "sbtDefFont" into
// CurrentSubtitleFont and clears it.
extern std::atomic<bool> DefaultFontDirty;
// The default subtitle font the player uses now (index of "sbtDefFont").
extern std::atomic<std::int32_t> CurrentSubtitleFont;

// The section the settings view selects when it opens and writes back when it
// is left: 0 misc, 1 subtitles, 2 controls, 3 codecs, 4 about ("ShowSetSbt"
// sets 1). Process-wide, not stored.
extern std::atomic<std::int32_t> SettingsSection;

// Facts of the interface language (the page copies them from its start-up
// environment; any thread may read).
struct SettingsLanguageFacts {
  bool chineseUi = false;            // the UI language tag begins with "zh-"
  bool simplifiedChineseUi = false;  // ... and is simplified Chinese
};
void SetSettingsLanguageFacts(const SettingsLanguageFacts& facts);
SettingsLanguageFacts CurrentSettingsLanguageFacts();

// The primary language override: kept in the local settings container under
// "PrimaryLanguageOverride" (empty: the user's languages) and applied by the
// application object at its next start, before any text is looked up.
inline constexpr const wchar_t* kLanguageOverrideKey = L"PrimaryLanguageOverride";
void SetPrimaryLanguageOverride(const std::wstring& languageTag);
std::wstring PrimaryLanguageOverride();

// Back to the start-of-process values (tests).
void ResetSettingsPageHostForTest();

}  // namespace Quenda
