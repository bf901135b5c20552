// Display rotation: pictures of a file whose display matrix turns them come out
// upright, at the turned size, and the frame turning keeps every plane right.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "harness.h"
#include "platform/media/rotation.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace vp::media::testing {
namespace {

using detail::FramePtr;
using detail::RotateFrame;

FramePtr MakeFrame(AVPixelFormat format, int w, int h) {
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = w;
  f->height = h;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  return f;
}

// Where source pixel (x, y) of a w x h picture lands after a clockwise turn.
void Turned(int degrees, int w, int h, int x, int y, int* tx, int* ty) {
  if (degrees == 90) *tx = h - 1 - y, *ty = x;
  else if (degrees == 270) *tx = y, *ty = w - 1 - x;
  else *tx = w - 1 - x, *ty = h - 1 - y;
}

TEST(FrameRotation, EveryPixelOfEveryPlaneLandsWhereTheTurnTakesIt) {
  struct Case {
    AVPixelFormat format;
    int planes;
    int bytes[3];  // bytes per pixel of each plane
    int shift;     // chroma subsampling of planes 1 and 2
  } cases[] = {
      {AV_PIX_FMT_BGRA, 1, {4, 0, 0}, 0},
      {AV_PIX_FMT_YUV420P, 3, {1, 1, 1}, 1},
      {AV_PIX_FMT_NV12, 2, {1, 2, 0}, 1},
      {AV_PIX_FMT_YUV420P10LE, 3, {2, 2, 2}, 1},
  };
  const int w = 7, h = 5;  // odd: the chroma planes round up
  for (const Case& c : cases) {
    FramePtr src = MakeFrame(c.format, w, h);
    src->pts = 1234;
    src->sample_aspect_ratio = {4, 3};
    for (int p = 0; p < c.planes; ++p) {
      const int pw = p ? (w + (1 << c.shift) - 1) >> c.shift : w, ph = p ? (h + (1 << c.shift) - 1) >> c.shift : h;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw * c.bytes[p]; ++x)
          src->data[p][y * src->linesize[p] + x] = static_cast<std::uint8_t>(p * 97 + y * 31 + x);
    }
    for (int degrees : {90, 180, 270}) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(degrees));
      FramePtr dst = RotateFrame(src.get(), degrees);
      ASSERT_TRUE(dst);
      EXPECT_EQ(dst->format, c.format);
      EXPECT_EQ(dst->width, degrees == 180 ? w : h);
      EXPECT_EQ(dst->height, degrees == 180 ? h : w);
      EXPECT_EQ(dst->pts, 1234);
      EXPECT_EQ(dst->sample_aspect_ratio.num, degrees == 180 ? 4 : 3);
      for (int p = 0; p < c.planes; ++p) {
        const int pw = p ? (w + (1 << c.shift) - 1) >> c.shift : w, ph = p ? (h + (1 << c.shift) - 1) >> c.shift : h;
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) {
            int tx = 0, ty = 0;
            Turned(degrees, pw, ph, x, y, &tx, &ty);
            for (int b = 0; b < c.bytes[p]; ++b)
              ASSERT_EQ(dst->data[p][ty * dst->linesize[p] + tx * c.bytes[p] + b],
                        src->data[p][y * src->linesize[p] + x * c.bytes[p] + b])
                  << "plane " << p << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST(FrameRotation, FormatsThatCannotTurnInPlaceComeOutAsBgra) {
  // 4:2:2 chroma would be subsampled the wrong way after a quarter turn; a half turn keeps the format.
  FramePtr src = MakeFrame(AV_PIX_FMT_YUV422P, 8, 4);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 4; ++y) std::memset(src->data[p] + y * src->linesize[p], p ? 128 : 235, p ? 4 : 8);
  FramePtr q = RotateFrame(src.get(), 90);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(q->width, 4);
  EXPECT_EQ(q->height, 8);
  EXPECT_GT(q->data[0][0], 200);  // white
  FramePtr half = RotateFrame(src.get(), 180);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->format, AV_PIX_FMT_YUV422P);
  EXPECT_FALSE(RotateFrame(src.get(), 45));
  EXPECT_FALSE(RotateFrame(nullptr, 90));
}

TEST(FrameRotation, DisplayMatrixAnglesBecomeQuarterTurns) {
  struct Case {
    double angle;  // as av_display_rotation_set takes it (the matrix then reads as -angle counter-clockwise)
    int clockwise;
  } cases[] = {{0, 0}, {90, 90}, {-90, 270}, {180, 180}, {-180, 180}, {270, 270}, {-88.5, 270}, {44, 0}, {46, 90}};
  for (const Case& c : cases) {
    std::int32_t m[9];
    av_display_rotation_set(m, c.angle);
    EXPECT_EQ(detail::RotationFromDisplayMatrix(m), c.clockwise) << c.angle;
  }
  EXPECT_EQ(detail::RotationFromDisplayMatrix(nullptr), 0);
}

// The colour at (x, y) of a frame: 'R', 'G', 'B', 'W' or '?'.
char ColourAt(const VideoFrame& f, int x, int y) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(f.Width) * f.Height * 4);
  if (!f.ConvertToBgra(px.data(), f.Width * 4)) return '?';
  const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * f.Width + x) * 4];
  const bool b = p[0] > 160, g = p[1] > 160, r = p[2] > 160;
  if (r && g && b) return 'W';
  if (r && !g && !b) return 'R';
  if (!r && g && !b) return 'G';
  if (!r && !g && b) return 'B';
  return '?';
}

TEST(PlayerRotation, TaggedFilesPlayUprightAtTheTurnedSize) {
  // The fixtures hold red, green / blue, white quadrants, 320 x 240, turned by
  // their display matrix (FFmpeg's sense: the tag turns counter-clockwise).
  struct Case {
    const char* file;
    unsigned w, h;
    const char* corners;  // top left, top right, bottom left, bottom right
  } cases[] = {
      {"rot0.mp4", 320, 240, "RGBW"},
      {"rot90.mp4", 240, 320, "GWRB"},
      {"rot180.mp4", 320, 240, "WBGR"},
      {"rot270.mp4", 240, 320, "BRWG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Harness h;
    h.player->AutoPlay = false;
    std::mutex mu;
    Ref<VideoFrame> first;
    h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
      std::lock_guard<std::mutex> g(mu);
      if (!first) first = f;
    });
    h.player->SetFileSource(Fixture(c.file));
    ASSERT_TRUE(h.RunUntil([&] {
      std::lock_guard<std::mutex> g(mu);
      return first != nullptr && h.Has("Opened");
    }));
    EXPECT_EQ(h.player->NaturalVideoWidth(), c.w);
    EXPECT_EQ(h.player->NaturalVideoHeight(), c.h);
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(first->Width, static_cast<int>(c.w));
    ASSERT_EQ(first->Height, static_cast<int>(c.h));
    const int m = 10, x1 = first->Width - 1 - m, y1 = first->Height - 1 - m;
    std::string corners = {ColourAt(*first, m, m), ColourAt(*first, x1, m), ColourAt(*first, m, y1),
                           ColourAt(*first, x1, y1)};
    EXPECT_EQ(corners, c.corners);
  }
}

}  // namespace
}  // namespace vp::media::testing
