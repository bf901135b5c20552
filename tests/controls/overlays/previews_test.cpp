// Seek previews on the virtual clock: sizes and places, the glide-or-fresh
// rule of the ring, the hide animation, the no-animation style and the style
// table's values on the animations.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/overlays/video_preview.h"
#include "media/ffmpeg_media_source.h"
#include "overlay_test_util.h"
#include "appshared/page_options.h"

using namespace Quenda;
using namespace vp::ui;

namespace {

std::shared_ptr<FrameBitmap> Frame(std::uint32_t w, std::uint32_t h) {
  auto f = std::make_shared<FrameBitmap>();
  f->width = w;
  f->height = h;
  f->pixels.assign(std::size_t(w) * h * 4, 0x80);
  return f;
}

class OverlaysPreviews : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    g_options.ctrlPreviewAnim = 1;
  }
  void TearDown() override {
    g_options.ctrlPreviewAnim = 1;
    View::TearDown();
  }
  // A host of the size with its anchor; the previews over it.
  void MakeHost(Size size) {
    host = vp::MakeRef<Grid>();
    anchor = vp::MakeRef<Grid>();
    host->Children().Append(anchor);
    Host(host, size);
    previews = std::make_unique<VideoPreviews>(host.get(), anchor.get());
  }
  void Show(double x, double y, int tag, std::int64_t position = 0) {
    previews->ShowPreview(frame, x, y, position, tag);
    Layout();
  }
  UcVideoPreview& Slot(int i) { return *previews->SlotPreview(i); }

  vp::Ref<Grid> host, anchor;
  std::unique_ptr<VideoPreviews> previews;
  std::shared_ptr<FrameBitmap> frame = Frame(320, 180);
};

TEST_F(OverlaysPreviews, FrameSizeFollowsTheHostAndTheFrameAspect) {
  EXPECT_DOUBLE_EQ(UcVideoPreview::FrameWidthFor(3000, 2500), 600);
  EXPECT_DOUBLE_EQ(UcVideoPreview::FrameWidthFor(6000, 2400), 1000);  // min(1200, 1200), capped
  EXPECT_DOUBLE_EQ(UcVideoPreview::FrameWidthFor(1280, 720), 256);

  MakeHost({2000, 1000});  // a 400-wide frame
  frame = Frame(1920, 800);
  Show(700, 600, -1);
  UcVideoPreview& p = Slot(0);
  EXPECT_DOUBLE_EQ(p.Frame().Width(), 400);
  EXPECT_NEAR(p.Frame().Height(), 166.67, 0.005);
  // Centred on x, its lower edge 20 above y; inserted just below the anchor.
  EXPECT_DOUBLE_EQ(p.Margin().Left, 500);
  EXPECT_NEAR(p.Margin().Top, 600 - 20 - 166.6667, 1e-3);
  std::size_t index = 9;
  ASSERT_TRUE(host->Children().IndexOf(&p, index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(p.ZIndex(), 1);

  // A pointer at the very bottom counts as 40 above it.
  frame = Frame(320, 180);
  previews->HideAll();
  Show(1000, 1000, 0);
  UcVideoPreview& q = Slot(1);
  EXPECT_DOUBLE_EQ(q.LastY(), 960);
  EXPECT_DOUBLE_EQ(q.Margin().Top, 960 - 20 - 400.0 * 180 / 320);
}

TEST_F(OverlaysPreviews, SmallHostOrEmptyFrameShowsNothing) {
  MakeHost({49, 500});
  Show(20, 20, -1);
  EXPECT_EQ(previews->SlotPreview(0), nullptr);
  MakeHost({500, 49});
  Show(20, 20, -1);
  EXPECT_EQ(previews->SlotPreview(0), nullptr);
  MakeHost({800, 600});
  for (auto f : {Frame(0, 180), Frame(320, 0)}) {
    frame = f;
    Show(300, 300, -1);
  }
  frame = nullptr;
  Show(300, 300, -1);
  EXPECT_EQ(previews->SlotPreview(0), nullptr);
  EXPECT_EQ(previews->CurrentSlot(), -1);
}

TEST_F(OverlaysPreviews, NearMovesGlideAndFarOrTaggedMovesStartAFreshPreview) {
  MakeHost({1000, 600});  // a 200-wide frame: the glide limit of a swipe-less request is 100
  std::vector<std::int64_t> tapped;
  previews->OnPreviewTapped = [&](std::int64_t p) { tapped.push_back(p); };
  previews->Tappable = true;
  Show(300, 400, -1, 10);
  Later(400);  // the show animation ends
  ASSERT_DOUBLE_EQ(Slot(0).Frame().ActualWidth(), 200);
  EXPECT_DOUBLE_EQ(Slot(0).Frame().Opacity(), 1.0);

  Show(390, 400, -1, 20);  // 90 < 100: a glide of the same preview
  EXPECT_EQ(previews->CurrentSlot(), 0);
  EXPECT_EQ(previews->SlotPreview(1), nullptr);
  EXPECT_EQ(Slot(0).Position, 20);
  EXPECT_EQ(Slot(0).MoveStoryboard().GetCurrentState(), ClockState::Active);
  EXPECT_DOUBLE_EQ(*Slot(0).MoveAnimation(0).From, -90);
  EXPECT_DOUBLE_EQ(*Slot(0).MoveAnimation(1).From, 0);
  EXPECT_DOUBLE_EQ(*Slot(0).MoveAnimation(2).From, 0.0);  // the earlier frame shows under the new one
  EXPECT_EQ(Slot(0).PreviousPicture().GetVisibility(), Visibility::Visible);
  Later(400);

  Show(480, 400, 0, 30);  // the same move with a swipe tag: limit 16, a fresh preview
  EXPECT_EQ(previews->CurrentSlot(), 1);
  EXPECT_EQ(Slot(0).HideStoryboard().GetCurrentState(), ClockState::Active);
  EXPECT_EQ(Slot(0).ZIndex(), 0);
  EXPECT_EQ(Slot(1).ZIndex(), 1);
  EXPECT_EQ(Slot(1).Position, 30);
  EXPECT_TRUE(Slot(1).IsHitTestVisible());
  EXPECT_EQ(previews->NextSlot(), 2);

  // The hide ends collapsed, without its picture.
  Later(400);
  EXPECT_EQ(Slot(0).GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(Slot(0).CurrentPicture().Source(), nullptr);

  // A tap on the picture reports its position.
  Layout();
  TappedRoutedEventArgs tap;
  Slot(1).CurrentPicture().Tapped(&Slot(1).CurrentPicture(), tap);
  EXPECT_EQ(tapped, (std::vector<std::int64_t>{30}));
}

TEST_F(OverlaysPreviews, APreviewThatIsHidingIsNeverReused) {
  MakeHost({1000, 600});
  Show(300, 400, -1);
  Later(400);
  previews->HideAll();
  ASSERT_EQ(Slot(0).HideStoryboard().GetCurrentState(), ClockState::Active);
  Later(20);  // still mostly opaque, still visible
  ASSERT_GT(Slot(0).Frame().Opacity(), 0.05);
  Show(302, 400, -1);
  EXPECT_EQ(previews->CurrentSlot(), 1);
  // The ring wraps after its count.
  previews->SetCount(3);
  Show(600, 100, 0);
  Show(100, 100, 0);
  EXPECT_EQ(previews->CurrentSlot(), 0);
  EXPECT_EQ(previews->SlotPreview(3), nullptr);
}

TEST_F(OverlaysPreviews, WithoutAnimationsSlotZeroShowsAndHidesAtOnce) {
  g_options.ctrlPreviewAnim = 0;
  MakeHost({1000, 600});
  for (double x : {100.0, 500.0, 900.0}) {
    Show(x, 300, 0);
    EXPECT_EQ(previews->CurrentSlot(), 0);
    EXPECT_EQ(previews->NextSlot(), 0);
    EXPECT_DOUBLE_EQ(Slot(0).Frame().Opacity(), 1.0);
    EXPECT_EQ(Slot(0).GetVisibility(), Visibility::Visible);
    EXPECT_EQ(Slot(0).ShowStoryboard().GetCurrentState(), ClockState::Stopped);
  }
  EXPECT_EQ(previews->SlotPreview(1), nullptr);
  previews->HideAll();
  EXPECT_EQ(Slot(0).GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(Slot(0).HideStoryboard().GetCurrentState(), ClockState::Stopped);
}

TEST_F(OverlaysPreviews, StyleTableSetsTheAnimations) {
  struct Case {
    int anim;
    double scaleFrom, riseFrom, exponent, scaleOutTo;
  };
  // A 200 x 112.5 frame: the default rise starts 112.5 / 2 + 20 below.
  const Case cases[] = {{1, 0.2, 76.25, 8.0, 1.2}, {7, 0.2, 76.25, 8.0, 1.2}, {2, 1.15, 0.0, 2.0, 0.8},
                        {3, 1.0, 0.0, 2.0, 1.0}};
  for (const auto& c : cases) {
    g_options.ctrlPreviewAnim = c.anim;
    MakeHost({1000, 600});
    Show(300, 400, -1);
    UcVideoPreview& p = Slot(0);
    EXPECT_DOUBLE_EQ(*p.ShowAnimation(1).From, c.scaleFrom) << c.anim;
    EXPECT_DOUBLE_EQ(*p.ShowAnimation(2).From, c.scaleFrom) << c.anim;
    EXPECT_DOUBLE_EQ(*p.ShowAnimation(3).From, c.riseFrom) << c.anim;
    EXPECT_DOUBLE_EQ(*p.ShowAnimation(0).From, 0.0);
    EXPECT_DOUBLE_EQ(*p.HideAnimation(1).To, c.scaleOutTo) << c.anim;
    EXPECT_DOUBLE_EQ(*p.HideAnimation(2).To, c.scaleOutTo) << c.anim;
    for (int i = 1; i < 4; ++i) {
      auto* e = dynamic_cast<ExponentialEase*>(p.ShowAnimation(i).EasingFunction.get());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Exponent, c.exponent);
      EXPECT_EQ(e->Mode, EasingMode::EaseOut);
    }
    auto* fade = dynamic_cast<ExponentialEase*>(p.ShowAnimation(0).EasingFunction.get());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->Exponent, 3.0);
    auto* out = dynamic_cast<ExponentialEase*>(p.HideAnimation(1).EasingFunction.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Exponent, 3.0);
    EXPECT_EQ(out->Mode, EasingMode::EaseIn);
    // The drop shadow of the move panel, made once.
    ASSERT_NE(p.Backdrop(), nullptr);
    EXPECT_FLOAT_EQ(p.Backdrop()->Params().shadowOpacity, 0.75f);
    EXPECT_EQ(p.MovePanel().Children().GetAt(0), p.Backdrop());
  }
}

}  // namespace
