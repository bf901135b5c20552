// The application object: start-up facts, the two settings stores, activation
// (launch, files, protocol links) and the life-cycle events, forwarded to the
// main page.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/activation.h"
#include "shell/view_lifetime.h"

namespace Quenda {

class DirectXPage;

// The view most recently created by the new-view sequence, and the view next
// to which new views are shown (both only used on the main UI thread, except
// NewViewId, which the new view writes before the main thread reads it).
extern std::atomic<int> NewViewId;
extern std::atomic<int> AnchorViewId;

// What App needs of a page (DirectXPage implements it).
class IAppPage {
 public:
  virtual ~IAppPage() = default;
  virtual void LoadState() = 0;
  virtual void SaveState() = 0;
  virtual void OpenFiles(const std::vector<std::string>& files) = 0;
  virtual void OnEnteredBackground() = 0;
  virtual void OnLeavingBackground() = 0;
  // Makes the page the window's content and activates the window.
  virtual void Activate() = 0;
};

struct AppHooks {
  // Builds the main page on the main UI thread (its constructor binds the window's sinks).
  std::function<std::unique_ptr<IAppPage>()> createMainPage;
  // Opens the files in a new view; throws when that fails. Empty: not available.
  std::function<void(const ActivationRequest&)> openFilesInNewView;
  // Asks a yes/no question on the main UI thread; AskYesNo when empty.
  std::function<void(const std::wstring& question, std::function<void(bool)> answer)> askYesNo;
  // The first preferred language (empty: none); the system's when not set.
  std::function<std::string()> firstPreferredLanguage;
  // Makes the windows of further views (OpenFilesInNewView); none: no further views.
  IViewWindowFactory* viewWindows = nullptr;
  // Builds the page of a further view on its UI thread; a DirectXPage when empty.
  std::function<std::shared_ptr<DirectXPage>(IViewWindow& window)> createViewPage;
};

enum class AppTheme { Light, Dark };


class App {
 public:
  // Once, on the main UI thread: theme, device family, stores, contracts,
  // life-cycle subscriptions, UI language.
  explicit App(AppHooks hooks);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Routes a request to the override of its kind.
  void Activate(const ActivationRequest& request);
  void OnLaunched(const ActivationRequest& request);
  void OnFileActivated(const ActivationRequest& request);
  void OnActivated(const ActivationRequest& request);

  void OnSuspending();
  void OnResuming();
  void OnEnteredBackground();
  void OnLeavingBackground();

  IAppPage* MainPage() const { return mainPage_.get(); }
  AppTheme RequestedTheme() const { return theme_; }
  bool LegacyStylesMerged() const { return legacyStylesMerged_; }
  bool BackgroundEventsSubscribed() const { return backgroundSubscribed_; }

  static App* Current();

  // Opens the files of a file activation in a further view (its own window,
  // dispatcher and page). Throws when the view cannot be made; a failure of
  // the view's own set-up opens the files in the main page instead.
  void OpenFilesInNewView(const ActivationRequest& request);
  // The further views that are alive, in the order they were opened (main UI thread only).
  std::vector<std::shared_ptr<Common::ViewLifetimeControl>>& SecondaryViews() { return secondaryViews_; }
  // Set by the main page when it is built.
  void SetMainView(vp::Dispatcher* dispatcher, int viewId) {
    mainDispatcher_ = dispatcher;
    mainViewId_ = viewId;
  }
  vp::Dispatcher* MainDispatcher() const { return mainDispatcher_; }
  int MainViewId() const { return mainViewId_; }

 private:
  bool EnsureMainPage();  // true when this call created it
  void MergeLegacyStyles();
  void OpenInMainPage(const ActivationRequest& request);
  void CloseSecondaryViews();
  AppHooks hooks_;
  std::unique_ptr<IAppPage> mainPage_;
  AppTheme theme_ = AppTheme::Dark;
  bool legacyStylesMerged_ = false;
  bool backgroundSubscribed_ = false;
  std::vector<std::shared_ptr<Common::ViewLifetimeControl>> secondaryViews_;
  vp::Dispatcher* mainDispatcher_ = nullptr;
  int mainViewId_ = 0;
};

}  // namespace Quenda
