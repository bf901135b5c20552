/*
 * Keeps a virtual clock that can be stopped, scaled and set, on top of a real clock. Virtual time
 * is sampled: it moves on at tick() and stays the same between ticks, so code run within one frame
 * sees one time. Changes are passed on to the scene library's own timer.
 */
#include "engine/runtime/engine_timer.h"

#include <ctime>

#include "engine/runtime/irr_factories.h"

namespace irr {

CEngineTimer::CEngineTimer(vp::IClock* clock) : clock_(clock ? clock : &vp::DefaultClock()) {
  staticTime_ = startRealTime_ = getRealTime();
  ShareTime();
}

// The scene library animates its nodes and animators by its own clock (the
// scene manager's drawAll reads it): it is kept on this timer's virtual time.
void CEngineTimer::ShareTime() const { os::Timer::setTime(getTime()); }

double CEngineTimer::getRealTimeSeconds() const {
  return std::chrono::duration<double>(clock_->Now()).count();
}

u32 CEngineTimer::getRealTime() const {
  return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now()).count());
}

ITimer::RealTimeDate CEngineTimer::getRealTimeAndDate() const {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  RealTimeDate d{};
  d.Hour = u32(t.tm_hour);
  d.Minute = u32(t.tm_min);
  d.Second = u32(t.tm_sec);
  d.Day = u32(t.tm_mday);
  d.Month = u32(t.tm_mon + 1);
  d.Year = s32(t.tm_year + 1900);
  d.Weekday = static_cast<EWeekday>(t.tm_wday);
  d.Yearday = u32(t.tm_yday + 1);
  d.IsDST = t.tm_isdst != 0;
  return d;
}

u32 CEngineTimer::getTime() const {
  if (isStopped()) return lastVirtualTime_;
  // With last 1000, start 5000, static 5200 and speed 0.5 this gives 1100.
  return lastVirtualTime_ + static_cast<u32>((staticTime_ - startRealTime_) * speed_);
}

void CEngineTimer::setTime(u32 time) {
  staticTime_ = getRealTime();
  lastVirtualTime_ = time;
  startRealTime_ = staticTime_;
  ShareTime();
}

void CEngineTimer::stop() {
  if (!isStopped()) lastVirtualTime_ = getTime();
  // Stops nest: two stops need two starts before time runs again.
  --stopCounter_;
  ShareTime();
}

void CEngineTimer::start() {
  ++stopCounter_;
  if (!isStopped()) setTime(lastVirtualTime_);
  ShareTime();
}

void CEngineTimer::setSpeed(f32 speed) {
  // Rebases first, so time already elapsed keeps the old speed and the new one applies from here
  // on.
  setTime(getTime());
  speed_ = speed < 0.0f ? 0.0f : speed;
}

void CEngineTimer::tick() {
  staticTime_ = getRealTime();
  ShareTime();
}

}  // namespace irr
