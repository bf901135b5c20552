// The main page, as far as the shell needs it: the window's data and message
// sinks, state load and save, opened files, and the scene start with its
// render state, frame gate and visualiser feed.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "shell/app.h"
#include "shell/device_resources.h"
#include "shell/eqv_feed.h"
#include "shell/quenda_main.h"
#include "shell/view_lifetime.h"

namespace Quenda {

class DirectXPage : public IAppPage, public IRenderPage, public std::enable_shared_from_this<DirectXPage> {
 public:
  // On the window's UI thread (its dispatcher is the thread's). viewId is the
  // application-view id of the window. A page of a further view is made with
  // std::make_shared (its view's release closes it through a weak reference).
  DirectXPage(vp::Dispatcher* dispatcher, bool isMainPage, vp::IClock* clock = nullptr, int viewId = 0);
  ~DirectXPage() override;

  // IAppPage
  void LoadState() override;
  void SaveState() override;
  void OpenFiles(const std::vector<std::string>& files) override;
  void OnEnteredBackground() override;
  void OnLeavingBackground() override;
  void Activate() override;
  // Shows and activates the page's window (set by whoever owns the window).
  std::function<void()> onActivate;

  // IRenderPage
  bool ShouldSkipFrame() override { return gate.ShouldSkipFrame(); }
  void FeedVisualiser(std::uint64_t position) override;
  vp::Dispatcher* UiDispatcher() override { return dispatcher_; }

  int OnNamedMessage(const std::wstring& name, std::int64_t a, std::int64_t b);
  void StartDXScene();
  void UpdateRenderState();
  void SetSceneInteractive(bool on);
  bool IsSceneInteractive() const { return panel_ && interactive_; }
  // The panel exists and is shown (not collapsed).
  bool PanelVisible() const { return panel_ && panelVisible_; }
  // The panel was laid out at a new size (device-independent pixels).
  void OnSwapChainPanelSizeChanged(float width, float height);
  void ApplyPanelSize();
  // The main view was consolidated (its window closed); byUser: the user closed it.
  void OnMainViewConsolidated(bool byUser);

  // The band analyser's entry: the frame due at a position (empty when none).
  std::function<std::shared_ptr<const BandVInfo>(std::uint64_t)> takeDueFrame;

  // Binds a page of a further view to its view: the page closes itself and
  // its window once the view is released.
  void SetViewLifetimeControl(std::shared_ptr<Common::ViewLifetimeControl> control,
                              std::shared_ptr<IViewWindow> window);
  std::shared_ptr<Common::ViewLifetimeControl> ViewControl() const { return viewControl_; }
  // False on the main page. On a further view's page asks whether further
  // views should be switched off and returns true: the caller does not run its command.
  bool RejectInSecondaryView();
  // Cancels pending work, stops the scene, unbinds the window's data and lets go of the view.
  void Close();
  bool IsClosed() const { return closed_; }
  bool IsMainPage() const { return isMain_; }
  int ViewId() const { return viewId_; }
  // Set while the page has pending asynchronous work to give up when it closes.
  std::shared_ptr<std::atomic<bool>> Cancellation() const { return cancel_; }

  FrameGate gate;
  bool modeNeedsScene = false, videoNeedsScene = false, visualiserNeedsScene = false;
  bool IsActivated() const { return activated_; }
  const std::vector<std::string>& OpenedFiles() const { return opened_; }
  int StateLoads() const { return loads_; }
  int StateSaves() const { return saves_; }
  DX::SwapChainPanel* Panel() const { return panel_.get(); }
  QuendaMain* Main() const { return main_.get(); }
  std::shared_ptr<DX::DeviceResources> Resources() const { return deviceResources_; }

 private:
  void SetUpViewEvents();
  void OnViewReleased();

  vp::Dispatcher* dispatcher_;
  bool isMain_;
  int viewId_;
  bool closed_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Common::ViewLifetimeControl> viewControl_;
  std::weak_ptr<IViewWindow> viewWindow_;
  vp::EventToken releasedToken_{};
  vp::Dispatcher* mainDispatcher_ = nullptr;
  int mainViewId_ = 0;
  vp::IClock* clock_;
  bool activated_ = false;
  bool interactive_ = false;
  bool renderLoopStarted_ = false;
  bool panelVisible_ = false;
  float pendingPanelWidth_ = 0, pendingPanelHeight_ = 0;
  int loads_ = 0, saves_ = 0;
  std::vector<std::string> opened_;
  std::unique_ptr<DX::SwapChainPanel> panel_;
  std::shared_ptr<DX::DeviceResources> deviceResources_;
  std::unique_ptr<QuendaMain> main_;
};

}  // namespace Quenda
