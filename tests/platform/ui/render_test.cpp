// The renderer: a full first frame, then only the region of a changed element.
#include <gtest/gtest.h>

#include "platform/ui/controls.h"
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

}  // namespace
