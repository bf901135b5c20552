// The application object: start-up facts, the two settings stores, activation
// (launch, files, protocol links) and the life-cycle events, forwarded to the
// main page.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/activation.h"

namespace Quenda {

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
};

enum class AppTheme { Light, Dark };

// The boolean of the local settings container, false when absent or not a bool.
bool ReadLocalSettingBool(const std::wstring& key);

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

 private:
  bool EnsureMainPage();  // true when this call created it
  void MergeLegacyStyles();
  AppHooks hooks_;
  std::unique_ptr<IAppPage> mainPage_;
  AppTheme theme_ = AppTheme::Dark;
  bool legacyStylesMerged_ = false;
  bool backgroundSubscribed_ = false;
};

}  // namespace Quenda
