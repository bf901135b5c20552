// The main page, as far as the shell needs it: the window's data and message
// sinks, state load and save, opened files, and the scene start with its
// render state, frame gate and visualiser feed.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "shell/app.h"
#include "shell/device_resources.h"
#include "shell/eqv_feed.h"
#include "shell/quenda_main.h"

namespace Quenda {

class DirectXPage : public IAppPage, public IRenderPage {
 public:
  // On the window's UI thread (its dispatcher is the thread's).
  DirectXPage(vp::Dispatcher* dispatcher, bool isMainPage, vp::IClock* clock = nullptr);
  ~DirectXPage() override;

  // IAppPage
  void LoadState() override;
  void SaveState() override;
  void OpenFiles(const std::vector<std::string>& files) override;
  void OnEnteredBackground() override;
  void OnLeavingBackground() override;
  void Activate() override { activated_ = true; }

  // IRenderPage
  bool ShouldSkipFrame() override { return gate.ShouldSkipFrame(); }
  void FeedVisualiser(std::uint64_t position) override;
  vp::Dispatcher* UiDispatcher() override { return dispatcher_; }

  int OnNamedMessage(const std::wstring& name, std::int64_t a, std::int64_t b);
  void StartDXScene();
  void UpdateRenderState();
  void SetSceneInteractive(bool on);
  bool IsSceneInteractive() const { return panel_ && interactive_; }

  // The band analyser's entry: the frame due at a position (empty when none).
  std::function<std::shared_ptr<const BandVInfo>(std::uint64_t)> takeDueFrame;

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
  vp::Dispatcher* dispatcher_;
  bool isMain_;
  vp::IClock* clock_;
  bool activated_ = false;
  bool interactive_ = false;
  bool renderLoopStarted_ = false;
  int loads_ = 0, saves_ = 0;
  std::vector<std::string> opened_;
  std::unique_ptr<DX::SwapChainPanel> panel_;
  std::shared_ptr<DX::DeviceResources> deviceResources_;
  std::unique_ptr<QuendaMain> main_;
};

}  // namespace Quenda
