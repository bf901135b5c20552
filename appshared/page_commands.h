// What the controls call of the main page and of the start-up facts: the
// page's command entry (DirectXPage::ExecuteCommand), the device facts that
// choose the controls' defaults (touch, phone, game console, API contracts)
// and the first-use hint bits ("flagHinted"). The page binds them when it is
// made; tools and tests bind their own. Named messages go through
// SendPageCommand (shell/window_data.h).
#pragma once
#include <cstdint>

namespace Quenda {

// The page's side of the command table's ids.
class IPageCommands {
 public:
  virtual ~IPageCommands() = default;
  virtual void ExecuteCommand(std::uint32_t commandId) = 0;
};

// The main window's page (null: none). The page sets itself when it is made
// and clears itself when it goes; UI thread only.
void SetPageCommands(IPageCommands* page);
IPageCommands* CurrentPageCommands();
// Runs the command on the current page; false when there is none.
bool ExecutePageCommand(std::uint32_t commandId);

// Start-up facts of the device. Default: a desktop without touch, every
// contract up to 7.
struct DeviceFacts {
  bool touch = false;        // a touch screen, or a phone
  bool mobile = false;       // device family "Windows.Mobile"
  bool xbox = false;         // device family "Windows.Xbox"
  int highestContract = 7;   // UniversalApiContract majors 2..N are present
};
// Set once at start-up by the page (before InitCustomButtonLayouts); any thread may read.
void SetDeviceFacts(const DeviceFacts& facts);
DeviceFacts CurrentDeviceFacts();
bool IsTouchDevice();
bool IsMobileDevice();
bool IsXboxDevice();
bool ApiContractPresent(int major);

// The first-use hint bits of the option "flagHinted" (g_options.flagHinted).
std::uint32_t FirstUseHintBits();
// Sets the bits in memory and stores them under "flagHinted" in the main
// options store (written to disk with the store).
void StoreFirstUseHintBits(std::uint32_t bits);

}  // namespace Quenda
