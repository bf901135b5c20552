#include "shell/quenda_main.h"

#include <cmath>

#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "services/ui_services.h"
#include "appshared/app_environment.h"
#include "appshared/localized.h"

namespace Quenda {

std::atomic<int> ThrottlePhase{0};
std::atomic<std::uint32_t> RenderedFrameCount{0};
std::atomic<bool> CrashMarkerPending{false};

namespace {
// How deep the calling thread holds a render lock taken through RenderLockScope.
thread_local int t_renderLockDepth = 0;

class RenderLockScope {
 public:
  explicit RenderLockScope(vp::CriticalSection& cs) : cs_(cs) {
    cs_.Enter();
    ++t_renderLockDepth;
  }
  ~RenderLockScope() {
    --t_renderLockDepth;
    cs_.Leave();
  }

 private:
  vp::CriticalSection& cs_;
};
}  // namespace

// ---- frame gate ----

bool FrameGate::ShouldSkipFrame() {
  if (skipFrames >= 1) {
    --skipFrames;
    return true;
  }
  if (resizeThrottle) {
    int phase = (ThrottlePhase + 1) % 3;
    ThrottlePhase = phase;
    if (phase != 0) return true;
  }
  // Frames are requested from other threads while the worker takes one: the
  // count is decremented only if no request came in since it was read, so a
  // request is never overwritten.
  // A queued stage command runs at the next pass, however quiet the page is.
  if (StageWorkPending.exchange(false) && pendingFrames.load() < 2) pendingFrames = 2;
  int seen = pendingFrames.load();
  for (;;) {
    int pending = seen;
    if (pending < 1 && !renderingPaused && continuousRendering) {
      if (idlePacing) {
        // One pass at a time at rest (not the pair a continuous request stands for).
        if (++idlePhase_ % kIdleEvery != 0) return true;
        pending = 1;
      } else {
        pending = 2;
      }
    }
    if (pending < 1) return true;
    if (pendingFrames.compare_exchange_weak(seen, pending - 1)) break;
  }
  ++RenderedFrameCount;
  return false;
}

bool VisualiserFeedPosition(std::uint32_t passCount, std::uint64_t lastReportTime, std::uint64_t lastReportPosition,
                            std::uint64_t now, std::uint64_t* position) {
  if (passCount % 2 != 0 || lastReportTime == 0 || lastReportPosition == 0) return false;
  // A report "from the future" (a torn pair) is not extrapolated either.
  if (now < lastReportTime) return false;
  std::uint64_t age = now - lastReportTime;
  if (age >= 833333) return false;
  *position = lastReportPosition + age;
  return true;
}

// ---- step timer ----

StepTimer::StepTimer(vp::IClock* clock) : clock_(clock), qpcLast_(clock->Now().count()) {}

std::uint64_t StepTimer::NowTicks() const {
  return static_cast<std::uint64_t>(clock_->Now().count() / 100);
}

void StepTimer::Tick(const std::function<bool(std::uint64_t)>& frame) {
  const std::int64_t frequency = 1000000000;  // the counter counts nanoseconds
  std::int64_t now = clock_->Now().count();
  std::int64_t delta = now - qpcLast_;
  qpcLast_ = now;
  qpcSecondCounter_ += delta;
  if (delta > frequency / 10) delta = frequency / 10;
  if (delta < 0) delta = 0;
  std::uint64_t ticks = static_cast<std::uint64_t>(delta) / 100;
  std::uint32_t before = frameCount_;
  elapsedTicks_ = ticks;
  totalTicks_ += ticks;
  // A tick counts as a frame only when the engine drew one.
  if (frame(ticks)) ++frameCount_;
  if (frameCount_ != before) ++framesThisSecond_;
  if (qpcSecondCounter_ >= frequency) {
    framesPerSecond_ = framesThisSecond_;
    framesThisSecond_ = 0;
    qpcSecondCounter_ %= frequency;
  }
}

bool IsDeviceLossCode(HRESULT hr) {
  return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET || hr == DXGI_ERROR_DEVICE_HUNG;
}

// ---- input agent ----

AppInputAgent::AppInputAgent() : thread_([this] { Worker(); }) {}

AppInputAgent::~AppInputAgent() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void AppInputAgent::Start(vp::CriticalSection* renderLock) { renderLock_ = renderLock; }

void AppInputAgent::SetScale(float sx, float sy) {
  scaleX_ = sx;
  scaleY_ = sy;
}

void AppInputAgent::OnPointer(BaseKind kind, const PointerPoint& point) {
  if (!active_) return;
  {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back({kind, point, scaleX_.load(), scaleY_.load()});
  }
  cv_.notify_all();
}

void AppInputAgent::OnKey(std::uint32_t virtualKey, char16_t character, bool pressed) {
  if (!active_) return;
  {
    std::lock_guard<std::mutex> g(m_);
    Queued q{Pressed, {}, 1, 1};
    q.key = true;
    q.virtualKey = virtualKey;
    q.character = character;
    q.pressed = pressed;
    queue_.push_back(q);
  }
  cv_.notify_all();
}

void AppInputAgent::Flush() {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [&] { return (queue_.empty() && busy_ == 0) || stop_; });
}

EngineMouseEvent AppInputAgent::BuildEvent(BaseKind kind, const PointerPoint& p, float sx, float sy, bool lastRight,
                                           bool lastMiddle) {
  EngineMouseEvent e;
  e.type = 1;
  switch (kind) {
    case Pressed:
      if (p.right) {
        e.kind = 1, e.button = 1;
      } else if (p.middle) {
        e.kind = 2, e.button = 2;
      } else {
        e.kind = 0, e.button = 0;
      }
      break;
    case Released:
      if (lastRight) {
        e.kind = 4, e.button = 1;
      } else if (lastMiddle) {
        e.kind = 5, e.button = 2;
      } else {
        e.kind = 3, e.button = 0;
      }
      break;
    case Moved: e.kind = 6; break;
    case Wheel:
      e.kind = 7;
      e.wheel = static_cast<float>(p.wheelDelta);
      break;
  }
  e.flags = p.device == PointerPoint::Device::Touch ? 4 : p.device == PointerPoint::Device::Pen ? 8 : 16;
  e.buttons = (p.left ? 1u : 0u) | (p.right ? 2u : 0u) | (p.middle ? 4u : 0u);
  e.x = p.x * sx;
  e.y = p.y * sy;
  e.pointerId = p.pointerId;
  return e;
}

void AppInputAgent::Worker() {
  for (;;) {
    Queued q;
    {
      std::unique_lock<std::mutex> g(m_);
      cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      q = queue_.front();
      queue_.pop_front();
      ++busy_;
    }
    try {
      if (q.key) {
        if (vp::CriticalSection* lock = renderLock_) {
          RenderLockScope scope(*lock);
          IEngineLib& lib = EngineLibInstance();
          if (lib.HasInstance()) lib.PostKeyEvent(q.virtualKey, q.character, q.pressed);
        }
        StageWorkPending = true;
        {
          std::lock_guard<std::mutex> g(m_);
          --busy_;
        }
        cv_.notify_all();
        continue;
      }
      Buttons& last = last_[q.point.pointerId];
      EngineMouseEvent e = BuildEvent(q.kind, q.point, q.sx, q.sy, last.right, last.middle);
      last.right = q.point.right;
      last.middle = q.point.middle;
      if (q.kind == Released && !q.point.left && !q.point.right && !q.point.middle) last_.erase(q.point.pointerId);
      vp::CriticalSection* lock = renderLock_;
      if (lock) {
        RenderLockScope scope(*lock);
        IEngineLib& lib = EngineLibInstance();
        if (lib.HasInstance()) lib.PostUserEvent(e);
      }
      // The page asked for frames when it queued the event, and on a busy machine
      // they may all be drawn before the event is delivered; the stage takes some
      // input (the ink canvas's strokes) at its next update, so a delivery asks
      // for a pass of its own, or a quiet scene would hold the event unseen.
      StageWorkPending = true;
    } catch (...) {
      vp::TraceLine("input: an event could not be delivered");
    }
    {
      std::lock_guard<std::mutex> g(m_);
      --busy_;
    }
    cv_.notify_all();
  }
}

// ---- render host ----

QuendaMain::QuendaMain(std::shared_ptr<DX::DeviceResources> deviceResources, IRenderPage* page, vp::IClock* clock,
                       vp::ThreadPool* pool)
    : page_(page),
      deviceResources_(std::move(deviceResources)),
      clock_(clock ? clock : &vp::DefaultClock()),
      pool_(pool ? pool : &vp::ThreadPool::Default()),
      timer_(clock_) {
  EngineLibInstance();
  deviceResources_->RegisterDeviceNotify(this);
  inputAgent_ = std::make_unique<AppInputAgent>();
}

QuendaMain::~QuendaMain() {
  StopRenderLoop();
  WaitForRenderLoopEnd();
  deviceResources_->RegisterDeviceNotify(nullptr);
  inputAgent_.reset();
}

void QuendaMain::StartRenderLoop() {
  std::lock_guard<std::mutex> g(workerMutex_);
  if (workerRunning_ && *workerRunning_ && !renderLoopWorker_.Finished()) return;
  auto running = std::make_shared<std::atomic<bool>>(true);
  workerRunning_ = running;
  renderLoopWorker_ = pool_->RunAsync([this, running] { RenderLoop(running); }, vp::WorkItemPriority::High);
}

void QuendaMain::StopRenderLoop() {
  std::lock_guard<std::mutex> g(workerMutex_);
  if (!workerRunning_) return;
  RenderLoopResync = true;
  *workerRunning_ = false;
  renderLoopWorker_.Cancel();
}

bool QuendaMain::IsRenderLoopRunning() const {
  auto* self = const_cast<QuendaMain*>(this);
  std::lock_guard<std::mutex> g(self->workerMutex_);
  return workerRunning_ && *workerRunning_ && !renderLoopWorker_.Finished();
}

void QuendaMain::WaitForRenderLoopEnd() {
  vp::WorkItemHandle h;
  {
    std::lock_guard<std::mutex> g(workerMutex_);
    h = renderLoopWorker_;
  }
  h.Wait();
}

void QuendaMain::RenderLoop(std::shared_ptr<std::atomic<bool>> running) {
  if (!firstRun_) RenderLoopResync = true;
  firstRun_ = false;
  while (*running) {
    ++passes_;
    bool lost = false;
    if (!page_->ShouldSkipFrame() && renderingActive_) {
      const std::uint64_t before = presents_;
      lost = RenderPass();
      // The wait for the display's blank is taken with the render lock free, so
      // the UI thread and the input worker get it between frames.
      if (!lost && presents_ != before) WaitForBlank();
    } else {
      clock_->SleepFor(std::chrono::milliseconds(16));
    }
    // Handled here, with the render lock released by the pass.
    if (lost) HandleLossOutsideLock();
  }
}

bool QuendaMain::RenderPass() {
  bool lost = false;
  try {
    RenderLockScope scope(renderLock_);
    std::uint64_t now = timer_.NowTicks();
    std::uint64_t position = 0;
    if (VisualiserFeedPosition(passCount_, lastReportTime_, lastReportPosition_, now, &position)) {
      page_->FeedVisualiser(position);
    }
    ++passCount_;
    timer_.Tick([](std::uint64_t elapsed) {
      IEngineLib& lib = EngineLibInstance();
      if (!lib.IsInitialised() || !lib.HasInstance()) return false;
      lib.RunFrame(elapsed);
      return true;
    });
    if (timer_.FrameCount() != 0 && renderingActive_) {
      lost = deviceResources_->PresentReportingLoss(0);
      ++presents_;
    } else {
      clock_->SleepFor(std::chrono::milliseconds(10));
    }
  } catch (const vp::PlatformError& e) {
    // Only a lost device takes the device-loss road; any other failure leaves
    // that frame out and the scene goes on.
    if (IsDeviceLossCode(e.Code())) {
      vp::TraceF("render: the device was lost (%s)", e.what());
      lost = true;
    } else {
      vp::TraceF("render: a frame failed and was left out: %s", e.what());
    }
  } catch (const std::exception& e) {
    vp::TraceF("render: a frame failed and was left out: %s", e.what());
  } catch (...) {
    vp::TraceLine("render: a frame failed and was left out");
  }
  return lost;
}

void QuendaMain::WaitForBlank() {
  // A 60 Hz display: one present a period at most, as a flip chain would pace it.
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::nanoseconds(16'666'667);
  const auto now = Clock::now();
  if (nextBlank_ <= now) {
    nextBlank_ = now + kPeriod;
    return;
  }
  std::this_thread::sleep_until(nextBlank_);
  nextBlank_ += kPeriod;
}

void QuendaMain::HandleLossOutsideLock() {
  try {
    RenderLockScope scope(renderLock_);
    deviceResources_->HandleDeviceLost();
  } catch (...) {
    vp::TraceLine("render: the device could not be recreated");
    StopRenderLoop();
  }
}

void QuendaMain::StartRendering() {
  // The page asks at every subtitle tick: once started, it does not wait for a frame being drawn.
  if (started_) return;
  RenderLockScope scope(renderLock_);
  if (started_) return;
  started_ = true;
  try {
    vp::ApplicationData::Current().LocalSettingsContainer().Insert(L"CloseErrDX", std::int32_t{101});
  } catch (...) {
    vp::TraceLine("render: crash marker not written");
  }
  CrashMarkerPending = true;
  CreateWindowSizeDependentResources();
  inputAgent_->SetActive(true);
  renderingActive_ = true;
}

void QuendaMain::CreateWindowSizeDependentResources() {
  if (!started_) return;
  std::unique_ptr<RenderLockScope> scope;
  if (t_renderLockDepth == 0) scope = std::make_unique<RenderLockScope>(renderLock_);
  EngineInitParams p;
  p.localizedGui = true;
  p.noGui = false;
  vp::Dispatcher* ui = page_->UiDispatcher();
  p.showHostMessage = [ui](const std::wstring& text, int) {
    RunOnUIThread(ui, [text] { ShowMessageDialog(text); });
    return 0;
  };
  p.coreWindow = coreWindow_ ? coreWindow_ : vp::Dispatcher::ForCurrentThread();
  auto& d = p.display;
  d.width = d.screenWidth = static_cast<std::int32_t>(std::lround(deviceResources_->OutputWidth()));
  d.height = d.screenHeight = static_cast<std::int32_t>(std::lround(deviceResources_->OutputHeight()));
  d.swapChain = deviceResources_->GetSwapChain();
  d.one = 1;
  d.featureLevel = deviceResources_->GetDeviceFeatureLevel();
  d.d3dDevice = deviceResources_->GetD3DDevice();
  d.d3dContext = deviceResources_->GetD3DDeviceContext();
  d.renderTargetView = deviceResources_->GetBackBufferRenderTargetView();
  d.depthStencilView = deviceResources_->GetDepthStencilView();
  int idx = deviceResources_->CurrentAdapterIndex();
  if (idx >= 0 && idx < static_cast<int>(deviceResources_->Adapters().size())) d.adapter = deviceResources_->Adapters()[idx];
  d.uiScale = deviceResources_->CreationDpi() / 96.0f;
  d.deferGui = 1;
  auto& globals = GetEngineGlobals();
  globals.isMobile = AppEnvironment.IsMobile;
  globals.isXbox = AppEnvironment.IsXbox;
  IEngineLib& lib = EngineLibInstance();
  lib.SetRenderLock(&renderLock_);
  lib.SetDeviceFlags(AppEnvironment.IsMobile, AppEnvironment.IsXbox);
  lib.Init(p);
  globals.lastInputTime = lib.EngineTimeMs();
  lib.SetLastInputTime(lib.EngineTimeSeconds());
}

void QuendaMain::OnDeviceLost() {
  lossDialogs_++;
  IRenderPage* page = page_;
  RunOnUIThread(page_->UiDispatcher(), [page] {
    ShowMessageDialog(L"D3D: OnDeviceLost,  " + GetLocalizedString(L"msgNeedRestart"));
    page->OnSceneDeviceLost();
  });
  StopRenderLoop();
  {
    // Taken only when this thread does not hold it already: never re-entered.
    std::unique_ptr<RenderLockScope> scope;
    if (t_renderLockDepth == 0) scope = std::make_unique<RenderLockScope>(renderLock_);
    EngineLibInstance().Release();
  }
  started_ = false;
}

void QuendaMain::OnDeviceRestored() {
  inputAgent_->SetScale(deviceResources_->EffectiveCompositionScaleX(), deviceResources_->EffectiveCompositionScaleY());
  CreateWindowSizeDependentResources();
}

void QuendaMain::ReportMediaPosition(std::uint64_t position) {
  lastReportPosition_ = position;
  lastReportTime_ = timer_.NowTicks();
}

}  // namespace Quenda
