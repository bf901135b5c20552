// The engine's timer: the scene library's virtual timer (stop, start, speed,
// tick) over the foundation's clock, with the added real-time query in seconds.
#pragma once
#include "engine/irr.h"
#include "platform/core/clock.h"

namespace irr {

// The engine's addition to the library's timer interface.
class ITimerExt : public ITimer {
 public:
  // Real time in seconds (double precision).
  virtual double getRealTimeSeconds() const { return 0.0; }
};

class CEngineTimer : public ITimerExt {
 public:
  // The clock stays the caller's; null takes the process-wide default clock.
  explicit CEngineTimer(vp::IClock* clock = nullptr);
  u32 getRealTime() const override;
  RealTimeDate getRealTimeAndDate() const override;
  u32 getTime() const override;
  void setTime(u32 time) override;
  void stop() override;
  void start() override;
  void setSpeed(f32 speed = 1.0f) override;
  f32 getSpeed() const override { return speed_; }
  bool isStopped() const override { return stopCounter_ < 0; }
  void tick() override;
  double getRealTimeSeconds() const override;
  vp::IClock& clock() const { return *clock_; }

 private:
  void ShareTime() const;
  vp::IClock* clock_;
  f32 speed_ = 1.0f;
  s32 stopCounter_ = 0;
  u32 lastVirtualTime_ = 0, startRealTime_ = 0, staticTime_ = 0;
};

}  // namespace irr
