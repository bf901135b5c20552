// The real picker providers behind IPickerProvider (platform/storage/pickers.h):
//  - PortalPickerProvider: the desktop portal's FileChooser over D-Bus;
//  - InAppPickerProvider: our own picker page, a full-size overlay of the
//    calling view's root (each view registers its picker host);
//  - DesktopPickerProvider: the portal when it answers, else the in-app page;
//    VORELPLAYER_PICKER=portal|inapp forces one.
// Every pick completes with the chosen paths, or empty (null) for a cancel;
// continuations run on the calling view's dispatcher when the pick came from one.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/dbus/dbus.h"
#include "platform/storage/pickers.h"

namespace vp::ui {
class UIRoot;
}

namespace vp::pickers {

enum class PickKind { Open, OpenMany, Folder, Save };

struct PickRequest {
  PickKind kind = PickKind::Open;
  PickerLocationId start = PickerLocationId::Unspecified;
  std::vector<std::wstring> filter;  // open: ".mp4", ... or "*"; empty or "*" passes every file
  // Save: type name -> extensions, in the order shown.
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> choices;
  std::wstring suggestedName;  // save
  std::filesystem::path startFolder;  // the in-app page starts here when set (tools), else from `start`
};
using PickResult = std::vector<std::filesystem::path>;  // empty: cancelled

// The four picks of IPickerProvider on top of one Pick.
class PickerProviderBase : public IPickerProvider {
 public:
  // view: the dispatcher of the calling view (nullptr: none).
  virtual Task<PickResult> Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) = 0;

  Task<Ref<StorageFile>> PickSingleFileAsync(const FileOpenPickerOptions& options) override;
  Task<std::vector<Ref<StorageFile>>> PickMultipleFilesAsync(const FileOpenPickerOptions& options) override;
  Task<Ref<StorageFile>> PickSaveFileAsync(const FileSavePickerOptions& options) override;
  Task<Ref<StorageFolder>> PickSingleFolderAsync(const FolderPickerOptions& options) override;
};

// --- the picker host of a view (for the in-app page) ---
struct PickerHost {
  ui::UIRoot* root = nullptr;
  Dispatcher* dispatcher = nullptr;
  std::string parentWindow;  // the portal's parent window ("x11:1a00007"), or empty
};
// Registers the view's host (both must outlive the registration); nullptr root unregisters.
void RegisterPickerHost(Dispatcher* view, ui::UIRoot* root, std::string parentWindow = {});
void UnregisterPickerHost(Dispatcher* view);
std::optional<PickerHost> PickerHostFor(const Dispatcher* view);

// --- type filters ---
// True when the name's extension is one of the filter's in any case (an empty
// filter or "*" passes everything).
bool PassesFilter(const std::filesystem::path& name, const std::vector<std::wstring>& filter);
// The portal globs of a filter: "*.mp4", "*.MP4" for each extension; "*" gives none.
std::vector<std::string> FilterGlobs(const std::vector<std::wstring>& filter);
// Name order with digit runs compared by value ("a2" before "a10"), case folded.
bool NaturalLess(const std::string& a, const std::string& b);
// A "file://" URI of an absolute local path, percent-decoded; false for anything else.
bool LocalPathFromUri(const std::string& uri, std::filesystem::path& out);
// The save name with the type's first extension added when it has none of them.
std::wstring WithSaveExtension(const std::wstring& name, const std::vector<std::wstring>& extensions);

// --- providers ---
class InAppPickerProvider : public PickerProviderBase {
 public:
  // The page for the view's registered host; no host: cancelled.
  Task<PickResult> Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) override;
  // The folder shown last in this run (the start of an Unspecified pick).
  static std::filesystem::path LastFolder();
};

class PortalPickerProvider : public PickerProviderBase {
 public:
  // bus: a connection (nullptr: the session bus, connected on first use).
  explicit PortalPickerProvider(std::shared_ptr<dbus::Connection> bus = nullptr,
                                std::shared_ptr<PickerProviderBase> folderFallback = nullptr);
  Task<PickResult> Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) override;
  // The FileChooser's "version" (fails when no portal answers within the time-out).
  Task<unsigned> VersionAsync(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // The longest a request waits for its answer (the user takes their time).
  std::chrono::milliseconds RequestTimeout = std::chrono::hours(24);

 private:
  Task<std::shared_ptr<dbus::Connection>> Bus();
  std::mutex m_;
  std::shared_ptr<dbus::Connection> bus_;
  std::shared_ptr<PickerProviderBase> fallback_;
  unsigned version_ = 0;
};

class DesktopPickerProvider : public PickerProviderBase {
 public:
  // Without arguments: the session bus and a new in-app provider.
  explicit DesktopPickerProvider(std::shared_ptr<dbus::Connection> bus = nullptr,
                                 std::shared_ptr<PickerProviderBase> inApp = nullptr);
  Task<PickResult> Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) override;
  // Which provider the next pick takes (asks the portal when not yet known).
  Task<bool> PortalAvailable();
  std::chrono::milliseconds ProbeTimeout = std::chrono::seconds(2);

 private:
  std::shared_ptr<PortalPickerProvider> portal_;
  std::shared_ptr<PickerProviderBase> inApp_;
  std::mutex m_;
  int known_ = -1;  // -1 unknown, 0 no portal, 1 portal
};

// "portal", "inapp" or "" from VORELPLAYER_PICKER.
std::string PickerOverride();

}  // namespace vp::pickers
