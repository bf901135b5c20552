// A small engine behind the engine entry points until the engine proper is
// linked: it clears the frame, counts its life-cycle calls and records the
// stage commands and input events it receives.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "appshared/engine_lib.h"

namespace Quenda {

struct StageCommandRecord {
  std::wstring name;
  std::int64_t a = 0, b = 0;
};

class ClearingEngine : public IEngineLib {
 public:
  ClearingEngine();
  ~ClearingEngine() override;
  void Init(const EngineInitParams& params) override;
  void Release() override;
  bool IsInitialised() const override { return initialised_; }
  bool HasInstance() const override { return initialised_; }
  void SetRenderLock(vp::CriticalSection* lock) override { renderLock_ = lock; }
  void RunFrame(std::uint64_t elapsedTicks) override;
  bool PostUserEvent(const EngineMouseEvent& event) override;
  void SaveSettings() override { saves_++; }
  std::uint32_t EngineTimeMs() const override { return static_cast<std::uint32_t>(totalTicks_ / 10000); }

  // The colour the frame is cleared to (BGRA order of the panel: r, g, b, a).
  float clearColor[4] = {0.0f, 0.25f, 0.5f, 1.0f};

  std::atomic<int> inits{0}, builds{0}, releases{0}, frames{0}, saves_{0};
  // A frame run while the engine is released (must never happen).
  std::atomic<int> framesWhileReleased{0};
  // Called at the start of each frame (tests use it to act inside a frame).
  std::function<void()> onFrame;

  std::vector<StageCommandRecord> StageCommands() const;
  std::vector<EngineMouseEvent> Events() const;
  EngineInitParams LastParams() const;
  vp::CriticalSection* RenderLock() const { return renderLock_; }

 private:
  mutable std::mutex m_;
  std::atomic<bool> initialised_{false};
  vp::CriticalSection* renderLock_ = nullptr;
  EngineInitParams params_;
  std::vector<StageCommandRecord> commands_;
  std::vector<EngineMouseEvent> events_;
  std::atomic<std::uint64_t> totalTicks_{0};
};

}  // namespace Quenda
