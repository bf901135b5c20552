// Device resources on the graphics layer, render-loop pacing on the virtual
// clock, and device loss during a frame (under a watchdog).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/core/appfolders.h"
#include "platform/gfx/gfx.h"
#include "shell/clearing_engine.h"
#include "shell/device_resources.h"
#include "shell/quenda_main.h"

using namespace Quenda;

namespace {

// Fails the run instead of hanging when a deadlock occurs.
struct Watchdog {
  Watchdog() : t([this] {
      std::unique_lock<std::mutex> g(m);
      if (!cv.wait_for(g, std::chrono::seconds(30), [this] { return done; })) {
        std::fprintf(stderr, "watchdog: the test deadlocked\n");
        std::abort();
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(m);
      done = true;
    }
    cv.notify_all();
    t.join();
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t;
};

template <class F>
void WaitUntil(F pred) {
  while (!pred()) std::this_thread::yield();
}

class Page : public IRenderPage {
 public:
  bool ShouldSkipFrame() override { return gate.ShouldSkipFrame(); }
  void FeedVisualiser(std::uint64_t p) override { fed.push_back(p); }
  vp::Dispatcher* UiDispatcher() override { return &ui; }
  FrameGate gate;
  vp::Dispatcher ui;
  std::vector<std::uint64_t> fed;
};

class RenderHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = std::filesystem::temp_directory_path() / ("vp-shell-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    vp::ReloadAppFolders();
    SetEngineLibFactory([this] {
      auto e = std::make_unique<ClearingEngine>();
      engine = e.get();
      return std::unique_ptr<IEngineLib>(std::move(e));
    });
    EngineLibInstance();
    clock.Set(std::chrono::seconds(10));
    panel.actualWidth = 64;
    panel.actualHeight = 32;
    res = std::make_shared<DX::DeviceResources>(true);
    res->SetSwapChainPanel(&panel);
    main = std::make_unique<QuendaMain>(res, &page, &clock, &pool);
  }
  void TearDown() override {
    main->StopRenderLoop();
    while (main->IsRenderLoopRunning() || clock.Sleepers() > 0) {
      clock.Advance(std::chrono::milliseconds(16));
      std::this_thread::yield();
    }
    main.reset();
    SetEngineLibFactory(nullptr);
  }
  // The loop is asleep on the clock after `passes` turns.
  void WaitAsleepAfter(std::uint64_t passes) {
    WaitUntil([&] { return main->Passes() >= passes && clock.Sleepers() == 1; });
  }
  vp::VirtualClock clock;
  vp::ThreadPool pool{2};
  Page page;
  DX::SwapChainPanel panel;
  std::shared_ptr<DX::DeviceResources> res;
  std::unique_ptr<QuendaMain> main;
  ClearingEngine* engine = nullptr;
};

TEST_F(RenderHost, DeviceResourcesFollowThePanel) {
  EXPECT_EQ(res->OutputWidth(), 64);
  EXPECT_EQ(res->OutputHeight(), 32);
  ASSERT_NE(res->GetSwapChain(), nullptr);
  EXPECT_EQ(panel.SwapChain().Get(), res->GetSwapChain());
  EXPECT_GE(res->GetDeviceFeatureLevel(), D3D_FEATURE_LEVEL_10_0);
  EXPECT_EQ(res->CurrentAdapterIndex(), 0);
  res->SetLogicalSize(0, 0);
  res->CreateWindowSizeDependentResources();
  EXPECT_EQ(res->OutputWidth(), 1);
  EXPECT_NE(res->GetBackBufferRenderTargetView(), nullptr);
}

TEST_F(RenderHost, DISABLED_PacingOnTheVirtualClock) {
  main->StartRenderLoop();
  main->StartRenderLoop();  // one loop per host
  WaitAsleepAfter(1);
  EXPECT_EQ(main->RenderedPasses(), 0u);
  // Idle: one pass per 16 ms.
  clock.Advance(std::chrono::milliseconds(15));
  std::this_thread::yield();
  EXPECT_EQ(main->Passes(), 1u);
  clock.Advance(std::chrono::milliseconds(1));
  WaitAsleepAfter(2);
  EXPECT_EQ(main->Passes(), 2u);

  // Three requested frames render and present without waiting, then idle again.
  main->StartRendering();
  EXPECT_EQ(engine->builds, 1);
  page.gate.pendingFrames = 3;
  main->ReportMediaPosition(5000);
  clock.Advance(std::chrono::milliseconds(16));
  WaitAsleepAfter(6);
  EXPECT_EQ(main->RenderedPasses(), 3u);
  EXPECT_EQ(main->Presents(), 3u);
  EXPECT_EQ(engine->frames, 3);
  ASSERT_EQ(page.fed.size(), 2u);  // passes 0 and 2
  EXPECT_EQ(page.fed[0], 5000u + 160000u);

  // Without an engine frame the pass waits 10 ms under the lock and presents nothing.
  engine->Release();
  page.gate.pendingFrames = 1;
  clock.Advance(std::chrono::milliseconds(16));
  WaitUntil([&] { return main->RenderedPasses() == 4u && clock.Sleepers() == 1; });
  EXPECT_EQ(main->Presents(), 3u);
}

TEST_F(RenderHost, DISABLED_DeviceLossInsidePresentDoesNotDeadlock) {
  Watchdog dog;
  main->StartRendering();
  page.gate.continuousRendering = true;
  std::atomic<bool> raised{false};
  engine->onFrame = [&] {
    if (!raised.exchange(true)) vp::gfx::RaiseDeviceRemoved(res->GetD3DDevice(), DXGI_ERROR_DEVICE_HUNG);
  };
  main->StartRenderLoop();
  WaitUntil([&] { return !main->IsRenderLoopRunning(); });
  EXPECT_EQ(main->DeviceLossDialogs(), 1);
  EXPECT_EQ(engine->releases, 1);
  EXPECT_FALSE(main->Started());
  EXPECT_FALSE(engine->IsInitialised());
  EXPECT_EQ(res->DeviceCreations(), 2);
  WaitUntil([&] { return page.ui.ProcessPending() > 0 || panel.Bindings() >= 1; });
  page.ui.ProcessPending();
  EXPECT_EQ(panel.Bindings(), 2) << "the new chain is bound to the same panel";
  EXPECT_EQ(engine->framesWhileReleased, 0);
  // Rendering again rebuilds the engine on the new device.
  main->StartRendering();
  EXPECT_EQ(engine->builds, 2);
  EXPECT_EQ(engine->LastParams().display.d3dDevice, res->GetD3DDevice());
}

}  // namespace
