// The SDL window on the offscreen driver: SDL events reach the element tree,
// a frame draws the UI layer, and the compositor interface gets the layer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/controls.h"
#include "platform/window/window.h"

using namespace vp;
using namespace vp::ui;
using namespace vp::window;

namespace {

// Records what the window hands over. The layer is read during the call and nothing of it is kept
// but the dirty count and one pixel.
struct FakeCompositor : IWindowCompositor {
  int resizes = 0, frames = 0;
  std::size_t lastDirty = 0;
  std::uint32_t pixel = 0;
  void Resize(int, int) override { ++resizes; }
  void Compose(const IUiLayer& ui) override {
    ++frames;
    lastDirty = ui.DirtyRects().size();
    // Four bytes a pixel, row 25 and column 25. The button set up below covers x 10 to 110 and y
    // 10 to 50, so this pixel lies inside it. The layer has to be at least 26 by 26.
    const std::uint8_t* p = ui.Pixels() + 25 * ui.Stride() + 25 * 4;
    pixel = std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
};

class WindowTest : public ::testing::Test {
 protected:
  // The last argument 0 keeps a driver already set in the environment. This has to run before a
  // window is made, because SDL picks its video driver when video starts.
  void SetUp() override { setenv("SDL_VIDEODRIVER", "offscreen", 0); }
};

TEST_F(WindowTest, SdlEventsDriveTheTreeAndFramesReachTheCompositor) {
  AppWindow w("test", 320, 200, {false, true, false});
  ASSERT_TRUE(w.Ok()) << w.Error();
  auto grid = MakeRef<Grid>();
  grid->SetBackground(Color::Rgb(0x102030));
  auto btn = MakeRef<ToggleButton>();
  btn->SetWidth(100);
  btn->SetHeight(40);
  btn->SetHorizontalAlignment(HorizontalAlignment::Left);
  btn->SetVerticalAlignment(VerticalAlignment::Top);
  btn->SetMargin(Thickness(10, 10, 0, 0));
  grid->Children().Append(btn);
  w.Root().SetContent(grid);
  FakeCompositor comp;
  w.SetCompositor(&comp);
  w.Frame();
  EXPECT_EQ(comp.resizes, 1);
  EXPECT_EQ(comp.frames, 1);
  EXPECT_EQ(comp.lastDirty, 1u);
  std::uint32_t before = comp.pixel;

  // Press and release share one zeroed event at (30, 30), inside the button, so only the type and
  // timestamp change between them.
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = w.Id();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 30;
  e.button.y = 30;
  e.button.timestamp = 100;
  EXPECT_TRUE(w.HandleEvent(e));
  e.type = SDL_MOUSEBUTTONUP;
  e.button.timestamp = 150;
  EXPECT_TRUE(w.HandleEvent(e));
  EXPECT_EQ(btn->IsChecked(), std::optional<bool>(true));
  w.Frame();
  EXPECT_NE(comp.pixel, before);

  bool escape = false;
  // The handler sits on the grid, not on the button, so the key has to reach the container.
  grid->KeyDown.Add([&](UIElement*, KeyRoutedEventArgs& a) { escape = a.Key == VirtualKey::Escape; });
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = w.Id();
  k.key.keysym.sym = SDLK_ESCAPE;
  EXPECT_TRUE(w.HandleEvent(k));
  EXPECT_TRUE(escape);

  int wheel = 0;
  grid->PointerWheelChanged.Add([&](UIElement*, PointerRoutedEventArgs& a) { wheel = a.Point.Properties.MouseWheelDelta; });
  SDL_Event m{};
  m.type = SDL_MOUSEWHEEL;
  m.wheel.windowID = w.Id();
  m.wheel.y = -2;
  EXPECT_TRUE(w.HandleEvent(m));
  // One wheel step counts as 120 and the sign is kept: -2 * 120 = -240.
  EXPECT_EQ(wheel, -240);

  SDL_Event other{};
  other.type = SDL_KEYDOWN;
  // An id that is not this window's must make HandleEvent return false.
  other.key.windowID = w.Id() + 100;
  EXPECT_FALSE(w.HandleEvent(other));
}

TEST_F(WindowTest, CompactOverlayResizesAndRestores) {
  AppWindow w("co", 640, 360, {false, true, false});
  ASSERT_TRUE(w.Ok()) << w.Error();
  EXPECT_TRUE(w.SetCompactOverlay(true, 320, 180));
  EXPECT_TRUE(w.IsCompactOverlay());
  EXPECT_EQ(w.Width(), 320);
  // No size is passed here, so the window itself must have kept 640 by 360 from before the
  // overlay.
  EXPECT_TRUE(w.SetCompactOverlay(false));
  EXPECT_EQ(w.Width(), 640);
  EXPECT_EQ(w.Height(), 360);
  w.SetTitle("renamed");
  w.SetMinSize(200, 100);
  w.Frame();  // draws through the window surface without a compositor
  SUCCEED();
}

TEST(KeyMap, SdlKeysToVirtualKeys) {
  // Both ends of the alphabet are listed, so a mapping done by offset is checked at its limits.
  const std::pair<int, VirtualKey> rows[] = {{SDLK_a, VirtualKey::A},          {SDLK_z, VirtualKey::Z},
                                             {SDLK_5, VirtualKey::Number5},    {SDLK_F11, VirtualKey::F11},
                                             {SDLK_RETURN, VirtualKey::Enter}, {SDLK_SPACE, VirtualKey::Space},
                                             {SDLK_LEFT, VirtualKey::Left},    {SDLK_KP_3, VirtualKey(99)},
                                             {SDLK_AUDIOPLAY, VirtualKey::MediaPlayPause}};
  for (auto [sdl, vk] : rows) EXPECT_EQ(VirtualKeyFromSdl(sdl), vk) << sdl;
}

}  // namespace
