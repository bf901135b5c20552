// Secondary views: the window of a further application view (an interface,
// so the view logic runs without a real window), and ViewLifetimeControl,
// which counts a view's users and raises Released once nobody uses it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/runtime.h"

namespace Quenda {

class IAppPage;

// The window of one application view. Every view window has its own
// dispatcher; on Linux all of them are pumped on the GUI thread.
class IViewWindow {
 public:
  virtual ~IViewWindow() = default;
  virtual vp::Dispatcher& ViewDispatcher() = 0;
  // The application-view id of the window.
  virtual int Id() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The window's content (the page it shows); empty clears it.
  virtual void SetContent(std::shared_ptr<IAppPage> page) = 0;
  virtual std::shared_ptr<IAppPage> Content() const = 0;
  // Shows and activates the window; raises VisibilityChanged(true) when it becomes visible.
  virtual void Activate() = 0;
  // Really closes the window. The object may live on (its owner reaps it
  // later), but it is not shown again.
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;

  // The user closed (consolidated) the view.
  vp::Event<> Consolidated;
  // The window became visible (true) or hidden (false).
  vp::Event<bool> VisibilityChanged;
  // The window gained (true) or lost (false) the input focus.
  vp::Event<bool> ActivationChanged;
  // Its display's density (logical DPI), drawn-pixel ratio, turn, or the set of displays changed.
  vp::Event<float> DpiChanged;
  vp::Event<float, float> CompositionScaleChanged;
  vp::Event<int> OrientationChanged;
  vp::Event<> DisplayContentsInvalidated;
};

// Creates the windows of further views.
class IViewWindowFactory {
 public:
  virtual ~IViewWindowFactory() = default;
  // A new, not yet shown window with its own dispatcher. Throws when none can be made.
  virtual std::shared_ptr<IViewWindow> CreateViewWindow() = 0;
  // Shows view viewId standalone next to the view anchorViewId.
  virtual void ShowStandalone(int viewId, int anchorViewId) = 0;
};

namespace Common {

// Thrown by a ViewLifetimeControl that has been released.
class ObjectDisposedError : public std::runtime_error {
 public:
  ObjectDisposedError() : std::runtime_error("The view is being disposed") {}
};

// Makes a view's dispatcher the calling thread's one for the scope (so
// WindowGlobalData::GetForCurrentWindow finds that view's data) and puts the
// previous one back afterwards. All views share the GUI thread here.
class ScopedViewBinding {
 public:
  explicit ScopedViewBinding(vp::Dispatcher* view);
  ~ScopedViewBinding();
  ScopedViewBinding(const ScopedViewBinding&) = delete;
  ScopedViewBinding& operator=(const ScopedViewBinding&) = delete;

 private:
  vp::Dispatcher* previous_;
  vp::Dispatcher* view_;
};

// Posts work to a view's dispatcher; it runs with that view bound.
void RunOnView(vp::Dispatcher* view, vp::DispatchPriority priority, std::function<void()> work);

// Traces a fault of the view bookkeeping and counts it; never throws.
void LogViewFault(const char* where, std::exception_ptr e) noexcept;
std::uint64_t ViewFaultCount();
std::string LastViewFault();

class ViewLifetimeControl;
// sender, and an empty object (nothing is passed for it).
using ViewReleasedHandler = std::function<void(ViewLifetimeControl* sender)>;

class ViewLifetimeControl : public std::enable_shared_from_this<ViewLifetimeControl> {
 public:
  // For the view window that the calling UI thread runs.
  static std::shared_ptr<ViewLifetimeControl> CreateForCurrentView(std::shared_ptr<IViewWindow> window);
  ~ViewLifetimeControl();
  ViewLifetimeControl(const ViewLifetimeControl&) = delete;
  ViewLifetimeControl& operator=(const ViewLifetimeControl&) = delete;

  int Id() const { return id_; }
  std::string Title() const;
  // Raises PropertyChanged("Title") when the text differs.
  void Title(const std::string& title);

  // Registers a user; returns the new count. Throws ObjectDisposedError after release.
  int BeginUse();
  // Unregisters a user; returns the new count. When it reaches 0 the release
  // is finalised later on the view's dispatcher (a BeginUse before that keeps
  // the view). Throws ObjectDisposedError after release, and PlatformError
  // 0x8007139F when the count was already 0.
  int EndUse();

  // Throws ObjectDisposedError after release.
  vp::EventToken AddReleased(ViewReleasedHandler handler);
  void RemoveReleased(vp::EventToken token);

  vp::Event<const std::string&> PropertyChanged;

  vp::Dispatcher* Dispatcher() const { return dispatcher_; }
  std::shared_ptr<IViewWindow> Window() const { return window_; }
  int RefCount() const;
  bool IsConsolidated() const;
  bool IsReleased() const;

 private:
  explicit ViewLifetimeControl(std::shared_ptr<IViewWindow> window);
  void Register();
  void OnConsolidated();
  void OnVisibilityChanged(bool visible);
  void FinalizeRelease();
  void OnPropertyChanged(const std::string& name);

  vp::Dispatcher* dispatcher_;
  std::shared_ptr<IViewWindow> window_;
  int id_;
  std::string title_;
  mutable std::mutex m_;
  int refCount_ = 0;
  bool consolidated_ = true;
  bool released_ = false;
  vp::EventToken consolidatedToken_{}, visibilityToken_{};
  std::uint64_t nextHandler_ = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<ViewReleasedHandler>>> releasedHandlers_;
};

}  // namespace Common
}  // namespace Quenda
