/*
 * Holds the start-up facts of the process and turns outside values into them: a family name into
 * the platform's string, a contract number into present or absent, a language tag into two Chinese
 * flags. The platform facts sit in one function-local object handed out by writable reference, so
 * a changed highestContractPresent shows in the next IsApiContractPresent call. The parsing
 * functions keep no state between calls.
 */
#include "appshared/app_environment.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Quenda {

AppEnvironmentValues AppEnvironment;

PlatformFacts& CurrentPlatformFacts() {
  static PlatformFacts facts;
  return facts;
}

// An unknown name leaves *family untouched, so a default the caller put there survives.
bool ParseDeviceFamilyOption(const std::string& value, std::wstring* family) {
  std::string v = value;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "desktop" || v == "windows.desktop") {
    *family = L"Windows.Desktop";
  } else if (v == "phone" || v == "mobile" || v == "windows.mobile") {
    *family = L"Windows.Mobile";
  } else if (v == "console" || v == "xbox" || v == "windows.xbox") {
    *family = L"Windows.Xbox";
  } else {
    return false;
  }
  return true;
}

bool IsApiContractPresent(int major) {
  return major >= 1 && major <= CurrentPlatformFacts().highestContractPresent;
}

namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The script of a tag: its own four-letter subtag, else the one a region implies for Chinese.
std::string ScriptOf(const std::string& lowerTag) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : lowerTag) {
    if (c == '-' || c == '_') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  // Starts at 1 so that the language subtag itself is not taken for a script.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].size() == 4 && std::all_of(parts[i].begin(), parts[i].end(), ::isalpha)) return parts[i];
  }
  // Reached only without a script subtag, so "zh-hans-hk" gives "hans" while "zh-hk" gives "hant".
  if (!parts.empty() && parts[0] == "zh") {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo") return "hant";
    }
    return "hans";
  }
  return "";
}
}  // namespace

void SetLanguageFlags(const std::string& firstPreferredLanguage, bool* chinese, bool* simplified) {
  *chinese = false;
  *simplified = false;
  if (firstPreferredLanguage.empty()) return;
  std::string tag = Lower(firstPreferredLanguage);
  std::replace(tag.begin(), tag.end(), '_', '-');
  std::string script = ScriptOf(tag);
  // The tag of a language object is its full form, e.g. "zh-Hans-CN" for "zh-CN".
  bool zh = tag.rfind("zh-", 0) == 0 || tag == "zh";
  // The search below needs the hyphen; the script was already worked out as "hans", so a bare "zh"
  // sets both flags.
  if (tag == "zh") tag = "zh-";
  if (script == "hans" && zh && tag.find("zh-") != std::string::npos) {
    *chinese = true;
    *simplified = true;
  } else if (script == "hant" && zh && tag.find("zh-") != std::string::npos) {
    *chinese = true;
  }
}

}  // namespace Quenda
