// ImgSeqMSS: a list of still images played as one uncompressed BGRA video
// stream, one frame per image at a chosen rate, decoded on demand with FFmpeg
// (image2 demuxer, libavcodec, libswscale). Nothing is cached.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/runtime.h"
#include "platform/media/stream_source.h"

namespace Quenda {

using vp::media::TimeSpan;

// ".png", ".bmp", ".jpg", ".tga" or ".tif", in any case (".jpeg", ".tiff" are not taken).
bool IsAcceptedImageType(const std::string& path);

// Frame timing in 100-ns ticks.
TimeSpan SequenceDuration(std::uint32_t imageCount, double frameRate);
TimeSpan FrameTime(std::uint32_t index, double frameRate);
TimeSpan FrameDuration(double frameRate);
std::uint32_t FrameIndexAt(TimeSpan t, double frameRate);

struct ImageSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const ImageSize&) const = default;
};
// The size an image gets when fitted into the frame keeping its aspect.
ImageSize FitInto(ImageSize frame, ImageSize image);

struct BgraImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;  // rows of Width * 4 bytes, B G R A
};

// The image as it is meant to be seen, for an EXIF orientation 1..8 (others: unchanged).
BgraImage ApplyExifOrientation(const BgraImage& image, int orientation);

// Decodes one image file into BGRA with its EXIF orientation applied.
bool DecodeImageFile(const std::string& path, BgraImage* out, std::string* error);
// Scales to the given size (bilinear).
bool ScaleBgra(const BgraImage& in, ImageSize size, BgraImage* out);

// Writes a frame of frameW x frameH: the image at column 0 in the last rows,
// upside down when `flip`; every other pixel zero.
void ComposeFrame(const BgraImage& image, int frameW, int frameH, bool flip, std::uint8_t* dst);

class ImgSeqMSS : public std::enable_shared_from_this<ImgSeqMSS> {
 public:
  // Null for an empty list, no accepted image or a rate that is not positive.
  // The first image is read on `executor` (inline when null); `ready` runs
  // there, once, when the stream source exists.
  static vp::Ref<ImgSeqMSS> Create(const std::vector<std::string>& files, double frameRate,
                                   std::function<void()> ready, vp::IExecutor* executor);
  ~ImgSeqMSS();

  int Width = 0;
  int Height = 0;
  double FrameRate = 5.0;
  std::atomic<bool> FlipVertically{false};
  std::atomic<std::uint32_t> FrameIndex{0};

  std::uint32_t ImageCount() const { return static_cast<std::uint32_t>(images_.size()); }
  TimeSpan Duration() const { return duration_; }
  const std::vector<std::string>& Images() const { return images_; }
  vp::Ref<vp::media::MediaStreamSource> StreamSource() const { return source_; }
  vp::Ref<vp::media::VideoStreamDescriptor> Descriptor() const { return descriptor_; }

  // Images that failed to decode and were left out (each counted once).
  unsigned SkippedCount() const;
  // Notice of a skipped image; called on the thread that asked for the frame.
  std::function<void(const std::string& path)> ImageSkipped;

  // Drops the stream source, the descriptor and the list; later calls do nothing.
  void Dispose();

 private:
  ImgSeqMSS() = default;
  void OnFirstImage(const std::function<void()>& ready);
  void OnStarting(vp::media::MediaStreamSourceStartingRequest* request);
  void OnSampleRequested(vp::media::MediaStreamSourceSampleRequest* request);
  void Skip(std::uint32_t index);

  std::vector<std::string> images_;
  TimeSpan duration_ = 0;
  vp::Ref<vp::media::VideoStreamDescriptor> descriptor_;
  vp::Ref<vp::media::MediaStreamSource> source_;
  vp::EventToken startingToken_, sampleToken_;
  bool disposed_ = false;
  mutable std::mutex skipLock_;
  std::set<std::uint32_t> skipped_;
};

}  // namespace Quenda
