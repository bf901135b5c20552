/*
 * Connects the controls with the current page, the device facts and the hint bits. Commands go
 * through g_page, a plain pointer that is neither owned nor locked, while the facts are copied in
 * and out under g_factsMutex, so a reader gets one complete set.
 */
#include "appshared/page_commands.h"

#include <atomic>
#include <mutex>

#include "services/json_setting.h"
#include "appshared/page_options.h"

namespace Quenda {

namespace {
IPageCommands* g_page = nullptr;
std::mutex g_factsMutex;
DeviceFacts g_facts;
}  // namespace

void SetPageCommands(IPageCommands* page) { g_page = page; }
IPageCommands* CurrentPageCommands() { return g_page; }
bool ExecutePageCommand(std::uint32_t commandId) {
  // Without a page the command is dropped, not queued.
  if (!g_page) return false;
  g_page->ExecuteCommand(commandId);
  return true;
}

void SetDeviceFacts(const DeviceFacts& facts) {
  std::lock_guard<std::mutex> g(g_factsMutex);
  g_facts = facts;
}
DeviceFacts CurrentDeviceFacts() {
  std::lock_guard<std::mutex> g(g_factsMutex);
  return g_facts;
}
bool IsTouchDevice() { return CurrentDeviceFacts().touch; }
bool IsMobileDevice() { return CurrentDeviceFacts().mobile; }
bool IsXboxDevice() { return CurrentDeviceFacts().xbox; }
// With the default of 7, majors 2 to 7 give true, 1 and 8 false.
bool ApiContractPresent(int major) { return major >= 2 && major <= CurrentDeviceFacts().highestContract; }

std::uint32_t FirstUseHintBits() { return static_cast<std::uint32_t>(g_options.flagHinted.load()); }
void StoreFirstUseHintBits(std::uint32_t bits) {
  g_options.flagHinted = static_cast<std::int32_t>(bits);
  if (GlobalSettings) GlobalSettings->SetUInt("flagHinted", bits);
}

}  // namespace Quenda
