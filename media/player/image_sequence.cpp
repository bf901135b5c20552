/*
 * Plays a list of still images as an uncompressed BGRA video stream. Create filters the list and
 * runs OnFirstImage, directly or on an executor; that takes the frame size from the first image
 * that decodes, builds the stream source and then reports ready. From there the source drives
 * everything: OnStarting turns a start time into FrameIndex, and OnSampleRequested decodes, scales
 * and composes the image at that index and moves it on. Images are decoded on demand and not
 * cached, so a seek only changes the index. Files and media server pictures share one FFmpeg
 * decode path, DecodeOpened.
 */
#include "media/player/image_sequence.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "media/random_access_stream.h"
#include "platform/core/trace.h"
#include "platform/storage/media_info.h"
#include "platform/storage/remote_storage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace Quenda {

using namespace vp::media;

// The extension counts its dot, so only three-letter types pass: "A.JPG" is accepted, while
// ".jpeg" and ".tiff" are refused by the length test.
bool IsAcceptedImageType(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.size() != 4) return false;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".bmp" || ext == ".jpg" || ext == ".tga" || ext == ".tif";
}

// The product is formed in 64 bits, where even the largest 32-bit count fits. 100 images at 25
// frames per second last 4 seconds.
TimeSpan SequenceDuration(std::uint32_t imageCount, double frameRate) {
  const std::int64_t product = static_cast<std::int64_t>(imageCount) * kTicksPerSecond;
  return static_cast<TimeSpan>(static_cast<double>(product) / frameRate);
}
// Computed from the index rather than by adding up durations, so truncation does not build up over
// a long sequence. At 25 frames per second, image 3 starts at 1,200,000 ticks.
TimeSpan FrameTime(std::uint32_t index, double frameRate) {
  return static_cast<TimeSpan>(static_cast<double>(index) * 10'000'000.0 / frameRate);
}
TimeSpan FrameDuration(double frameRate) { return static_cast<TimeSpan>((1.0 / frameRate) * 10'000'000.0); }
// Gives the frame on screen at t: 1,000,000 ticks at 25 frames per second is 2.5, so frame 2. The
// negated test also catches NaN, and the upper bound is needed because converting a double that
// does not fit the integer is undefined.
std::uint32_t FrameIndexAt(TimeSpan t, double frameRate) {
  const double i = static_cast<double>(t) * frameRate / 10'000'000.0;
  if (!(i > 0)) return 0;
  return i >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(i);
}

// Keeps the aspect ratio by using the smaller of the two scales: a 400x400 image in an 800x600
// frame gets min(2, 1.5) and becomes 600x600.
ImageSize FitInto(ImageSize frame, ImageSize image) {
  if (image.Width <= 0 || image.Height <= 0) return {};
  const float scale = std::min(static_cast<float>(frame.Width) / static_cast<float>(image.Width),
                               static_cast<float>(frame.Height) / static_cast<float>(image.Height));
  ImageSize s{static_cast<int>(static_cast<float>(image.Width) * scale),
              static_cast<int>(static_cast<float>(image.Height) * scale)};
  // A very thin image can truncate to 0, and rounding could exceed the frame. The clamp needs
  // frame sides of at least 1, which OnFirstImage ensures by refusing sides below 2.
  s.Width = std::clamp(s.Width, 1, frame.Width);
  s.Height = std::clamp(s.Height, 1, frame.Height);
  return s;
}

// Orientation 1 is upright and needs no work, and values outside 1 to 8 are treated the same way.
// The size comes back from the helper because orientations 5 to 8 exchange width and height.
BgraImage ApplyExifOrientation(const BgraImage& in, int o) {
  if (o < 2 || o > 8) return in;
  BgraImage out;
  out.Pixels = vp::OrientBgra(in.Pixels, in.Width, in.Height, o, &out.Width, &out.Height);
  return out;
}

namespace {

// Runs one swscale pass into a padded, aligned buffer (the scaler may write
// past a row's end) and copies the rows out.
bool ScaleInto(SwsContext* sws, const uint8_t* const src[], const int srcStride[], int srcH, int w, int h,
               BgraImage* out) {
  // Rounds the row up to a multiple of 64 bytes: a width of 100 needs 400 bytes and gets 448.
  const int stride = (w * 4 + 63) / 64 * 64;
  // The last 63 bytes pay for moving the start to a 64-byte boundary; the other 64 are spare room
  // behind the last row.
  std::vector<uint8_t> tmp(static_cast<std::size_t>(stride) * h + 64 + 63);
  uint8_t* base = tmp.data() + ((64 - reinterpret_cast<std::uintptr_t>(tmp.data()) % 64) % 64);
  uint8_t* dst[4] = {base, nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  const int rows = sws_scale(sws, src, srcStride, 0, srcH, dst, dstStride);
  // Fewer rows than asked for means the pass failed; out has not been touched yet at this point.
  if (rows != h) return false;
  out->Width = w;
  out->Height = h;
  out->Pixels.resize(static_cast<std::size_t>(w) * h * 4);
  // Drops the padding: a BgraImage holds its rows back to back, and ScaleBgra and ComposeFrame
  // compute row offsets from Width * 4.
  for (int y = 0; y < h; ++y)
    std::memcpy(&out->Pixels[static_cast<std::size_t>(y) * w * 4], base + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(w) * 4);
  return true;
}

// The EXIF orientation of a decoded picture: its "Orientation" tag, else read
// back from a display matrix.
int OrientationOf(const AVFrame* f) {
  // The tag wins over the matrix. Text that is no number gives 0 and, like other values outside 1
  // to 8, falls through to the matrix.
  if (const AVDictionaryEntry* e = av_dict_get(f->metadata, "Orientation", nullptr, 0)) {
    const int v = std::atoi(e->value);
    if (v >= 1 && v <= 8) return v;
  }
  if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX)) {
    if (sd->size >= 9 * sizeof(int32_t)) {
      const auto* m = reinterpret_cast<const int32_t*>(sd->data);
      // A negative determinant of the 2x2 part means the picture is mirrored. The products are
      // taken in 64 bits because the fixed-point entries would overflow 32.
      const bool mirrored = (static_cast<int64_t>(m[0]) * m[4] - static_cast<int64_t>(m[1]) * m[3]) < 0;
      const int rot = static_cast<int>(std::lround(av_display_rotation_get(m)));  // counter-clockwise
      // Turns the counter-clockwise angle into a clockwise one from 0 to 359: 90 becomes 270,
      // which is orientation 8 when not mirrored. Angles that are no quarter turn end as 1, or 2
      // when mirrored.
      const int cw = ((-rot % 360) + 360) % 360;
      if (!mirrored) return cw == 90 ? 6 : cw == 180 ? 3 : cw == 270 ? 8 : 1;
      return cw == 90 ? 7 : cw == 180 ? 4 : cw == 270 ? 5 : 2;
    }
  }
  return 1;
}

// Both sides have the same size, so this pass only converts the pixel format. Resizing waits for
// ScaleBgra, after the orientation has been applied.
bool ToBgra(const AVFrame* f, BgraImage* out) {
  if (f->width <= 0 || f->height <= 0) return false;
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return false;
  const bool ok = ScaleInto(sws, f->data, f->linesize, f->height, f->width, f->height, out);
  sws_freeContext(sws);
  return ok;
}

}  // namespace

namespace {

// The most a picture on a media server may hold.
constexpr std::int64_t kMaxRemoteImageBytes = 64ll << 20;

// Read position over a string it does not own. The position must stay within the string, since
// ReadMemory subtracts it from the unsigned size.
struct MemoryReader {
  const std::string* bytes;
  std::size_t at = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemoryReader*>(opaque);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes->size() - m->at);
  // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, m->bytes->data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

// The picture demuxers read a seekable input only.
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemoryReader*>(opaque);
  const auto size = static_cast<int64_t>(m->bytes->size());
  // A size query, not a move: the position stays where it is.
  if (whence == AVSEEK_SIZE) return size;
  const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? static_cast<int64_t>(m->at)
                       : (whence & ~AVSEEK_FORCE) == SEEK_END ? size
                                                              : 0;
  const int64_t p = base + offset;
  // Seeking exactly to the end is allowed and makes the next read return end of file; going past
  // it would make the subtraction in ReadMemory wrap.
  if (p < 0 || p > size) return -1;
  m->at = static_cast<std::size_t>(p);
  return p;
}

// Takes over fc and closes it on success and on failure, so callers must not use it afterwards.
bool DecodeOpened(AVFormatContext* fc, BgraImage* out, std::string* error);

// A picture of a media server: read through the same ranged HTTP source as its videos,
// then decoded from memory (the demuxer probes the bytes, never a name).
bool DecodeRemoteImage(const std::string& path, BgraImage* out, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  const auto entry = vp::RemoteStorage::Find(std::string_view(path));
  if (!entry || entry->url.empty()) return fail("the media server's picture is not known");
  std::string why;
  auto stream = HttpRandomAccessStream::Open(entry->url, &why);
  if (!stream) return fail("the media server's picture cannot be read: " + why);
  const std::int64_t size = stream->Size();
  if (size > kMaxRemoteImageBytes) return fail("the media server's picture is too large");
  std::string bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const std::int64_t n = stream->Read(chunk, sizeof chunk);
    if (n < 0) return fail("the media server's picture cannot be read");
    if (n == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    // Checked again while reading, so the limit holds whatever size the stream reported.
    if (static_cast<std::int64_t>(bytes.size()) > kMaxRemoteImageBytes) return fail("the media server's picture is too large");
  }
  if (bytes.empty()) return fail("the media server's picture is empty");
  // The demuxer reads through this local and the string behind it, so both must outlive it;
  // DecodeOpened closes the input before this function returns.
  MemoryReader reader{&bytes};
  const int ioSize = 64 * 1024;
  // Must come from av_malloc, because FFmpeg may free the buffer and put another in its place.
  // Hence the cleanup below frees io->buffer and not this pointer.
  auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
  AVIOContext* io = ioBuffer ? avio_alloc_context(ioBuffer, ioSize, 0, &reader, ReadMemory, nullptr, SeekMemory) : nullptr;
  if (!io) {
    av_free(ioBuffer);
    return fail("out of memory");
  }
  AVFormatContext* fc = avformat_alloc_context();
  if (!fc) {
    av_freep(&io->buffer);
    avio_context_free(&io);
    return fail("out of memory");
  }
  fc->pb = io;
  // With this flag, closing the input leaves io alone, and it remains ours to free.
  fc->flags |= AVFMT_FLAG_CUSTOM_IO;
  bool ok = false;
  // A failed open frees the format context itself but not the custom io, so both branches go on to
  // the same cleanup.
  if (avformat_open_input(&fc, nullptr, nullptr, nullptr) < 0) {
    if (error) *error = "the media server's picture is no image";
  } else {
    ok = DecodeOpened(fc, out, error);
  }
  // The buffer goes first, since avio_context_free releases only the context and the pointer would
  // be lost with it.
  av_freep(&io->buffer);
  avio_context_free(&io);
  return ok;
}

}  // namespace

bool DecodeImageFile(const std::string& path, BgraImage* out, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  if (vp::RemoteStorage::IsRemotePath(std::string_view(path))) return DecodeRemoteImage(path, out, error);
  const AVInputFormat* image2 = av_find_input_format("image2");
  if (!image2) return fail("no image2 demuxer");
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "pattern_type", "none", 0);  // the name is a file name, never a pattern
  AVFormatContext* fc = nullptr;
  int r = avformat_open_input(&fc, path.c_str(), image2, &opts);
  // Opening leaves the options it did not use in the dictionary, so it is freed on both outcomes.
  // The format context needs no cleanup on failure, as FFmpeg has already freed it.
  av_dict_free(&opts);
  if (r < 0) return fail("cannot open the file");
  return DecodeOpened(fc, out, error);
}

namespace {

// Decodes the first picture of an opened input and closes it.
bool DecodeOpened(AVFormatContext* fc, BgraImage* out, std::string* error) {
  bool ok = false;
  AVCodecContext* cc = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // A loop that runs once, so that a break at any step reaches the shared cleanup; the free calls
  // there accept pointers that are still null.
  do {
    if (fc->nb_streams < 1 || !pkt || !frame) break;
    const AVCodec* codec = avcodec_find_decoder(fc->streams[0]->codecpar->codec_id);
    if (!codec) {
      if (error) *error = "no decoder for the image type";
      break;
    }
    cc = avcodec_alloc_context3(codec);
    if (!cc || avcodec_parameters_to_context(cc, fc->streams[0]->codecpar) < 0) break;
    // One picture is wanted, and frame threading would hold it back while waiting for more input.
    cc->thread_count = 1;
    if (avcodec_open2(cc, codec, nullptr) < 0) break;
    // A demuxer that probed a stream (a picture read into memory) may hand it over in parts.
    bool got = false;
    while (!got && av_read_frame(fc, pkt) >= 0) {
      if (pkt->stream_index == 0 && avcodec_send_packet(cc, pkt) >= 0) got = avcodec_receive_frame(cc, frame) >= 0;
      av_packet_unref(pkt);
    }
    // The null packet tells the decoder that no more input follows, so it hands out a picture it
    // was still holding.
    if (!got) {
      avcodec_send_packet(cc, nullptr);
      got = avcodec_receive_frame(cc, frame) >= 0;
    }
    if (!got) break;
    BgraImage decoded;
    if (!ToBgra(frame, &decoded)) break;
    *out = ApplyExifOrientation(decoded, OrientationOf(frame));
    ok = true;
  } while (false);
  // Fills in only an empty error, so a more precise message survives. Callers should pass a fresh
  // string, as old text in it would be kept.
  if (!ok && error && error->empty()) *error = "the image does not decode";
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&cc);
  avformat_close_input(&fc);
  return ok;
}

}  // namespace

// Fails on an empty image or target size, which callers treat like an image that does not decode.
// An equal size is a plain copy without the scaler.
bool ScaleBgra(const BgraImage& in, ImageSize size, BgraImage* out) {
  if (in.Width <= 0 || in.Height <= 0 || size.Width <= 0 || size.Height <= 0) return false;
  if (in.Width == size.Width && in.Height == size.Height) {
    *out = in;
    return true;
  }
  SwsContext* sws = sws_getContext(in.Width, in.Height, AV_PIX_FMT_BGRA, size.Width, size.Height, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return false;
  // The scaler may also read past a row's end: give it padded rows.
  const int inStride = (in.Width * 4 + 63) / 64 * 64;
  std::vector<uint8_t> padded(static_cast<std::size_t>(inStride) * in.Height + 64, 0);
  for (int y = 0; y < in.Height; ++y)
    std::memcpy(&padded[static_cast<std::size_t>(y) * inStride], &in.Pixels[static_cast<std::size_t>(y) * in.Width * 4],
                static_cast<std::size_t>(in.Width) * 4);
  const uint8_t* src[4] = {padded.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {inStride, 0, 0, 0};
  const bool ok = ScaleInto(sws, src, srcStride, in.Height, size.Width, size.Height, out);
  sws_freeContext(sws);
  return ok;
}

// dst must hold frameW * frameH * 4 bytes. What the image does not cover stays zero in all four
// channels, and an image larger than the frame is cropped.
void ComposeFrame(const BgraImage& image, int frameW, int frameH, bool flip, std::uint8_t* dst) {
  const std::size_t rowBytes = static_cast<std::size_t>(frameW) * 4;
  std::memset(dst, 0, rowBytes * frameH);
  const int w = std::min(image.Width, frameW), h = std::min(image.Height, frameH);
  // The image fills the last rows of the buffer, from the left edge: with 450 rows in a 600-row
  // frame, rows 0 to 149 stay empty.
  const int top = frameH - h;
  for (int r = 0; r < h; ++r) {
    // Flipping reverses the rows within the image and leaves its place in the frame unchanged;
    // with 450 rows, the first one written is source row 449.
    const int srcRow = flip ? h - 1 - r : r;
    std::memcpy(dst + (top + r) * rowBytes, &image.Pixels[static_cast<std::size_t>(srcRow) * image.Width * 4],
                static_cast<std::size_t>(w) * 4);
  }
}

// ---- ImgSeqMSS ----------------------------------------------------------------------

vp::Ref<ImgSeqMSS> ImgSeqMSS::Create(const std::vector<std::string>& files, double frameRate,
                                     std::function<void()> ready, vp::IExecutor* executor) {
  // The negated comparison also refuses NaN. The time functions divide by the rate, so zero and
  // infinity must not get through either.
  if (files.empty() || !(frameRate > 0) || !std::isfinite(frameRate)) return nullptr;
  vp::Ref<ImgSeqMSS> self(new ImgSeqMSS());
  self->FrameRate = frameRate;
  for (const auto& f : files)
    if (IsAcceptedImageType(f)) self->images_.push_back(f);
  if (self->images_.empty()) return nullptr;
  // The queued job does not keep the sequence alive: if the caller drops it first, nothing is
  // decoded and ready is not called.
  std::weak_ptr<ImgSeqMSS> weak = self;
  auto work = [weak, ready = std::move(ready)] {
    if (auto s = weak.lock()) s->OnFirstImage(ready);
  };
  // Without an executor the first image is decoded right here, so ready runs before the caller has
  // received the returned reference.
  if (executor)
    executor->Post(std::move(work));
  else
    work();
  return self;
}

ImgSeqMSS::~ImgSeqMSS() { Dispose(); }

// May be called repeatedly. A queued OnFirstImage that runs later sees the flag and stops. The
// handlers are removed before the reference is dropped, because the source can live on with
// another owner.
void ImgSeqMSS::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (source_) {
    source_->Starting.Remove(startingToken_);
    source_->SampleRequested.Remove(sampleToken_);
  }
  source_.reset();
  descriptor_.reset();
  images_.clear();
}

unsigned ImgSeqMSS::SkippedCount() const {
  std::lock_guard<std::mutex> g(skipLock_);
  return static_cast<unsigned>(skipped_.size());
}

// Reports each image once, even if playback seeks back over it, because the set accepts an index
// only the first time. The lock is released before the callback, so a handler may call
// SkippedCount without deadlock.
void ImgSeqMSS::Skip(std::uint32_t index) {
  bool first;
  {
    std::lock_guard<std::mutex> g(skipLock_);
    first = skipped_.insert(index).second;
  }
  if (!first) return;
  vp::TraceF("image sequence: skipped %s (it does not decode)", images_[index].c_str());
  if (ImageSkipped) ImageSkipped(images_[index]);
}

void ImgSeqMSS::OnFirstImage(const std::function<void()>& ready) {
  if (disposed_) return;
  // The frame takes the size of the first image that decodes.
  BgraImage first;
  std::uint32_t i = 0;
  for (; i < images_.size(); ++i) {
    std::string err;
    if (DecodeImageFile(images_[i], &first, &err)) break;
    vp::TraceF("image sequence: %s: %s", images_[i].c_str(), err.c_str());
    Skip(i);
  }
  // When no image decodes, ready is not called and no source is created.
  if (i == images_.size()) return;
  // Rounds down to even sides: 1001 becomes 1000. A side of 1 becomes 0 and is refused below,
  // again without calling ready.
  Width = first.Width / 2 * 2;
  Height = first.Height / 2 * 2;
  if (Width < 2 || Height < 2) return;
  duration_ = SequenceDuration(ImageCount(), FrameRate);

  auto props = VideoEncodingProperties::CreateUncompressed(Subtypes::Bgra8, static_cast<std::uint32_t>(Width),
                                                           static_cast<std::uint32_t>(Height));
  // The announced rate is the rate the frames are stamped with.
  props.FrameRate = {static_cast<std::uint32_t>(FrameRate * 1000), 1000};
  const double bitrate = static_cast<double>(Width) * Height * 4 * FrameRate;
  props.Bitrate = bitrate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bitrate);
  descriptor_ = vp::MakeRef<VideoStreamDescriptor>(props);
  source_ = vp::MakeRef<MediaStreamSource>(descriptor_);
  source_->Duration = duration_;
  source_->CanSeek = true;
  // The source belongs to this object, so handlers holding a strong reference would form a cycle
  // and neither would be freed.
  std::weak_ptr<ImgSeqMSS> weak = weak_from_this();
  startingToken_ = source_->Starting.Add([weak](MediaStreamSource*, MediaStreamSourceStartingRequest* r) {
    if (auto s = weak.lock()) s->OnStarting(r);
  });
  sampleToken_ = source_->SampleRequested.Add([weak](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
    if (auto s = weak.lock()) s->OnSampleRequested(r);
  });
  // Comes last, so the callback finds the frame size, duration and source in place.
  if (ready) ready();
}

void ImgSeqMSS::OnStarting(MediaStreamSourceStartingRequest* request) {
  FrameIndex = 0;
  if (request->StartPosition) {
    const TimeSpan t = *request->StartPosition;
    // A time past the end gives an index beyond the list, and the next request then ends the
    // stream.
    FrameIndex = FrameIndexAt(t, FrameRate);
    // Confirms the requested time, not the start of the frame: 1,000,000 ticks at 25 frames per
    // second picks frame 2, whose sample is stamped 800,000.
    request->SetActualStartPosition(t);
  }
}

void ImgSeqMSS::OnSampleRequested(MediaStreamSourceSampleRequest* request) {
  if (!descriptor_ || request->StreamDescriptor != std::static_pointer_cast<IMediaStreamDescriptor>(descriptor_))
    return;
  // A null sample tells the source that the stream has ended, and it stays null unless an image
  // below decodes.
  request->Sample = nullptr;
  // An image that does not decode is skipped: the next one that does takes its
  // own frame time, so the timing of the rest is kept.
  for (std::uint32_t i = FrameIndex.load(); i < ImageCount(); ++i) {
    // An exception, such as a failed allocation, costs only this image: it is skipped like one
    // that does not decode.
    try {
      BgraImage decoded, scaled;
      std::string err;
      if (!DecodeImageFile(images_[i], &decoded, &err) ||
          !ScaleBgra(decoded, FitInto({Width, Height}, {decoded.Width, decoded.Height}), &scaled)) {
        Skip(i);
        continue;
      }
      const std::size_t bytes = static_cast<std::size_t>(Width) * Height * 4;
      auto buffer = vp::MakeRef<MediaBuffer>(bytes);
      std::uint8_t* dst = buffer->Lock();
      // The flip flag is read for each frame, so a change during playback shows from the next
      // requested sample on.
      ComposeFrame(scaled, Width, Height, FlipVertically.load(), dst);
      buffer->Unlock();
      buffer->SetLength(bytes);
      // Stamped from i, not from a count of delivered samples: at 25 frames per second, if image 3
      // is skipped, image 4 still starts at 1,600,000 ticks.
      auto sample = MediaStreamSample::CreateFromBuffer(buffer, FrameTime(i, FrameRate));
      sample->Duration = FrameDuration(FrameRate);
      sample->KeyFrame = true;
      request->Sample = sample;
      FrameIndex = i + 1;
      return;
    } catch (const std::exception&) {
      Skip(i);
    }
  }
  // Further requests skip the loop and return a null sample at once, until OnStarting moves the
  // index back.
  FrameIndex = ImageCount();  // the stream ends here
}

}  // namespace Quenda
