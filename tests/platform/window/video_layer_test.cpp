// The window's video layer: pictures handed to the compositor's video sink are
// shown in the player element's rectangle, fitted, mirrored and cleared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/dispatcher.h"
#include "platform/media/player.h"
#include "platform/ui/controls.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace vp;
using namespace vp::window;
using media::VideoFrame;

namespace {

// A BGRA picture of four quadrants: red, green / blue, white.
Ref<VideoFrame> QuadFrame(int w, int h, media::MediaRatio par = {1, 1}) {
  auto px = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      std::uint8_t r = 0, g = 0, b = 0;
      if (!right && !bottom) r = 255;
      else if (right && !bottom) g = 255;
      else if (!right && bottom) b = 255;
      else r = g = b = 255;
      std::uint8_t* p = px->data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  auto f = MakeRef<VideoFrame>();
  f->Width = w;
  f->Height = h;
  f->Format = media::FramePixelFormat::BGRA;
  f->PixelAspectRatio = par;
  f->Planes[0] = px->data();
  f->Strides[0] = w * 4;
  f->holder = px;
  return f;
}

// A picture whose top quarter is red and whose rest is green on the left, blue
// on the right: where the band ends tells a crop from a stretch.
Ref<VideoFrame> BandFrame(int w, int h) {
  auto f = QuadFrame(w, h);
  auto* px = static_cast<std::vector<std::uint8_t>*>(f->holder.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = px->data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const bool band = y < h / 4, right = x >= w / 2;
      p[0] = !band && right ? 255 : 0, p[1] = !band && !right ? 255 : 0, p[2] = band ? 255 : 0;
    }
  return f;
}

Ref<VideoFrame> SolidFrame(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto f = QuadFrame(w, h);
  auto* px = static_cast<std::vector<std::uint8_t>*>(f->holder.get());
  for (std::size_t i = 0; i < px->size(); i += 4) (*px)[i] = b, (*px)[i + 1] = g, (*px)[i + 2] = r;
  return f;
}

// A decoded-like Y'CbCr picture (YUV420P, YUVJ420P or NV12) of w x h whose
// 8 x 8 blocks take their levels from a table in turn, made as the player
// makes its frames: planes of an AVFrame, which ConvertToBgra reads too.
Ref<VideoFrame> YuvFrame(AVPixelFormat format, int w, int h) {
  struct Levels {
    std::uint8_t y, cb, cr;
  };
  // Red, green, blue, white, black, some half tones and the corners of the
  // levels, whose colours lie outside RGB and are clamped.
  static const Levels kLevels[] = {{81, 90, 240},  {145, 54, 34},   {41, 240, 110}, {235, 128, 128}, {16, 128, 128},
                                   {120, 160, 90}, {200, 100, 150}, {60, 70, 180},  {16, 16, 240},   {235, 240, 16}};
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  auto block = [&](int x, int y) { return kLevels[((y / 8) * 5 + x / 8) % std::size(kLevels)]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = block(x, y).y;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const Levels l = block(2 * x, 2 * y);
      if (format == AV_PIX_FMT_NV12) {
        f->data[1][y * f->linesize[1] + 2 * x] = l.cb;
        f->data[1][y * f->linesize[1] + 2 * x + 1] = l.cr;
      } else {
        f->data[1][y * f->linesize[1] + x] = l.cb;
        f->data[2][y * f->linesize[2] + x] = l.cr;
      }
    }
  auto vf = MakeRef<VideoFrame>();
  vf->Width = w;
  vf->Height = h;
  vf->Format = format == AV_PIX_FMT_NV12 ? media::FramePixelFormat::NV12 : media::FramePixelFormat::I420;
  for (int i = 0; i < 4; ++i) {
    vf->Planes[i] = f->data[i];
    vf->Strides[i] = f->linesize[i];
  }
  vf->holder = std::shared_ptr<AVFrame>(f, [](AVFrame* p) { av_frame_free(&p); });
  return vf;
}

struct Window {
  std::unique_ptr<AppWindow> window;
  std::unique_ptr<GfxWindowCompositor> comp;
  std::vector<std::uint8_t> px;
  UINT w = 0, h = 0;

  // False (with the reason in why) when the driver gives no GL window.
  bool Open(int width, int height, std::string* why) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    window = std::make_unique<AppWindow>("video", width, height, WindowOptions{true, false, false});
    if (!window->Ok() || !window->GLContext()) {
      *why = "no GL window: " + window->Error();
      return false;
    }
    comp = std::make_unique<GfxWindowCompositor>(*window);
    if (!comp->Ok()) {
      *why = comp->Error();
      return false;
    }
    window->Root().SetContent(MakeRef<ui::Grid>());  // a transparent UI layer
    return true;
  }
  void Compose() {
    window->Frame();
    ASSERT_EQ(comp->ReadBack(&px, &w, &h), S_OK);
  }
  // The frame as the window's own pass drew it into the back buffer.
  void DrawWindow() {
    window->Frame();
    int ww = 0, wh = 0;
    ASSERT_EQ(comp->Layers()->ReadWindow(&px, &ww, &wh, false), S_OK);
    w = static_cast<UINT>(ww), h = static_cast<UINT>(wh);
  }
  // 'R', 'G', 'B', 'W', 'M' (magenta), 'Y' (yellow), 'K' (black) or '?' at a pixel of the last composed frame.
  char At(int x, int y) const {
    const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
    auto on = [](std::uint8_t v) { return v > 200; };
    auto off = [](std::uint8_t v) { return v < 40; };
    if (on(p[2]) && on(p[1]) && on(p[0])) return 'W';
    if (on(p[2]) && off(p[1]) && on(p[0])) return 'M';
    if (on(p[2]) && on(p[1]) && off(p[0])) return 'Y';
    if (on(p[2]) && off(p[1]) && off(p[0])) return 'R';
    if (off(p[2]) && on(p[1]) && off(p[0])) return 'G';
    if (off(p[2]) && off(p[1]) && on(p[0])) return 'B';
    if (off(p[2]) && off(p[1]) && off(p[0])) return 'K';
    return '?';
  }
  std::string Colours(std::initializer_list<std::pair<int, int>> points) const {
    std::string s;
    for (auto [x, y] : points) s += At(x, y);
    return s;
  }
};

TEST(VideoLayer, PicturesAreFittedIntoTheElementAndFollowItsTransform) {
  Window win;
  std::string why;
  if (!win.Open(200, 100, &why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    VideoPlacement placement;
    int frameW, frameH;
    media::MediaRatio par;
    std::vector<std::pair<int, int>> points;
    const char* expected;
  } cases[] = {
      // 4:3 in the whole 200 x 100 window: 133 x 100 at x 33..167, bars left and right.
      {"whole window", {}, 80, 60, {1, 1}, {{50, 25}, {150, 25}, {50, 75}, {150, 75}, {15, 50}, {185, 50}}, "RGBWKK"},
      // The element (20, 10) 100 x 80: 100 x 75 at y 12.5..87.5; outside the element stays black.
      {"element", {20, 10, 100, 80}, 80, 60, {1, 1},
       {{30, 20}, {110, 20}, {30, 80}, {110, 80}, {70, 11}, {70, 89}, {150, 50}, {10, 50}}, "RGBWKKKK"},
      // A wide picture in a tall element: bars above and below.
      {"pillar", {0, 0, 100, 100}, 160, 40, {1, 1}, {{10, 40}, {90, 40}, {10, 60}, {90, 60}, {50, 20}, {50, 80}},
       "RGBWKK"},
      // Pixels twice as wide as tall: 40 x 60 shows as 80 x 60 (4:3) in the whole window.
      {"pixel aspect", {}, 40, 60, {2, 1}, {{50, 25}, {150, 25}, {15, 50}, {185, 50}}, "RGKK"},
      {"fill", {0, 0, 0, 0, VideoStretch::Fill}, 80, 60, {1, 1}, {{5, 5}, {195, 5}, {5, 95}, {195, 95}}, "RGBW"},
      {"mirror x", {0, 0, 0, 0, VideoStretch::Uniform, true, false}, 80, 60, {1, 1},
       {{50, 25}, {150, 25}, {50, 75}, {150, 75}, {15, 50}, {185, 50}}, "GRWBKK"},
      {"mirror y", {0, 0, 0, 0, VideoStretch::Uniform, false, true}, 80, 60, {1, 1},
       {{50, 25}, {150, 25}, {50, 75}, {150, 75}}, "BWRG"},
      {"mirror both in an element", {20, 10, 100, 80, VideoStretch::Uniform, true, true}, 80, 60, {1, 1},
       {{30, 20}, {110, 20}, {30, 80}, {110, 80}, {150, 50}}, "WBGRK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win.comp->SetVideoPlacement(c.placement);
    win.comp->VideoSink()->PresentFrame(QuadFrame(c.frameW, c.frameH, c.par));
    win.Compose();
    std::string seen;
    for (auto [x, y] : c.points) seen += win.At(x, y);
    EXPECT_EQ(seen, c.expected);
  }
}

// Each stretch of an 80 x 60 picture (a red top quarter, green left and blue
// right below it) in a 200 x 100 window, in the composed frame and in the
// window's own pass.
TEST(VideoLayer, StretchModesFitCropOrCentreThePicture) {
  Window win;
  std::string why;
  if (!win.Open(200, 100, &why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    VideoStretch stretch;
    std::vector<std::pair<int, int>> points;
    const char* expected;
  } cases[] = {
      // 133 x 100 at x 33..167, the band down to y 25.
      {"uniform", VideoStretch::Uniform, {{50, 20}, {50, 30}, {150, 30}, {15, 50}, {185, 50}}, "RGBKK"},
      // The whole window, the band down to y 25.
      {"fill", VideoStretch::Fill, {{5, 20}, {5, 30}, {195, 30}, {100, 5}}, "RGBR"},
      // 200 x 150 at y -25..125: the band's lower end at 12.5, the rest cut off.
      {"uniform to fill", VideoStretch::UniformToFill, {{5, 5}, {5, 20}, {195, 20}, {5, 95}, {195, 95}}, "RGBGB"},
      // 80 x 60 at (60, 20), the band down to y 35, black around it.
      {"none", VideoStretch::None, {{70, 30}, {70, 60}, {130, 60}, {100, 10}, {100, 90}, {50, 50}, {150, 50}},
       "RGBKKKK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win.comp->SetVideoPlacement({0, 0, 0, 0, c.stretch});
    win.comp->VideoSink()->PresentFrame(BandFrame(80, 60));
    win.Compose();
    std::string seen;
    for (auto [x, y] : c.points) seen += win.At(x, y);
    EXPECT_EQ(seen, c.expected);
    win.DrawWindow();
    std::string drawn;
    for (auto [x, y] : c.points) drawn += win.At(x, y);
    EXPECT_EQ(drawn, c.expected) << "in the window's pass";
  }
}

// The background lies beneath the picture: it shows in the bars only, cut to
// fill the window (a 40 x 10 picture, magenta left and yellow right, covers
// 200 x 100 as 400 x 100 from x -100), and goes when it is taken away.
TEST(VideoLayer, TheBackgroundShowsBesideThePictureOnly) {
  Window win;
  std::string why;
  if (!win.Open(200, 100, &why)) GTEST_SKIP() << why;
  std::vector<std::uint8_t> bg(40 * 10 * 4);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = bg.data() + (y * 40 + x) * 4;
      p[0] = x < 20 ? 255 : 0, p[1] = x < 20 ? 0 : 255, p[2] = 255, p[3] = 255;
    }
  ASSERT_TRUE(win.comp->SetBackground(bg.data(), 40, 10, 40 * 4));
  const std::initializer_list<std::pair<int, int>> points = {{15, 50}, {185, 50}, {50, 25}, {150, 25}, {50, 75},
                                                             {150, 75}, {95, 40}};
  win.Compose();
  EXPECT_EQ(win.Colours({{15, 50}, {185, 50}, {95, 50}, {105, 50}}), "MYMY") << "no picture: all background";
  // 4:3 in the window: 133 x 100 at x 33..167, the background left and right of it.
  win.comp->VideoSink()->PresentFrame(QuadFrame(80, 60));
  win.Compose();
  EXPECT_EQ(win.Colours(points), "MYRGBWR");
  win.DrawWindow();
  EXPECT_EQ(win.Colours(points), "MYRGBWR") << "in the window's pass";
  ASSERT_TRUE(win.comp->SetBackground(nullptr, 0, 0, 0));
  win.DrawWindow();
  EXPECT_EQ(win.Colours(points), "KKRGBWR");
}

TEST(VideoLayer, TheNewestPictureIsUploadedOnceAndClearLeavesBlack) {
  Window win;
  std::string why;
  if (!win.Open(160, 90, &why)) GTEST_SKIP() << why;
  media::IVideoSink* sink = win.comp->VideoSink();
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "K");  // no picture yet
  EXPECT_EQ(win.comp->VideoFramesShown(), 0u);

  // Two pictures before a frame: only the newer one goes up.
  std::thread presenter([&] {
    sink->PresentFrame(SolidFrame(32, 18, 255, 0, 0));
    sink->PresentFrame(SolidFrame(32, 18, 0, 0, 255));
  });
  presenter.join();
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "B");
  EXPECT_EQ(win.comp->VideoFramesShown(), 1u);
  win.Compose();  // nothing new: the picture stays, nothing is uploaded
  EXPECT_EQ(win.Colours({{80, 45}}), "B");
  EXPECT_EQ(win.comp->VideoFramesShown(), 1u);

  // A picture of another size replaces the texture.
  sink->PresentFrame(SolidFrame(64, 36, 0, 255, 0));
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "G");
  EXPECT_EQ(win.comp->VideoFramesShown(), 2u);

  sink->Clear();
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}, {5, 5}, {155, 85}}), "KKK");
  sink->PresentFrame(SolidFrame(32, 18, 255, 0, 0));
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "R");
  win.comp->ClearVideo();
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "K");
}

// A seek withdraws the picture the window has not drawn yet: no frame is due
// for it and the shown picture stays; the next picture, or a Clear that was
// waiting, is drawn as before.
TEST(VideoLayer, AWithdrawnPictureIsNotDrawn) {
  Window win;
  std::string why;
  if (!win.Open(160, 90, &why)) GTEST_SKIP() << why;
  media::IVideoSink* sink = win.comp->VideoSink();
  sink->PresentFrame(SolidFrame(32, 18, 255, 0, 0));
  win.Compose();
  ASSERT_EQ(win.Colours({{80, 45}}), "R");
  EXPECT_FALSE(win.comp->NeedsFrame());

  sink->PresentFrame(SolidFrame(32, 18, 0, 0, 255));
  EXPECT_TRUE(win.comp->NeedsFrame());
  sink->Withdraw();
  EXPECT_FALSE(win.comp->NeedsFrame()) << "a frame is due for a withdrawn picture";
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "R");
  EXPECT_EQ(win.comp->VideoFramesShown(), 1u);
  sink->Withdraw();  // nothing waits: nothing changes
  EXPECT_FALSE(win.comp->NeedsFrame());

  sink->PresentFrame(SolidFrame(32, 18, 0, 255, 0));
  EXPECT_TRUE(win.comp->NeedsFrame());
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "G");
  EXPECT_EQ(win.comp->VideoFramesShown(), 2u);

  sink->Clear();
  sink->Withdraw();
  EXPECT_TRUE(win.comp->NeedsFrame()) << "a Clear was withdrawn";
  win.Compose();
  EXPECT_EQ(win.Colours({{80, 45}}), "K");
}

// The red of a pixel of the last composed frame.
int RedAt(const Window& win, int x, int y) { return win.px[(static_cast<std::size_t>(y) * win.w + x) * 4 + 2]; }
// Pixels of row y from x0 to x1 whose red is neither the red block's nor the
// green block's (more than 20 from 0 and from 255): how wide the edge between them is.
int MixedReds(const Window& win, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x < x1; ++x)
    if (RedAt(win, x, y) > 20 && RedAt(win, x, y) < 235) ++n;
  return n;
}

// An element with a blurred backdrop over the playing picture blurs the
// picture beneath it: the edge between the red and the green block spreads
// over many pixels there, in the composed output and in the window's own pass,
// and stays sharp beside it. Without such an element the frame has no blur
// pass and the picture is as it was.
TEST(VideoLayer, ABlurredBackdropBlursThePictureBeneathIt) {
  Window win;
  std::string why;
  if (!win.Open(200, 100, &why)) GTEST_SKIP() << why;
  win.comp->VideoSink()->PresentFrame(QuadFrame(200, 100));
  win.Compose();
  EXPECT_LE(MixedReds(win, 30, 60, 140), 1) << "a sharp edge at x 100";
  std::vector<std::uint8_t> sharp = win.px;
  EXPECT_EQ(win.comp->Layers()->BlurPasses(), 0u);

  auto canvas = MakeRef<ui::Canvas>();
  auto pane = MakeRef<ui::Border>();
  pane->SetWidth(80);
  pane->SetHeight(40);
  ui::Canvas::SetLeft(pane.get(), 60);
  ui::Canvas::SetTop(pane.get(), 20);
  pane->Composition().Backdrop = ui::BlurBackdrop{8, {}};
  canvas->Children().Append(pane);
  win.window->Root().SetContent(canvas);
  std::vector<std::uint8_t> composed;
  for (bool windowPass : {false, true}) {
    if (windowPass)
      win.DrawWindow();
    else
      win.Compose();
    const std::string pass = windowPass ? "window pass" : "composed output";
    // Under the pane the edge is about 3 deviations wide (the red falls
    // smoothly from the red block's into the green's); above and below the
    // pane it stays sharp.
    EXPECT_GT(MixedReds(win, 30, 60, 140), 16) << pass;
    EXPECT_LE(MixedReds(win, 10, 60, 140), 1) << pass;
    EXPECT_LE(MixedReds(win, 70, 60, 140), 1) << pass << ": the blue and white blocks";
    EXPECT_GT(RedAt(win, 70, 40), 200) << pass;
    EXPECT_LT(RedAt(win, 130, 40), 55) << pass;
    EXPECT_NEAR(RedAt(win, 100, 40), 128, 40) << pass << ": half of each block at the edge";
    for (int x = 62; x < 138; ++x) EXPECT_GE(RedAt(win, x, 40) + 2, RedAt(win, x + 1, 40)) << pass << " at " << x;
    // Inside the pane but in the blocks' insides the colours stay as they were.
    EXPECT_EQ(win.Colours({{65, 25}, {135, 25}}), "RG") << pass;
    if (!windowPass) {
      composed = win.px;
    } else {
      // The window shows the composed picture, its half tones too (written
      // into the window's buffer as they are, without an sRGB encoding).
      int off = 0;
      for (std::size_t i = 0; i < win.px.size() && i < composed.size(); ++i)
        if (std::abs(int(win.px[i]) - int(composed[i])) > 2) ++off;
      EXPECT_EQ(off, 0) << "channels that differ between the two passes";
    }
  }
  EXPECT_GE(win.comp->Layers()->BlurPasses(), 2u);

  // The pane goes: no pass, and the frame is the sharp one again.
  win.window->Root().SetContent(MakeRef<ui::Grid>());
  const std::uint64_t passes = win.comp->Layers()->BlurPasses();
  win.Compose();
  EXPECT_EQ(win.comp->Layers()->BlurPasses(), passes);
  EXPECT_EQ(win.px, sharp);
}

// A fading pane fades its blur: at opacity 0.5 the blurred picture lies half
// over the sharp one.
TEST(VideoLayer, ABlurredBackdropFadesWithItsElement) {
  Window win;
  std::string why;
  if (!win.Open(200, 100, &why)) GTEST_SKIP() << why;
  win.comp->VideoSink()->PresentFrame(QuadFrame(200, 100));
  auto canvas = MakeRef<ui::Canvas>();
  auto holder = MakeRef<ui::Grid>();
  holder->SetWidth(200);
  holder->SetHeight(100);
  auto pane = MakeRef<ui::Border>();
  pane->SetWidth(80);
  pane->SetHeight(40);
  pane->SetMargin(ui::Thickness(60, 20, 60, 40));
  pane->Composition().Backdrop = ui::BlurBackdrop{8, {}};
  holder->Children().Append(pane);
  canvas->Children().Append(holder);
  win.window->Root().SetContent(canvas);
  win.Compose();
  const int full = RedAt(win, 96, 40);
  holder->SetOpacity(0.5);
  win.Compose();
  const int half = RedAt(win, 96, 40);
  // Left of the edge: the sharp picture is red (255), the blurred one less.
  EXPECT_LT(full, 235);
  EXPECT_NEAR(half, (255 + full) / 2, 8);
}

// The largest difference of a channel between the window's frame (the picture
// at its top left, 1:1) and ConvertToBgra's picture, over the pixels inside
// the 8 x 8 blocks (two pixels from their edges, where the chroma of a block
// beside is filtered in), and how many pixels were compared.
int LargestDifference(const Window& win, const VideoFrame& f, int* compared) {
  std::vector<std::uint8_t> cpu(static_cast<std::size_t>(f.Width) * f.Height * 4);
  if (!f.ConvertToBgra(cpu.data(), f.Width * 4)) return 256;
  int worst = 0;
  *compared = 0;
  for (int y = 0; y < f.Height; ++y)
    for (int x = 0; x < f.Width; ++x) {
      if (x % 8 < 2 || x % 8 > 5 || y % 8 < 2 || y % 8 > 5) continue;
      const std::uint8_t* a = win.px.data() + (static_cast<std::size_t>(y) * win.w + x) * 4;
      const std::uint8_t* b = cpu.data() + (static_cast<std::size_t>(y) * f.Width + x) * 4;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
      ++*compared;
    }
  return worst;
}

// Planar pictures go up as their planes and become RGB in the compositor: what
// the window shows is what ConvertToBgra makes of them (the same matrix and
// range), in the composed output (snapshots) and in the window's own pass,
// for even and odd sizes, video and full range, three planes and two.
TEST(VideoLayer, PlanarPicturesShowTheColoursOfTheirConversion) {
  Window win;
  std::string why;
  if (!win.Open(80, 48, &why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    AVPixelFormat format;
    int w, h;
  } cases[] = {
      {"YUV420P", AV_PIX_FMT_YUV420P, 64, 40},   {"NV12", AV_PIX_FMT_NV12, 64, 40},
      {"YUVJ420P", AV_PIX_FMT_YUVJ420P, 64, 40}, {"YUV420P, odd size", AV_PIX_FMT_YUV420P, 37, 21},
      {"NV12, odd size", AV_PIX_FMT_NV12, 77, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<VideoFrame> f = YuvFrame(c.format, c.w, c.h);
    ASSERT_TRUE(f);
    // The picture 1:1 at the window's top left.
    win.comp->SetVideoPlacement({0, 0, c.w, c.h, VideoStretch::Fill});
    win.comp->VideoSink()->PresentFrame(f);
    int compared = 0;
    win.Compose();
    EXPECT_LE(LargestDifference(win, *f, &compared), 2) << "composed output";
    EXPECT_GT(compared, c.w * c.h / 8);
    win.DrawWindow();
    EXPECT_LE(LargestDifference(win, *f, &compared), 2) << "window pass";
    EXPECT_EQ(win.Colours({{c.w + 1, 5}, {5, c.h + 1}}), "KK") << "nothing beside the picture";
  }
}

// A picture drawn at its own size shows each pixel's luma in its own place,
// in the window's pass as in the composed output: a grey of its own for every
// pixel of an I420 picture with neutral chroma.
TEST(VideoLayer, EveryPixelsLumaShowsInItsPlaceAtThePicturesOwnSize) {
  Window win;
  std::string why;
  if (!win.Open(64, 40, &why)) GTEST_SKIP() << why;
  Ref<VideoFrame> f = YuvFrame(AV_PIX_FMT_YUV420P, 64, 40);
  ASSERT_TRUE(f);
  auto luma = [](int x, int y) { return static_cast<std::uint8_t>(16 + (x * 7 + y * 13) % 220); };
  // (The planes are the test's own frame, written before it is presented.)
  auto plane = [&](int i, int y) { return const_cast<std::uint8_t*>(f->Planes[i]) + y * f->Strides[i]; };
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) plane(0, y)[x] = luma(x, y);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < 20; ++y) std::memset(plane(p, y), 128, 32);
  win.comp->SetVideoPlacement({0, 0, 0, 0, VideoStretch::Fill});
  win.comp->VideoSink()->PresentFrame(f);
  std::vector<std::uint8_t> cpu(64 * 40 * 4);
  ASSERT_TRUE(f->ConvertToBgra(cpu.data(), 64 * 4));
  for (const char* pass : {"composed output", "window pass"}) {
    SCOPED_TRACE(pass);
    if (pass[0] == 'c') win.Compose();
    else win.DrawWindow();
    int worst = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i)
      if (i % 4 != 3) worst = std::max(worst, std::abs(int(win.px[i]) - int(cpu[i])));
    EXPECT_LE(worst, 2);
  }
}

// A stream whose pictures change from planes to BGRA and back shows each
// picture as it is: no plane or BGRA texture of the other kind is left drawn.
TEST(VideoLayer, PicturesChangingBetweenPlanesAndBgraShowEachInTurn) {
  Window win;
  std::string why;
  if (!win.Open(64, 40, &why)) GTEST_SKIP() << why;
  win.comp->SetVideoPlacement({0, 0, 0, 0, VideoStretch::Fill});
  media::IVideoSink* sink = win.comp->VideoSink();
  std::uint64_t shown = 0;
  for (const char* step : {"YUV420P", "BGRA", "NV12", "BGRA of another size", "YUV420P"}) {
    SCOPED_TRACE(step);
    const std::string s = step;
    Ref<VideoFrame> f = s == "YUV420P" ? YuvFrame(AV_PIX_FMT_YUV420P, 64, 40)
                        : s == "NV12"  ? YuvFrame(AV_PIX_FMT_NV12, 64, 40)
                        : s == "BGRA"  ? QuadFrame(64, 40)
                                       : QuadFrame(32, 20);
    sink->PresentFrame(f);
    win.Compose();
    EXPECT_EQ(win.comp->VideoFramesShown(), ++shown);
    if (f->Format == media::FramePixelFormat::BGRA) {
      EXPECT_EQ(win.Colours({{8, 8}, {56, 8}, {8, 32}, {56, 32}}), "RGBW");
    } else {
      int compared = 0;
      EXPECT_LE(LargestDifference(win, *f, &compared), 2);
      win.DrawWindow();
      EXPECT_LE(LargestDifference(win, *f, &compared), 2) << "window pass";
    }
  }
  sink->Clear();
  win.Compose();
  EXPECT_EQ(win.Colours({{8, 8}, {56, 32}}), "KK");
}

// A blurred backdrop blurs a planar picture too: a picture with a sharp
// vertical edge from one block to the next is smoothed under the pane.
TEST(VideoLayer, ABlurredBackdropBlursAPlanarPicture) {
  Window win;
  std::string why;
  if (!win.Open(64, 40, &why)) GTEST_SKIP() << why;
  win.comp->SetVideoPlacement({0, 0, 0, 0, VideoStretch::Fill});
  win.comp->VideoSink()->PresentFrame(YuvFrame(AV_PIX_FMT_YUV420P, 64, 40));
  win.Compose();
  const std::vector<std::uint8_t> sharp = win.px;
  auto canvas = MakeRef<ui::Canvas>();
  auto pane = MakeRef<ui::Border>();
  pane->SetWidth(64);
  pane->SetHeight(16);
  ui::Canvas::SetTop(pane.get(), 24);
  pane->Composition().Backdrop = ui::BlurBackdrop{4, {}};
  canvas->Children().Append(pane);
  win.window->Root().SetContent(canvas);
  for (bool windowPass : {false, true}) {
    SCOPED_TRACE(windowPass ? "window pass" : "composed output");
    if (windowPass)
      win.DrawWindow();
    else
      win.Compose();
    // Rows above the pane keep the picture; under it, the step between the
    // blocks at x 7 | 8 is spread out, and the picture is not lost to black.
    int aboveOff = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (static_cast<std::size_t>(y) * 64 + x) * 4 + c;
          if (std::abs(int(win.px[i]) - int(sharp[i])) > 2) ++aboveOff;
        }
    EXPECT_EQ(aboveOff, 0);
    auto step = [&](const std::vector<std::uint8_t>& px, int y) {
      int worst = 0;
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(px[(y * 64 + 8) * 4 + c]) - int(px[(y * 64 + 7) * 4 + c])));
      return worst;
    };
    EXPECT_GT(step(sharp, 30), 60) << "a sharp step in the picture";
    EXPECT_LT(step(win.px, 30), step(sharp, 30) / 2) << "smoothed under the pane";
    int lit = 0;
    for (int x = 0; x < 64; ++x) lit += win.px[(30 * 64 + x) * 4 + 1] > 40 || win.px[(30 * 64 + x) * 4 + 2] > 40;
    EXPECT_GT(lit, 32) << "the picture is beneath the blur";
  }
}

// Real decoded pictures (planar YUV from the decoder) through the player into the window.
TEST(VideoLayer, ThePlayersPicturesReachTheWindow) {
  Window win;
  std::string why;
  if (!win.Open(320, 180, &why)) GTEST_SKIP() << why;
  Dispatcher ui;
  media::MediaPlayerOptions o;
  o.untimed = true;
  media::MediaPlayer player(&ui, o);
  player.AutoPlay = false;
  player.SetVideoSink(win.comp->VideoSink());
  player.SetFileSource(std::string(VP_FIXTURE_DIR) + "/quad10.mp4");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (win.comp->VideoFramesShown() == 0 && std::chrono::steady_clock::now() < until) {
    ui.ProcessPending();
    win.Compose();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(win.comp->VideoFramesShown(), 0u);
  win.Compose();
  EXPECT_EQ(win.Colours({{40, 20}, {280, 20}, {40, 160}, {280, 160}}), "RGBW");
  player.SetVideoSink(nullptr);
}

}  // namespace
