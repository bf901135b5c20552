// Process-wide start-up facts: device family, API contracts, theme, UI
// language and the background and file-activation flags.
#pragma once
#include <atomic>
#include <string>

namespace Quenda {

struct AppEnvironmentValues {
  bool IsMobile = false;
  bool IsXbox = false;
  bool HasApiContract2 = false, HasApiContract3 = false, HasApiContract4 = false;
  bool HasApiContract5 = false, HasApiContract6 = false, HasApiContract7 = false;
  int HighestApiContract = 1;
  // Written on the main UI thread and read elsewhere without a lock.
  std::atomic<bool> LightMode{false};
  bool ChineseUi = false;
  bool SimplifiedChineseUi = false;
  std::atomic<bool> InBackground{false};
  std::atomic<bool> FileActivated{false};
};
extern AppEnvironmentValues AppEnvironment;

// What the platform reports about the device. On Linux the family is
// "Windows.Desktop" and every contract up to 7 is present; the options
// --device-family and --api-contract change that for testing the other branches.
struct PlatformFacts {
  std::wstring deviceFamily = L"Windows.Desktop";
  int highestContractPresent = 7;  // UniversalApiContract majors 2..N are present
};
PlatformFacts& CurrentPlatformFacts();
// "desktop", "phone"/"mobile", "console"/"xbox" or a full family string.
// false for an unknown name.
bool ParseDeviceFamilyOption(const std::string& value, std::wstring* family);

// Is "Windows.Foundation.UniversalApiContract" of this major version present?
bool IsApiContractPresent(int major);

// Sets the Chinese-interface flags from a BCP-47 tag ("zh-Hans-CN", "zh-TW").
void SetLanguageFlags(const std::string& firstPreferredLanguage, bool* chinese, bool* simplified);

}  // namespace Quenda
