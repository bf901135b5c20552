// The renderer: a full first frame, then only the region of a changed element;
// blurred backdrops and lit elements, also when only part of the view is redrawn.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/ui/controls.h"
#include "platform/ui/render/effects.h"
#include "platform/ui/render/renderer.h"

using namespace vp;
using namespace vp::ui;

namespace {

TEST(Renderer, RedrawsOnlyTheChangedRegion) {
  UIRoot root;
  auto grid = MakeRef<Grid>();
  grid->SetBackground(Color::Rgb(0x202020));
  auto btn = MakeRef<ToggleButton>();
  btn->SetContent(L"Loop");
  btn->SetWidth(100);
  btn->SetHeight(32);
  btn->SetMargin(Thickness(20, 20, 0, 0));
  btn->SetHorizontalAlignment(HorizontalAlignment::Left);
  btn->SetVerticalAlignment(VerticalAlignment::Top);
  grid->Children().Append(btn);
  root.SetContent(grid);
  UIRenderer r;
  r.Resize(320, 200);
  auto first = r.Render(root);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (PixelRect{0, 0, 320, 200}));
  EXPECT_EQ(r.PixelAt(300, 180), 0xFF202020u);
  std::uint32_t before = r.PixelAt(25, 36);
  EXPECT_TRUE(r.Render(root).empty());  // nothing changed
  btn->SetIsChecked(true);
  auto second = r.Render(root);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], (PixelRect{20, 20, 100, 32}));
  EXPECT_NE(r.PixelAt(25, 36), before);  // now accent-filled
  EXPECT_EQ(r.PixelAt(300, 180), 0xFF202020u);
  // Moving an element dirties both its old and new place.
  btn->SetMargin(Thickness(150, 100, 0, 0));
  auto third = r.Render(root);
  Rect u;
  for (auto& p : third) u = u.Union(Rect{double(p.X), double(p.Y), double(p.Width), double(p.Height)});
  EXPECT_TRUE(u.Contains({21, 21}));
  EXPECT_TRUE(u.Contains({249, 131}));
  EXPECT_EQ(r.PixelAt(25, 36), 0xFF202020u);
}

// A view at rest costs nothing: frames with nothing invalidated do not walk the
// tree; any change (a property, a layout change, a child leaving, a render
// transform) walks it once and redraws what changed.
TEST(Renderer, FramesAtRestDoNotWalkTheTree) {
  UIRoot root;
  auto grid = MakeRef<Grid>();
  auto box = MakeRef<Border>();
  box->Background = Color::Rgb(0xFF0000);
  box->SetWidth(40);
  box->SetHeight(30);
  box->SetHorizontalAlignment(HorizontalAlignment::Left);
  box->SetVerticalAlignment(VerticalAlignment::Top);
  auto other = MakeRef<Border>();
  other->Background = Color::Rgb(0x00FF00);
  other->SetWidth(10);
  other->SetHeight(10);
  other->SetHorizontalAlignment(HorizontalAlignment::Right);
  other->SetVerticalAlignment(VerticalAlignment::Bottom);
  grid->Children().Append(box);
  grid->Children().Append(other);
  root.SetContent(grid);
  UIRenderer r;
  r.Resize(200, 100);
  ASSERT_FALSE(r.Render(root).empty());
  const int walks = root.DirtyWalks();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.Render(root).empty());
  EXPECT_EQ(root.DirtyWalks(), walks);

  struct Change {
    const char* what;
    std::function<void()> make;
    Rect mustCover;  // a point inside it must be in the redrawn region
  };
  const Change changes[] = {
      {"visual", [&] { box->InvalidateVisual(); }, {5, 5, 1, 1}},
      {"layout", [&] { box->SetWidth(80); }, {60, 5, 1, 1}},
      {"transform",
       [&] {
         auto t = MakeRef<TranslateTransform>();
         t->Y = 50;
         box->SetRenderTransform(t);
       },
       {5, 60, 1, 1}},
      {"child removed", [&] { grid->Children().RemoveAt(1); }, {195, 95, 1, 1}},
  };
  for (const Change& c : changes) {
    c.make();
    const auto dirty = r.Render(root);
    bool covered = false;
    for (const PixelRect& p : dirty)
      covered = covered || Rect{double(p.X), double(p.Y), double(p.Width), double(p.Height)}.Contains(
                               {c.mustCover.X, c.mustCover.Y});
    EXPECT_TRUE(covered) << c.what;
    const int after = root.DirtyWalks();
    EXPECT_TRUE(r.Render(root).empty()) << c.what;
    EXPECT_EQ(root.DirtyWalks(), after) << c.what << ": the frame after the change walked again";
  }
  EXPECT_EQ(r.PixelAt(5, 60), 0xFFFF0000u);  // the moved box
  EXPECT_EQ(r.PixelAt(195, 95), 0u);        // the removed child's place is clear
}

TEST(Renderer, UncoveredPixelsStayTransparentAndOpacityBlends) {
  UIRoot root;
  auto canvas = MakeRef<Canvas>();
  auto rect = MakeRef<Rectangle>();
  rect->SetWidth(10);
  rect->SetHeight(10);
  rect->Fill = Color::Rgb(0xffffff);
  rect->SetOpacity(0.5);
  canvas->Children().Append(rect);
  root.SetContent(canvas);
  UIRenderer r;
  r.Resize(50, 50);
  r.Render(root);
  EXPECT_EQ(r.PixelAt(40, 40), 0u);
  std::uint32_t p = r.PixelAt(5, 5);
  EXPECT_NEAR(double(p >> 24), 128, 2);  // premultiplied half white
  EXPECT_NEAR(double((p >> 16) & 0xff), 128, 2);
}

// ---- effects

Ref<Rectangle> Place(Canvas& c, Rect r, std::optional<Color> fill) {
  auto e = MakeRef<Rectangle>();
  e->SetWidth(r.Width);
  e->SetHeight(r.Height);
  Canvas::SetLeft(e.get(), r.X);
  Canvas::SetTop(e.get(), r.Y);
  if (fill) e->Fill = *fill;
  c.Children().Append(e);
  return e;
}
int Red(std::uint32_t p) { return int((p >> 16) & 255); }

// Every pixel as a renderer drawing the whole view from scratch has it.
void ExpectSameAsFullRedraw(UIRoot& root, const UIRenderer& r) {
  UIRenderer fresh;
  fresh.Resize(r.Width(), r.Height());
  fresh.RenderAll(root);
  int differ = 0;
  for (int y = 0; y < r.Height(); ++y)
    for (int x = 0; x < r.Width(); ++x) differ += r.PixelAt(x, y) != fresh.PixelAt(x, y);
  EXPECT_EQ(differ, 0);
}

TEST(RendererEffects, ThreeBoxPassesMakeTheGaussian) {
  for (double sigma : {1.0, 2.5, 8.0, 16.0}) {
    int r[3];
    render::BoxRadii(sigma, r);
    double var = 0;
    for (int k : r) var += ((2.0 * k + 1) * (2.0 * k + 1) - 1) / 12.0;
    EXPECT_NEAR(std::sqrt(var), sigma, 0.25 * sigma) << sigma;
    // A bright band 21 pixels wide keeps its light and spreads by that deviation.
    const int n = 201, half = 10;
    std::vector<std::uint32_t> px(std::size_t(n) * 9, 0xFF000000u);
    for (int y = 0; y < 9; ++y)
      for (int x = n / 2 - half; x <= n / 2 + half; ++x) px[std::size_t(y) * n + x] = 0xFFFFFFFFu;
    render::EffectBuffers buf;
    render::GaussianBlur(px.data(), n, 9, sigma, buf);
    double sum = 0, second = 0;
    for (int x = 0; x < n; ++x) {
      const double v = px[std::size_t(4) * n + x] & 255;
      sum += v;
      second += v * (x - n / 2) * (x - n / 2);
    }
    EXPECT_NEAR(sum, 255.0 * (2 * half + 1), 0.01 * 255 * (2 * half + 1)) << sigma;
    const double band = ((2.0 * half + 1) * (2.0 * half + 1) - 1) / 12.0;
    EXPECT_NEAR(std::sqrt(second / sum - band), sigma, 0.1 * sigma + 0.3) << sigma;
    EXPECT_EQ(px[0] >> 24, 255u) << "opaque stays opaque";
    EXPECT_EQ(px[std::size_t(8) * n + n / 2], px[std::size_t(4) * n + n / 2]) << "rows alike stay alike";
  }
}

// A black left half, a white right half and a pane blurring across the edge
// (its tint is not drawn), in a canvas of the given opacity.
Ref<Canvas> EdgeUnderPane(UIRoot& root, UIRenderer& r, double opacity) {
  auto canvas = MakeRef<Canvas>();
  canvas->SetOpacity(opacity);
  Place(*canvas, {0, 0, 100, 100}, Color::Rgb(0x000000));
  Place(*canvas, {100, 0, 100, 100}, Color::Rgb(0xffffff));
  Place(*canvas, {60, 20, 80, 60}, std::nullopt)->Composition().Backdrop = BlurBackdrop{4, Color{255, 255, 0, 0}};
  root.SetContent(canvas);
  r.Resize(200, 100);
  r.Render(root);
  // Across the edge the blur runs from black to white.
  EXPECT_GT(Red(r.PixelAt(99, 50)), 40);
  EXPECT_LT(Red(r.PixelAt(100, 50)), 215);
  EXPECT_LT(Red(r.PixelAt(96, 50)), Red(r.PixelAt(99, 50)));
  EXPECT_GE(r.PixelAt(99, 50) >> 24, 254u);
  return canvas;
}

TEST(RendererEffects, BackdropBlursWhatIsBeneathInsideItsRectangle) {
  UIRoot root;
  UIRenderer r;
  auto canvas = EdgeUnderPane(root, r, 1.0);
  EXPECT_EQ(r.PixelAt(62, 50), 0xFF000000u) << "far from the edge: as beneath";
  EXPECT_EQ(r.PixelAt(139, 79), 0xFFFFFFFFu) << "the rectangle's own edges stay opaque";
  // Outside the element the edge stays sharp.
  EXPECT_EQ(r.PixelAt(99, 10), 0xFF000000u);
  EXPECT_EQ(r.PixelAt(100, 10), 0xFFFFFFFFu);
  EXPECT_EQ(r.PixelAt(99, 90), 0xFF000000u);

  // A change under part of the backdrop redraws all of it, as a full frame would.
  auto spot = Place(*canvas, {90, 45, 10, 10}, Color::Rgb(0xff0000));
  canvas->Children().RemoveAt(canvas->Children().Size() - 1);
  canvas->Children().InsertAt(2, spot);  // beneath the pane
  r.Render(root);
  spot->Fill = Color::Rgb(0x00ff00);
  spot->InvalidateVisual();
  auto dirty = r.Render(root);
  ASSERT_FALSE(dirty.empty());
  EXPECT_TRUE(std::any_of(dirty.begin(), dirty.end(), [](const PixelRect& d) {
    return d.X <= 60 && d.Y <= 20 && d.X + d.Width >= 140 && d.Y + d.Height >= 80;
  }));
  ExpectSameAsFullRedraw(root, r);
}

TEST(RendererEffects, BackdropInsideAFadingPanelSeesWhatThePanelDrewBeneathIt) {
  UIRoot root;
  UIRenderer r;
  EdgeUnderPane(root, r, 0.999);
}

// The root tells the window where blurred backdrops are shown, so that its
// compositor blurs the video beneath them too: the element's rectangle inside
// the clips around it, its blur and its opacity with its ancestors'; hidden
// or faded-out elements and blurs below half a pixel are not listed.
TEST(RendererEffects, TheRootListsTheBlurredBackdropsAsShown) {
  UIRoot root;
  UIRenderer r;
  auto canvas = MakeRef<Canvas>();
  auto pane = Place(*canvas, {60, 20, 80, 60}, std::nullopt);
  pane->Composition().Backdrop = BlurBackdrop{8, {}};
  auto faint = Place(*canvas, {0, 0, 10, 10}, std::nullopt);
  faint->Composition().Backdrop = BlurBackdrop{0.2, {}};
  root.SetContent(canvas);
  r.Resize(200, 100);
  r.Render(root);
  ASSERT_EQ(root.BackdropRegions().size(), 1u);
  EXPECT_EQ(root.BackdropRegions()[0], (UIRoot::BackdropRegion{{60, 20, 80, 60}, 8, 1}));

  canvas->SetOpacity(0.5);
  pane->SetOpacity(0.5);
  Canvas::SetLeft(pane.get(), 150);  // half outside the view
  r.Render(root);
  ASSERT_EQ(root.BackdropRegions().size(), 1u);
  EXPECT_EQ(root.BackdropRegions()[0], (UIRoot::BackdropRegion{{150, 20, 50, 60}, 8, 0.25}));

  // Inside a scroll viewer: only what its viewport shows.
  auto sv = MakeRef<ScrollViewer>();
  sv->SetWidth(100);
  sv->SetHeight(50);
  sv->SetHorizontalAlignment(HorizontalAlignment::Left);
  sv->SetVerticalAlignment(VerticalAlignment::Top);
  auto tall = MakeRef<Canvas>();
  tall->SetWidth(100);
  tall->SetHeight(400);
  auto inner = Place(*tall, {10, 30, 50, 60}, std::nullopt);
  inner->Composition().Backdrop = BlurBackdrop{4, {}};
  sv->SetContent(tall);
  root.SetContent(sv);
  r.Render(root);
  ASSERT_EQ(root.BackdropRegions().size(), 1u);
  EXPECT_EQ(root.BackdropRegions()[0].Bounds, (Rect{10, 30, 50, 20}));

  // Collapsed, or faded out: none; and none when nothing is blurred.
  inner->SetVisibility(Visibility::Collapsed);
  r.Render(root);
  EXPECT_TRUE(root.BackdropRegions().empty());
  inner->SetVisibility(Visibility::Visible);
  sv->SetOpacity(0);
  r.Render(root);
  EXPECT_TRUE(root.BackdropRegions().empty());
  root.SetContent(MakeRef<Grid>());
  r.Render(root);
  EXPECT_TRUE(root.BackdropRegions().empty());
}

// A drop shadow is the element's shape blurred (its reach the blur radius),
// moved by its offset, in its colour made opaque, at its opacity.
TEST(RendererEffects, ADropShadowIsTheShapeBlurredAndMoved) {
  UIRoot root;
  UIRenderer r;
  auto canvas = MakeRef<Canvas>();
  auto pane = Place(*canvas, {50, 30, 60, 30}, std::nullopt);
  pane->Composition().Shadow = DropShadow{12, 0, 3, 0.6, Color{0, 255, 0, 0}};
  root.SetContent(canvas);
  r.Resize(200, 100);
  r.Render(root);
  auto alpha = [&](int x, int y) { return int(r.PixelAt(x, y) >> 24); };
  EXPECT_NEAR(alpha(80, 48), 153, 3) << "inside: the opacity";
  EXPECT_EQ(r.PixelAt(80, 48) & 0x00FFFFFFu, 0x00990000u) << "opaque red at 0.6, premultiplied";
  EXPECT_NEAR(alpha(50, 48), 76, 12) << "half at the shape's edge";
  EXPECT_LT(alpha(38, 48), 4) << "nothing beyond the blur radius";
  for (int x = 38; x < 62; ++x) EXPECT_LE(alpha(x, 48), alpha(x + 1, 48)) << x;
  // Moved down by 3: half at y 63 below, less than half at y 30 above.
  EXPECT_NEAR(alpha(80, 63), 76, 12);
  EXPECT_LT(alpha(80, 30), 60);
  EXPECT_LT(alpha(80, 75), 4);
  // Drawn again from what is kept: the same pixels.
  const std::uint32_t before = r.PixelAt(45, 40);
  r.RenderAll(root);
  EXPECT_EQ(r.PixelAt(45, 40), before);
}

TEST(RendererEffects, LightsScaleTheTargetsColours) {
  const Color grey{255, 128, 128, 128};
  struct Case {
    std::optional<Color> ambient;
    bool point;
    double quadratic;
    int centre, corner;  // red of the target's centre and top-left pixels
  } cases[] = {
      {grey, false, 0, 128, 128},      // ambient only: a flat tint
      {std::nullopt, true, 0, 255, 209},  // light 100 above the centre: cos of the angle
      {std::nullopt, true, 0.5, 170, 120},  // quadratic attenuation of distance / 100
      {grey, true, 0, 255, 255},        // ambient and light add up, at most 1
  };
  for (const auto& c : cases) {
    UIRoot root;
    auto canvas = MakeRef<Canvas>();
    canvas->SetBackground(Color::Rgb(0x000040));
    auto source = Place(*canvas, {20, 20, 10, 10}, std::nullopt);
    auto target = Place(*canvas, {50, 50, 100, 100}, Color::Rgb(0xffffff));
    root.SetContent(canvas);
    auto& comp = target->Composition();
    comp.AmbientLight = c.ambient;
    if (c.point) {
      auto l = std::make_shared<PointLight>();
      l->Position = {80, 80};  // the target's centre, in the source's coordinates
      l->CoordinateSpace = source;
      l->Height = 100;
      l->QuadraticAttenuation = c.quadratic;
      comp.PointLights.push_back(l);
    }
    UIRenderer r;
    r.Resize(200, 200);
    r.Render(root);
    EXPECT_NEAR(Red(r.PixelAt(99, 99)), c.centre, 2) << c.quadratic;
    EXPECT_NEAR(Red(r.PixelAt(50, 50)), c.corner, 2) << c.quadratic;
    EXPECT_EQ(r.PixelAt(20, 180), 0xFF000040u) << "outside the target: unlit";
    // A partial redraw (the group starts at the dirty rectangle) lights the same pixels.
    target->Fill = Color::Rgb(0xfffffe);
    target->InvalidateVisual();
    r.Render(root);
    ExpectSameAsFullRedraw(root, r);
  }
}

}  // namespace
