// Storyboards on an injectable clock: DoubleAnimation, key-frame animations,
// easing functions, Begin/Stop/Pause/Resume/Seek, current state and Completed.
//
// Storyboards advance when Storyboard::TickAll() runs (the window host calls it
// every frame; tests call it after moving a VirtualClock). Each storyboard reads
// the clock given to SetClock, or the process default clock.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/runtime.h"
#include "platform/ui/element.h"

namespace vp::ui {

enum class EasingMode { EaseOut, EaseIn, EaseInOut };

class EasingFunction {
 public:
  virtual ~EasingFunction() = default;
  EasingMode Mode = EasingMode::EaseOut;
  double Ease(double t) const;

 protected:
  virtual double EaseInCore(double t) const = 0;
};
class QuadraticEase : public EasingFunction {
 protected:
  double EaseInCore(double t) const override { return t * t; }
};
class CubicEase : public EasingFunction {
 protected:
  double EaseInCore(double t) const override { return t * t * t; }
};
class SineEase : public EasingFunction {
 protected:
  double EaseInCore(double t) const override;
};
class ElasticEase : public EasingFunction {
 public:
  int Oscillations = 3;
  double Springiness = 3;

 protected:
  double EaseInCore(double t) const override;
};
class BackEase : public EasingFunction {
 public:
  double Amplitude = 1;

 protected:
  double EaseInCore(double t) const override;
};
// (e^(Exponent t) - 1) / (e^Exponent - 1); an exponent near 0 is linear.
class ExponentialEase : public EasingFunction {
 public:
  double Exponent = 2;

 protected:
  double EaseInCore(double t) const override;
};
// A cubic Bézier from (0,0) to (1,1) through two control points (also a key spline).
class CubicBezierEase : public EasingFunction {
 public:
  CubicBezierEase(Point c1, Point c2) : c1_(c1), c2_(c2) {}
  double Evaluate(double t) const;

 protected:
  double EaseInCore(double t) const override { return Evaluate(t); }

 private:
  Point c1_, c2_;
};

enum class FillBehavior { HoldEnd, Stop };
enum class ClockState { Active, Filling, Stopped };

// Milliseconds as double throughout.
class Timeline {
 public:
  virtual ~Timeline() = default;
  double BeginTime = 0;
  std::optional<double> Duration;  // ms; unset: the natural duration
  bool AutoReverse = false;
  double RepeatCount = 1;  // kInf: forever
  ui::FillBehavior FillBehavior = ui::FillBehavior::HoldEnd;
  double SpeedRatio = 1;

  virtual double NaturalDuration() const { return 0; }
  double SimpleDuration() const { return Duration ? *Duration : NaturalDuration(); }
  // Begin time plus the whole active span, in the parent's time.
  double EndTime() const;

  // Used by Storyboard.
  virtual void Capture() {}
  virtual void Restore() {}
  // Applies the value at the parent's time t.
  void ApplyAt(double t);

 protected:
  virtual void ApplyProgress(double simpleTime) = 0;
};

// Getter and setter of an animated value.
struct AnimationTarget {
  std::function<double()> Get;
  std::function<void(double)> Set;
};
// Resolves a property of an element: "Opacity", "Width", "Height", "(Canvas.Left)",
// "(Canvas.Top)", and on the render transform (a CompositeTransform is created when
// there is none) "TranslateX", "TranslateY", "ScaleX", "ScaleY", "Rotation".
AnimationTarget TargetProperty(const Ref<UIElement>& e, const std::string& property);

class DoubleAnimation : public Timeline {
 public:
  std::optional<double> From, To, By;
  Ref<ui::EasingFunction> EasingFunction;
  AnimationTarget Target;
  double NaturalDuration() const override { return 1000; }  // one second, as the platform does
  void Capture() override;
  void Restore() override;

 protected:
  void ApplyProgress(double t) override;

 private:
  double base_ = 0;
};

enum class KeyFrameKind { Linear, Discrete, Easing, Spline };
struct DoubleKeyFrame {
  double KeyTime = 0;  // ms
  double Value = 0;
  KeyFrameKind Kind = KeyFrameKind::Linear;
  Ref<EasingFunction> Easing{};  // Easing and Spline kinds
};

class DoubleAnimationUsingKeyFrames : public Timeline {
 public:
  std::vector<DoubleKeyFrame> KeyFrames;
  AnimationTarget Target;
  double NaturalDuration() const override;
  void Capture() override;
  void Restore() override;

 protected:
  void ApplyProgress(double t) override;

 private:
  double base_ = 0;
};

// Discrete actions at key times (e.g. a Visibility change).
class ObjectAnimationUsingKeyFrames : public Timeline {
 public:
  struct Frame {
    double KeyTime = 0;
    std::function<void()> Apply;
  };
  std::vector<Frame> KeyFrames;
  std::function<void()> RestoreAction;
  double NaturalDuration() const override;
  void Restore() override {
    if (RestoreAction) RestoreAction();
  }

 protected:
  void ApplyProgress(double t) override;

 private:
  int applied_ = -1;
};

class Storyboard : public Timeline, public std::enable_shared_from_this<Storyboard> {
 public:
  ~Storyboard() override;
  std::vector<Ref<Timeline>> Children;
  void SetClock(IClock* clock) { clock_ = clock; }

  void Begin();
  // Stops and restores the animated values to what they were before Begin.
  void Stop();
  void Pause();
  void Resume();
  void Seek(double ms);
  void SkipToFill();
  ClockState GetCurrentState() const { return state_; }
  // Time since Begin in ms (the storyboard's own time, after SpeedRatio).
  double GetCurrentTime() const;
  bool IsPaused() const { return paused_; }

  Event<Storyboard*> Completed;
  // Values are applied at most this often while running (0: at every tick). A
  // long-running cue (a blinking button) redraws the window a few times a
  // second instead of at every frame.
  double MinStepMs = 0;

  // Advances every running storyboard of this thread.
  static void TickAll();
  static std::size_t RunningCount();
  void Tick();

  double NaturalDuration() const override;

 protected:
  void ApplyProgress(double t) override;

 private:
  IClock& Clock() const { return clock_ ? *clock_ : DefaultClock(); }
  double NowMs() const;
  void Register();
  void Unregister();
  IClock* clock_ = nullptr;
  ClockState state_ = ClockState::Stopped;
  double startMs_ = 0, pausedAt_ = 0, lastStepMs_ = -1e300;
  bool paused_ = false, completed_ = false, captured_ = false;
};

}  // namespace vp::ui
