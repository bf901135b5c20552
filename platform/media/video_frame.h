// A decoded picture handed to the video outputs. Frames are reference-counted:
// the bytes stay valid while any holder keeps the Ref, whatever the player does.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/runtime.h"
#include "platform/colour/colour.h"
#include "platform/media/media_types.h"

namespace vp::media {

// I420P10 and P010: 4:2:0 with 10 bits a sample in 16-bit words (P010's in
// the upper bits, I420P10's in the lower).
enum class FramePixelFormat { I420, NV12, BGRA, I420P10, P010, Other };

class VideoFrame {
 public:
  int Width = 0;
  int Height = 0;
  TimeSpan Time = 0;
  TimeSpan Duration = 0;
  MediaRatio PixelAspectRatio{1, 1};
  FramePixelFormat Format = FramePixelFormat::Other;
  // Up to four planes as decoded (Other: read through ConvertToBgra only).
  const std::uint8_t* Planes[4] = {};
  int Strides[4] = {};

  // The stream's colour tags (matrix, range, primaries, transfer).
  VideoColour Colour;

  // Writes the picture as BGRA8 (premultiplied alpha 255) into dst rows of dstStride bytes.
  bool ConvertToBgra(std::uint8_t* dst, int dstStride) const;
  // The conversion ConvertToBgra makes of a Y'CbCr frame, for a converter of
  // one's own (the window's shader): samples as 8-bit codes / 255.
  ColourConversion Conversion() const;
  // Its first step alone for an I420 or NV12 frame: r, g, b = rows[i] . (y, cb,
  // cr, 1), each sample its byte / 255. False for other formats.
  bool YuvToRgb(float rows[3][4]) const;

  // Keeps the decoder's picture alive; opaque to callers.
  std::shared_ptr<void> holder;
};

// Where the player shows pictures. The compositor's video layer implements it
// (uploading into a texture); tests use the frame callback instead.
class IVideoSink {
 public:
  virtual ~IVideoSink() = default;
  // Called on the player's presenter thread, once per shown frame, in time order.
  virtual void PresentFrame(const Ref<VideoFrame>& frame) = 0;
  // The media changed or closed: drop the held picture (called on the presenter thread or the UI thread).
  virtual void Clear() {}
  // A seek: the picture handed last, when it is not on the screen yet, belongs
  // to the old position and need not be shown; the shown one stays. Called on
  // the thread that seeks, after the presenter's last hand-over of the old
  // position has returned.
  virtual void Withdraw() {}
};

using FrameCallback = std::function<void(const Ref<VideoFrame>&)>;

}  // namespace vp::media
