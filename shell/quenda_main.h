// The render host of a page's scene: render lock, frame timer, render loop on a
// high-priority thread-pool item, engine initialisation from the device
// resources, the visualiser feed and device-loss handling. Also the frame gate
// of the page and the scene's pointer input agent.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/sync.h"
#include "platform/core/threadpool.h"
#include "shell/device_resources.h"
#include "appshared/engine_lib.h"

namespace Quenda {

// The page's side of the render loop.
class IRenderPage {
 public:
  virtual ~IRenderPage() = default;
  // Called once per pass on the render worker; true skips the pass.
  virtual bool ShouldSkipFrame() = 0;
  // Render worker, render lock held.
  virtual void FeedVisualiser(std::uint64_t position) = 0;
  // The page's UI dispatcher (device-loss dialog and back handling run there).
  virtual vp::Dispatcher* UiDispatcher() = 0;
  // UI thread, after a device loss: leave interactive mode, rebuild subtitles.
  virtual void OnSceneDeviceLost() {}
};

// The page's frame gate; its fields are touched by the UI thread and the render worker.
struct FrameGate {
  std::atomic<int> skipFrames{0};
  std::atomic<bool> resizeThrottle{false};
  std::atomic<int> pendingFrames{0};
  std::atomic<bool> continuousRendering{false};
  std::atomic<bool> renderingPaused{false};
  // Nothing has changed for a while (no input, no media playing): continuous
  // rendering draws one pass in kIdleEvery; requested frames still draw at once.
  std::atomic<bool> idlePacing{false};
  static constexpr int kIdleEvery = 30;
  bool ShouldSkipFrame();
  void OnResizeStarted() { resizeThrottle = true, skipFrames = 5; }
  void OnResizeCompleted() { resizeThrottle = false, skipFrames = 5; }

 private:
  int idlePhase_ = 0;  // render worker only
};
extern std::atomic<int> ThrottlePhase;
extern std::atomic<std::uint32_t> RenderedFrameCount;

// The visualiser-feed rule: on even passes, with a report, a report younger
// than 833,333 ticks is extrapolated by its age.
bool VisualiserFeedPosition(std::uint32_t passCount, std::uint64_t lastReportTime, std::uint64_t lastReportPosition,
                            std::uint64_t now, std::uint64_t* position);

// The frame timer on a clock (100-ns ticks; the counter is the clock's nanoseconds).
class StepTimer {
 public:
  explicit StepTimer(vp::IClock* clock);
  // Runs frame(elapsed) once; frame returns whether an engine frame was drawn.
  void Tick(const std::function<bool(std::uint64_t)>& frame);
  std::uint64_t NowTicks() const;
  std::uint64_t ElapsedTicks() const { return elapsedTicks_; }
  std::uint64_t TotalTicks() const { return totalTicks_; }
  std::uint32_t FrameCount() const { return frameCount_; }
  std::uint32_t FramesPerSecond() const { return framesPerSecond_; }

 private:
  vp::IClock* clock_;
  std::int64_t qpcLast_;
  std::int64_t qpcSecondCounter_ = 0;
  std::uint64_t elapsedTicks_ = 0, totalTicks_ = 0;
  std::uint32_t frameCount_ = 0, framesPerSecond_ = 0, framesThisSecond_ = 0;
};

// A point of a pointer event, relative to the panel in device-independent pixels.
struct PointerPoint {
  std::uint32_t pointerId = 0;
  float x = 0, y = 0;
  bool left = false, right = false, middle = false;
  int wheelDelta = 0;
  enum class Device { Touch, Pen, Mouse } device = Device::Mouse;
};

// The graphics layer's codes of a lost device (removed, reset, hung); any other
// failure of a frame is not a device loss.
bool IsDeviceLossCode(HRESULT hr);

// Turns panel pointer events into engine mouse events and delivers them, in
// arrival order, on the agent's own thread under the render lock.
class AppInputAgent {
 public:
  enum BaseKind { Pressed = 0, Released = 3, Moved = 6, Wheel = 7 };
  AppInputAgent();
  ~AppInputAgent();
  void Start(vp::CriticalSection* renderLock);
  void SetScale(float sx, float sy);
  void SetActive(bool on) { active_ = on; }
  bool Active() const { return active_; }
  // Any thread: queues the event (ignored while inactive).
  void OnPointer(BaseKind kind, const PointerPoint& point);
  // Any thread: queues a key (a Windows virtual-key code, 0 for a typed
  // character alone) in order with the pointer events (ignored while inactive).
  void OnKey(std::uint32_t virtualKey, char16_t character, bool pressed);
  // Blocks until every queued event was delivered or dropped.
  void Flush();
  // The event of one pointer change, given the states of that pointer's previous event.
  static EngineMouseEvent BuildEvent(BaseKind kind, const PointerPoint& p, float sx, float sy, bool lastRight,
                                     bool lastMiddle);

 private:
  struct Queued {
    BaseKind kind;
    PointerPoint point;
    float sx, sy;
    bool key = false;  // a key: the fields below, not the pointer's
    std::uint32_t virtualKey = 0;
    char16_t character = 0;
    bool pressed = false;
  };
  void Worker();
  std::atomic<bool> active_{false};
  std::atomic<float> scaleX_{1}, scaleY_{1};
  std::atomic<vp::CriticalSection*> renderLock_{nullptr};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Queued> queue_;
  std::size_t busy_ = 0;
  bool stop_ = false;
  struct Buttons {
    bool right = false, middle = false;
  };
  std::map<std::uint32_t, Buttons> last_;  // per pointer id, worker thread only
  std::thread thread_;
};

class QuendaMain : public DX::IDeviceNotify {
 public:
  QuendaMain(std::shared_ptr<DX::DeviceResources> deviceResources, IRenderPage* page, vp::IClock* clock = nullptr,
             vp::ThreadPool* pool = nullptr);
  ~QuendaMain() override;

  void StartRenderLoop();
  void StopRenderLoop();
  bool IsRenderLoopRunning() const;
  // Waits until the loop item has ended (tests and destruction).
  void WaitForRenderLoopEnd();
  void StartRendering();
  void CreateWindowSizeDependentResources();
  void OnDeviceLost() override;
  void OnDeviceRestored() override;
  void ReportMediaPosition(std::uint64_t position);
  vp::CriticalSection& GetRenderLock() { return renderLock_; }
  AppInputAgent& InputAgent() { return *inputAgent_; }
  void SetCoreWindow(vp::Dispatcher* w) { coreWindow_ = w; }

  bool Started() const { return started_; }
  bool RenderingActive() const { return renderingActive_; }
  std::uint64_t Passes() const { return passes_; }  // loop turns, rendered or not
  std::uint32_t RenderedPasses() const { return passCount_; }
  std::uint64_t Presents() const { return presents_; }
  int DeviceLossDialogs() const { return lossDialogs_; }
  const StepTimer& Timer() const { return timer_; }

 private:
  void RenderLoop(std::shared_ptr<std::atomic<bool>> running);
  bool RenderPass();  // true when the device was lost during the pass
  void HandleLossOutsideLock();

  std::unique_ptr<AppInputAgent> inputAgent_;
  void WaitForBlank();
  std::chrono::steady_clock::time_point nextBlank_{};
  vp::Dispatcher* coreWindow_ = nullptr;
  IRenderPage* page_;
  std::shared_ptr<DX::DeviceResources> deviceResources_;
  vp::IClock* clock_;
  vp::ThreadPool* pool_;
  std::mutex workerMutex_;
  vp::WorkItemHandle renderLoopWorker_;
  std::shared_ptr<std::atomic<bool>> workerRunning_;
  vp::CriticalSection renderLock_;
  StepTimer timer_;
  std::atomic<std::uint64_t> lastReportTime_{0};
  std::atomic<std::uint64_t> lastReportPosition_{0};
  std::atomic<std::uint32_t> passCount_{0};
  std::atomic<std::uint64_t> passes_{0}, presents_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> renderingActive_{false};
  std::atomic<bool> firstRun_{true};
  std::atomic<int> lossDialogs_{0};
};

}  // namespace Quenda
