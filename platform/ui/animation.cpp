/*
 * Runs property animations against a clock. A storyboard turns clock time into time since its
 * start and hands it to its children through ApplyAt, which folds in begin time, speed, repeats
 * and reversal; the child's ApplyProgress then computes a value and writes it to its target. Begin
 * saves the starting values with Capture, and Stop, or an end with the Stop fill behaviour, puts
 * them back with Restore. Running storyboards sit in a per-thread list that TickAll walks, so a
 * storyboard should be begun, stopped and destroyed on the same thread.
 */
#include "platform/ui/animation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/ui/panels.h"

namespace vp::ui {

// ----- easing -----
double EasingFunction::Ease(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  // Derived classes supply just the ease-in curve; the other modes mirror it. With t * t, EaseOut
  // at t = 0.5 gives 1 - 0.25 = 0.75, and EaseInOut at t = 0.25 gives 0.25 / 2 = 0.125.
  switch (Mode) {
    case EasingMode::EaseIn:
      return EaseInCore(t);
    case EasingMode::EaseOut:
      return 1 - EaseInCore(1 - t);
    case EasingMode::EaseInOut:
      return t < 0.5 ? EaseInCore(2 * t) / 2 : 1 - EaseInCore(2 - 2 * t) / 2;
  }
  return t;
}
double SineEase::EaseInCore(double t) const { return 1 - std::sin((1 - t) * M_PI / 2); }
double ElasticEase::EaseInCore(double t) const {
  double osc = std::max(0, Oscillations), spring = std::max(0.0, Springiness);
  // Zero springiness would make this 0 / 0, so the envelope becomes linear.
  double expo = spring == 0 ? t : (std::exp(spring * t) - 1) / (std::exp(spring) - 1);
  return expo * std::sin((2 * M_PI * osc + M_PI / 2) * t);
}
double ExponentialEase::EaseInCore(double t) const {
  if (std::abs(Exponent) < 1e-9) return t;
  return (std::exp(Exponent * t) - 1) / (std::exp(Exponent) - 1);
}
double BackEase::EaseInCore(double t) const {
  double a = std::max(0.0, Amplitude);
  // Dips below 0 on the way: amplitude 1 at t = 0.5 gives 0.125 - 0.5 = -0.375, so callers must
  // accept values outside 0..1.
  return t * t * t - t * a * std::sin(M_PI * t);
}
double CubicBezierEase::Evaluate(double x) const {
  // Solve x(s) = x for s by bisection (x(s) is monotonic for control x in [0,1]), then y(s).
  auto bez = [](double a, double b, double s) {
    double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  double lo = 0, hi = 1, s = x;
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    if (bez(c1_.X, c2_.X, s) < x)
      lo = s;
    else
      hi = s;
  }
  return bez(c1_.Y, c2_.Y, s);
}

// ----- Timeline -----
double Timeline::EndTime() const {
  double d = SimpleDuration() * (AutoReverse ? 2 : 1);
  double total = d * RepeatCount;
  if (!std::isfinite(total)) return kInf;
  return BeginTime + total / (SpeedRatio > 0 ? SpeedRatio : 1);
}

void Timeline::ApplyAt(double t) {
  double lt = (t - BeginTime) * (SpeedRatio > 0 ? SpeedRatio : 1);
  if (lt < 0) return;  // not begun: the value is untouched
  double d = SimpleDuration();
  if (d <= 0) {
    ApplyProgress(0);
    return;
  }
  double iter = AutoReverse ? 2 * d : d;
  double total = iter * RepeatCount;
  double pos;
  if (lt >= total) {
    // End of the active span: where the last iteration stopped.
    double frac = std::fmod(total, iter);
    // A whole number of iterations leaves no remainder and must stop at the iteration's end, not
    // its start. With d = 1000, RepeatCount 1.5 stops at 500; with AutoReverse and one repeat, pos
    // is 2000, which the last line folds back to 0.
    pos = frac == 0 ? iter : frac;
  } else {
    pos = std::fmod(lt, iter);
  }
  ApplyProgress(pos <= d ? pos : 2 * d - pos);
}

// ----- targets -----
namespace {
CompositeTransform* CompositeOf(const Ref<UIElement>& e) {
  auto ct = std::dynamic_pointer_cast<CompositeTransform>(e->RenderTransform());
  if (!ct) {
    if (e->RenderTransform()) throw std::invalid_argument("render transform is not a CompositeTransform");
    ct = MakeRef<CompositeTransform>();
    e->SetRenderTransform(ct);
  }
  return ct.get();
}
}  // namespace

AnimationTarget TargetProperty(const Ref<UIElement>& e, const std::string& p) {
  WeakRef<UIElement> w = e;
  auto fe = std::dynamic_pointer_cast<FrameworkElement>(e);
  auto guard = [w](auto f) {
    return [w, f](double v) {
      if (auto s = w.lock()) f(s.get(), v);
    };
  };
  if (p == "Opacity")
    return {[w] { auto s = w.lock(); return s ? s->Opacity() : 0.0; },
            guard([](UIElement* s, double v) { s->SetOpacity(v); })};
  if (p == "Width" && fe)
    return {[fe] { return IsAuto(fe->Width()) ? fe->ActualWidth() : fe->Width(); },
            [fe](double v) { fe->SetWidth(v); }};
  if (p == "Height" && fe)
    return {[fe] { return IsAuto(fe->Height()) ? fe->ActualHeight() : fe->Height(); },
            [fe](double v) { fe->SetHeight(v); }};
  if (p == "(Canvas.Left)")
    return {[w] { auto s = w.lock(); return s ? Canvas::GetLeft(s.get()) : 0.0; },
            guard([](UIElement* s, double v) { Canvas::SetLeft(s, v); })};
  if (p == "(Canvas.Top)")
    return {[w] { auto s = w.lock(); return s ? Canvas::GetTop(s.get()) : 0.0; },
            guard([](UIElement* s, double v) { Canvas::SetTop(s, v); })};
  double CompositeTransform::*field = nullptr;
  if (p == "TranslateX") field = &CompositeTransform::TranslateX;
  if (p == "TranslateY") field = &CompositeTransform::TranslateY;
  if (p == "ScaleX") field = &CompositeTransform::ScaleX;
  if (p == "ScaleY") field = &CompositeTransform::ScaleY;
  if (p == "Rotation") field = &CompositeTransform::Rotation;
  if (!field) throw std::invalid_argument("unknown animated property: " + p);
  // Resolved once here so that a transform of another type throws now rather than at the first
  // tick. Get and Set look it up again at each call, so they follow a transform that is replaced
  // later.
  CompositeOf(e);
  return {[w, field] { auto s = w.lock(); return s ? CompositeOf(s)->*field : 0.0; },
          [w, field](double v) {
            if (auto s = w.lock()) {
              CompositeOf(s)->*field = v;
              s->InvalidateVisual();
            }
          }};
}

// ----- DoubleAnimation -----
void DoubleAnimation::Capture() {
  if (Target.Get) base_ = Target.Get();
}
void DoubleAnimation::Restore() {
  if (Target.Set) Target.Set(base_);
}
void DoubleAnimation::ApplyProgress(double t) {
  if (!Target.Set) return;
  double from = From ? *From : base_;
  double to = To ? *To : (By ? from + *By : base_);
  double d = SimpleDuration();
  double p = d > 0 ? std::clamp(t / d, 0.0, 1.0) : 1;
  if (EasingFunction) p = EasingFunction->Ease(p);
  Target.Set(from + (to - from) * p);
}

// ----- key frames -----
double DoubleAnimationUsingKeyFrames::NaturalDuration() const {
  double m = 0;
  for (auto& k : KeyFrames) m = std::max(m, k.KeyTime);
  return m;
}
void DoubleAnimationUsingKeyFrames::Capture() {
  if (Target.Get) base_ = Target.Get();
}
void DoubleAnimationUsingKeyFrames::Restore() {
  if (Target.Set) Target.Set(base_);
}
void DoubleAnimationUsingKeyFrames::ApplyProgress(double t) {
  if (!Target.Set || KeyFrames.empty()) return;
  auto frames = KeyFrames;
  // Sorting a copy leaves the caller's list alone; because the sort is stable, the later of two
  // frames with equal times decides the value from then on.
  std::stable_sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.KeyTime < b.KeyTime; });
  double prevT = 0, prevV = base_;
  for (auto& f : frames) {
    // Finds the first frame still ahead and moves towards it from the one before. From base 0 with
    // Linear 100 at 500 and Discrete 40 at 1000, t = 250 gives 50, t = 750 holds 100 and t = 1000
    // gives 40.
    if (t < f.KeyTime) {
      if (f.Kind == KeyFrameKind::Discrete) {
        Target.Set(prevV);
      } else {
        double p = f.KeyTime > prevT ? (t - prevT) / (f.KeyTime - prevT) : 1;
        if ((f.Kind == KeyFrameKind::Easing || f.Kind == KeyFrameKind::Spline) && f.Easing) p = f.Easing->Ease(p);
        Target.Set(prevV + (f.Value - prevV) * p);
      }
      return;
    }
    prevT = f.KeyTime;
    prevV = f.Value;
  }
  Target.Set(frames.back().Value);
}

double ObjectAnimationUsingKeyFrames::NaturalDuration() const {
  double m = 0;
  for (auto& k : KeyFrames) m = std::max(m, k.KeyTime);
  return m;
}
void ObjectAnimationUsingKeyFrames::ApplyProgress(double t) {
  int last = -1;
  for (std::size_t i = 0; i < KeyFrames.size(); ++i)
    if (KeyFrames[i].KeyTime <= t) last = int(i);
  // applied_ keeps an action from running again at each tick while its frame stays current. Frames
  // are read in list order, so they must be listed by ascending KeyTime.
  if (last >= 0 && last != applied_ && KeyFrames[std::size_t(last)].Apply) KeyFrames[std::size_t(last)].Apply();
  applied_ = last;
}

// ----- Storyboard -----
namespace {
thread_local std::vector<Storyboard*> t_running;
}

Storyboard::~Storyboard() { Unregister(); }

void Storyboard::Register() {
  if (std::find(t_running.begin(), t_running.end(), this) == t_running.end()) t_running.push_back(this);
}
void Storyboard::Unregister() { std::erase(t_running, this); }

double Storyboard::NowMs() const { return std::chrono::duration<double, std::milli>(Clock().Now()).count(); }

double Storyboard::NaturalDuration() const {
  double m = 0;
  for (auto& c : Children)
    if (c) m = std::max(m, c->EndTime());
  return m;
}

void Storyboard::ApplyProgress(double t) {
  for (auto& c : Children)
    if (c) c->ApplyAt(t);
}

void Storyboard::Begin() {
  // Restarting while active or filling keeps the first captured values, so Stop still returns to
  // the state before the animation.
  if (state_ == ClockState::Stopped || !captured_) {
    for (auto& c : Children)
      if (c) c->Capture();
    captured_ = true;
  }
  startMs_ = NowMs();
  lastStepMs_ = -1e300;
  paused_ = false;
  completed_ = false;
  state_ = ClockState::Active;
  Register();
  Tick();
}

void Storyboard::Stop() {
  if (state_ == ClockState::Stopped) return;
  state_ = ClockState::Stopped;
  paused_ = false;
  Unregister();
  for (auto& c : Children)
    if (c) c->Restore();
  captured_ = false;
}

void Storyboard::Pause() {
  if (state_ != ClockState::Active || paused_) return;
  paused_ = true;
  pausedAt_ = NowMs();
}
void Storyboard::Resume() {
  if (!paused_) return;
  paused_ = false;
  // Shifts the start by the length of the pause: started at 0, paused at 300 and resumed at 1000,
  // the start becomes 700 and the storyboard is again 300 in.
  startMs_ += NowMs() - pausedAt_;
  Tick();
}
void Storyboard::Seek(double ms) {
  if (state_ == ClockState::Stopped) return;
  double now = paused_ ? pausedAt_ : NowMs();
  // Picks the start that puts the storyboard's own time at ms. At now 5000, BeginTime 200,
  // SpeedRatio 2 and ms 600, the start is 4500; ApplyAt then gets 500 and computes (500 - 200) * 2
  // = 600.
  startMs_ = now - BeginTime - ms / (SpeedRatio > 0 ? SpeedRatio : 1);
  if (state_ == ClockState::Filling) {
    state_ = ClockState::Active;
    completed_ = false;
    Register();
  }
  // Applied directly because Tick does nothing while paused and may skip under MinStepMs.
  ApplyAt(now - startMs_);
  Tick();
}
void Storyboard::SkipToFill() {
  if (state_ == ClockState::Stopped) return;
  double end = EndTime();
  if (!std::isfinite(end)) return;
  startMs_ = (paused_ ? pausedAt_ : NowMs()) - end;
  paused_ = false;
  Tick();
}

double Storyboard::GetCurrentTime() const {
  if (state_ == ClockState::Stopped) return 0;
  double now = paused_ ? pausedAt_ : NowMs();
  double end = EndTime();
  double raw = std::min(now - startMs_, end);
  return std::max(0.0, (raw - BeginTime) * (SpeedRatio > 0 ? SpeedRatio : 1));
}

void Storyboard::Tick() {
  if (state_ != ClockState::Active || paused_) return;
  double raw = NowMs() - startMs_;
  double end = EndTime();
  if (raw >= end) {
    ApplyAt(end);
    Unregister();
    if (FillBehavior == FillBehavior::Stop) {
      state_ = ClockState::Stopped;
      for (auto& c : Children)
        if (c) c->Restore();
      captured_ = false;
    } else {
      state_ = ClockState::Filling;
    }
    if (!completed_) {
      completed_ = true;
      Completed(this);
    }
    return;
  }
  // Time that ran backwards, as after a Seek, is exempt; the end is handled above and is never
  // held back.
  if (MinStepMs > 0 && raw - lastStepMs_ < MinStepMs && raw >= lastStepMs_) return;
  lastStepMs_ = raw;
  ApplyAt(raw);
}

void Storyboard::TickAll() {
  // A tick can run handlers that begin, stop or destroy storyboards, so the walk uses a copy and
  // looks each pointer up again before using it.
  auto copy = t_running;
  for (Storyboard* s : copy)
    if (std::find(t_running.begin(), t_running.end(), s) != t_running.end()) s->Tick();
}
std::size_t Storyboard::RunningCount() { return t_running.size(); }

}  // namespace vp::ui
