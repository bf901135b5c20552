// Storyboards on a virtual clock: values at set times, Completed once, filling vs stopped.
#include <gtest/gtest.h>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/panels.h"

using namespace vp;
using namespace vp::ui;
using std::chrono::milliseconds;

namespace {

// A rectangle and a storyboard on a clock that moves only when a test moves it, which makes the
// expected values exact. The Completed handler captures this, so the fixture must stay where it
// was built.
struct Fixture {
  VirtualClock clock;
  Ref<Rectangle> rect = MakeRef<Rectangle>();
  Ref<Storyboard> sb = MakeRef<Storyboard>();
  int completed = 0;
  Fixture() {
    sb->SetClock(&clock);
    sb->Completed.Add([this](Storyboard*) { ++completed; });
  }
  // Sets the clock before the tick, so that the tick works from the new time.
  void At(int ms) {
    clock.Set(milliseconds(ms));
    Storyboard::TickAll();
  }
};

TEST(Storyboards, DoubleAnimationValuesCompletedAndFill) {
  Fixture f;
  auto a = MakeRef<DoubleAnimation>();
  a->From = 0;
  a->To = 100;
  a->Duration = 200;
  a->BeginTime = 100;
  a->Target = TargetProperty(f.rect, "TranslateX");
  f.sb->Children.push_back(a);
  // The test sets no transform itself, yet one must be there once TranslateX has been targeted.
  auto* ct = dynamic_cast<CompositeTransform*>(f.rect->RenderTransform().get());
  ASSERT_NE(ct, nullptr);
  // Lies outside 0..100, so the element's own value cannot be mistaken for an animated one, either
  // before BeginTime or after Stop.
  ct->TranslateX = -7;
  EXPECT_EQ(f.sb->GetCurrentState(), ClockState::Stopped);
  f.sb->Begin();
  struct Row {
    int t;
    double x;
    ClockState state;
  };
  // After the 100 ms wait the value is (t - 100) / 200 * 100: 50 at 200, 75 at 250, and 100 from
  // 300 on, where the storyboard fills.
  const Row rows[] = {{50, -7, ClockState::Active},   {100, 0, ClockState::Active},  {200, 50, ClockState::Active},
                      {250, 75, ClockState::Active},  {300, 100, ClockState::Filling}, {900, 100, ClockState::Filling}};
  for (auto& r : rows) {
    f.At(r.t);
    EXPECT_DOUBLE_EQ(ct->TranslateX, r.x) << r.t;
    EXPECT_EQ(f.sb->GetCurrentState(), r.state) << r.t;
  }
  EXPECT_EQ(f.completed, 1);
  f.sb->Stop();
  EXPECT_EQ(f.sb->GetCurrentState(), ClockState::Stopped);
  EXPECT_DOUBLE_EQ(ct->TranslateX, -7);  // restored
  EXPECT_EQ(Storyboard::RunningCount(), 0u);
}

TEST(Storyboards, FillStopPauseResumeSpeedAndAutoReverse) {
  Fixture f;
  f.rect->SetOpacity(0.2);
  auto a = MakeRef<DoubleAnimation>();
  a->To = 1.0;  // from the current value
  a->Duration = 100;
  a->AutoReverse = true;
  a->Target = TargetProperty(f.rect, "Opacity");
  f.sb->Children.push_back(a);
  // With Stop instead of filling, the end puts the opacity back to its own 0.2.
  f.sb->FillBehavior = FillBehavior::Stop;
  f.sb->SpeedRatio = 2;
  f.sb->Begin();
  f.At(25);  // storyboard time 50
  // 25 ms at double speed is half of the 100 ms duration: 0.2 + 0.8 * 0.5 = 0.6.
  EXPECT_NEAR(f.rect->Opacity(), 0.6, 1e-9);
  f.sb->Pause();
  // The 55 ms spent paused must not count, or the times checked after Resume would be off.
  f.At(80);
  EXPECT_NEAR(f.rect->Opacity(), 0.6, 1e-9);
  EXPECT_EQ(f.sb->GetCurrentState(), ClockState::Active);
  f.sb->Resume();
  f.At(105);  // 25 ms more -> time 100, the top
  EXPECT_NEAR(f.rect->Opacity(), 1.0, 1e-9);
  f.At(130);  // time 150: reversing
  EXPECT_NEAR(f.rect->Opacity(), 0.6, 1e-9);
  // There and back takes 200 of storyboard time; this tick is past that, at 50 + 2 * 120 = 290.
  f.At(200);
  EXPECT_EQ(f.sb->GetCurrentState(), ClockState::Stopped);
  EXPECT_NEAR(f.rect->Opacity(), 0.2, 1e-9);
  EXPECT_EQ(f.completed, 1);
  f.At(300);
  EXPECT_EQ(f.completed, 1);
}

TEST(Storyboards, KeyFramesAndEasings) {
  Fixture f;
  auto k = MakeRef<DoubleAnimationUsingKeyFrames>();
  k->Target = TargetProperty(f.rect, "Width");
  k->KeyFrames = {{0, 10, KeyFrameKind::Discrete}, {100, 20, KeyFrameKind::Linear},
                  {200, 40, KeyFrameKind::Discrete}, {300, 80, KeyFrameKind::Easing, MakeRef<QuadraticEase>()}};
  auto* easing = static_cast<QuadraticEase*>(k->KeyFrames[3].Easing.get());
  easing->Mode = EasingMode::EaseIn;
  f.sb->Children.push_back(k);
  f.sb->Begin();
  // A discrete frame holds the value before it until its own time, so 150 still gives 20 and 200
  // jumps to 40. At 250 the quadratic ease-in is at 0.5 * 0.5 = 0.25, which gives 40 + 40 * 0.25 =
  // 50.
  const std::pair<int, double> rows[] = {{0, 10}, {50, 15}, {150, 20}, {200, 40}, {250, 50}, {400, 80}};
  for (auto [t, w] : rows) {
    f.At(t);
    EXPECT_DOUBLE_EQ(f.rect->Width(), w) << t;
  }
  EXPECT_EQ(f.completed, 1);

  // Easing ends and shapes.
  CubicBezierEase linear({0.25, 0.25}, {0.75, 0.75});
  // Both control points lie on the diagonal, so the curve must return its input.
  EXPECT_NEAR(linear.Evaluate(0.3), 0.3, 1e-6);
  CubicBezierEase ease({0.42, 0}, {0.58, 1});
  EXPECT_LT(ease.Evaluate(0.2), 0.2);
  BackEase back;
  back.Mode = EasingMode::EaseIn;
  EXPECT_LT(back.Ease(0.3), 0);  // overshoots backwards first
  // Exponential: ease-in (e^(k t) - 1) / (e^k - 1), ease-out its mirror, 0 linear.
  ExponentialEase expo;
  expo.Exponent = 3;
  expo.Mode = EasingMode::EaseIn;
  EXPECT_NEAR(expo.Ease(0.5), (std::exp(1.5) - 1) / (std::exp(3.0) - 1), 1e-12);
  expo.Mode = EasingMode::EaseOut;
  EXPECT_NEAR(expo.Ease(0.5), 1 - (std::exp(1.5) - 1) / (std::exp(3.0) - 1), 1e-12);
  EXPECT_NEAR(expo.Ease(1), 1, 1e-12);
  // The formula would be 0 / 0 here, so a zero exponent needs its own linear case.
  expo.Exponent = 0;
  EXPECT_DOUBLE_EQ(expo.Ease(0.25), 0.25);
  ElasticEase el;
  EXPECT_NEAR(el.Ease(1), 1, 1e-9);
  EXPECT_NEAR(el.Ease(0), 0, 1e-9);
  EXPECT_THROW(TargetProperty(f.rect, "Nope"), std::invalid_argument);
}

TEST(Storyboards, SeekAndRestartAndRepeat) {
  Fixture f;
  auto a = MakeRef<DoubleAnimation>();
  a->From = 0;
  a->To = 10;
  a->Duration = 100;
  a->RepeatCount = 3;
  a->Target = TargetProperty(f.rect, "(Canvas.Left)");
  f.sb->Children.push_back(a);
  f.sb->Begin();
  f.At(150);
  EXPECT_DOUBLE_EQ(Canvas::GetLeft(f.rect.get()), 5);
  // 270 is 70 ms into the third pass, so the value is 7; the whole run ends at 3 * 100 = 300.
  f.sb->Seek(270);
  EXPECT_DOUBLE_EQ(Canvas::GetLeft(f.rect.get()), 7);
  f.At(180);  // 30 ms after the seek
  EXPECT_EQ(f.sb->GetCurrentState(), ClockState::Filling);
  EXPECT_DOUBLE_EQ(Canvas::GetLeft(f.rect.get()), 10);
  EXPECT_EQ(f.completed, 1);
  f.sb->Begin();  // restarts from the start
  EXPECT_EQ(f.sb->GetCurrentState(), ClockState::Active);
  // The first value is applied by Begin itself, with no tick in between.
  EXPECT_DOUBLE_EQ(Canvas::GetLeft(f.rect.get()), 0);
  f.At(500);
  EXPECT_EQ(f.completed, 2);
}

}  // namespace

TEST(Storyboards, MinStepAppliesValuesAtMostThatOften) {
  Fixture f;
  f.rect->SetOpacity(0.0);
  auto a = MakeRef<DoubleAnimation>();
  a->Target = TargetProperty(f.rect, "Opacity");
  a->From = 0.0;
  a->To = 1.0;
  a->Duration = 1000;
  f.sb->Children.push_back(a);
  f.sb->MinStepMs = 100;
  f.At(0);
  f.sb->Begin();
  struct Row {
    int t;
    double opacity;
  };
  // Ticks every 16 ms; a value lands only once 100 ms have passed since the last one.
  const Row rows[] = {{0, 0.0}, {16, 0.0}, {96, 0.0}, {112, 0.112}, {160, 0.112}, {224, 0.224}, {1000, 1.0}};
  for (auto& r : rows) {
    f.At(r.t);
    EXPECT_NEAR(f.rect->Opacity(), r.opacity, 1e-9) << r.t;
  }
  EXPECT_EQ(f.completed, 1);  // the end is never held back
  // A new run starts again from its beginning and steps as the first did.
  f.sb->Begin();
  // The new run began at 1000, so 10 ms is too early for a step and the opacity stays at the start
  // value; at 1100 the step is due.
  f.At(1010);
  EXPECT_NEAR(f.rect->Opacity(), 0.0, 1e-9);
  f.At(1100);
  EXPECT_NEAR(f.rect->Opacity(), 0.1, 1e-9);
}
