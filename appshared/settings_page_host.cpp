/*
 * Holds the process-wide values that the option pages and the main page exchange. Single values
 * are atomics, while the language facts are copied whole under a mutex, so a reader gets both
 * flags from the same call. The language override alone goes to the local settings container.
 */
#include "appshared/settings_page_host.h"

#include <mutex>

#include "services/ui_services.h"
#include "appshared/page_helpers.h"

namespace Quenda {

std::atomic<bool> DefaultFontDirty{false};
std::atomic<std::int32_t> CurrentSubtitleFont{2};
std::atomic<std::int32_t> SettingsSection{0};

namespace {
std::atomic<ISettingsPageHost*> g_host{nullptr};
std::mutex g_factsMutex;
SettingsLanguageFacts g_facts;
}  // namespace

void SetMainSettingsHost(ISettingsPageHost* host) { g_host = host; }
ISettingsPageHost* MainSettingsHost() { return g_host.load(); }

void SetSettingsLanguageFacts(const SettingsLanguageFacts& facts) {
  std::lock_guard<std::mutex> g(g_factsMutex);
  g_facts = facts;
}
SettingsLanguageFacts CurrentSettingsLanguageFacts() {
  std::lock_guard<std::mutex> g(g_factsMutex);
  return g_facts;
}

void SetPrimaryLanguageOverride(const std::wstring& languageTag) {
  SetLocalSettingString(kLanguageOverrideKey, languageTag);
}
std::wstring PrimaryLanguageOverride() { return ReadLocalSettingString(kLanguageOverrideKey, L""); }

// The stored language override stays as it is, so a test that sets it must clear it itself.
void ResetSettingsPageHostForTest() {
  g_host = nullptr;
  DefaultFontDirty = false;
  CurrentSubtitleFont = 2;
  SettingsSection = 0;
  SetSettingsLanguageFacts({});
}

}  // namespace Quenda
