// Device resources on the graphics layer, render-loop pacing on the virtual
// clock, and device loss during a frame (under a watchdog).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/appfolders.h"
#include "platform/gfx/gfx.h"
#include "appshared/clearing_engine.h"
#include "shell/device_resources.h"
#include "shell/quenda_main.h"

using namespace Quenda;

#if defined(__SANITIZE_THREAD__)
#define VP_RENDER_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VP_RENDER_TEST_TSAN 1
#endif
#endif
#ifdef VP_RENDER_TEST_TSAN
// The software GL driver (Mesa's llvmpipe) is not instrumented and hands work to
// its own threads through futex-based locks that ThreadSanitizer cannot see, so
// it reports the driver's memory shared with those threads. Only frames inside
// the driver are suppressed; every race in this program's code is still reported.
extern "C" const char* __tsan_default_suppressions() { return "race:*_dri.so\n"; }
#endif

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

// Waits until pred holds; false (for an assertion) when it does not within 10 s
// of real time. Only a bound against hangs: no expectation depends on timing.
template <class F>
[[nodiscard]] bool WaitUntil(F pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The virtual clock, remembering every wait asked of it, so that the pacing of
// the loop is read from the waits themselves.
class RecordingClock final : public vp::IClock {
 public:
  vp::Duration Now() const override { return clock_.Now(); }
  void SleepFor(vp::Duration d) override {
    {
      std::lock_guard<std::mutex> g(m_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    clock_.SleepFor(d);
  }
  bool IsVirtual() const override { return true; }
  void Advance(vp::Duration d) { clock_.Advance(d); }
  void Set(vp::Duration t) { clock_.Set(t); }
  int Sleepers() const { return clock_.Sleepers(); }
  // The waits in milliseconds, in order.
  std::vector<long long> Sleeps() const {
    std::lock_guard<std::mutex> g(m_);
    return sleeps_;
  }

 private:
  vp::VirtualClock clock_;
  mutable std::mutex m_;
  std::vector<long long> sleeps_;
};

class Page : public IRenderPage {
 public:
  bool ShouldSkipFrame() override { return gate.ShouldSkipFrame(); }
  void FeedVisualiser(std::uint64_t p) override { fed.push_back(p); }
  vp::Dispatcher* UiDispatcher() override { return &ui; }
  FrameGate gate;
  vp::Dispatcher ui;
  std::vector<std::uint64_t> fed;  // render worker, render lock held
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
    StopLoopAndWait();
    main.reset();
    SetEngineLibFactory(nullptr);
  }
  // Stops the loop and waits for its item to end, moving the clock on so that a
  // loop asleep on it wakes up and sees the stop.
  void StopLoopAndWait() {
    main->StopRenderLoop();
    std::atomic<bool> ended{false};
    std::thread pump([&] {
      while (!ended) {
        clock.Advance(std::chrono::milliseconds(16));
        std::this_thread::yield();
      }
    });
    main->WaitForRenderLoopEnd();
    ended = true;
    pump.join();
  }
  // The loop is asleep on the clock after `passes` turns.
  [[nodiscard]] bool WaitAsleepAfter(std::uint64_t passes) {
    return WaitUntil([&] { return main->Passes() >= passes && clock.Sleepers() == 1; });
  }
  Watchdog dog;  // first member: it outlives the rest of the fixture
  RecordingClock clock;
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

TEST_F(RenderHost, PacingOnTheVirtualClock) {
  using std::chrono::milliseconds;
  using Sleeps = std::vector<long long>;
  main->StartRenderLoop();
  main->StartRenderLoop();  // one loop per host
  ASSERT_TRUE(WaitAsleepAfter(1));
  EXPECT_EQ(main->Passes(), 1u);
  EXPECT_EQ(main->RenderedPasses(), 0u);
  // Idle: one pass per 16 ms.
  EXPECT_EQ(clock.Sleeps(), (Sleeps{16}));
  clock.Advance(milliseconds(15));
  EXPECT_EQ(main->Passes(), 1u);
  clock.Advance(milliseconds(1));
  ASSERT_TRUE(WaitAsleepAfter(2));
  EXPECT_EQ(main->Passes(), 2u);
  EXPECT_EQ(clock.Sleeps(), (Sleeps{16, 16}));

  // Rendering, but before the first engine frame exists: each rendered pass
  // waits 10 ms holding the render lock and presents nothing. With no media
  // position report yet the visualiser is not fed.
  main->StartRendering();
  EXPECT_EQ(engine->builds, 1);
  {
    std::lock_guard<vp::CriticalSection> g(main->GetRenderLock());
    engine->Release();
  }
  page.gate.pendingFrames = 2;
  clock.Advance(milliseconds(16));
  ASSERT_TRUE(WaitAsleepAfter(3));
  EXPECT_EQ(main->Passes(), 3u);
  EXPECT_EQ(main->RenderedPasses(), 1u);
  EXPECT_EQ(clock.Sleeps(), (Sleeps{16, 16, 10}));
  EXPECT_FALSE(main->GetRenderLock().TryEnter()) << "the 10 ms wait holds the render lock";
  clock.Advance(milliseconds(10));
  ASSERT_TRUE(WaitAsleepAfter(4));
  EXPECT_EQ(main->RenderedPasses(), 2u);
  clock.Advance(milliseconds(10));
  ASSERT_TRUE(WaitAsleepAfter(5));
  EXPECT_EQ(main->Passes(), 5u);
  EXPECT_EQ(clock.Sleeps(), (Sleeps{16, 16, 10, 10, 16}));
  ASSERT_TRUE(main->GetRenderLock().TryEnter()) << "an idle pass waits without the render lock";
  main->GetRenderLock().Leave();
  EXPECT_EQ(main->Presents(), 0u);
  EXPECT_EQ(main->Timer().FrameCount(), 0u);
  EXPECT_EQ(engine->frames, 0);
  EXPECT_TRUE(page.fed.empty());

  // Three requested frames render and present without waiting, then idle
  // again; the visualiser is fed on even rendered passes (counts 2 and 4)
  // with the report advanced by its age (16 ms = 160,000 ticks).
  main->CreateWindowSizeDependentResources();
  EXPECT_EQ(engine->builds, 2);
  page.gate.pendingFrames = 3;
  main->ReportMediaPosition(5000);
  clock.Advance(milliseconds(16));
  ASSERT_TRUE(WaitAsleepAfter(9));
  EXPECT_EQ(main->Passes(), 9u);
  EXPECT_EQ(main->RenderedPasses(), 5u);
  EXPECT_EQ(main->Presents(), 3u);
  EXPECT_EQ(engine->frames, 3);
  EXPECT_EQ(main->Timer().FrameCount(), 3u);
  EXPECT_EQ(clock.Sleeps(), (Sleeps{16, 16, 10, 10, 16, 16}));
  ASSERT_EQ(page.fed.size(), 2u);
  EXPECT_EQ(page.fed[0], 5000u + 160000u);
  EXPECT_EQ(page.fed[1], 5000u + 160000u);

  // Once frames exist, a pass whose tick draws no engine frame (the engine was
  // released) still presents the chain and does not wait: the 10 ms wait is
  // only for the time before the first frame.
  {
    std::lock_guard<vp::CriticalSection> g(main->GetRenderLock());
    engine->Release();
  }
  page.gate.pendingFrames = 1;
  clock.Advance(milliseconds(16));
  ASSERT_TRUE(WaitAsleepAfter(11));
  EXPECT_EQ(main->Passes(), 11u);
  EXPECT_EQ(main->RenderedPasses(), 6u);
  EXPECT_EQ(main->Presents(), 4u);
  EXPECT_EQ(engine->frames, 3);
  EXPECT_EQ(engine->framesWhileReleased, 0);
  EXPECT_EQ(clock.Sleeps(), (Sleeps{16, 16, 10, 10, 16, 16, 16}));
}

TEST_F(RenderHost, DeviceLossInsidePresentDoesNotDeadlock) {
  main->StartRendering();
  page.gate.continuousRendering = true;
  std::atomic<bool> raised{false};
  engine->onFrame = [&] {
    if (!raised.exchange(true)) vp::gfx::RaiseDeviceRemoved(res->GetD3DDevice(), DXGI_ERROR_DEVICE_HUNG);
  };
  RenderLoopResync = false;
  main->StartRenderLoop();
  // The loss handling asks the loop to stop from the worker itself, before it
  // releases the engine and recreates the device, so the running status clears
  // early; the end of the loop's item is what follows the whole handling.
  main->WaitForRenderLoopEnd();
  EXPECT_FALSE(main->IsRenderLoopRunning());
  EXPECT_TRUE(RenderLoopResync);
  EXPECT_EQ(main->DeviceLossDialogs(), 1);
  EXPECT_EQ(engine->frames, 1);
  EXPECT_EQ(engine->releases, 1);
  EXPECT_FALSE(main->Started());
  EXPECT_FALSE(engine->IsInitialised());
  EXPECT_EQ(res->DeviceCreations(), 2);
  EXPECT_EQ(panel.Bindings(), 2) << "the new chain is bound to the same panel";
  EXPECT_EQ(panel.SwapChain().Get(), res->GetSwapChain());
  EXPECT_EQ(page.ui.ProcessPending(), 1u) << "one dialog";

  // The host stays usable: a restarted loop draws no engine frame until
  // rendering is started again.
  std::uint64_t passes = main->Passes();
  main->StartRenderLoop();
  ASSERT_TRUE(WaitUntil([&] { return main->Passes() >= passes + 3; }));
  EXPECT_EQ(engine->frames, 1);
  EXPECT_EQ(engine->framesWhileReleased, 0);
  // Rendering again rebuilds the engine on the new device, and frames follow.
  main->StartRendering();
  EXPECT_EQ(engine->builds, 2);
  EXPECT_EQ(engine->LastParams().display.d3dDevice, res->GetD3DDevice());
  ASSERT_TRUE(WaitUntil([&] { return engine->frames >= 3; }));
  StopLoopAndWait();
  EXPECT_EQ(main->DeviceLossDialogs(), 1);
  EXPECT_EQ(engine->framesWhileReleased, 0);
}

// A frame that throws is left out and the scene goes on; only a lost device's
// code takes the device-loss road.
TEST_F(RenderHost, AFailedFrameIsNotADeviceLoss) {
  struct Row {
    const char* what;
    std::function<void()> fail;
    bool loss;
  };
  const Row rows[] = {
      {"a layout that does not load", [] { throw std::runtime_error("no layout Notepad.layout"); }, false},
      {"another platform failure", [] { throw vp::PlatformError(E_INVALIDARG); }, false},
      {"a removed device", [] { throw vp::PlatformError(DXGI_ERROR_DEVICE_REMOVED); }, true},
      {"a reset device", [] { throw vp::PlatformError(DXGI_ERROR_DEVICE_RESET); }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    main->StartRendering();
    page.gate.continuousRendering = true;
    std::atomic<int> failures{0};
    engine->onFrame = [&] {
      if (failures.fetch_add(1) == 0) r.fail();
    };
    main->StartRenderLoop();
    if (r.loss) {
      main->WaitForRenderLoopEnd();
      EXPECT_EQ(main->DeviceLossDialogs(), 1);
      EXPECT_FALSE(main->Started());
    } else {
      // Frames go on after the failed one, with no loss dialog.
      ASSERT_TRUE(WaitUntil([&] { return failures.load() >= 3; }));
      StopLoopAndWait();
      EXPECT_EQ(main->DeviceLossDialogs(), 0);
      EXPECT_TRUE(main->Started());
      EXPECT_EQ(page.ui.ProcessPending(), 0u) << "no dialog";
    }
  }
}

}  // namespace
