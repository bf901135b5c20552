#include "shell/directx_page.h"

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "services/json_setting.h"
#include "shell/window_data.h"

namespace Quenda {

EqvFeedRecord EqvFeed;

DirectXPage::DirectXPage(vp::Dispatcher* dispatcher, bool isMainPage, vp::IClock* clock)
    : dispatcher_(dispatcher), isMain_(isMainPage), clock_(clock) {
  Common::WindowGlobalData::CreateForCurrentWindow();
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  data->IsMainView = isMainPage;
  data->PageMessage = [this](const wchar_t* name, std::int64_t a, std::int64_t b) {
    return OnNamedMessage(name ? name : L"", a, b);
  };
  if (isMain_) Common::HostMessage.Bind(Common::MakeHostMessageSink(dispatcher_));
}

DirectXPage::~DirectXPage() {
  if (isMain_) Common::HostMessage.Unbind();
  if (main_) {
    main_->StopRenderLoop();
    main_.reset();
  }
  Common::WindowGlobalData::RemoveForWindow(dispatcher_);
}

void DirectXPage::LoadState() { ++loads_; }

void DirectXPage::SaveState() {
  ++saves_;
  try {
    vp::ApplicationData::Current().LocalSettingsContainer().Insert(L"CloseErrDX", std::int32_t{0});
  } catch (...) {
    vp::TraceLine("page: crash marker not cleared");
  }
  if (main_) {
    std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
    IEngineLib& lib = EngineLibInstance();
    if (lib.IsInitialised()) lib.SaveSettings();
  }
  bool ok = true;
  if (GlobalSettings) ok = GlobalSettings->Save() && ok;
  if (RoamingGlobalSettings) ok = RoamingGlobalSettings->Save() && ok;
  vp::TraceF("page: state saved%s", ok ? "" : " (a store could not be written)");
}

void DirectXPage::OpenFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    opened_.push_back(f);
    vp::TraceF("page: open %s", f.c_str());
  }
}

void DirectXPage::OnEnteredBackground() { vp::TraceLine("page: entered background"); }
void DirectXPage::OnLeavingBackground() { vp::TraceLine("page: leaving background"); }

int DirectXPage::OnNamedMessage(const std::wstring& name, std::int64_t a, std::int64_t) {
  vp::TraceF("page: message %s %lld", vp::WideToUtf8(name).c_str(), static_cast<long long>(a));
  if (name == L"StartDXScene") {
    StartDXScene();
    if (a == 2) {
      modeNeedsScene = true;
      if (main_) main_->StartRendering();
      UpdateRenderState();
    }
    return 0;
  }
  return 0;
}

void DirectXPage::StartDXScene() {
  if (panel_) return;
  panel_ = std::make_unique<DX::SwapChainPanel>();
  panel_->dispatcher = dispatcher_;
  panel_->actualWidth = 640;
  panel_->actualHeight = 360;
  SetSceneInteractive(false);
  deviceResources_ = std::make_shared<DX::DeviceResources>(true);
  deviceResources_->SetSwapChainPanel(panel_.get());
  main_.reset();
  main_ = std::make_unique<QuendaMain>(deviceResources_, this, clock_);
  main_->SetCoreWindow(dispatcher_);
  main_->InputAgent().Start(&main_->GetRenderLock());
  std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
  if (deviceResources_->GetDeviceFeatureLevel() < D3D_FEATURE_LEVEL_11_0 && GlobalSettings) {
    GlobalSettings->SetInt("eqvEngineId", 0);
  }
  vp::TraceLine("page: scene started");
}

void DirectXPage::UpdateRenderState() {
  if (!videoNeedsScene && !visualiserNeedsScene && !modeNeedsScene && !IsSceneInteractive()) {
    if (panel_ && main_) {
      main_->StopRenderLoop();
      renderLoopStarted_ = false;
    }
    return;
  }
  StartDXScene();
  if (main_) {
    main_->StartRenderLoop();
    renderLoopStarted_ = true;
  }
}

void DirectXPage::SetSceneInteractive(bool on) {
  if (on) StartDXScene();
  if (!on && !panel_) return;
  if (interactive_ != on && deviceResources_) {
    deviceResources_->SetAllowDownscale(on);
    if (deviceResources_->Downscaled() && main_) {
      std::lock_guard<vp::CriticalSection> g(main_->GetRenderLock());
      deviceResources_->CreateWindowSizeDependentResources();
      main_->InputAgent().SetScale(deviceResources_->EffectiveCompositionScaleX(),
                                   deviceResources_->EffectiveCompositionScaleY());
      main_->CreateWindowSizeDependentResources();
    }
  }
  interactive_ = on;
  gate.continuousRendering = on;
}

void DirectXPage::FeedVisualiser(std::uint64_t position) {
  std::shared_ptr<const BandVInfo> frame;
  if (takeDueFrame) frame = takeDueFrame(position);
  if (frame) {
    EqvFeed.SetFrame(std::move(frame));
    EqvFeed.fresh = 1;
  } else {
    EqvFeed.fresh = 0;
  }
}

}  // namespace Quenda
