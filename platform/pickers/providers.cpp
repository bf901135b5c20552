// The in-app provider (the picker page on the calling view) and the desktop
// provider that chooses between the portal and the page per request.
#include <mutex>

#include "platform/core/trace.h"
#include "platform/pickers/picker_page.h"
#include "platform/pickers/pickers.h"
#include "platform/ui/root.h"

namespace vp::pickers {

namespace fs = std::filesystem;

namespace {
std::mutex g_lastMutex;
// Empty until a folder is noted; one value for the whole process, read and written under
// g_lastMutex.
fs::path g_last;
}  // namespace

fs::path InAppPickerProvider::LastFolder() {
  std::lock_guard<std::mutex> g(g_lastMutex);
  return g_last;
}

void NoteFolderShown(const fs::path& folder) {
  std::lock_guard<std::mutex> g(g_lastMutex);
  g_last = folder;
}

// The task completes with a default PickResult when there is no host, the token is already
// cancelled or a picker is already open; otherwise the page's callback completes it.
Task<PickResult> InAppPickerProvider::Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) {
  TaskCompletionSource<PickResult> tcs;
  auto host = PickerHostFor(view);
  if (!host || !host->root || !host->dispatcher) {
    TraceLine("picker: no picker host for this view; the pick is cancelled");
    tcs.SetResult({});
    return tcs.GetTask();
  }
  ui::UIRoot* root = host->root;
  Dispatcher* d = host->dispatcher;
  // Captures by value because it may run after Pick has returned; the copy of tcs completes the
  // same task the caller holds.
  auto open = [tcs, request, root, d, cancel] {
    if (cancel.IsCanceled()) {
      tcs.SetResult({});
      return;
    }
    fs::path start = request.startFolder.empty() ? StartFolderFor(request.start) : request.startFolder;
    auto page = MakeRef<PickerPage>(request, start, [tcs](PickResult r) { tcs.SetResult(std::move(r)); });
    if (!page->Show(*root)) {
      TraceLine("picker: a picker is already open on this view; the pick is cancelled");
      tcs.SetResult({});
      return;
    }
    // The weak pointer keeps the cancel handler from holding the page alive, so a cancel after the
    // page is gone does nothing. The handler goes through the dispatcher because a cancel may come
    // from another thread.
    std::weak_ptr<PickerPage> weak = page;
    cancel.OnCancel([d, weak] {
      d->RunAsync([weak] {
        if (auto p = weak.lock()) p->Cancel();
      });
    });
  };
  if (d->HasThreadAccess())
    open();
  else
    d->RunAsync(open);
  return tcs.GetTask();
}

// inApp_ is set before portal_ is built, as the portal provider is given the same in-app provider;
// a null inApp gets a fresh one.
DesktopPickerProvider::DesktopPickerProvider(std::shared_ptr<dbus::Connection> bus,
                                             std::shared_ptr<PickerProviderBase> inApp)
    : inApp_(inApp ? std::move(inApp) : std::make_shared<InAppPickerProvider>()) {
  portal_ = std::make_shared<PortalPickerProvider>(std::move(bus), inApp_);
}

// Asks the portal for its version: an answer with any number counts as available, an exception as
// not. The lock is not held while waiting, so two early requests may both probe.
Task<bool> DesktopPickerProvider::PortalAvailable() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (known_ == 1) return TaskFromResult(true);
  }
  auto portal = portal_;
  auto timeout = ProbeTimeout;
  return portal->VersionAsync(timeout).Then([this](Task<unsigned> t) {
    bool ok = false;
    try {
      unsigned v = t.Get();
      TraceF("picker: the desktop portal answers (FileChooser version %u)", v);
      ok = true;
    } catch (const std::exception& e) {
      TraceF("picker: no desktop portal (%s); the in-app page is used", e.what());
    }
    std::lock_guard<std::mutex> g(m_);
    known_ = ok ? 1 : 0;  // a failure is asked again next time
    return ok;
  });
}

Task<PickResult> DesktopPickerProvider::Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) {
  // A forced provider skips the probe; other values fall through to it.
  std::string forced = PickerOverride();
  if (forced == "inapp") return inApp_->Pick(request, view, cancel);
  if (forced == "portal") return portal_->Pick(request, view, cancel);
  auto portal = portal_;
  auto inApp = inApp_;
  return PortalAvailable().Then([portal, inApp, request, view, cancel](Task<bool> t) {
    bool ok = false;
    try {
      ok = t.Get();
    } catch (...) {
    }
    return ok ? portal->Pick(request, view, cancel) : inApp->Pick(request, view, cancel);
  });
}

}  // namespace vp::pickers
